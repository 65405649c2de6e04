// The Dictionary and Snippets tabs: words and snippets saved with the whole record, the sync block
// in its off and on views, and "settings-changed".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SYNC_OFF, XSS, closePage, fixture, openSettings, roundTrip, saved, useFixtureServer,
} from './harness.mjs';

let server, browser, stored;
useFixtureServer(async (s, b) => {
  [server, browser] = [s, b];
  stored = await fixture('settings.json');
});

const chips = (page) => page.$$eval('#chips .chip', (cs) => cs.map((c) => [c.firstChild.textContent, c.querySelector('button').getAttribute('aria-label')]));
const SYNC_ON = { on: true, code: '5TNW-8HPZ-RY4J-KVX6', lastSynced: null, error: null, busy: false };

test('dictionary words: trimmed, exact duplicates refused, removed by position, saved whole', async () => {
  const page = await openSettings(browser, server);
  await page.click('nav [data-tab=dictionary]');
  assert.deepEqual(await chips(page), [['Kubernetes', 'Remove Kubernetes'], ['Quintava', 'Remove Quintava']]);
  const add = async (word, how = 'button') => {
    await page.fill('#word', word);
    if (how === 'button') await page.click('#addWord');
    else await page.press('#word', 'Enter');
    assert.equal(await page.inputValue('#word'), '');
  };
  await add('  Dhruv  ');
  await add('Dhruv', 'enter');
  await add('   ');
  await add('dhruv', 'enter');
  await page.click('#chips .chip:nth-child(2) button');
  await roundTrip(page);
  assert.deepEqual((await saved(server)).map((s) => s.dictionary), [
    ['Kubernetes', 'Quintava', 'Dhruv'],
    ['Kubernetes', 'Quintava', 'Dhruv', 'dhruv'],
    ['Kubernetes', 'Dhruv', 'dhruv'],
  ]);
  assert.deepEqual((await saved(server)).at(-1), { ...stored, dictionary: ['Kubernetes', 'Dhruv', 'dhruv'] });
  assert.deepEqual((await chips(page)).map(([word]) => word), ['Kubernetes', 'Dhruv', 'dhruv']);
  await closePage(page);
});

test('snippets: trigger trimmed, text kept as typed, both needed; Enter adds nothing', async () => {
  const page = await openSettings(browser, server);
  await page.click('nav [data-tab=snippets]');
  const rows = () => page.$$eval('#snippetRows .row', (rs) => rs.map((r) => [r.querySelector('.trigger').textContent, r.querySelector('.hint').textContent]));
  assert.deepEqual(await rows(), [['“my address”', '221B Baker Street, London']]);

  await page.fill('#trigger', '  sig  ');
  await page.fill('#snippetText', '');
  await page.click('#addSnippet');
  await page.press('#snippetText', 'Enter');
  await roundTrip(page);
  assert.deepEqual(await saved(server), []);
  assert.equal(await page.inputValue('#trigger'), '  sig  ');

  await page.fill('#snippetText', '  Best, Dhruv');
  await page.click('#addSnippet');
  await roundTrip(page);
  assert.deepEqual([await page.inputValue('#trigger'), await page.inputValue('#snippetText')], ['', '']);
  await page.click('#snippetRows .row:nth-child(1) button');
  await roundTrip(page);
  assert.deepEqual((await saved(server)).map((s) => s.snippets), [
    [{ trigger: 'my address', text: '221B Baker Street, London' }, { trigger: 'sig', text: '  Best, Dhruv' }],
    [{ trigger: 'sig', text: '  Best, Dhruv' }],
  ]);
  assert.deepEqual(await rows(), [['“sig”', '  Best, Dhruv']]);
  await closePage(page);
});

test('sync: turning on with a new code or a typed one, the status line, and the check 2.5 s later', async () => {
  const start = Date.parse('2026-12-14T09:00:00Z');
  const page = await openSettings(browser, server, { clock: start });
  await page.click('nav [data-tab=dictionary]');
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  assert.equal(await page.isVisible('#syncOffView'), true);
  assert.equal(await page.isVisible('#syncOnView'), false);

  // "I have a code" with an empty box only focuses it.
  await server.reset();
  await page.click('#syncHaveCode');
  await roundTrip(page);
  assert.deepEqual((await server.calls()).filter((c) => c.command !== 'try_cleanup'), []);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'syncCodeBox');

  // A code the native side refuses: the reason under the row, the box keeps the code.
  const refusal = "That code doesn't look right. It's 16 letters and numbers, like 5TNW-8HPZ-RY4J-KVX6.";
  await server.answers({ sync_status: SYNC_OFF });
  await server.answer('sync_turn_on', { error: refusal });
  await page.fill('#syncCodeBox', ' abc ');
  await page.click('#syncHaveCode');
  await page.waitForFunction(() => document.getElementById('syncError').textContent !== '');
  await roundTrip(page);
  assert.equal(await page.textContent('#syncError'), refusal);
  assert.equal(await page.inputValue('#syncCodeBox'), ' abc ');
  assert.deepEqual((await server.calls('sync_turn_on')).map((c) => c.args), [{ code: 'abc' }]);

  // "Turn on sync": a new code; the block shows it at once and the first run's outcome 2.5 s later.
  await server.reset();
  await server.answer('sync_turn_on', { value: '5TNW-8HPZ-RY4J-KVX6' });
  await server.answer('sync_status', { value: { ...SYNC_ON, busy: true } }, { value: { ...SYNC_ON, lastSynced: '09:00' } });
  await page.click('#syncStart');
  await page.waitForFunction(() => document.getElementById('syncStatus').textContent === 'Syncing…');
  assert.deepEqual((await server.calls('sync_turn_on')).map((c) => c.args), [{ code: null }]);
  assert.equal(await page.textContent('#syncError'), '');
  assert.equal(await page.inputValue('#syncCodeBox'), '');
  assert.equal(await page.isVisible('#syncOnView'), true);
  assert.equal(await page.textContent('#syncCode'), '5TNW-8HPZ-RY4J-KVX6');
  await page.clock.runFor(2499);
  await roundTrip(page);
  assert.equal((await server.calls('sync_status')).length, 1);
  await page.clock.runFor(1);
  await page.waitForFunction(() => document.getElementById('syncStatus').textContent === 'Synced at 09:00');
  assert.equal(await page.$eval('#syncStatus', (s) => s.className), 'hint good');

  await page.click('#syncCopy');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '5TNW-8HPZ-RY4J-KVX6');

  // "Sync now", then an error from the run and the plain waiting state.
  await server.reset();
  await server.answer('sync_status', { value: { ...SYNC_ON, error: 'No connection: timed out', lastSynced: '09:00' } }, { value: SYNC_ON });
  await page.click('#syncNow');
  await page.waitForFunction(() => document.getElementById('syncStatus').textContent === 'No connection: timed out');
  assert.equal(await page.$eval('#syncStatus', (s) => s.className), 'hint bad');
  assert.equal((await server.calls('sync_now')).length, 1);
  await page.clock.runFor(2500);
  await page.waitForFunction(() => document.getElementById('syncStatus').textContent === 'Waiting…');
  await closePage(page);
});

test('turning sync off asks twice: the second answer decides whether the server copy goes', async () => {
  const page = await openSettings(browser, server, { answers: { sync_status: SYNC_ON } });
  await page.click('nav [data-tab=dictionary]');
  for (const [answers, wanted] of [[[false], []], [[true, false], [{ erase: false }]], [[true, true], [{ erase: true }]]]) {
    await server.reset();
    await server.answers({ sync_status: SYNC_OFF });
    const questions = [];
    const replies = [...answers];
    const onDialog = (dialog) => {
      questions.push(dialog.message());
      return replies.shift() ? dialog.accept() : dialog.dismiss();
    };
    page.on('dialog', onDialog);
    await page.click('#syncOff');
    await roundTrip(page);
    page.off('dialog', onDialog);
    assert.deepEqual(questions, ['Turn off sync on this PC?',
      'Also delete the synced copy from the server? Your other devices keep their own copies.'].slice(0, answers.length));
    assert.deepEqual((await server.calls('sync_turn_off')).map((c) => c.args), wanted);
    if (wanted.length) {
      await page.waitForFunction(() => !document.getElementById('syncOffView').hidden);
      await server.answers({ sync_status: SYNC_ON });
      await page.evaluate(() => updateSync());
    }
  }
  await closePage(page);
});

test('"settings-changed" reads the settings again and redraws words, snippets and sync; later changes keep them', async () => {
  const page = await openSettings(browser, server);
  await page.click('nav [data-tab=dictionary]');
  const synced = { ...stored, dictionary: ['Kubernetes', 'Quintava', 'Zoë'], snippets: [], appTones: { 'code.exe': 'formal' } };
  await server.reset();
  await server.answers({ get_settings: synced, sync_status: { ...SYNC_ON, lastSynced: '10:15' } });
  await server.emit('settings', 'settings-changed');
  await page.waitForFunction(() => document.querySelectorAll('#chips .chip').length === 3);
  await page.waitForFunction(() => document.getElementById('syncStatus').textContent === 'Synced at 10:15');
  assert.equal(await page.$$eval('#snippetRows .row', (rs) => rs.length), 0);
  await page.click('nav [data-tab=general]');
  await page.click('[data-key=sounds]');
  await roundTrip(page);
  assert.deepEqual(await saved(server), [{ ...synced, sounds: true }]);
  await closePage(page);
});

test('words, snippets and sync texts are shown as text', async () => {
  const page = await openSettings(browser, server, {
    settings: { ...stored, dictionary: [XSS], snippets: [{ trigger: XSS, text: XSS }] },
    answers: { sync_status: { ...SYNC_ON, code: XSS, error: XSS } },
  });
  await page.click('nav [data-tab=dictionary]');
  await page.waitForFunction(() => document.getElementById('syncStatus').textContent !== '');
  const [status, code] = [await page.textContent('#syncStatus'), await page.textContent('#syncCode')];
  await server.answers({ sync_status: SYNC_OFF });
  await server.answer('sync_turn_on', { error: XSS });
  await page.evaluate(() => turnOnSync(null));
  const seen = await page.evaluate(() => ({
    chip: document.querySelector('#chips .chip').firstChild.textContent,
    trigger: document.querySelector('#snippetRows .trigger').textContent,
    text: document.querySelector('#snippetRows .hint').textContent,
    error: document.getElementById('syncError').textContent,
    images: document.querySelectorAll('img').length,
    pwned: window.pwned,
  }));
  assert.deepEqual({ ...seen, status, code }, { chip: XSS, trigger: `“${XSS}”`, text: XSS, code: XSS, error: XSS, status: XSS, images: 0, pwned: undefined });
  await closePage(page);
});
