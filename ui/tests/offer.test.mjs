// The call prompt page: the title from the "offer" event, "Not now", and "Take notes", which hides
// the prompt first and starts a meeting only when none runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closePage, openPage, roundTrip, useFixtureServer } from './harness.mjs';

let server, browser;
useFixtureServer((s, b) => { [server, browser] = [s, b]; });

async function openOffer(appName = 'Zoom') {
  await server.op('show', { label: 'offer', x: 1516, y: 24 });
  const page = await openPage(browser, server, 'offer');
  assert.equal(await server.emit('offer', 'offer', appName), true);
  await page.waitForFunction((name) => document.getElementById('title').textContent.endsWith(name), appName);
  return page;
}

const visible = async () => (await server.window('offer')).visible;
const commands = async () => (await server.calls()).map((call) => call.command).filter((name) => name !== 'try_cleanup');

test('the title names the application of the last offer, as text', async () => {
  const page = await openOffer('Zoom');
  const payload = '<img src=x onerror="window.pwned=1">';
  await server.emit('offer', 'offer', payload);
  await page.waitForFunction((p) => document.getElementById('title').textContent.endsWith(p), payload);
  assert.equal(await page.textContent('#title'), `Looks like a call started in ${payload}`);
  assert.equal(await page.evaluate(() => document.querySelectorAll('img').length + String(window.pwned)), '0undefined');
  await server.emit('offer', 'offer', 'Microsoft Teams');
  await page.waitForFunction(() => document.getElementById('title').textContent.endsWith('Teams'));
  assert.equal(await page.textContent('#title'), 'Looks like a call started in Microsoft Teams');
  await closePage(page);
});

test('"Not now" hides the prompt and calls no command', async () => {
  const page = await openOffer();
  await page.click('#later');
  await roundTrip(page);
  assert.equal(await visible(), false);
  assert.deepEqual(await commands(), []);
  await closePage(page);
});

test('"Take notes" hides the prompt, then starts a meeting only when none runs', async () => {
  for (const [status, wanted] of [[[false, 0], ['meeting_status', 'toggle_meeting']], [[true, 42.5], ['meeting_status']]]) {
    const page = await openOffer();
    await server.answer('meeting_status', { hold: true });
    await page.click('#take');
    await server.waitForCalls('meeting_status');
    // The status is asked only once the window is hidden.
    assert.equal(await visible(), false);
    assert.equal(await server.release('meeting_status', { value: status }), true);
    // The buttons come back once "Take notes" has run its course.
    await page.waitForFunction(() => !document.getElementById('take').disabled);
    await roundTrip(page);
    assert.deepEqual(await commands(), wanted);
    assert.equal(await visible(), false);
    await server.reset();
    await closePage(page);
  }
});

test('a meeting that fails to start brings the prompt back with the reason', async () => {
  const page = await openOffer();
  await server.answers({ meeting_status: [false, 0] });
  await server.answer('toggle_meeting', { error: 'No microphone found' });
  await page.click('#take');
  await server.waitForCalls('toggle_meeting');
  await page.waitForFunction(() => document.getElementById('sub').textContent === 'No microphone found');
  await roundTrip(page);
  assert.equal(await visible(), true);
  assert.equal(await page.textContent('#title'), "Couldn't start meeting notes");
  assert.equal(await page.isVisible('#take'), false);
  await page.click('#later');
  await roundTrip(page);
  assert.equal(await visible(), false);
  // The next offer shows the prompt as usual.
  await server.emit('offer', 'offer', 'Slack');
  await page.waitForFunction(() => document.getElementById('title').textContent.endsWith('Slack'));
  assert.equal(await page.isVisible('#take'), true);
  assert.equal(await page.textContent('#sub'), 'Quintava can take notes. Nothing joins the call.');
  await closePage(page);
});
