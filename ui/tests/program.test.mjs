// The pages against the quintava program itself: the commands they call exist with the arguments
// they send, and what they change reaches the program's files and credential store.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Program, WAIT_MS, closePage, launchBrowser, openPage, roundTrip } from './harness.mjs';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');
let program, browser, stored, history, meetings;

before(async () => {
  stored = { ...JSON.parse(await readFile(join(fixtures, 'settings.json'), 'utf8')), onboarded: false };
  history = await readFile(join(fixtures, 'history.json'), 'utf8');
  meetings = await readFile(join(fixtures, 'meetings.json'), 'utf8');
  program = await Program.start({
    'settings.json': JSON.stringify(stored, null, 2), 'history.json': history, 'meetings.json': meetings,
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

async function openSettings() {
  const page = await openPage(browser, program, 'settings');
  await page.waitForFunction(() => !['…', ''].includes(document.getElementById('talkKey').textContent));
  return page;
}

// A cloud engine with a key, chosen on the General tab, so that recordings start (nothing is sent
// while the microphone is silent). The caller deletes the key again.
async function chooseCloudEngine(page) {
  await page.click('nav [data-tab=general]');
  await page.selectOption('#provider', 'groq');
  await page.fill('#apiKey', 'gsk-test-pages');
  await page.click('#saveKey');
  await page.waitForFunction(() => document.getElementById('keyState').textContent === 'Key saved in Windows Credential Manager.');
}

async function deleteCloudKey(page) {
  await page.evaluate(() => __QUINTAVA__.invoke('set_api_key', { provider: 'groq', key: '' }));
}

test('the settings page starts against the program and saves the whole record to settings.json', async () => {
  // Not onboarded yet: the program shows the window, the page's start-up marks the user onboarded.
  assert.equal((await program.window('settings')).visible, true);
  const page = await openSettings();
  await program.waitForFile('settings.json', (s) => s.onboarded === true);
  await page.click('nav [data-tab=general]');
  assert.notEqual(await page.textContent('#talkKey'), 'Click to set');
  assert.equal(await page.textContent('#howto'), `Hold ${await page.textContent('#talkKey')} in any app, speak, let go.`);
  assert.deepEqual(await page.$$eval('#localModel option', (os) => os.map((o) => o.value)), ['small', 'turbo']);
  assert.match(await page.textContent('#modelState'), /^Not downloaded yet \(190 MB\)\.$/);
  assert.equal(await page.$eval('#inputDevice option', (o) => o.textContent), 'Automatic');

  await page.click('[data-key=sounds]');
  await page.click('nav [data-tab=style]');
  await page.selectOption('[data-key=tone]', 'formal');
  const written = await program.waitForFile('settings.json', (s) => s.tone === 'formal' && s.sounds === true);
  assert.deepEqual(written, { ...stored, onboarded: true, sounds: true, tone: 'formal' });
  assert.equal((await page.$$eval('#chips .chip', (cs) => cs.length)), stored.dictionary.length);
  await closePage(page);
});

test('a settings record larger than a usual call is saved whole', async () => {
  const large = { ...stored, onboarded: true, sounds: false, customInstructions: 'Keep it short. '.repeat(100000) };
  const own = await Program.start({ 'settings.json': JSON.stringify(large, null, 2) });
  try {
    const page = await openPage(browser, own, 'settings');
    await page.waitForFunction(() => !['…', ''].includes(document.getElementById('talkKey').textContent));
    await page.click('nav [data-tab=general]');
    await page.click('[data-key=sounds]');
    const written = await own.waitForFile('settings.json', (s) => s.sounds === true);
    assert.equal(written.customInstructions, large.customInstructions);
    assert.equal(await page.isVisible('#saveError'), false);
    await closePage(page);
  } finally {
    await own.stop();
  }
});

test('the talk-key recorder stores new keys through the program', async () => {
  const page = await openSettings();
  await page.click('nav [data-tab=general]');
  await page.click('#talkKey');
  await page.keyboard.down('ControlLeft');
  await page.keyboard.down('ShiftLeft');
  await page.keyboard.up('ShiftLeft');
  await page.keyboard.up('ControlLeft');
  await program.waitForFile('settings.json', (s) => s.talkKeys.join() === 'ControlLeft,ShiftLeft');
  // The talk keys are resumed before the refresh that labels the new keys; once that is drawn and a
  // later call answered, the program has them back.
  const label = await page.evaluate(() => __QUINTAVA__.invoke('key_label', { keys: ['ControlLeft', 'ShiftLeft'] }));
  await page.waitForFunction((l) => document.getElementById('howto').textContent === `Hold ${l} in any app, speak, let go.`, label);
  await roundTrip(page);
  await closePage(page);
});

test('History lists history.json; Delete rewrites it; the tray opens the tab', async () => {
  const page = await openSettings();
  await program.control('POST', 'tray/history/click', {});
  await page.waitForFunction(() => document.querySelectorAll('#historyList .entry').length === 5);
  assert.equal(await page.getAttribute('nav [data-tab=history]', 'aria-current'), 'page');
  assert.equal(await page.textContent('#historyCount'), '5');
  const first = JSON.parse(history)[0];
  await page.click('#historyList .entry >> nth=0 >> text=Delete');
  await page.waitForFunction(() => document.querySelectorAll('#historyList .entry').length === 4);
  const left = JSON.parse(await program.file('history.json'));
  assert.deepEqual(left.map((item) => item.id), JSON.parse(history).slice(1).map((item) => item.id));
  assert.ok(!left.some((item) => item.id === first.id));
  await closePage(page);
});

test('an API key is kept in the credential store', async () => {
  const page = await openSettings();
  await page.click('nav [data-tab=general]');
  await page.selectOption('#provider', 'openai');
  await page.waitForFunction(() => document.getElementById('keyState').textContent === 'No key yet.');
  await page.fill('#apiKey', 'sk-test-pages');
  await page.click('#saveKey');
  await page.waitForFunction(() => document.getElementById('keyState').textContent === 'Key saved in Windows Credential Manager.');
  assert.equal(await page.inputValue('#apiKey'), '');
  // The page never deletes a key; the test removes its own through the command.
  await page.evaluate(() => __QUINTAVA__.invoke('set_api_key', { provider: 'openai', key: '' }));
  assert.equal(await page.evaluate(() => __QUINTAVA__.invoke('key_status', { provider: 'openai' })), false);
  await closePage(page);
});

test('Home and Meetings read meetings.json; deleting a meeting rewrites it', async () => {
  const page = await openSettings();
  await page.waitForFunction(() => document.getElementById('homeMeetingCount').textContent === '4');
  assert.equal(await page.$$eval('#homeMeetings .card', (cs) => cs.length), 4);
  assert.equal(await page.$$eval('#homeDictations .dictation', (rs) => rs.length), 4);
  await page.click('#homeMeetings .card >> text=Weekly sync');
  await page.waitForFunction(() => !document.getElementById('meetingView').hidden);
  assert.equal(await page.$eval('#viewNotes h3', (h) => h.textContent), 'Decisions');
  page.on('dialog', (dialog) => dialog.accept());
  await page.click('#deleteMeeting');
  await page.waitForFunction(() => document.querySelectorAll('#meetingList .card').length === 3);
  const left = JSON.parse(await program.file('meetings.json'));
  assert.deepEqual(left.map((m) => m.id), ['m-recording', 'm-standup', 'm-failed']);
  await closePage(page);
});

test('a call brings the offer; "Take notes" starts a meeting that the Meetings tab follows and stops', async () => {
  const offer = await openPage(browser, program, 'offer');
  const page = await openSettings();
  await chooseCloudEngine(page);  // a meeting starts only with a speech engine
  await page.click('nav [data-tab=meetings]');
  const zoom = { name: 'C:#Program Files#Zoom#bin#Zoom.exe', values: { LastUsedTimeStart: 5, LastUsedTimeStop: 0 } };
  await program.control('POST', 'consent', { name: 'microphone', subkeys: [{ name: 'NonPackaged', subkeys: [zoom] }] });
  // The call detection looks every 4 s.
  await offer.waitForFunction(() => document.getElementById('title').textContent === 'Looks like a call started in Zoom',
    null, { timeout: WAIT_MS });
  // The prompt hears the offer just before its window is shown.
  await program.waitForWindow('offer', (w) => w.visible);
  await offer.click('#take');
  await page.waitForFunction(() => document.getElementById('meetingLabel').textContent.startsWith('Recording · '));
  assert.equal((await program.window('offer')).visible, false);
  assert.equal(await page.isVisible('#live'), true);
  await program.control('POST', 'consent', { name: 'microphone', subkeys: [] });

  await page.click('#meetingToggle');
  await page.waitForFunction(() => document.getElementById('meetingLabel').textContent === 'Not recording');
  // Nothing was said: the meeting is stored as failed, and the tab shows it.
  await page.waitForFunction(() => [...document.querySelectorAll('#meetingList .badge')]
    .filter((b) => b.textContent === 'Nothing recorded').length === 2);
  const [newest] = JSON.parse(await program.file('meetings.json'));
  assert.deepEqual([newest.status, newest.heardCall], ['failed', true]);
  await deleteCloudKey(page);
  await closePage(offer);
  await closePage(page);
});

test('the recording bar follows a dictation and hides its window after it', async () => {
  const page = await openSettings();
  await chooseCloudEngine(page);

  const pill = await openPage(browser, program, 'pill');
  await pill.evaluate(() => {
    window.phases = [];
    return __QUINTAVA__.listen('pill', (event) => window.phases.push(event.payload.phase));
  });
  const { talkKeys } = JSON.parse(await program.file('settings.json'));
  for (const key of talkKeys) await program.control('POST', 'keys/press', { key });
  await pill.waitForFunction(() => window.phases.includes('recording') && document.getElementById('bar').classList.contains('on'));
  assert.equal(await pill.isVisible('#wave'), true);
  const shown = await program.window('pill');
  assert.deepEqual([shown.visible, shown.clickThrough, shown.x, shown.y], [true, true, 730, 870]);
  // Held past the tap limit, so the release stops the recording.
  await pill.waitForTimeout(600);
  for (const key of [...talkKeys].reverse()) await program.control('POST', 'keys/release', { key });
  await pill.waitForFunction(() => !document.getElementById('msg').hidden);
  assert.match(await pill.textContent('#msg'), /^⚠︎ Microphone is silent/);  // the virtual desktop's microphone, named
  await program.waitForWindow('pill', (w) => !w.visible);
  assert.equal((await pill.evaluate(() => window.phases)).at(-1), 'hidden');
  await deleteCloudKey(page);
  await closePage(pill);
  await closePage(page);
});

test('each window may call only the program commands its page uses', async () => {
  const pages = {};
  for (const label of ['settings', 'pill', 'offer']) pages[label] = await openPage(browser, program, label);
  const outcome = (label, name) => pages[label].evaluate(
    (command) => __QUINTAVA__.invoke(command).then(() => 'answered', (error) => error), name);
  const cases = [
    ['pill', 'sync_status', 'Command sync_status not allowed by ACL'],
    ['pill', 'meeting_status', 'Command meeting_status not allowed by ACL'],
    ['offer', 'sync_status', 'Command sync_status not allowed by ACL'],
    ['offer', 'meeting_status', 'answered'],
    ['settings', 'sync_status', 'answered'],
  ];
  for (const [label, name, expected] of cases) assert.equal(await outcome(label, name), expected, `${label} ${name}`);
  for (const page of Object.values(pages)) await closePage(page);
});
