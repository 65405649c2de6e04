// The Meetings tab: the Markdown renderer, the meeting card, the status row and its poll, the live
// section, the start and stop button, and the view of one meeting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { XSS, closePage, openSettings, roundTrip, useFixtureServer } from './harness.mjs';

let server, browser, stored;
useFixtureServer(async (s, b) => {
  [server, browser] = [s, b];
  stored = await server.stored('meetings.json');
});

const weekly = () => structuredClone(stored.find((m) => m.id === 'm-weekly'));

async function openMeetings(options = {}) {
  const page = await openSettings(browser, server, options);
  await page.click('nav [data-tab=meetings]');
  await server.waitForCalls('meeting_status');
  await roundTrip(page);
  return page;
}

test('the Markdown renderer reads headings, lists, checkboxes and bold, and makes nothing else', async () => {
  const page = await openSettings(browser, server);
  const cases = [
    ['## Decisions', '<h3>Decisions</h3>'],
    ['# Weekly sync\nText', '<p>Text</p>'],
    ['### Risks', '<p>### Risks</p>'],
    ['**Owner:** finance team', '<p><strong>Owner:</strong> finance team</p>'],
    ['**a** and **b**, ****', '<p><strong>a</strong> and <strong>b</strong>, ****</p>'],
    ['* [ ] call back', '<ul><li>☐ call back</li></ul>'],
    ['- [x] sent\n  - [X] booked\n- [y] maybe', '<ul><li>☑ sent</li><li>☑ booked</li><li>[y] maybe</li></ul>'],
    ['- one\n\n- two', '<ul><li>one</li></ul><ul><li>two</li></ul>'],
    ['- one\n## Next\n- two', '<ul><li>one</li></ul><h3>Next</h3><ul><li>two</li></ul>'],
    ['- **Tom:** book the room', '<ul><li><strong>Tom:</strong> book the room</li></ul>'],
    ['**- not a list**', '<p><strong>- not a list</strong></p>'],
    ['## **Risks**', '<h3><strong>Risks</strong></h3>'],
    ['-no space\n1. first\n*italic*', '<p>-no space</p><p>1. first</p><p>*italic*</p>'],
    ['a <b>x</b> & "q"', '<p>a &lt;b&gt;x&lt;/b&gt; &amp; "q"</p>'],
    ['[site](https://example.com) https://example.com', '<p>[site](https://example.com) https://example.com</p>'],
    ['**<script>alert(1)</script>**', '<p><strong>&lt;script&gt;alert(1)&lt;/script&gt;</strong></p>'],
    ['| a | b |\n|---|---|', '<p>| a | b |</p><p>|---|---|</p>'],
    ['`code` ![x](javascript:alert(1)) &lt;img&gt; &#60;b&#62;', '<p>`code` ![x](javascript:alert(1)) &amp;lt;img&amp;gt; &amp;#60;b&amp;#62;</p>'],
    ['***both*** and **a **b** c**', '<p><strong>*both</strong>* and <strong>a </strong>b<strong> c</strong></p>'],
  ];
  const rendered = await page.evaluate((texts) => texts.map((text) => {
    const box = document.createElement('div');
    box.append(renderMarkdown(text));
    return box.innerHTML;
  }), cases.map(([text]) => text));
  assert.deepEqual(rendered, cases.map(([, html]) => html));
  await closePage(page);
});

test('live lines, transcripts and notes with long blank runs are drawn whole', async () => {
  const blanks = ' '.repeat(100000);
  const notes = `Intro${blanks}ends the preview\n**${'*a'.repeat(10000)}\n- ${'['.repeat(10000)}`;
  const meeting = { ...weekly(), notes, transcript: `[0:01]${blanks}Ann: hi\n[0:02]${blanks}` };
  const page = await openMeetings({
    answers: { get_meetings: [meeting], meeting_status: [true, 20.1], meeting_live: [`[0:03]${blanks}no colon`, `[0:04]${blanks}Bo: ok`] },
  });
  await page.waitForFunction(() => document.querySelectorAll('#liveLines p').length === 2);
  const seen = await page.evaluate(() => ({
    preview: document.querySelector('#meetingList .card-preview').textContent,
    faces: [...document.querySelectorAll('#meetingList .face')].map((f) => f.title),
    live: [...document.querySelectorAll('#liveLines p')].map((p) => [p.querySelector('strong')?.textContent ?? null, p.textContent.length]),
  }));
  assert.equal(seen.preview, `Intro${blanks}ends the preview`);
  assert.deepEqual(seen.faces, ['Ann']);
  assert.deepEqual(seen.live, [[null, blanks.length + 14], ['Bo: ', 13]]);
  await page.click('#meetingList .card');
  assert.equal(await page.$$eval('#viewNotes li', (items) => items.length), 1);
  await closePage(page);
});

// A pattern with optional blanks before a name that may hold blanks tries every split of a blank
// run: its time grows with the square of the run (0.1 s for 100,000 blanks, about a minute for two
// million). At sixteen million blanks that form takes close to an hour and the linear one a few
// seconds at most, even on a loaded machine; the limit lies far from both.
test('meeting texts with a run of sixteen million blanks are read in linear time', async () => {
  const page = await openMeetings();
  const read = page.evaluate(() => {
    const blanks = ' '.repeat(16000000);
    const meeting = {
      id: 'long', title: 'Long', date: '2026-12-14T10:00:00Z', duration: 60, status: 'done',
      notes: `Intro${blanks}ends the preview\n**${'*a'.repeat(1000000)}\n- ${'['.repeat(1000000)}`,
      transcript: `[0:01]${blanks}Ann: hi\n[0:02]${blanks}\n[0:03]${blanks}no colon`,
    };
    const card = meetingCard(meeting, () => {});
    const box = document.createElement('div');
    box.append(renderMarkdown(meeting.notes));
    return {
      preview: card.querySelector('.card-preview').textContent.length,
      faces: [...card.querySelectorAll('.face')].map((f) => f.title),
      notes: [box.querySelectorAll('p').length, box.querySelectorAll('li').length],
      lines: [`[0:04]${blanks}Bo: ok`, `[0:05]${blanks}no colon`].map((line) => transcriptLine(line)?.speaker ?? null),
    };
  });
  const limit = 120000;
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(resolve, limit, 'late'); });
  const seen = await Promise.race([read, late]);
  clearTimeout(timer);
  assert.notEqual(seen, 'late', `reading the texts took over ${limit / 1000} s`);
  assert.deepEqual(seen, { preview: 16000000 + 21, faces: ['Ann'], notes: [2, 1], lines: ['Bo', null] });
  await closePage(page);
});

test('meeting cards: badge, date, preview, faces', async () => {
  const meetings = [
    { ...weekly(), id: 'a', duration: 59.4 },
    { ...weekly(), id: 'b', duration: 90, notes: '# Weekly sync\n- [X] Send the deck to finance' },
    { ...weekly(), id: 'c', duration: 150, notes: '- short line\n**' },
    { ...weekly(), id: 'd', status: 'recording' },
    { ...weekly(), id: 'e', status: 'processing' },
    { ...weekly(), id: 'f', status: 'failed', notes: null, transcript: null },
    {
      ...weekly(), id: 'g',
      transcript: ['[0:05] You: hi', '[0:09] Speaker 1: hello', '[0:12] You: yes', '[0:13]  𝒜da : hey', '[0:14] Speaker 10: x',
        `[0:15] ${'n'.repeat(41)}: too long`, '[0:16] Dee: a', '[0:17] Eve: b', 'no time: c'].join('\n'),
    },
    { ...weekly(), id: 'h', status: 'interrupted', notes: '' },
  ];
  const page = await openMeetings({ answers: { get_meetings: meetings } });
  const cards = await page.$$eval('#meetingList .card', (cs) => cs.map((c) => ({
    badge: [c.querySelector('.badge').textContent, c.querySelector('.badge').className],
    date: c.querySelector('.card-date').textContent,
    title: c.querySelector('.card-title').textContent,
    preview: c.querySelector('.card-preview').textContent,
    faces: [...c.querySelectorAll('.face')].map((f) => [f.textContent, f.title, getComputedStyle(f).backgroundColor]),
  })));
  assert.deepEqual(cards.map((c) => c.badge), [
    ['59 s', 'badge'], ['2 min', 'badge'], ['3 min', 'badge'], ['Recording', 'badge live'],
    ['Writing notes', 'badge warning'], ['Nothing recorded', 'badge warning'], ['31 min', 'badge'],
    ['Interrupted', 'badge warning'],
  ]);
  assert.equal(cards[0].date, 'Dec 14, 2026, 10:00 AM');
  assert.equal(cards[0].title, 'Weekly sync with finance');
  assert.deepEqual(cards.map((c) => c.preview).slice(0, 3), ['Send the deck to finance', 'X] Send the deck to finance', '']);
  assert.deepEqual(cards[5].faces, []);
  const colour = (css) => page.evaluate((value) => {
    const probe = document.createElement('i');
    probe.style.color = value;
    document.body.append(probe);
    const rgb = getComputedStyle(probe).color;
    probe.remove();
    return rgb;
  }, css);
  const mint = await page.evaluate(() => getComputedStyle(document.querySelector('nav .brand span')).color);
  assert.deepEqual(cards[6].faces, [
    ['Y', 'You', mint],
    ['S1', 'Speaker 1', await colour('hsl(136, 40%, 52%)')],
    ['𝒜', '𝒜da', await colour('hsl(346, 40%, 52%)')],
    ['S10', 'Speaker 10', await colour(`hsl(${[...'Speaker 10'].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 0)}, 40%, 52%)`)],
    ['D', 'Dee', await colour(`hsl(${[...'Dee'].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 0)}, 40%, 52%)`)],
  ]);
  await closePage(page);
});

test('the status row polls every second while the tab shows, and live lines come every fifth second', async () => {
  await server.reset();
  const page = await openSettings(browser, server, { clock: Date.parse('2026-12-14T16:00:00Z') });
  await server.answers({ get_meetings: stored, meeting_template: 'sales', meeting_live: ['[0:05] You: Shall we start?'] });
  await server.answer('meeting_status', { value: [true, 12.7] }, { value: [true, 13.7] }, { value: [true, 14.7] }, { value: [true, 15.2] });
  await page.click('nav [data-tab=meetings]');
  await page.waitForFunction(() => document.getElementById('meetingLabel').textContent === 'Recording · 0:12');
  assert.equal(await page.textContent('#meetingHint'), "Your mic and the call's sound. Stop when the meeting ends.");
  assert.equal(await page.textContent('#meetingToggle'), 'Stop and write notes');
  assert.equal(await page.isVisible('#live'), true);
  await page.waitForFunction(() => document.getElementById('liveTemplate').value === 'sales');
  assert.equal((await server.calls('meeting_live')).length, 0);
  for (const label of ['0:13', '0:14', '0:15']) {
    await page.clock.runFor(1000);
    await page.waitForFunction((l) => document.getElementById('meetingLabel').textContent === `Recording · ${l}`, label);
  }
  await server.waitForCalls('meeting_live');
  await page.waitForFunction(() => document.querySelectorAll('#liveLines p strong').length === 1);
  assert.equal((await server.calls('meeting_template')).length, 1);

  // Another tab: the next run stops the polling.
  await page.click('nav [data-tab=general]');
  await page.clock.runFor(1000);
  await roundTrip(page);
  const polls = (await server.calls('meeting_status')).length;
  await page.clock.runFor(5000);
  await roundTrip(page);
  assert.equal((await server.calls('meeting_status')).length, polls);
  await closePage(page);
});

test('live lines: drawn when their number changes; a new meeting starts with an empty area', async () => {
  const page = await openMeetings({ answers: { meeting_status: [true, 20.1], meeting_live: ['[0:05] You: hi', 'plain line'] } });
  await page.waitForFunction(() => document.querySelectorAll('#liveLines p').length === 2);
  const lines = () => page.$$eval('#liveLines p', (ps) => ps.map((p) => [...p.childNodes].map((n) => [n.nodeName, n.textContent])));
  assert.deepEqual(await lines(), [
    [['SPAN', '[0:05]'], ['#text', ' '], ['STRONG', 'You: '], ['#text', 'hi']],
    [['#text', 'plain line']],
  ]);
  await page.evaluate(() => { document.querySelector('#liveLines p').dataset.mark = 'old'; });
  await page.evaluate(() => refreshLiveLines());
  assert.equal(await page.$eval('#liveLines p', (p) => p.dataset.mark), 'old');

  // The meeting ends, another starts: the old lines are gone before the new ones come.
  await server.answers({ meeting_status: [false, 0] });
  await page.evaluate(() => statusRow());
  assert.equal(await page.isVisible('#live'), false);
  await server.answers({ meeting_status: [true, 2.4], meeting_live: [] });
  await page.evaluate(() => statusRow());
  assert.deepEqual(await lines(), [[['#text', 'The first lines appear about 30 seconds after people start talking.']]]);
  await closePage(page);
});

test('catch-up and questions show their answers as Markdown and their errors as text', async () => {
  const page = await openMeetings({ answers: { meeting_status: [true, 31.5], meeting_live: [] } });
  await server.answer('meeting_catch_up', { hold: true });
  await page.click('#catchUp');
  await server.waitForCalls('meeting_catch_up');
  assert.deepEqual(await page.$eval('#catchUp', (b) => [b.disabled, b.textContent]), [true, 'Catching up…']);
  await server.release('meeting_catch_up', { value: '## So far\n- Budget agreed' });
  await page.waitForFunction(() => !document.getElementById('catchUpBox').hidden);
  assert.equal(await page.$eval('#catchUpBox', (b) => b.innerHTML), '<h3>So far</h3><ul><li>Budget agreed</li></ul>');
  assert.deepEqual(await page.$eval('#catchUp', (b) => [b.disabled, b.textContent]), [false, '✨ Catch me up']);
  await server.answer('meeting_catch_up', { error: "Nothing's been said yet." });
  await page.click('#catchUp');
  await page.waitForFunction(() => document.getElementById('catchUpBox').textContent === "Nothing's been said yet.");

  await page.click('#ask');
  await roundTrip(page);
  assert.equal((await server.calls('meeting_ask')).length, 0);
  await server.answer('meeting_ask', { hold: true });
  await page.fill('#question', '  What about pricing?  ');
  await page.press('#question', 'Enter');
  await server.waitForCalls('meeting_ask');
  assert.equal(await page.textContent('#answer'), 'Checking the transcript…');
  await server.release('meeting_ask', { value: 'They want **10%** off.' });
  await page.waitForFunction(() => document.querySelector('#answer strong + p, #answer p + p'));
  assert.equal(await page.$eval('#answer', (b) => b.innerHTML), '<p><strong>What about pricing?</strong></p><p>They want <strong>10%</strong> off.</p>');
  assert.deepEqual((await server.calls('meeting_ask')).map((c) => c.args), [{ question: 'What about pricing?' }]);
  assert.equal(await page.inputValue('#question'), '');
  await server.answer('meeting_ask', { error: 'Asking needs a cloud key (General → Speech engine).' });
  await page.fill('#question', 'And dates?');
  await page.click('#ask');
  await page.waitForFunction(() => document.getElementById('answer').textContent.startsWith('Asking needs'));

  await page.selectOption('#liveTemplate', 'interview');
  await roundTrip(page);
  assert.deepEqual((await server.calls('set_meeting_template')).map((c) => c.args), [{ template: 'interview' }]);
  await closePage(page);
});

test('the start and stop button acts on the state it shows, reports a failed start, and reloads', async () => {
  const page = await openMeetings({ clock: Date.parse('2026-12-14T16:00:00Z') });
  assert.equal(await page.textContent('#meetingToggle'), 'Start meeting notes');
  const press = async (status, outcome) => {
    await server.reset();
    await server.answers({ get_meetings: stored, meeting_status: status });
    if (outcome) await server.answer('toggle_meeting', outcome);
    await page.click('#meetingToggle');
    // The button is disabled until the press has run its course.
    await page.waitForFunction(() => !document.getElementById('meetingToggle').disabled);
    await roundTrip(page);
  };
  // A meeting started meanwhile (from the tray): the button said "Start", so nothing is toggled.
  await press([true, 3]);
  assert.deepEqual((await server.calls('toggle_meeting')).length, 0);
  await page.clock.runFor(299);
  await roundTrip(page);
  assert.equal((await server.calls('get_meetings')).length, 0);
  await page.clock.runFor(1);
  await server.waitForCalls('get_meetings');
  await page.waitForFunction(() => document.getElementById('meetingToggle').textContent === 'Stop and write notes');

  // It says "Stop" and the meeting runs: stop it.
  await press([true, 9], { value: null });
  assert.equal((await server.calls('toggle_meeting')).length, 1);
  await page.clock.runFor(300);
  await server.waitForCalls('get_meetings');

  // A failed start is shown in a dialog; the tab reloads all the same.
  await server.answers({ meeting_status: [false, 0] });
  await page.evaluate(() => statusRow());
  await page.waitForFunction(() => document.getElementById('meetingToggle').textContent === 'Start meeting notes');
  const alerts = [];
  page.on('dialog', (dialog) => {
    alerts.push([dialog.type(), dialog.message()]);
    dialog.accept();
  });
  await press([false, 0], { error: 'No microphone found' });
  assert.equal((await server.calls('toggle_meeting')).length, 1);
  assert.deepEqual(alerts, [['alert', 'No microphone found']]);
  await page.clock.runFor(300);
  await server.waitForCalls('get_meetings');
  await closePage(page);
});

test('one meeting: meta, notes, rewrite, copy, delete, and a vanished meeting', async () => {
  const page = await openMeetings({ answers: { get_meetings: stored } });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.click('#meetingList .card >> text=Weekly sync');
  assert.equal(await page.isVisible('#meetingList'), false);
  const view = () => page.evaluate(() => ({
    title: document.getElementById('viewTitle').textContent,
    meta: document.getElementById('viewMeta').textContent,
    error: document.getElementById('viewError').textContent,
    notes: document.getElementById('viewNotes').innerHTML,
    template: document.getElementById('viewTemplate').value,
    transcript: document.getElementById('viewTranscript').textContent,
  }));
  const shown = await view();
  assert.equal(shown.title, 'Weekly sync with finance');
  assert.equal(shown.meta, 'Monday, December 14, 2026 at 10:00 AM · 31 min · you and the call');
  assert.equal(shown.template, 'general');
  assert.match(shown.notes, /^<ul><li>☑ Send the deck to finance<\/li><\/ul><h3>Decisions<\/h3>/);
  assert.equal(shown.transcript, weekly().transcript);

  // Rewrite: the notes show progress, then the new notes; a failure leaves them and says why.
  await server.answer('rewrite_meeting', { hold: true });
  await page.selectOption('#viewTemplate', 'sales');
  await server.waitForCalls('rewrite_meeting');
  assert.deepEqual((await server.calls('rewrite_meeting'))[0].args, { id: 'm-weekly', template: 'sales' });
  assert.equal(await page.$eval('#viewTemplate', (s) => s.disabled), true);
  assert.equal(await page.textContent('#viewNotes'), 'Rewriting the notes…');
  await server.release('rewrite_meeting', { value: { ...weekly(), notes: '## Deal\n- 10% off', template: 'sales' } });
  await page.waitForFunction(() => document.getElementById('viewNotes').innerHTML === '<h3>Deal</h3><ul><li>10% off</li></ul>');
  assert.equal((await view()).template, 'sales');
  await server.answer('rewrite_meeting', { error: 'Add an API key in Settings' });
  await page.selectOption('#viewTemplate', 'standup');
  await page.waitForFunction(() => document.getElementById('viewError').textContent === 'Add an API key in Settings');
  assert.deepEqual([(await view()).notes, (await view()).template], ['<h3>Deal</h3><ul><li>10% off</li></ul>', 'sales']);

  await page.click('#copyNotes');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '## Deal\n- 10% off');
  await page.click('#copyTranscript');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), weekly().transcript);

  // Delete: asked first; a failure keeps the view; a success shows the list again and reloads.
  const dialogs = [];
  let accept = false;
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    return accept ? dialog.accept() : dialog.dismiss();
  });
  await page.click('#deleteMeeting');
  await roundTrip(page);
  assert.deepEqual(await server.calls('delete_meeting'), []);
  accept = true;
  await server.answer('delete_meeting', { error: 'locked' });
  await page.click('#deleteMeeting');
  await roundTrip(page);
  assert.equal(await page.isVisible('#meetingView'), true);
  await server.reset();
  await server.answers({ get_meetings: stored.filter((m) => m.id !== 'm-weekly'), meeting_status: [false, 0] });
  await page.click('#deleteMeeting');
  await server.waitForCalls('get_meetings');
  assert.deepEqual((await server.calls('delete_meeting')).map((c) => c.args), [{ id: 'm-weekly' }]);
  assert.deepEqual(dialogs, Array(3).fill("Delete this meeting's notes and transcript?"));
  await page.waitForFunction(() => document.querySelectorAll('#meetingList .card').length === 3);
  assert.equal(await page.isVisible('#meetingView'), false);

  // A meeting in progress shows that its notes are being written; one deleted elsewhere closes.
  await page.click('#meetingList .card >> text=Standup');
  assert.equal(await page.textContent('#viewNotes'), 'Writing notes…');
  assert.match((await view()).meta, / · 59 s · your mic only$/);
  await server.answers({ get_meetings: [] });
  await server.emit('settings', 'meetings-changed');
  await page.waitForFunction(() => document.getElementById('meetingView').hidden);
  assert.equal(await page.textContent('#meetingList'), 'No meetings yet. Start one when your next call begins.');
  await closePage(page);
});

test('meeting texts from outside are shown as text', async () => {
  const hostile = {
    ...weekly(), title: XSS, notes: `${XSS} and more words here\n- ${XSS}`, error: `Earlier: ${XSS}`,
    transcript: `[0:01] ${XSS.slice(0, 30)}: ${XSS}`,
  };
  const page = await openMeetings({
    answers: { get_meetings: [hostile], meeting_status: [true, 40.2], meeting_live: [`[0:01] ${XSS}`] },
  });
  await page.waitForFunction(() => document.querySelectorAll('#liveLines p').length === 1);
  await server.answers({ meeting_catch_up: XSS, meeting_ask: XSS });
  await page.click('#catchUp');
  await page.fill('#question', XSS);
  await page.click('#ask');
  await page.waitForFunction(() => document.querySelectorAll('#answer p').length === 2);
  await page.click('#meetingList .card');
  await server.answer('rewrite_meeting', { error: XSS });
  await page.selectOption('#viewTemplate', 'sales');
  await page.waitForFunction(() => document.getElementById('viewError').textContent === document.getElementById('viewTitle').textContent);
  const seen = await page.evaluate(() => ({
    images: document.querySelectorAll('img').length,
    elements: [...document.querySelectorAll('#viewNotes *, #answer *, #catchUpBox *, #liveLines *, .card *')]
      .map((n) => n.nodeName).filter((name) => !['P', 'UL', 'LI', 'H3', 'STRONG', 'SPAN', 'DIV'].includes(name)),
    title: document.getElementById('viewTitle').textContent,
    preview: document.querySelector('.card-preview').textContent,
    face: document.querySelector('.face').title,
    transcript: document.getElementById('viewTranscript').textContent,
    live: document.querySelector('#liveLines p').textContent,
    question: document.querySelector('#answer strong').textContent,
    pwned: window.pwned,
  }));
  assert.deepEqual(seen, {
    images: 0, elements: [], title: XSS, preview: `${XSS} and more words here`, face: XSS.slice(0, 30),
    transcript: hostile.transcript, live: `[0:01] ${XSS}`, question: XSS, pwned: undefined,
  });
  await closePage(page);
});
