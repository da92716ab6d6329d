// The profile editor, profiles and stream keys against the real program.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { api, launchBrowser, openDashboard, startProgram } from './harness.mjs';

let program;
let browser;
before(async () => {
  program = await startProgram();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await program?.close();
});

describe('profiles', () => {
  test('switching and creating a profile changes the active one everywhere', async () => {
    const { page, context, foreign } = await openDashboard(browser, program.base);
    await page.selectOption('#profile-select', 'Evening');
    await page.waitForFunction(() => document.querySelector('[data-testid=title-preview]')?.textContent === 'Evening Worship');
    assert.equal((await api(program.base, 'GET', '/status')).body.active_profile, 'Evening');
    assert.equal(await page.inputValue('#f-title_template'), 'Evening Worship');

    await page.fill('#profile-new', 'Youth Night');
    await page.click('form.inline button[type=submit]');
    await page.waitForFunction(() => document.querySelector('#profile-select').value === 'Youth Night');
    const names = await page.$$eval('#profile-select option', (options) => options.map((o) => o.value));
    assert.ok(names.includes('Youth Night'), names.join(','));
    assert.ok(Object.keys(program.readProfiles().profiles).includes('Youth Night'));
    assert.equal(await page.textContent('[data-testid=last-result]').then((t) => t.length > 0), true);

    await page.selectOption('#profile-select', 'Sunday');
    await page.waitForFunction(() => document.querySelector('#f-title_template').value.startsWith('Sunday'));
    assert.deepEqual(foreign, []);
    await context.close();
  });
});

describe('editing the working copy', () => {
  test('typing while the program tells of other changes keeps every keystroke and fills the preview', async () => {
    const { page, context, events } = await openDashboard(browser, program.base);
    const field = page.locator('#f-title_template');
    await field.fill('');
    const text = 'Morning Praise || {name}';
    // Another client changes the description while the operator types: each
    // change reaches the page as a whole state whose title is still the old one.
    const typing = field.pressSequentially(text, { delay: 90 });
    for (let i = 1; i <= 3; ++i) {
      await page.waitForFunction((n) => document.querySelector('#f-title_template').value.length >= n, i * 6);
      const told = events.next('state', (state) => state?.description === `Told while typing ${i}`);
      assert.equal((await api(program.base, 'POST', '/ui/apply-values', { description: `Told while typing ${i}` })).status, 200);
      await told;
    }
    await typing;
    assert.equal(await field.inputValue(), text);
    await page.selectOption('#f-speaker_prefix', 'Rev.');
    await page.fill('#f-speaker_name', 'Ruth Adeyemi');
    await page.waitForFunction(() =>
      document.querySelector('[data-testid=title-preview]').textContent === 'Morning Praise || Rev. Ruth Adeyemi');
    // Still the operator's text after more states.
    const more = events.next('state', (state) => state?.description === 'Told after typing');
    assert.equal((await api(program.base, 'POST', '/ui/apply-values', { description: 'Told after typing' })).status, 200);
    await more;
    assert.equal(await field.inputValue(), text);
    // Applied, not saved.
    assert.notEqual(program.readProfiles().profiles.Sunday.title_template, text);
    assert.equal((await api(program.base, 'GET', '/status')).body.title, 'Morning Praise || Rev. Ruth Adeyemi');
    await context.close();
  });

  test('saved values survive a reload and reach profiles.json; Facebook previews follow', async () => {
    const { page, context } = await openDashboard(browser, program.base);
    await page.fill('#f-ccli_license', '1234567');
    await page.check('#f-facebook_use_custom_metadata');
    await page.fill('#f-facebook_title_template', 'FB: {ccli}');
    await page.selectOption('select[name=facebook_vmix_destination]', '4');
    await page.locator('section[aria-labelledby=h-today]').getByRole('button', { name: 'Save profile' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid=last-result]').classList.contains('ok'));
    await page.waitForFunction(() => document.querySelector('[data-testid=facebook-preview-title]').textContent === 'FB: 1234567');
    const saved = program.readProfiles().profiles.Sunday;
    assert.equal(saved.ccli_license, '1234567');
    assert.equal(saved.facebook_title_template, 'FB: {ccli}');
    assert.equal(saved.facebook_vmix_destination, 4);
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#f-ccli_license')?.value === '1234567');
    assert.equal(await page.inputValue('select[name=facebook_vmix_destination]'), '4');
    assert.equal(await page.isChecked('#f-facebook_use_custom_metadata'), true);
    await context.close();
  });

  test('a dropped image is stored, shown and becomes the thumbnail; a GIF is refused', async () => {
    const { page, context } = await openDashboard(browser, program.base);
    // A 1x1 PNG handed over as a real File in a DataTransfer, as a drop from the desktop is.
    const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    const drop = (name, base64, type) => page.evaluate(({ name, base64, type }) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], name, { type }));
      const zone = document.querySelector('[data-testid=thumbnail-drop]');
      zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, { name, base64, type });

    await drop('Easter Morning.png', png, 'image/png');
    await page.waitForFunction(() => document.querySelector('#f-youtube_thumbnail_path').value.endsWith('Easter_Morning.png'));
    await page.waitForFunction(() => {
      const img = document.querySelector('[data-testid=thumbnail-preview]');
      return img && img.complete && img.naturalWidth === 1;
    });
    assert.match(await page.textContent('[data-testid=last-result]'), /^Thumbnail loaded from Easter Morning\.png$/);
    const state = (await api(program.base, 'GET', '/ui/state')).body;
    assert.ok(state.youtube_thumbnail_path.endsWith('Easter_Morning.png'));

    await drop('anim.gif', 'R0lGODlhAQABAAAAACw=', 'image/gif');
    await page.waitForFunction(() => document.querySelector('[data-testid=last-result]').classList.contains('fail'));
    assert.equal(await page.textContent('[data-testid=last-result]'), 'Thumbnails must be .jpg or .png.');
    assert.ok((await page.inputValue('#f-youtube_thumbnail_path')).endsWith('Easter_Morning.png'));
    await context.close();
  });
});

describe('stream keys', () => {
  test('a saved key is reported as saved and is nowhere in the page, its answers or its storage', async () => {
    const { page, context, events } = await openDashboard(browser, program.base, { hash: '#keys' });
    const secret = 'live_9f8e7d6c5b4a-SECRET-KEY';
    const bodies = [];
    page.on('response', async (response) => {
      try { bodies.push(await response.text()); } catch { /* a body that is gone */ }
    });
    const answered = page.waitForResponse((r) => r.url().endsWith('/stream-key/set'));
    await page.fill('#key-youtube', secret);
    await page.click('#key-youtube ~ button[type=submit]');
    const answer = await (await answered).text();
    await page.waitForFunction(() => document.querySelector('[data-testid=key-state-youtube]').textContent === 'saved');
    assert.equal(await page.inputValue('#key-youtube'), '');
    assert.equal(await page.getAttribute('#key-youtube', 'type'), 'password');
    // The state that says so, then look everywhere the page keeps text.
    await events.find('state', (state) => state?.youtube_stream_credentials_saved === true);
    const html = await page.content();
    const values = await page.$$eval('input, textarea', (els) => els.map((e) => e.value).join('\n'));
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    const told = events.events.map((e) => e.data).join('\n');
    const answers = [answer, ...bodies].join('\n');
    for (const [where, text] of [['DOM', html], ['inputs', values], ['storage', storage], ['answers', answers], ['events', told]])
      assert.ok(!text.includes(secret), `the key is in the ${where}`);
    // The key's own answer and the states the page was told were looked at.
    assert.match(answer, /"ok":\s*true/);
    assert.ok(events.count('state') >= 1);
    assert.equal((await api(program.base, 'GET', '/ui/state')).body.youtube_stream_credentials_saved, true);

    await page.click('#key-youtube ~ button[type=button]');
    await page.waitForFunction(() => document.querySelector('[data-testid=key-state-youtube]').textContent === 'not saved');
    await context.close();
  });
});

describe('the encoders a profile uses', () => {
  test('an OBS-only profile shows no vMix destination column', async () => {
    const { page, context } = await openDashboard(browser, program.base);
    const column = page.getByRole('columnheader', { name: 'vMix destination' });
    await page.locator('select[name=youtube_vmix_destination]').waitFor();
    assert.equal(await column.count(), 1);
    await page.uncheck('#f-vmix_enabled');
    await page.locator('select[name=youtube_vmix_destination]').waitFor({ state: 'detached' });
    assert.equal(await column.count(), 0);
    assert.equal(await page.locator('select[name$=_vmix_destination]').count(), 0);
    await page.check('#f-vmix_enabled');
    await page.locator('select[name=youtube_vmix_destination]').waitFor();
    assert.equal(await column.count(), 1);
    await context.close();
  });

  test('vMix on another computer: its church preset path is set on the Encoders tab', async () => {
    const { page, context } = await openDashboard(browser, program.base);
    await page.click('#tab-encoders');
    const field = page.locator('#vmix-preset-path');
    await field.waitFor();
    assert.equal(await field.inputValue(), 'C:\\Users\\Public\\Documents\\QVL_VMIX\\Dirided_Arevaz.vmix');
    await field.fill('  D:\\Church\\Dirided_Arevaz.vmix ');
    await page.getByRole('button', { name: 'Save vMix preset' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid=last-result]').textContent === 'vMix settings saved.');
    assert.equal(await field.inputValue(), 'D:\\Church\\Dirided_Arevaz.vmix');
    assert.equal((await api(program.base, 'GET', '/vmix/settings')).body.preset_path, 'D:\\Church\\Dirided_Arevaz.vmix');
    await context.close();
  });
});
