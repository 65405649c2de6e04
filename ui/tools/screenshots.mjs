// Pictures of every page and tab, in the light and the dark colour scheme, with realistic data,
// written to the build folder (PAGE_SCREENSHOTS) for a person to look at. Nothing is compared, so
// it is a tool, not a test: scripts/screenshots runs it (with the browser tests' harness).
import { test } from 'node:test';
import {
  MODELS, animationsDone, closePage, fixture, openPage, openSettings, screenshot, useFixtureServer,
} from '../tests/harness.mjs';

let server, browser;
useFixtureServer((s, b) => { [server, browser] = [s, b]; });

const schemes = ['light', 'dark'];

// The whole tab: the window grows to the height of its content.
async function shootTab(page, tab, name) {
  await page.click(`nav [data-tab=${tab}]`);
  await animationsDone(page);
  const height = await page.evaluate(() => document.querySelector('main').scrollHeight);
  await page.setViewportSize({ width: 1060, height: Math.max(720, height) });
  await screenshot(page, name);
  await page.setViewportSize({ width: 1060, height: 720 });
}

test('settings tabs', async () => {
  const history = await server.stored('history.json');
  const meetings = await server.stored('meetings.json');
  for (const scheme of schemes) {
    const page = await openSettings(browser, server, {
      colorScheme: scheme,
      answers: {
        devices: ['Microphone Array (Realtek Audio)', 'USB Audio Device'], models: [{ ...MODELS[0], downloaded: true }, MODELS[1]],
        key_label: 'Ctrl + Win', get_history: history, get_meetings: meetings, meeting_status: [true, 755.3],
        meeting_live: ['[0:05] You: Shall we start with the budget?', '[0:12] Speaker 1: Yes, marketing needs another 4,000.'],
        sync_status: { on: true, code: '5TNW-8HPZ-RY4J-KVX6', lastSynced: '14:05', error: null, busy: false },
      },
    });
    for (const tab of ['home', 'meetings', 'general', 'style', 'dictionary', 'snippets', 'history', 'appearance']) {
      await shootTab(page, tab, `settings-${tab}-${scheme}`);
    }
    await page.click('nav [data-tab=meetings]');
    await page.click('#meetingList .card >> text=Weekly sync');
    await shootTab(page, 'meetings', `settings-meeting-view-${scheme}`);
    await page.click('nav [data-tab=home]');
    await page.fill('#search', 'budget');
    await page.waitForFunction(() => document.getElementById('results').childElementCount > 0);
    await shootTab(page, 'home', `settings-search-${scheme}`);
    await closePage(page);

    // A first run: nothing stored yet, sync off, a cloud engine without a key.
    const empty = await openSettings(browser, server, {
      colorScheme: scheme, settings: { ...await fixture('settings.json'), provider: 'groq', dictionary: [], snippets: [] },
      answers: { key_label: 'Ctrl + Win' },
    });
    for (const tab of ['home', 'meetings', 'dictionary', 'snippets', 'history']) await shootTab(empty, tab, `settings-empty-${tab}-${scheme}`);
    await shootTab(empty, 'general', `settings-general-cloud-${scheme}`);
    await closePage(empty);
  }
});

test('recording bar and call prompt', async () => {
  const states = {
    recording: { phase: 'recording', level: 0.6, mode: 'dictation', locked: false, theme: 'fluid' },
    handsfree: { phase: 'recording', level: 0.4, mode: 'dictation', locked: true, elapsed: 73.4, theme: 'fluid' },
    command: { phase: 'recording', level: 0.5, mode: 'command', locked: false, theme: 'fluid' },
    custom: { phase: 'recording', level: 0.7, mode: 'dictation', theme: 'custom', accent: '#00aaff', scale: 1.2 },
    processing: { phase: 'processing', mode: 'dictation', theme: 'fluid' },
    done: { phase: 'done', message: '12 words', theme: 'fluid' },
    error: { phase: 'error', message: 'No microphone found', theme: 'fluid' },
  };
  for (const scheme of schemes) {
    const pill = await openPage(browser, server, 'pill', { colorScheme: scheme, clock: Date.now() });
    await pill.evaluate((dark) => { document.body.style.background = dark ? '#1f2326' : '#dfe6ea'; }, scheme === 'dark');
    for (const [name, state] of Object.entries(states)) {
      await server.emit('pill', 'pill', state);
      await pill.waitForFunction((phase) => document.getElementById('bar').classList.contains('on') === (phase !== 'hidden'), state.phase);
      await pill.clock.runFor(700);
      await animationsDone(pill);  // the bar's fade-in runs on the real clock
      await screenshot(pill, `pill-${name}-${scheme}`);
    }
    await closePage(pill);

    const offer = await openPage(browser, server, 'offer', { colorScheme: scheme });
    await offer.evaluate((dark) => { document.body.style.background = dark ? '#1f2326' : '#dfe6ea'; }, scheme === 'dark');
    await server.emit('offer', 'offer', 'Zoom');
    await offer.waitForFunction(() => document.getElementById('title').textContent.endsWith('Zoom'));
    await animationsDone(offer);
    await screenshot(offer, `offer-${scheme}`);
    await closePage(offer);
  }
});
