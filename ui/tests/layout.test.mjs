// The settings page's layout with texts from outside that are long or unbroken, and with rows that
// are hidden or lists that are empty: nothing runs out of its box, and a line parts only rows that
// show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SYNC_OFF, closePage, fixture, openSettings, roundTrip, useFixtureServer } from './harness.mjs';

let server, browser, stored, meetings;
useFixtureServer(async (s, b) => {
  [server, browser] = [s, b];
  stored = await fixture('settings.json');
  meetings = await server.stored('meetings.json');
});

// What looks wrong on the visible page: boxes whose content runs out of them, and rows that draw a
// line under themselves with nothing shown below it.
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
    return {
      overflowing: boxes.filter((box) => box.scrollWidth > box.clientWidth + 1).map(name),
      strayLines: rows.map((row) => row.textContent.trim().slice(0, 30)),
    };
  });
}

test('long unbroken texts stay in their boxes; a line parts only rows that show', async () => {
  const long = 'Supercalifragilisticexpialidocious'.repeat(4);
  const page = await openSettings(browser, server, {
    settings: { ...stored, dictionary: [long], snippets: [], inputDevice: '' },
    answers: {
      devices: [`Microphone Array (${long})`], sync_status: SYNC_OFF,
      get_history: [{
        id: 'h', date: '2026-12-14T10:00:00Z', appName: long, raw: long, text: long, engine: 'cloud', seconds: 2,
        latencyMs: 900, mode: 'dictation', language: 'en',
      }],
      get_meetings: [{ ...meetings[1], title: long, error: `Earlier: ${long}`, notes: `${long}\n- ${long}` }],
    },
  });
  const clean = { overflowing: [], strayLines: [] };
  // The offline engine hides the rows after the model's; no snippets leave the list under the
  // row empty; the microphone's long name must leave its label room.
  for (const tab of ['home', 'general', 'dictionary', 'snippets', 'history', 'meetings']) {
    await page.click(`nav [data-tab=${tab}]`);
    await roundTrip(page);
    assert.deepEqual(await faults(page), clean, tab);
  }
  await page.click('#meetingList .card');
  assert.deepEqual(await faults(page), clean, 'one meeting');

  await page.click('nav [data-tab=general]');
  const widths = await page.$eval('#inputDevice', (list) => [list.closest('.row').querySelector('.label').offsetWidth, list.offsetWidth]);
  assert.ok(widths[0] >= widths[1] * 0.75, `label ${widths[0]} px beside a list of ${widths[1]} px`);

  // A refused code: its reason stands under the row, inside the section.
  await page.click('nav [data-tab=dictionary]');
  await server.answer('sync_turn_on', { error: `That code doesn't look right: ${long}` });
  await page.fill('#syncCodeBox', 'abc');
  await page.click('#syncHaveCode');
  await page.waitForFunction(() => document.getElementById('syncError').textContent !== '');
  assert.deepEqual(await faults(page), clean, 'sync error');
  await closePage(page);
});
