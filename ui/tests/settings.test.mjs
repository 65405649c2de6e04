// The settings page: its start-up, saving the whole record after each change, the tabs and
// "open-tab", and the General, Style and Appearance tabs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MODELS, XSS, closePage, fixture, openPage, openSettings, roundTrip, saved, useFixtureServer,
} from './harness.mjs';

let server, browser, stored;
useFixtureServer(async (s, b) => {
  [server, browser] = [s, b];
  stored = await fixture('settings.json');
});

const commandNames = async () => (await server.calls()).map((c) => c.command).filter((n) => n !== 'try_cleanup');
const visiblePage = (page) => page.evaluate(() => [...document.querySelectorAll('[data-page]')]
  .filter((p) => !p.hidden).map((p) => p.dataset.page));
const currentTab = (page) => page.evaluate(() => [...document.querySelectorAll('nav [aria-current]')]
  .map((b) => b.dataset.tab));
const isShown = (page, selector) => page.evaluate((s) => {
  const node = document.querySelector(s);
  return !!node && node.getClientRects().length > 0;
}, selector);
const lineOf = (page, id) => page.evaluate((i) => {
  const node = document.getElementById(i);
  return { text: node.textContent, tone: node.classList.contains('good') ? 'good' : node.classList.contains('bad') ? 'bad' : '' };
}, id);

test('start-up: settings, microphones, Home, bound controls, and one save when not yet onboarded', async () => {
  const defaults = await server.op('default_settings');
  const page = await openSettings(browser, server, { settings: defaults, answers: { devices: ['Built-in Microphone', 'USB Mic'] } });
  await server.waitForCalls('save_settings');
  const names = await commandNames();
  assert.deepEqual(names.slice(0, 2), ['get_settings', 'devices']);
  for (const name of ['history_page', 'get_meetings', 'models', 'key_status', 'key_label', 'sync_status']) {
    assert.ok(names.includes(name), name);
  }
  assert.deepEqual(await saved(server), [{ ...defaults, onboarded: true }]);
  assert.deepEqual(await page.$$eval('#inputDevice option', (os) => os.map((o) => [o.value, o.textContent])),
    [['', 'Automatic'], ['Built-in Microphone', 'Built-in Microphone'], ['USB Mic', 'USB Mic']]);
  assert.deepEqual(await visiblePage(page), ['home']);
  assert.deepEqual(await currentTab(page), ['home']);
  assert.equal(await page.title(), 'Quintava');
  await closePage(page);

  // Already onboarded: the start-up saves nothing; the controls show the stored values.
  const again = await openSettings(browser, server);
  await roundTrip(again);
  assert.deepEqual(await saved(server), []);
  const shown = await again.evaluate(() => Object.fromEntries([...document.querySelectorAll('[data-key]')]
    .map((c) => [c.dataset.key, c.type === 'checkbox' ? c.checked : c.value])));
  assert.deepEqual(shown, {
    autoStopMeetings: false, offerMeetingNotes: true, talkMode: 'holdOrTap', autoStopHandsFree: true, provider: 'local',
    localModel: 'small', baseUrl: '', inputDevice: '', sounds: false, shareUsage: false, tone: 'casual',
    fixGrammar: true, smartLists: false, emailMode: true, profanity: 'mask', regional: 'india', language: '',
    outputLanguage: '', customInstructions: 'Use British spelling.', customAccent: '#ff6fb5', indicatorScale: '1',
  });
  await closePage(again);
});

test('a failed get_settings stops the start-up before anything is bound', async () => {
  await server.reset();
  await server.answer('get_settings', { error: 'no settings' });
  const page = await openPage(browser, server, 'settings');
  await roundTrip(page);
  assert.deepEqual(await commandNames(), ['get_settings']);
  assert.equal(await page.textContent('#talkKey'), '…');
  await closePage(page);
});

test('every change saves the whole record; lists, boxes and the colour also refresh, switches and the slider do not', async () => {
  const page = await openSettings(browser, server);
  const cases = [
    ['general', async () => page.selectOption('[data-key=talkMode]', 'toggle'), { talkMode: 'toggle' }, true],
    ['general', async () => page.click('[data-key=sounds]'), { sounds: true }, false],
    ['general', async () => page.click('[data-key=shareUsage]'), { shareUsage: true }, false],
    ['style', async () => page.selectOption('[data-key=language]', 'ta'), { language: 'ta' }, true],
    ['style', async () => page.selectOption('[data-key=language]', ''), { language: '' }, true],
    ['style', async () => page.selectOption('[data-key=tone]', 'prompt'), { tone: 'prompt' }, true],
    ['style', async () => page.click('[data-key=smartLists]'), { smartLists: true }, false],
    ['style', async () => { await page.fill('[data-key=outputLanguage]', 'Hinglish'); await page.press('[data-key=outputLanguage]', 'Enter'); }, { outputLanguage: 'Hinglish' }, true],
    ['style', async () => { await page.fill('[data-key=outputLanguage]', ''); await page.click('h1 >> visible=true'); }, { outputLanguage: '' }, true],
    ['meetings', async () => page.click('[data-key=autoStopMeetings]'), { autoStopMeetings: true }, false],
    ['appearance', async () => page.$eval('[data-key=customAccent]', (c) => {
      c.value = '#00aaff';
      c.dispatchEvent(new Event('input', { bubbles: true }));
      c.dispatchEvent(new Event('change', { bubbles: true }));
    }), { customAccent: '#00aaff' }, true],
  ];
  let expected = structuredClone(stored);
  for (const [tab, act, change, refreshes] of cases) {
    await page.click(`nav [data-tab=${tab}]`);
    await server.reset();
    await server.answers({ models: MODELS, key_status: false, get_meetings: [], meeting_status: [false, 0] });
    await act();
    await roundTrip(page);
    expected = { ...expected, ...change };
    assert.deepEqual(await saved(server), [expected], JSON.stringify(change));
    // The refresh starts (with the offline engine, by asking for the models) right after the save.
    const names = await commandNames();
    assert.equal(names.includes('models'), refreshes, `${JSON.stringify(change)}: ${names}`);
    if (refreshes) assert.ok(names.indexOf('save_settings') < names.indexOf('models'));
  }
  // Typing in the rules saves nothing until the box is left.
  await page.click('nav [data-tab=style]');
  await server.reset();
  await page.click('[data-key=customInstructions]');
  await page.keyboard.type(' No emoji.');
  await roundTrip(page);
  assert.deepEqual(await saved(server), []);
  await page.click('h1 >> visible=true');
  await roundTrip(page);
  assert.deepEqual((await saved(server)).map((s) => s.customInstructions), ['Use British spelling. No emoji.']);
  await closePage(page);
});

test('a failed save stays shown on every tab until a later save succeeds', async () => {
  const page = await openSettings(browser, server);
  await page.click('nav [data-tab=general]');
  assert.equal(await isShown(page, '#saveError'), false);
  const failure = "Couldn't save the settings: No space left on device";
  await server.answer('save_settings', { error: failure }, { value: null });
  await page.click('[data-key=sounds]');
  await roundTrip(page);
  assert.equal(await isShown(page, '#saveError'), true);
  assert.equal(await page.textContent('#saveError'), failure);
  await page.click('nav [data-tab=style]');
  assert.equal(await isShown(page, '#saveError'), true);
  await page.click('[data-key=smartLists]');
  await roundTrip(page);
  assert.equal(await isShown(page, '#saveError'), false);
  assert.equal((await saved(server)).length, 2);
  await closePage(page);
});

test('the size slider saves at every step; swatches mark and store the theme', async () => {
  const page = await openSettings(browser, server, { settings: { ...stored, indicatorScale: 1 } });
  await page.click('nav [data-tab=appearance]');
  const swatches = () => page.$$eval('.swatch', (ss) => ss.map((s) => [s.textContent, s.getAttribute('aria-pressed'),
    getComputedStyle(s.firstChild).borderTopColor, getComputedStyle(s.firstChild).backgroundColor]));
  const before = await swatches();
  assert.deepEqual(before.map(([name]) => name), ['Fluid', 'Fresh', 'Aurora', 'Sunset', 'Mono', 'Matrix', 'Custom']);
  assert.deepEqual(before.filter(([, pressed]) => pressed === 'true').map(([name]) => name), ['Sunset']);
  const ink = await page.evaluate(() => getComputedStyle(document.body).color);
  assert.deepEqual(before.filter(([, , border]) => border === ink).map(([name]) => name), ['Sunset']);
  assert.equal(before[6][3], 'rgb(255, 111, 181)');
  // The swatches take the bar's theme colours and its fluid palette, from the look table the bar draws with.
  assert.deepEqual(before.slice(1, 6).map(([, , , colour]) => colour),
    ['rgb(54, 214, 166)', 'rgb(133, 179, 255)', 'rgb(255, 148, 115)', 'rgb(240, 240, 240)', 'rgb(97, 242, 148)']);
  assert.equal(await page.$eval('.swatch', (s) => getComputedStyle(s.firstChild).backgroundImage),
    'linear-gradient(135deg, rgb(94, 230, 194), rgb(112, 184, 255), rgb(184, 156, 255), rgb(255, 158, 199))');

  await page.focus('[data-key=indicatorScale]');
  for (let i = 0; i < 8; i++) await page.keyboard.press('ArrowRight');
  await roundTrip(page);
  assert.deepEqual((await saved(server)).map((s) => s.indicatorScale), [1.05, 1.1, 1.15, 1.2, 1.25, 1.3, 1.35, 1.4]);

  await server.reset();
  await page.click('.swatch >> text=Custom');
  await roundTrip(page);
  assert.deepEqual((await saved(server)).map((s) => [s.theme, s.indicatorScale]), [['custom', 1.4]]);
  assert.deepEqual((await swatches()).filter(([, pressed]) => pressed === 'true').map(([name]) => name), ['Custom']);
  await closePage(page);

  // A theme outside the table marks no swatch.
  const other = await openSettings(browser, server, { settings: { ...stored, theme: 'neon' } });
  assert.deepEqual(await other.$$eval('.swatch[aria-pressed=true]', (ss) => ss.length), 0);
  await closePage(other);
});

test('"open-tab" switches tabs and reloads the one it opens; an unknown id shows none', async () => {
  const page = await openSettings(browser, server);
  await page.click('nav [data-tab=meetings]');
  await server.reset();
  await server.answers({ get_history: [] });
  assert.equal(await server.emit('settings', 'open-tab', 'history'), true);
  await server.waitForCalls('history_page');
  assert.deepEqual(await visiblePage(page), ['history']);
  assert.deepEqual(await currentTab(page), ['history']);
  await server.emit('settings', 'open-tab', 'nowhere');
  await page.waitForFunction(() => document.querySelectorAll('[data-page]:not([hidden])').length === 0);
  assert.deepEqual(await currentTab(page), []);
  await closePage(page);
});

test('the talk-key recorder stores real combinations and always resumes the talk keys', async () => {
  const page = await openSettings(browser, server);
  await page.click('nav [data-tab=general]');
  const cases = [
    [['ControlLeft', 'MetaLeft'], 'ControlLeft', ['ControlLeft', 'MetaLeft']],
    [['AltRight', 'Digit1'], 'Digit1', ['AltGr', 'Num1']],
    [['KeyA'], 'KeyA', null],
    [['Digit5'], 'Digit5', null],
    [['NumLock'], 'NumLock', null],
    [['Numpad0'], 'Numpad0', null],
    [['Space'], 'Space', null],
    [['F9'], 'F9', ['F9']],
    [['Escape'], 'Escape', ['Escape']],
    [['ShiftLeft'], 'ShiftLeft', ['ShiftLeft']],
  ];
  for (const [keys, release, wanted] of cases) {
    await server.reset();
    await server.answers({ models: MODELS });
    await page.click('#talkKey');
    assert.equal(await page.textContent('#talkKey'), 'Press keys…');
    assert.equal(await page.$eval('#talkKey', (k) => k.classList.contains('recording')), true);
    for (const key of keys) await page.keyboard.down(key);
    await roundTrip(page);
    await page.keyboard.up(release);
    for (const key of keys) if (key !== release) await page.keyboard.up(key);
    // The refresh that follows ends by labelling the stored keys.
    await server.waitForCalls('key_label', keys.length + 1);
    await page.waitForFunction((label) => document.getElementById('talkKey').textContent === label,
      (wanted ?? ['ControlLeft', 'MetaLeft']).join(' + '));
    await roundTrip(page);
    const calls = (await server.calls()).filter((c) => c.command !== 'try_cleanup');
    const names = calls.map((c) => c.command);
    assert.deepEqual(calls.filter((c) => c.command === 'pause_hotkey').map((c) => c.args.paused), [true, false], keys.join());
    assert.deepEqual(calls.filter((c) => c.command === 'key_label').slice(0, keys.length).map((c) => c.args.keys.length),
      keys.map((_, i) => i + 1));
    if (wanted) {
      assert.deepEqual((await saved(server)).map((s) => s.talkKeys), [wanted]);
      // The hook is resumed only once the new keys are saved.
      assert.ok(names.indexOf('save_settings') < names.lastIndexOf('pause_hotkey'));
      assert.equal(await page.textContent('#talkKey'), wanted.join(' + '));
      await page.evaluate((w) => { S.talkKeys = w; }, ['ControlLeft', 'MetaLeft']);
    } else {
      assert.deepEqual(await saved(server), [], keys.join());
      assert.equal(await page.textContent('#talkKey'), 'ControlLeft + MetaLeft');
    }
    assert.equal(await page.$eval('#talkKey', (k) => k.classList.contains('recording')), false);
  }

  // A release whose press came before the click, the window losing the focus, or the page going
  // out of sight: the recording ends, nothing is stored, the talk keys come back.
  const endings = {
    'an earlier press': async () => { await page.keyboard.down('ControlLeft'); await page.click('#talkKey'); await page.keyboard.up('ControlLeft'); },
    'blur': async () => { await page.click('#talkKey'); await page.keyboard.down('ControlLeft'); await page.evaluate(() => window.dispatchEvent(new Event('blur'))); await page.keyboard.up('ControlLeft'); },
    'hidden': async () => {
      await page.click('#talkKey');
      await page.keyboard.down('ShiftLeft');
      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
        delete document.hidden;
      });
      await page.keyboard.up('ShiftLeft');
    },
    'pagehide': async () => {
      await page.click('#talkKey');
      await page.keyboard.down('AltLeft');
      await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: true })));
      await page.keyboard.up('AltLeft');
    },
  };
  for (const [name, act] of Object.entries(endings)) {
    await server.reset();
    await act();
    await roundTrip(page);
    assert.deepEqual((await server.calls('pause_hotkey')).map((c) => c.args.paused), [true, false], name);
    assert.deepEqual(await saved(server), [], name);
    assert.equal(await page.$eval('#talkKey', (k) => k.classList.contains('recording')), false, name);
  }
  await closePage(page);
});

test('the engine decides which rows show; the model list follows the stored model', async () => {
  const page = await openSettings(browser, server, { settings: { ...stored, localModel: 'huge' } });
  await page.click('nav [data-tab=general]');
  const rows = async () => ({
    offline: await isShown(page, '#localModel'), download: await isShown(page, '#download'),
    baseUrl: await isShown(page, '[data-key=baseUrl]'), key: await isShown(page, '#apiKey'),
    console: await isShown(page, 'a[href*="groq"]'),
  });
  assert.deepEqual(await rows(), { offline: true, download: true, baseUrl: false, key: false, console: false });
  // A stored model that no model has: no choice shown; the line and the button follow the first model.
  assert.deepEqual(await page.$$eval('#localModel option', (os) => os.map((o) => o.textContent)),
    ['Small: quick on any PC (190 MB)', 'Large turbo: most accurate, needs a fast PC (574 MB)']);
  assert.equal(await page.$eval('#localModel', (s) => s.selectedIndex), -1);
  assert.deepEqual(await lineOf(page, 'modelState'), { text: 'Not downloaded yet (190 MB).', tone: 'bad' });

  await server.reset();
  await server.answers({ models: [MODELS[0], { ...MODELS[1], downloaded: true }], key_status: false });
  await page.selectOption('#localModel', 'turbo');
  // The refresh has run to its end when it asks for the keys' label.
  await server.waitForCalls('key_label');
  await roundTrip(page);
  assert.deepEqual(await lineOf(page, 'modelState'), { text: '✓ Ready. Dictation works offline.', tone: 'good' });
  assert.equal(await isShown(page, '#download'), false);

  for (const [provider, want] of [
    ['groq', { offline: false, download: false, baseUrl: false, key: true, console: true }],
    ['custom', { offline: false, download: false, baseUrl: true, key: true, console: true }],
    ['local', { offline: true, download: false, baseUrl: false, key: false, console: false }],
  ]) {
    await server.reset();
    await server.answers({ models: [MODELS[0], { ...MODELS[1], downloaded: true }], key_status: provider === 'groq' });
    await page.selectOption('#provider', provider);
    await server.waitForCalls('key_label');
    await roundTrip(page);
    assert.deepEqual(await rows(), want, provider);
    assert.deepEqual((await server.calls('key_status')).map((c) => c.args.provider), [provider]);
    assert.deepEqual(await lineOf(page, 'keyState'), provider === 'groq'
      ? { text: 'Key saved in Windows Credential Manager.', tone: 'good' } : { text: 'No key yet.', tone: 'bad' });
  }
  const link = await page.$eval('a[href*="groq"]', (a) => [a.target, a.rel]);
  assert.deepEqual(link, ['_blank', 'noopener noreferrer']);
  await closePage(page);
});

test('the model download shows its progress and its outcome', async () => {
  const page = await openSettings(browser, server);
  await page.click('nav [data-tab=general]');
  await server.answer('download_model', { hold: true });
  await page.click('#download');
  await server.waitForCalls('download_model');
  assert.deepEqual((await server.calls('download_model'))[0].args, { id: 'small' });
  assert.equal(await page.$eval('#download', (b) => b.disabled), true);
  await server.emit('settings', 'model-progress', 0.4249);
  await page.waitForFunction(() => document.getElementById('modelState').textContent === 'Downloading… 42%');
  assert.equal((await lineOf(page, 'modelState')).tone, '');

  await server.answer('models', { value: [{ ...MODELS[0], downloaded: true }, MODELS[1]] });
  await server.release('download_model', { value: null });
  await page.waitForFunction(() => document.getElementById('modelState').textContent.startsWith('✓'));
  assert.equal(await isShown(page, '#download'), false);
  assert.equal(await page.$eval('#download', (b) => b.disabled), false);

  await server.answer('models', { value: MODELS });
  await page.selectOption('#localModel', 'turbo');
  await page.waitForFunction(() => document.getElementById('modelState').textContent === 'Not downloaded yet (574 MB).');
  await server.answer('download_model', { error: 'Download failed (404)' });
  await page.click('#download');
  await page.waitForFunction(() => document.getElementById('modelState').textContent === 'Download failed (404)');
  assert.deepEqual(await lineOf(page, 'modelState'), { text: 'Download failed (404)', tone: 'bad' });
  assert.equal(await page.$eval('#download', (b) => b.disabled), false);
  await closePage(page);
});

test('API key: Save stores a typed key and never an empty one; Test shows its answer', async () => {
  const page = await openSettings(browser, server, { settings: { ...stored, provider: 'groq' } });
  await page.click('nav [data-tab=general]');
  assert.equal(await page.getAttribute('#apiKey', 'autocomplete'), 'off');

  await server.reset();
  await page.fill('#apiKey', '   ');
  await page.click('#saveKey');
  assert.deepEqual(await lineOf(page, 'keyState'), { text: 'Type a key first', tone: 'bad' });
  await roundTrip(page);
  assert.deepEqual(await commandNames(), []);

  await server.answer('set_api_key', { error: 'store locked' });
  await page.fill('#apiKey', 'gsk_secret');
  await page.click('#saveKey');
  await page.waitForFunction(() => document.getElementById('keyState').textContent === 'store locked');
  assert.equal((await lineOf(page, 'keyState')).tone, 'bad');
  assert.equal(await page.inputValue('#apiKey'), 'gsk_secret');

  await server.reset();
  await server.answers({ set_api_key: null, key_status: true });
  await page.click('#saveKey');
  await page.waitForFunction(() => document.getElementById('keyState').textContent.startsWith('Key saved'));
  assert.deepEqual((await server.calls('set_api_key')).map((c) => c.args), [{ provider: 'groq', key: 'gsk_secret' }]);
  assert.equal(await page.inputValue('#apiKey'), '');

  await server.answer('test_key', { hold: true });
  await page.click('#testKey');
  await server.waitForCalls('test_key');
  assert.deepEqual(await lineOf(page, 'keyState'), { text: 'Checking…', tone: '' });
  await server.release('test_key', { value: 'Key works (groq)' });
  await page.waitForFunction(() => document.getElementById('keyState').textContent === 'Key works (groq)');
  assert.equal((await lineOf(page, 'keyState')).tone, 'good');
  await server.answer('test_key', { error: 'Your API key was rejected. Check it in Settings' });
  await page.click('#testKey');
  await page.waitForFunction(() => document.getElementById('keyState').textContent.startsWith('Your API key'));
  assert.equal((await lineOf(page, 'keyState')).tone, 'bad');
  await closePage(page);
});

test('the microphone list follows the devices; a stored choice not connected stays chosen until another is', async () => {
  const page = await openSettings(browser, server, {
    settings: { ...stored, inputDevice: 'Old Headset' }, answers: { devices: ['Built-in Microphone'] },
  });
  await page.click('nav [data-tab=general]');
  const listed = () => page.$$eval('#inputDevice option', (os) => os.map((o) => [o.value, o.textContent]));
  const chosen = () => page.$eval('#inputDevice', (s) => s.value);
  // The devices the sound server has now, asked for by `ask`: the list once it shows `expected`.
  const asked = async (devices, ask, expected) => {
    await server.answer('devices', { value: devices });
    await ask();
    await page.waitForFunction((want) => JSON.stringify([...document.getElementById('inputDevice').options]
      .map((o) => [o.value, o.textContent])) === want, JSON.stringify(expected));
  };
  const focusWindow = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.deepEqual(await listed(),
    [['', 'Automatic'], ['Built-in Microphone', 'Built-in Microphone'], ['Old Headset', 'Old Headset (not connected)']]);
  assert.equal(await chosen(), 'Old Headset');

  // The headset is back and a USB microphone plugged in: opening the list asks again.
  await asked(['Built-in Microphone', 'Old Headset', 'USB Mic'], () => page.focus('#inputDevice'),
    [['', 'Automatic'], ['Built-in Microphone', 'Built-in Microphone'], ['Old Headset', 'Old Headset'], ['USB Mic', 'USB Mic']]);
  assert.equal(await chosen(), 'Old Headset');

  // The headset and the built-in one gone: the window coming forward asks again.
  await asked(['USB Mic'], focusWindow,
    [['', 'Automatic'], ['USB Mic', 'USB Mic'], ['Old Headset', 'Old Headset (not connected)']]);
  assert.equal(await chosen(), 'Old Headset');

  // Another choice is saved; the headset that is not connected is listed no more.
  await page.selectOption('#inputDevice', 'USB Mic');
  await roundTrip(page);
  await asked(['USB Mic'], focusWindow, [['', 'Automatic'], ['USB Mic', 'USB Mic']]);
  assert.equal(await chosen(), 'USB Mic');
  assert.deepEqual((await saved(server)).map((s) => s.inputDevice), ['USB Mic']);  // asking saves nothing
  await closePage(page);
});

test('outside text on the General tab is shown as text', async () => {
  const page = await openSettings(browser, server, {
    settings: { ...stored, inputDevice: XSS },
    answers: {
      devices: [XSS],
      models: [{ id: 'small', label: XSS, sizeMb: 190, downloaded: false }],
      key_label: XSS,
    },
  });
  await page.click('nav [data-tab=general]');
  await server.answer('download_model', { error: `Download failed: ${XSS}` });
  await page.click('#download');
  await page.waitForFunction(() => document.getElementById('modelState').textContent.startsWith('Download failed'));
  await server.answer('test_key', { error: `The speech service returned an error (500): ${XSS}` });
  // The Test button belongs to the cloud rows, hidden for the offline engine.
  await page.evaluate(() => document.getElementById('testKey').click());
  await page.waitForFunction(() => document.getElementById('keyState').textContent.includes('(500)'));
  const seen = await page.evaluate(() => ({
    device: document.querySelector('#inputDevice option:checked')?.textContent,
    model: document.querySelector('#localModel option').textContent,
    keycap: document.getElementById('talkKey').textContent,
    howto: document.getElementById('howto').textContent,
    download: document.getElementById('modelState').textContent,
    test: document.getElementById('keyState').textContent,
    images: document.querySelectorAll('img').length,
    pwned: window.pwned,
  }));
  assert.deepEqual(seen, {
    device: XSS, model: `${XSS} (190 MB)`, keycap: XSS, howto: `Hold ${XSS} in any app, speak, let go.`,
    download: `Download failed: ${XSS}`, test: `The speech service returned an error (500): ${XSS}`, images: 0, pwned: undefined,
  });
  await closePage(page);
});
