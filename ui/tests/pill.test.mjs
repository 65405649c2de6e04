// The recording bar page: what it shows for each state the native side sends, and when it hides its
// window. The fake clock drives the frames; with reduced motion the wave's shape is fixed, so its
// pixels can be compared.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closePage, openPage, roundTrip, useFixtureServer } from './harness.mjs';

let server, browser;
useFixtureServer((s, b) => { [server, browser] = [s, b]; });

const base = { level: 0, mode: 'dictation', locked: false, message: '', theme: 'fluid', accent: '#FF6FB5', scale: 1, elapsed: 0 };

async function send(page, state) {
  const count = await page.evaluate(() => window.pillEvents ?? 0);
  assert.equal(await server.emit('pill', 'pill', { ...base, ...state }), true);
  await page.waitForFunction((n) => window.pillEvents > n, count);
}

async function openBar(options = {}) {
  const page = await openPage(browser, server, 'pill', { clock: Date.now(), reducedMotion: 'reduce', ...options });
  // Counts the events the page took, so a test knows when one has been drawn.
  await page.evaluate(() => {
    window.pillEvents = 0;
    return __QUINTAVA__.listen('pill', () => { window.pillEvents++; });
  });
  return page;
}

// What the bar shows, read from the page.
function look(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => getComputedStyle($(id)).display !== 'none';
    return {
      on: $('bar').classList.contains('on'),
      wave: shown('wave'),
      tag: shown('tag'),
      message: shown('msg') ? $('msg').textContent : null,
      messageColor: getComputedStyle($('msg')).color,
      timer: shown('time') ? $('time').textContent : null,
      scale: getComputedStyle($('bar')).getPropertyValue('--scale').trim(),
    };
  });
}

// Per bar: its height in canvas pixels and the colour at its centre.
function bars(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('wave');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    return Array.from({ length: 15 }, (_, i) => {
      const x = 12 * i + 3;
      let height = 0;
      for (let y = 0; y < canvas.height; y++) if (data[(y * canvas.width + x) * 4 + 3] > 0) height++;
      const at = (18 * canvas.width + x) * 4;
      return { height, rgb: [data[at], data[at + 1], data[at + 2]], alpha: data[at + 3] };
    });
  });
}

const near = (rgb, hex) => {
  const want = [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16));
  return rgb.every((v, k) => Math.abs(v - want[k]) <= 3);
};

test('the bar shows each phase: wave, message, tag, timer and scale', async () => {
  const page = await openBar();
  const cases = [
    [{ phase: 'recording', level: 0.9 }, { on: true, wave: true, tag: false, message: null, timer: null, scale: '1' }],
    [{ phase: 'recording', locked: true, elapsed: 61.9 }, { on: true, wave: true, tag: false, message: null, timer: '1:01', scale: '1' }],
    [{ phase: 'recording', locked: true, elapsed: 7.2, mode: 'command' }, { on: true, wave: true, tag: true, message: null, timer: '0:07', scale: '1' }],
    [{ phase: 'processing', mode: 'command' }, { on: true, wave: true, tag: true, message: null, timer: null, scale: '1' }],
    [{ phase: 'processing', mode: 'command', message: 'Still finishing the last dictation…' }, { on: true, wave: false, tag: false, message: 'Still finishing the last dictation…', timer: null, scale: '1' }],
    [{ phase: 'done', mode: '', message: '' }, { on: true, wave: false, tag: false, message: '✓ ', timer: null, scale: '1' }],
    [{ phase: 'done', mode: '', message: '12 words', scale: 1.4 }, { on: true, wave: false, tag: false, message: '✓ 12 words', timer: null, scale: '1.4' }],
    [{ phase: 'error', mode: 'command', message: 'No microphone found', scale: 0 }, { on: true, wave: false, tag: false, message: '⚠︎ No microphone found', timer: null, scale: '1' }],
    [{ phase: 'hidden', mode: '', theme: '', accent: '', scale: 0 }, { on: false, wave: true, tag: false, message: null, timer: null, scale: '1' }],
  ];
  for (const [state, want] of cases) {
    await send(page, state);
    const { messageColor, ...seen } = await look(page);
    assert.deepEqual(seen, want, JSON.stringify(state));
    if (state.phase === 'error') assert.equal(messageColor, 'rgb(255, 184, 82)');
    if (state.phase === 'done') assert.equal(messageColor, 'rgb(255, 255, 255)');
  }
  // Scale 1.4 grows the bar about the middle of its bottom edge; reduced motion drops the transitions.
  await send(page, { phase: 'recording', scale: 1.4 });
  const style = await page.evaluate(() => {
    const s = getComputedStyle(document.getElementById('bar'));
    return { transform: s.transform, origin: s.transformOrigin, transition: s.transitionDuration };
  });
  assert.equal(style.transform, 'matrix(1.4, 0, 0, 1.4, 0, 0)');
  assert.equal(style.origin.split(' ')[1], `${await page.evaluate(() => document.getElementById('bar').offsetHeight)}px`);
  assert.equal(style.transition, '0s');
  await closePage(page);
});

test('the wave follows the level, and the processing sweep stands still near the thirteenth bar', async () => {
  const page = await openBar();
  await send(page, { phase: 'recording', level: 0.9 });
  await page.clock.runFor(600);
  const loud = await bars(page);
  await send(page, { phase: 'recording', level: 0 });
  await page.clock.runFor(600);
  const quiet = await bars(page);
  assert.ok(loud[7].height >= 30, `loud middle bar ${loud[7].height}`);
  assert.ok(quiet.every((b) => b.height >= 6 && b.height <= 8), JSON.stringify(quiet.map((b) => b.height)));
  // All fifteen bars are drawn whole, the last one included.
  assert.ok(loud.every((b) => b.alpha > 0));

  await send(page, { phase: 'processing' });
  await page.clock.runFor(600);
  const sweep = await bars(page);
  const tallest = sweep.reduce((best, b, i) => (b.height > sweep[best].height ? i : best), 0);
  assert.equal(tallest, 12);
  await page.clock.runFor(1000);
  assert.deepEqual(await bars(page), sweep);
  await closePage(page);
});

test('colours: command, custom accent, the fluid palette, and unknown themes', async () => {
  const page = await openBar();
  const glow = () => page.evaluate(() => {
    const s = getComputedStyle(document.getElementById('glow'));
    return { color: s.backgroundColor, opacity: s.opacity };
  });

  await send(page, { phase: 'recording', mode: 'command', level: 0.5 });
  await page.clock.runFor(600);
  let seen = await bars(page);
  for (const [i, b] of seen.entries()) assert.ok(near(b.rgb, i >= 5 && i <= 9 ? '#b894ff' : '#ffffff'), `bar ${i} ${b.rgb}`);
  assert.deepEqual(await glow(), { color: 'rgb(184, 148, 255)', opacity: '0.32' });

  await send(page, { mode: 'dictation', theme: 'custom', accent: '#00aaff' });
  await page.clock.runFor(100);
  seen = await bars(page);
  assert.ok(near(seen[7].rgb, '#00aaff') && near(seen[0].rgb, '#ffffff'), JSON.stringify(seen));
  assert.equal((await glow()).color, 'rgb(0, 170, 255)');
  await send(page, { theme: 'custom', accent: '' });
  await page.clock.runFor(100);
  assert.ok(near((await bars(page))[7].rgb, '#ff6fb5'));

  await send(page, { theme: 'sunset' });
  await page.clock.runFor(100);
  assert.ok(near((await bars(page))[7].rgb, '#ff9473'));

  // With reduced motion the palette stands at t = 1.2: an unknown theme draws exactly what fluid does.
  await send(page, { theme: 'fluid' });
  await page.clock.runFor(100);
  const fluid = (await bars(page)).map((b) => b.rgb);
  assert.ok(new Set(fluid.map(String)).size > 5, 'the bars run through the palette');
  await send(page, { theme: 'neon' });
  await page.clock.runFor(100);
  assert.deepEqual((await bars(page)).map((b) => b.rgb), fluid);

  // An error shows no wave; its glow is off.
  await send(page, { phase: 'error', message: 'x' });
  await page.clock.runFor(100);
  assert.equal((await glow()).opacity, '0');
  await closePage(page);
});

test('the page hides its window 250 ms after "hidden" unless another phase came; it never moves it', async () => {
  await server.op('show', { label: 'pill', x: 730, y: 870 });
  const page = await openBar();
  const visible = async () => {
    await roundTrip(page);
    return (await server.window('pill')).visible;
  };

  // "hidden" then "recording" 100 ms later: the window stays.
  await send(page, { phase: 'hidden' });
  await page.clock.runFor(100);
  await send(page, { phase: 'recording' });
  await page.clock.runFor(400);
  assert.equal(await visible(), true);

  // hidden at 0, recording at 50, hidden at 100: the first timer hides the window at 250 ms.
  await send(page, { phase: 'hidden' });
  await page.clock.runFor(50);
  await send(page, { phase: 'recording' });
  await page.clock.runFor(50);
  await send(page, { phase: 'hidden' });
  await page.clock.runFor(149);
  assert.equal(await visible(), true);
  await page.clock.runFor(1);
  assert.equal(await visible(), false);
  const placed = await server.window('pill');
  assert.deepEqual([placed.x, placed.y], [730, 870]);
  await closePage(page);
});

test('a message is shown as text', async () => {
  const page = await openBar();
  const payload = '<img src=x onerror="window.pwned=1">';
  await send(page, { phase: 'error', message: payload });
  assert.equal((await look(page)).message, `⚠︎ ${payload}`);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#bar img').length), 0);
  await page.clock.runFor(100);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  await closePage(page);
});
