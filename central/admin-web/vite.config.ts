import { defineConfig } from 'vite';

// orvane-central serves dist/ at /admin/ (--web central/admin-web/dist):
// relative asset paths, no inline scripts or styles (the server's
// Content-Security-Policy allows only its own files).
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
});
