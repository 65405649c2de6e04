// The Home and History tabs: greeting, this week's figures, recent meetings and dictations, the
// search with its excerpts, and the history list with copy, delete and clear.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { XSS, closePage, openSettings, roundTrip, useFixtureServer } from './harness.mjs';

let server, browser, history, meetings;
useFixtureServer(async (s, b) => {
  [server, browser] = [s, b];
  history = await server.stored('history.json');
  meetings = await server.stored('meetings.json');
});

const NOW = Date.parse('2026-12-14T12:00:00.000Z');
const words = (n, word = 'word') => Array(n).fill(word).join(' ');
const item = (fields) => ({
  id: `id-${Math.random().toString(16).slice(2)}`, date: new Date(NOW - 3600000).toISOString(), appName: 'Mail',
  raw: '', text: '', engine: 'cloud', seconds: 1, latencyMs: 500, mode: 'dictation', language: null, ...fields,
});
const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));

async function copied(page) {
  return page.evaluate(() => navigator.clipboard.readText());
}

test('the greeting follows the local hour', async () => {
  const page = await openSettings(browser, server, { clock: NOW });
  for (const [time, greeting] of [['04:59', 'Good evening'], ['05:00', 'Good morning'], ['11:59', 'Good morning'],
    ['12:00', 'Good afternoon'], ['16:59', 'Good afternoon'], ['17:00', 'Good evening']]) {
    await page.clock.setSystemTime(`2026-12-14T${time}:00Z`);
    await page.click('nav [data-tab=history]');
    await page.click('nav [data-tab=home]');
    await page.waitForFunction((g) => document.getElementById('greeting').textContent === g, greeting);
  }
  await closePage(page);
});

test("Home: this week's words and time saved, the meeting count, the latest cards and rows", async () => {
  const items = [
    item({ text: words(400), appName: '' }),
    item({ text: words(600), date: new Date(NOW - 7 * 86400000 + 1).toISOString(), appName: 'Slack' }),
    item({ text: words(500), date: new Date(NOW - 7 * 86400000).toISOString() }),
    item({ text: 'Older one', date: new Date(NOW - 30 * 86400000).toISOString() }),
    item({ text: 'Not shown', date: new Date(NOW - 31 * 86400000).toISOString() }),
  ];
  const many = [...meetings, ...meetings.map((m) => ({ ...m, id: `${m.id}-2` }))];
  const page = await openSettings(browser, server, { clock: NOW, answers: { get_history: items, get_meetings: many } });
  await page.waitForFunction(() => document.getElementById('homeWords').textContent !== '0');
  assert.deepEqual(await texts(page, '.tile .figure'), ['1,000', '18 min', '8', '0', '0 min', '0']);
  assert.equal((await texts(page, '#homeMeetings .card-title')).length, 6);
  assert.deepEqual(await page.$$eval('#homeDictations .dictation', (rows) => rows.map((r) => [...r.children].map((c) => c.textContent))), [
    ['—', words(400), '12/14/26, 11:00 AM'],
    ['Slack', words(600), '12/7/26, 12:00 PM'],
    ['Mail', words(500), '12/7/26, 12:00 PM'],
    ['Mail', 'Older one', '11/14/26, 12:00 PM'],
  ]);
  // A card opens the Meetings tab on its meeting.
  await page.click('#homeMeetings .card >> text=Weekly sync');
  await page.waitForFunction(() => !document.getElementById('meetingView').hidden);
  assert.equal(await page.textContent('#viewTitle'), 'Weekly sync with finance');
  assert.equal(await page.getAttribute('nav [data-tab=meetings]', 'aria-current'), 'page');

  // "meetings-changed" reloads Home while it shows; nothing stored gives the hints.
  await page.click('nav [data-tab=home]');
  await server.answers({ get_history: [], get_meetings: [] });
  await server.emit('settings', 'meetings-changed');
  await page.waitForFunction(() => document.getElementById('homeMeetingCount').textContent === '0');
  assert.deepEqual([await page.textContent('#homeMeetings'), await page.textContent('#homeDictations')], [
    'No meetings yet. Start one from Meetings or the tray menu during any call.',
    'Hold your talk key anywhere and speak. What you say shows up here.',
  ]);
  await closePage(page);
});

test('search: meetings first, then dictations, with counts, limits and excerpts', async () => {
  const long = `${'a'.repeat(50)}\n${'b'.repeat(49)}ZULU${'c'.repeat(100)}\n${'d'.repeat(95)}`;
  assert.equal(long.length, 300);
  assert.equal(long.indexOf('ZULU'), 100);
  const dictations = [
    item({ text: long, raw: 'x' }),
    item({ text: `Nothing here but ${words(40, 'plain')}`, raw: 'said zulu once' }),
    item({ text: `${'İ'.repeat(70)} zulu ${words(30, 'tail')}` }),
    ...Array.from({ length: 40 }, (_, i) => item({ text: `zulu ${i}` })),
  ];
  const found = [
    ...Array.from({ length: 14 }, (_, i) => ({ ...meetings[1], id: `z${i}`, title: `Zulu plan ${i}` })),
    { ...meetings[2], id: 'in-transcript', transcript: `[0:01] You: ${'x'.repeat(70)} zulu time` },
  ];
  const page = await openSettings(browser, server, { answers: { get_history: dictations, get_meetings: [...found, meetings[3]] } });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.fill('#search', '  ZuLu ');
  await page.waitForFunction(() => document.querySelectorAll('#results .dictation').length > 0);
  assert.equal(await page.isVisible('#homeMain'), false);
  assert.deepEqual(await texts(page, '#results h2'), ['Meetings · 15', 'Dictated · 30']);
  assert.equal(await page.$$eval('#results .card', (cs) => cs.length), 12);
  const rows = await texts(page, '#results .dictation .dictation-text');
  assert.equal(rows.length, 30);
  // Position 100 of the 300 characters (found as lower case in upper case text): 60 before, 90 after.
  assert.equal(rows[0], `…${long.slice(40, 194).replace(/\n/g, ' ')}…`);
  // Found only in what was said: the start of the text, as it is.
  assert.equal(rows[1], dictations[1].text.slice(0, 140));
  // Each İ is two units in lower case; the excerpt still counts characters of the text itself.
  assert.equal(rows[2], `…${[...dictations[2].text].slice(11, 71 + 4 + 90).join('')}…`);
  assert.deepEqual(rows.slice(3, 5), ['zulu 0', 'zulu 1']);

  await page.click('#results .dictation >> nth=3');
  assert.equal(await copied(page), 'zulu 0');
  assert.equal(await page.getAttribute('#results .dictation >> nth=3', 'title'), 'Click to copy');

  // A card's preview is the excerpt of the notes, or of the transcript when the notes lack the query.
  const previews = await texts(page, '#results .card-preview');
  assert.equal(previews[0], found[0].transcript.slice(0, 140));
  await page.fill('#search', 'zulu time');
  await page.waitForFunction(() => document.querySelector('#results h2')?.textContent === 'Meetings · 1');
  assert.deepEqual(await texts(page, '#results .card-preview'), [`…${found[14].transcript.slice(23)}`]);

  // Clicking a card clears the search and opens the meeting.
  await page.click('#results .card');
  await page.waitForFunction(() => !document.getElementById('meetingView').hidden);
  assert.equal(await page.textContent('#viewTitle'), 'Standup');
  assert.equal(await page.inputValue('#search'), '');
  assert.equal(await page.evaluate(() => document.getElementById('homeMain').hidden), false);

  await page.click('nav [data-tab=home]');
  // The query is shown as typed, in lower case: a word-final capital sigma reads ς.
  await page.fill('#search', 'QUASAR ΟΔΟΣ');
  await page.waitForFunction(() => document.getElementById('results').textContent.startsWith('Nothing matches'));
  assert.equal(await page.textContent('#results'), 'Nothing matches “quasar οδος”.');
  await closePage(page);
});

test('search: a reply for an older query is not drawn, nor its next page asked', async () => {
  const page = await openSettings(browser, server);
  await server.answer('get_history', { hold: true }, { value: [item({ text: 'budget talk' })] });
  await server.answers({ get_meetings: [] });
  await page.fill('#search', 'bud');
  await server.waitForCalls('history_page');
  await page.fill('#search', 'budget');
  await page.waitForFunction(() => document.querySelector('#results h2')?.textContent === 'Dictated · 1');
  // Long hits: the old query's first page is cut short and says more follow.
  await server.release('get_history', { value: [item({ text: `bud one ${words(20000)}` }), item({ text: 'bud two' })] });
  await roundTrip(page);
  await roundTrip(page);
  assert.deepEqual(await texts(page, '#results .dictation-text'), ['budget talk']);
  assert.deepEqual((await server.calls('history_page')).filter((c) => c.args.query === 'bud').map((c) => c.args.from), [0]);
  await closePage(page);
});

test('long dictations cross a part at a time: Home, the search and History still get them all', async () => {
  // Each entry is 40 KB: the program answers a page of them cut short, and says more follow.
  const long = Array.from({ length: 6 }, (_, i) => item({ text: `zulu ${i} ${words(8000, 'long')}` }));
  const page = await openSettings(browser, server, { answers: { get_history: long, get_meetings: [] } });
  await page.waitForFunction(() => document.querySelectorAll('#homeDictations .dictation').length === 4);
  await page.fill('#search', 'zulu');
  await page.waitForFunction(() => document.querySelector('#results h2')?.textContent === 'Dictated · 6');
  assert.equal(await page.$$eval('#results .dictation', (rows) => rows.length), 6);
  const searched = (await server.calls('history_page')).filter((c) => c.args.query === 'zulu');
  assert.ok(searched.length > 1, 'the hits came in more than one page');
  await page.fill('#search', '');
  await page.click('nav [data-tab=history]');
  await page.waitForFunction(() => {
    document.querySelector('main').scrollTop = 1e9;
    return document.querySelectorAll('#historyList .entry').length === 6;
  });
  assert.deepEqual(await texts(page, '[data-page=history] .figure'), ['48,012', `${Math.round(48012 / 40 - 0.1)} min`, '6']);
  await closePage(page);
});

test('History: figures over every item, at most 200 entries, meta line, copy, delete, clear', async () => {
  const items = [
    item({ text: words(600), raw: words(600), seconds: 400, latencyMs: 1234, language: 'en', date: '2026-12-14T15:04:09Z' }),
    item({ text: words(400), raw: 'what was said', seconds: 200, appName: '', engine: 'rules' }),
    ...Array.from({ length: 248 }, () => item({ text: '', seconds: 0 })),
  ];
  const page = await openSettings(browser, server, { answers: { get_history: items } });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.click('nav [data-tab=history]');
  // The first entries come at once, the next ones as the end of the list scrolls into view.
  await page.waitForFunction(() => document.querySelectorAll('#historyList .entry').length >= 20);
  await roundTrip(page);
  assert.ok(await page.$$eval('#historyList .entry', (es) => es.length) < 200);
  assert.deepEqual(await texts(page, '[data-page=history] .figure'), ['1,000', '15 min', '250']);
  await page.waitForFunction(() => {
    document.querySelector('main').scrollTop = 1e9;
    return document.querySelectorAll('#historyList .entry').length === 200;
  });
  await roundTrip(page);
  assert.equal(await page.$$eval('#historyList .entry', (es) => es.length), 200);
  // History's pages (Home asks for its four rows with the week's start).
  const asked = (await server.calls('history_page')).map((c) => c.args).filter((args) => !('since' in args));
  assert.ok(asked.every((args) => args.count <= 20), JSON.stringify(asked));
  assert.equal(asked.reduce((sum, args) => sum + args.count, 0), 200);
  const entries = await page.$$eval('#historyList .entry', (es) => es.slice(0, 2).map((e) => ({
    meta: e.querySelector('.meta span').textContent,
    said: e.querySelector(':scope > .hint')?.textContent ?? null,
  })));
  assert.deepEqual(entries, [
    { meta: 'Mail · 12/14/2026, 3:04:09 PM · cloud · en · 1.23 s', said: null },
    { meta: `Unknown app · ${await page.evaluate((d) => new Date(d).toLocaleString(), items[1].date)} · rules · 0.50 s`, said: 'You said: what was said' },
  ]);

  await page.click('#historyList .entry >> nth=1 >> text=Copy');
  assert.equal(await copied(page), words(400));

  // Delete: one entry, then the list again; a failed delete reloads nothing.
  await server.reset();
  await server.answers({ get_history: [items[0]] });
  await page.click('#historyList .entry >> nth=1 >> text=Delete');
  await page.waitForFunction(() => document.querySelectorAll('#historyList .entry').length === 1);
  assert.deepEqual((await server.calls('delete_history')).map((c) => c.args), [{ id: items[1].id }]);
  assert.deepEqual(await texts(page, '[data-page=history] .figure'), ['600', '8 min', '1']);
  await server.reset();
  await server.answer('delete_history', { error: 'disk full' });
  await page.click('#historyList .entry >> text=Delete');
  await roundTrip(page);
  assert.deepEqual(await server.calls('history_page'), []);

  // Clear asks first.
  await server.reset();
  await server.answers({ get_history: [] });
  const answers = [false, true];
  const questions = [];
  page.on('dialog', (dialog) => {
    questions.push(dialog.message());
    return answers.shift() ? dialog.accept() : dialog.dismiss();
  });
  await page.click('#clearHistory');
  await roundTrip(page);
  assert.deepEqual(await server.calls('delete_history'), []);
  await page.click('#clearHistory');
  await page.waitForFunction(() => document.getElementById('historyList').textContent === 'Your dictations will appear here.');
  assert.deepEqual((await server.calls('delete_history')).map((c) => c.args), [{ id: null }]);
  assert.deepEqual(questions, ['Delete all history?', 'Delete all history?']);
  assert.deepEqual(await texts(page, '[data-page=history] .figure'), ['0', '0 min', '0']);
  await closePage(page);
});

test('"history-changed" reloads History only while it shows; 100 words over 300 s save 0 min', async () => {
  const page = await openSettings(browser, server, { answers: { get_history: history } });
  await server.reset();
  await server.answers({ get_history: [item({ text: words(100), seconds: 300 })] });
  await server.emit('settings', 'history-changed');
  await roundTrip(page);
  assert.deepEqual(await server.calls('history_page'), []);
  await page.click('nav [data-tab=history]');
  await page.waitForFunction(() => document.getElementById('historyCount').textContent === '1');
  await server.answers({ get_history: history });
  await server.emit('settings', 'history-changed');
  await page.waitForFunction((n) => document.getElementById('historyCount').textContent === String(n), history.length);
  // Two loads, each from the newest entry.
  assert.equal((await server.calls('history_page')).filter((c) => c.args.from === 0).length, 2);
  await closePage(page);

  const other = await openSettings(browser, server, { answers: { get_history: [item({ text: words(100), seconds: 300 })] } });
  await other.click('nav [data-tab=history]');
  await other.waitForFunction(() => document.getElementById('historyCount').textContent === '1');
  assert.equal(await other.textContent('#historySaved'), '0 min');
  await closePage(other);
});

test('dictated text, what was said and app names are shown as text', async () => {
  const hostile = item({ text: `${XSS} budget`, raw: `said ${XSS}`, appName: XSS });
  const page = await openSettings(browser, server, { answers: { get_history: [hostile], get_meetings: [] } });
  await page.waitForFunction(() => document.querySelectorAll('#homeDictations .dictation').length === 1);
  const home = await page.$eval('#homeDictations .dictation', (r) => [r.children[0].textContent, r.children[1].textContent]);
  await page.fill('#search', 'budget');
  await page.waitForFunction(() => document.querySelectorAll('#results .dictation').length === 1);
  const found = await page.textContent('#results .dictation-text');
  await page.click('nav [data-tab=history]');
  await page.waitForFunction(() => document.querySelectorAll('#historyList .entry').length === 1);
  const entry = await page.$eval('#historyList .entry', (e) => [e.firstChild.textContent, e.querySelector('.meta span').textContent.split(' · ')[0], e.lastChild.textContent]);
  assert.deepEqual([home, found, entry], [[XSS, `${XSS} budget`], `${XSS} budget`, [`${XSS} budget`, XSS, `You said: said ${XSS}`]]);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('img').length, window.pwned]), [0, undefined]);
  await closePage(page);
});
