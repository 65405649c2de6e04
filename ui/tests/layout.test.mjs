// The pages' layout with texts from outside that are long or unbroken, with rows that are hidden or
// lists that are empty, at every size the windows and the settings allow: nothing runs out of its
// box or its window, no text is squeezed into a column narrower than a few words, a line parts only
// rows that show, and a text that is cut ends in an ellipsis with the whole text as its tooltip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SYNC_OFF, animationsDone, closePage, fixture, openPage, openSettings, roundTrip, screenshot, useFixtureServer,
} from './harness.mjs';

let server, browser, stored, meetings;
useFixtureServer(async (s, b) => {
  [server, browser] = [s, b];
  stored = await fixture('settings.json');
  meetings = await server.stored('meetings.json');
});

const SMALLEST = { width: 860, height: 560 };

// What looks wrong on the visible page: boxes whose content runs out of them, rows that draw a line
// under themselves with nothing shown below it, and texts in a box narrower than 120 px that their
// words do not fit (a label column squeezed until its text breaks letter by letter).
function faults(page) {
  return page.evaluate(() => {
    const shown = (node) => node.getClientRects().length > 0 && node.offsetHeight > 0;
    const name = (node) => node.id || node.className || node.nodeName;
    const boxes = [...document.querySelectorAll('main, .section, .card, .entry, .dictation, #meetingView')].filter(shown);
    const rows = [...document.querySelectorAll('.row')].filter(shown).filter((row) => {
      if (getComputedStyle(row).borderBottomWidth === '0px') return false;
      for (let next = row.nextElementSibling; next; next = next.nextElementSibling) if (shown(next)) return false;
      return true;
    });
    const measure = document.createElement('canvas').getContext('2d');
    const squeezed = [...document.querySelectorAll('main *')].filter(shown).filter((node) => {
      const text = [...node.childNodes].filter((child) => child.nodeType === Node.TEXT_NODE).map((child) => child.data).join('').trim();
      const width = node.getBoundingClientRect().width;
      if (text === '' || width >= 120) return false;
      measure.font = getComputedStyle(node).font;
      return width + 1 < Math.min(measure.measureText(text).width, 120);
    });
    return {
      overflowing: boxes.filter((box) => box.scrollWidth > box.clientWidth + 1).map(name),
      strayLines: rows.map((row) => row.textContent.trim().slice(0, 30)),
      squeezed: squeezed.map((node) => `${name(node)}: ${node.textContent.trim().slice(0, 30)} (${Math.round(node.getBoundingClientRect().width)} px)`),
    };
  });
}

// Texts of `selector` that are cut: each must end in an ellipsis (or a clamp) and carry its whole
// text as a tooltip. Answers the cut ones' texts.
function cutTexts(page, selector) {
  return page.$$eval(selector, (nodes) => nodes.filter((node) => node.scrollWidth > node.clientWidth + 1 ||
    node.scrollHeight > node.clientHeight + 1).map((node) => {
    const style = getComputedStyle(node);
    const ellipsis = style.textOverflow === 'ellipsis' || style.webkitLineClamp !== 'none';
    return { text: node.textContent, tooltip: node.title === node.textContent, ellipsis };
  }));
}

test('long unbroken texts stay in their boxes at both sizes; a line parts only rows that show', async () => {
  const long = 'Supercalifragilisticexpialidocious'.repeat(4);
  const page = await openSettings(browser, server, {
    settings: { ...stored, provider: 'groq', dictionary: [long], snippets: [], inputDevice: '' },
    answers: {
      devices: [`Microphone Array (${long})`], sync_status: SYNC_OFF,
      get_history: [{
        id: 'h', date: '2026-12-14T10:00:00Z', appName: long, raw: long, text: long, engine: 'cloud', seconds: 2,
        latencyMs: 900, mode: 'dictation', language: 'en',
      }],
      get_meetings: [{ ...meetings[1], title: long, error: `Earlier: ${long}`, notes: `${long}\n- ${long}` }],
    },
  });
  const clean = { overflowing: [], strayLines: [], squeezed: [] };
  for (const size of [{ width: 1060, height: 720 }, SMALLEST]) {
    await page.setViewportSize(size);
    // A cloud engine shows the API key row, the widest; no snippets leave the list under the row
    // empty; the microphone's long name must leave its label room.
    for (const tab of ['home', 'general', 'style', 'dictionary', 'snippets', 'history', 'appearance', 'meetings']) {
      await page.click(`nav [data-tab=${tab}]`);
      await roundTrip(page);
      assert.deepEqual(await faults(page), clean, `${tab} at ${size.width} px`);
    }
    await page.click('#meetingList .card');
    assert.deepEqual(await faults(page), clean, `one meeting at ${size.width} px`);
    await page.click('#backToList');

    await page.click('nav [data-tab=general]');
    const widths = await page.$eval('#inputDevice', (list) => [list.closest('.row').querySelector('.label').offsetWidth, list.offsetWidth]);
    assert.ok(widths[0] >= 160, `label ${widths[0]} px beside a list of ${widths[1]} px`);
    const key = await page.$eval('#apiKey', (box) => box.closest('.row').querySelector('.label').offsetWidth);
    assert.ok(key >= 160, `the API key's label is ${key} px at ${size.width} px`);
  }
  await page.$eval('#apiKey', (box) => box.scrollIntoView({ block: 'center', behavior: 'instant' }));
  await screenshot(page, 'layout-general-smallest');

  // A refused code: its reason stands under the row, inside the section.
  await page.click('nav [data-tab=dictionary]');
  await server.answer('sync_turn_on', { error: `That code doesn't look right: ${long}` });
  await page.fill('#syncCodeBox', 'abc');
  await page.click('#syncHaveCode');
  await page.waitForFunction(() => document.getElementById('syncError').textContent !== '');
  assert.deepEqual(await faults(page), clean, 'sync error');
  await closePage(page);
});

test('a title of 3,000 characters, long snippets and words are cut after a few lines, whole as tooltips', async () => {
  const words = (n) => Array.from({ length: n }, (_, i) => `word${i}`).join(' ');
  const title = words(430);  // about 3,000 characters
  const page = await openSettings(browser, server, {
    settings: { ...stored, dictionary: [title.replace(/ /g, '')], snippets: [{ trigger: words(100), text: words(2000) }] },
    answers: { get_meetings: [{ ...meetings[1], title }] },
  });
  await page.setViewportSize(SMALLEST);
  await page.click('nav [data-tab=meetings]');
  await page.waitForSelector('#meetingList .card');
  const card = await page.$eval('#meetingList .card', (node) => node.offsetHeight);
  assert.ok(card < 250, `the card is ${card} px high`);
  const expectCut = async (selector, text) => {
    assert.deepEqual(await cutTexts(page, selector), [{ text, tooltip: true, ellipsis: true }], selector);
  };
  await expectCut('#meetingList .card-title', title);
  await screenshot(page, 'layout-long-title-card');
  await page.click('#meetingList .card');
  await expectCut('#viewTitle', title);
  assert.ok(await page.$eval('#viewTitle', (node) => node.offsetHeight) < 150);
  await screenshot(page, 'layout-long-title-view');
  await page.click('nav [data-tab=snippets]');
  await expectCut('#snippetRows .trigger', `“${words(100)}”`);
  await expectCut('#snippetRows .snippet-text', words(2000));
  await screenshot(page, 'layout-long-snippet');
  await page.click('nav [data-tab=dictionary]');
  await expectCut('#chips .chip-word', title.replace(/ /g, ''));
  await screenshot(page, 'layout-long-word');
  await closePage(page);
});

test('the bar keeps a long message inside its window at every size, cut with an ellipsis', async () => {
  const message = `Copied: press Ctrl+V to paste ${'and a very long tail '.repeat(30)}`;
  const pill = await openPage(browser, server, 'pill', { clock: Date.now() });
  for (const scale of [0.8, 1, 1.25, 1.4]) {
    await server.emit('pill', 'pill', { phase: 'error', message, scale, theme: 'fluid' });
    await pill.waitForFunction((s) => getComputedStyle(document.getElementById('bar')).getPropertyValue('--scale') === String(s), scale);
    await pill.clock.runFor(700);
    await animationsDone(pill);  // the bar's scale eases in on the real clock
    const seen = await pill.evaluate(() => {
      const bar = document.getElementById('bar').getBoundingClientRect();
      const msg = document.getElementById('msg');
      return { left: bar.left, right: bar.right, cut: msg.scrollWidth > msg.clientWidth, tooltip: msg.title === msg.textContent };
    });
    assert.ok(seen.left >= 0 && seen.right <= 460, `scale ${scale}: the bar spans ${seen.left} to ${seen.right} px`);
    assert.deepEqual([seen.cut, seen.tooltip], [true, true], `scale ${scale}`);
    if (scale >= 1.25) await screenshot(pill, `layout-pill-long-${scale}`);
  }
  await closePage(pill);
});

test('the call prompt shows its title with the application and its offer inside 380 x 96', async () => {
  const offer = await openPage(browser, server, 'offer');
  const inside = () => offer.evaluate(() => [...document.querySelectorAll('#title, #sub, button:not([hidden])')].map((node) => {
    const box = node.getBoundingClientRect();
    return {
      id: node.id, inside: box.left >= 0 && box.top >= 0 && box.right <= 380 && box.bottom <= 96,
      whole: node.scrollWidth <= node.clientWidth, tooltip: node.title === node.textContent || node.tagName === 'BUTTON',
    };
  }));
  const all = (whole) => ['title', 'sub', 'later', 'take'].map((id) => ({ id, inside: true, whole: whole[id] ?? true, tooltip: true }));
  await server.emit('offer', 'offer', 'Zoom');
  await offer.waitForFunction(() => document.getElementById('title').textContent.endsWith('Zoom'));
  assert.deepEqual(await inside(), all({}));
  assert.match(await offer.textContent('#sub'), /^Quintava /);
  await screenshot(offer, 'layout-offer-zoom');
  const name = 'A Conferencing Application With A Very Long Name Indeed';
  await server.emit('offer', 'offer', name);
  await offer.waitForFunction((n) => document.getElementById('title').textContent.endsWith(n), name);
  assert.deepEqual(await inside(), all({ title: false }));
  await screenshot(offer, 'layout-offer-long');
  await closePage(offer);
});
