import { defineConfig } from 'vite';

// The program serves web/ as it stands: relative asset paths, no dev server
// assumptions, everything in a few files.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: '../web',
    emptyOutDir: true,
    target: 'es2020',
    assetsDir: 'assets',
    reportCompressedSize: true,
  },
});
