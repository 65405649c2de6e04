// The recording bar page: what it shows for each state the native side sends, and when it hides its
// window. The fake clock drives the frames; with reduced motion the wave's shape is fixed, so its
// pixels can be compared.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { animationsDone, closePage, fixture, openPage, roundTrip, useFixtureServer } from './harness.mjs';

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

// The table of cases the bar drawn by the Linux desktop runs too (app/platform/linux/tests/bar_cases_test.cpp):
// each state as it reaches the page, on a page of its own, drawn at its time t (the frame's time
// stamp: the fake clock's time since the page opened). The page's frames run on the fake clock until
// 0.1 s before t, at least 1.4 s, which eases the level shown all the way to the state's, and the
// clock then jumps to t: the frame due is drawn there. (The fake clock may run a moment in real time
// while a page opens: it is stopped first.)
test('the bar draws each state of the table of cases', async () => {
  const { tolerance, cases } = await fixture('bar-cases.json');
  const hex = (rgb) => `#${rgb.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  const channels = (colour) => (colour.startsWith('#') ? [1, 3, 5].map((k) => parseInt(colour.slice(k, k + 2), 16))
    : colour.match(/\d+/g).slice(0, 3).map(Number));
  for (const c of cases) {
    const ms = Math.round(c.t * 1000);
    const page = await openBar({ clock: 0, reducedMotion: 'no-preference' });
    const count = await page.evaluate(() => window.pillEvents);
    assert.equal(await server.emit('pill', 'pill', c.state), true);
    await page.waitForFunction((n) => window.pillEvents > n, count);
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1));
    const now = await page.evaluate(() => performance.now());
    assert.ok(ms - 100 - now >= 1400, `${c.name}: ${c.t} s is too soon`);
    await page.clock.runFor(ms - 100 - now);
    await page.clock.fastForward(100);
    await animationsDone(page);  // the bar's and the glow's transitions run on the real clock
    const seen = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const shown = (id) => getComputedStyle($(id)).display !== 'none';
      const box = $('bar').getBoundingClientRect();
      const glow = getComputedStyle($('glow'));
      return {
        capsule: getComputedStyle($('bar')).opacity === '1' ? [box.x, box.y, box.width, box.height] : null,
        on: getComputedStyle($('bar')).opacity !== '0',
        wave: shown('wave'),
        glowColour: glow.backgroundColor,
        glow: Number(glow.opacity),
        tag: shown('tag'),
        timer: shown('time') ? $('time').textContent : null,
        message: shown('msg') ? { text: $('msg').textContent, cut: $('msg').scrollWidth > $('msg').clientWidth } : null,
      };
    });
    const what = c.name;
    if (c.capsule === null) assert.equal(seen.on, false, `${what}: the bar is off`);
    else seen.capsule.forEach((v, k) => assert.ok(Math.abs(v - c.capsule[k]) <= tolerance.capsule, `${what}: capsule ${seen.capsule} for ${c.capsule}`));
    if (c.accent !== null) assert.deepEqual(channels(seen.glowColour), channels(c.accent), `${what}: accent ${seen.glowColour}`);
    assert.equal(seen.glow, c.glow, `${what}: glow`);
    assert.deepEqual([seen.tag, seen.timer, seen.message], [c.tag, c.timer, c.message], what);
    assert.equal(seen.wave, c.bars !== null, `${what}: wave`);
    if (c.bars !== null) {
      (await bars(page)).forEach((bar, i) => {
        const [height, colour, alpha] = c.bars[i];
        const at = `${what}: bar ${i} ${JSON.stringify(bar)} for ${c.bars[i]}`;
        assert.ok(Math.abs(bar.height / 2 - height) <= tolerance.height, at);
        assert.ok(channels(colour).every((v, k) => Math.abs(bar.rgb[k] - v) <= tolerance.channel), `${at} (${hex(bar.rgb)})`);
        assert.ok(Math.abs(bar.alpha / 255 - alpha) <= tolerance.alpha, at);
      });
    }
    await closePage(page);
  }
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
