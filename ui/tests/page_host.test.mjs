// Browser tests of the page host: the test server (page_test_server) serves the test pages in
// tests/pages/, and headless Chromium loads them as the windows' pages.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS, WAIT_MS } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const serverPath = process.env.PAGE_TEST_SERVER || join(here, '../../build/default/ui/page_test_server');

let dir, server, info, control, browser;

before(async () => {
  dir = await mkdtemp(join(tmpdir(), 'page-host-'));
  server = spawn(serverPath, [join(dir, 'data')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [line] = await Promise.race([
    new Promise((resolve) => createInterface({ input: server.stdout }).once('line', (l) => resolve([l]))),
    new Promise((_, reject) => server.once('exit', (code) => reject(new Error(`test server ended: ${code}`)))),
  ]);
  info = JSON.parse(line);
  control = JSON.parse(await readFile(join(dir, 'data', 'page-host.json'), 'utf8')).control;
  browser = await chromium.launchPersistentContext(join(dir, 'profile'), {
    executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS,
  });
  browser.setDefaultTimeout(WAIT_MS);
});

after(async () => {
  await browser?.close();
  if (server && server.exitCode === null) {
    const ended = new Promise((resolve) => server.once('exit', resolve));
    server.stdin.end();
    await ended;
  }
  await rm(dir, { recursive: true, force: true });
});

// A raw request with full control of Host and Origin, as a forger would send it.
function raw(method, path, { headers = {}, body, port = info.port } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const ownHost = () => `127.0.0.1:${info.port}`;
const ownOrigin = () => `http://127.0.0.1:${info.port}`;
const tokenOf = (label) => new URL(info.pages[label]).searchParams.get('token');

async function controlRequest(method, path) {
  const res = await raw(method, `/__control/${path}`, {
    headers: { Host: ownHost(), Authorization: `Bearer ${control}` },
  });
  assert.equal(res.status, 200, res.text);
  return JSON.parse(res.text);
}

async function windowState(label) {
  return (await controlRequest('GET', 'windows')).find((w) => w.label === label);
}

async function openPage(label) {
  const page = await browser.newPage();
  const response = await page.goto(info.pages[label]);
  assert.equal(response.status(), 200);
  return { page, response };
}

async function log(page, tag) {
  const all = await page.evaluate(() => __QUINTAVA__.invoke('log'));
  return all.filter((entry) => typeof entry === 'string' && entry.startsWith(tag));
}

test('a page finds the interface first and invoke carries values, errors and raw bytes', async () => {
  const { page, response } = await openPage('pill');
  assert.equal(response.headers()['content-encoding'], 'br');
  assert.equal(await page.evaluate(() => window.hadInterface), true);
  const results = await page.evaluate(async () => {
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    const api = __QUINTAVA__;
    return {
      label: api.currentWindow.label,
      echo: await settle(api.invoke('echo', { a: [1, 'x', null], b: { c: true } })),
      fail: await settle(api.invoke('fail')),
      unknown: await settle(api.invoke('Echo')),
      bytes: await settle(api.invoke('bytes', new Uint8Array([1, 2, 250]))),
      buffer: await settle(api.invoke('bytes', new Uint8Array([7, 7]).buffer)),
      notBytes: await settle(api.invoke('bytes', {})),
      twice: await settle(api.invoke('twice')),
      dropped: await settle(api.invoke('drop')),
      version: await settle(api.invoke('app.version')),
      text: await settle(api.invoke('text', { text: '{"z":1,"a":[true]}' })),
      unreadable: await settle(api.invoke('text', { text: '[1' })),
      // Equal large answers: the second comes as a reference to the first, and each call still
      // gets a value of its own; a changed one comes whole.
      large: await (async () => {
        const big = { text: 'x'.repeat(70000) };
        const first = await api.invoke('echo', big);
        first.text = 'changed by the page';
        const second = await api.invoke('echo', big);
        const third = await api.invoke('echo', { text: 'y'.repeat(70000) });
        const fourth = await api.invoke('echo', big);
        return [second, third, fourth].map((value) => value.text.length + value.text[0]);
      })(),
      // The unsendable call takes no place in the order: the next call carries the number after the
      // one before it, so the host has no gap to wait for.
      ...await (async () => {
        const numbers = [];
        const send = window.fetch;
        window.fetch = (address, init) => {
          numbers.push(Number(init.headers['X-Quintava-Call'].split(' ')[2]));
          return send(address, init);
        };
        try {
          const before = await settle(api.invoke('echo'));
          const unsendable = await settle(api.invoke('echo', { n: 1n }));
          const next = await settle(api.invoke('echo'));
          return { unsendable, numbered: [before, next].every((r) => 'value' in r) && numbers.length === 2 && numbers[1] === numbers[0] + 1 };
        } finally {
          window.fetch = send;
        }
      })(),
    };
  });
  assert.deepEqual(results, {
    label: 'pill',
    echo: { value: { a: [1, 'x', null], b: { c: true } } },
    fail: { error: 'It failed' },
    unknown: { error: 'Command Echo not found' },
    bytes: { value: { length: 3, sum: 253 } },
    buffer: { value: { length: 2, sum: 14 } },
    notBytes: { error: 'expected raw bytes' },
    twice: { value: 1 },
    dropped: { error: 'Command drop was dropped without an answer' },
    version: { value: '0.10.0' },
    unsendable: { error: 'TypeError: Do not know how to serialize a BigInt' },
    text: { value: { z: 1, a: [true] } },
    unreadable: { error: 'The answer of text cannot be read' },
    large: ['70000x', '70000y', '70000x'],
    numbered: true,
  });
  await page.close();
});

test('the page policy lets the page\'s own scripts run and nothing injected', async () => {
  const { page, response } = await openPage('offer');
  const headers = response.headers();
  assert.equal(headers['x-content-type-options'], 'nosniff');
  assert.match(headers['content-security-policy'], /^default-src 'self'; script-src 'sha256-[^;]+; style-src /);
  // The page's own script and style (hashed from a document with CRLF line breaks) apply.
  assert.equal(await page.evaluate(() => window.hadInterface), true);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).margin), '7px');
  const outcome = await page.evaluate(async () => {
    window.ran = [];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const script = document.createElement('script');
    script.textContent = 'window.ran.push("script")';
    document.head.append(script);
    document.body.insertAdjacentHTML('beforeend', '<img src="/nothing.png" onerror="window.ran.push(\'handler\')">');
    const style = document.createElement('style');
    style.textContent = 'body { color: rgb(255, 0, 0) }';
    document.head.append(style);
    const marked = document.createElement('div');
    marked.setAttribute('style', 'width: 123px');
    const scripted = document.createElement('div');
    scripted.style.width = '45px';  // through the object model: allowed
    document.body.append(marked, scripted);
    for (const end = performance.now() + 60000; violations.length < 4 && performance.now() < end;) {
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    return {
      ran: window.ran,
      violations: violations.sort(),
      color: getComputedStyle(document.body).color,
      marked: getComputedStyle(marked).width === '123px',
      scripted: getComputedStyle(scripted).width,
    };
  });
  assert.deepEqual(outcome, {
    ran: [],
    violations: ['script-src-attr', 'script-src-elem', 'style-src-attr', 'style-src-elem'],
    color: 'rgb(0, 0, 0)',
    marked: false,
    scripted: '45px',
  });
  await page.close();
});

test('calls run in the order the page issued them; task answers do not wait for each other', async () => {
  const { page } = await openPage('settings');
  const tag = `order-${Date.now()}-`;
  await page.evaluate((tag) => Promise.all(
    Array.from({ length: 40 }, (_, i) => __QUINTAVA__.invoke('record', { n: tag + i }))), tag);
  assert.deepEqual(await log(page, tag), Array.from({ length: 40 }, (_, i) => tag + i));

  const finished = await page.evaluate(async () => {
    const order = [];
    const api = __QUINTAVA__;
    // More long tasks than the browser opens connections to one host, then a quick call.
    const slow = Array.from({ length: 8 }, (_, i) =>
      api.invoke('slow', { ms: 1500, value: `slow${i}` }).then((v) => order.push(v)));
    const quick = api.invoke('slow', { ms: 10, value: 'quick' }).then((v) => order.push(v));
    const now = api.invoke('echo', { now: 1 }).then(() => order.push('echo'));
    await Promise.all([...slow, quick, now]);
    return order;
  });
  assert.deepEqual(new Set(finished.slice(0, 2)), new Set(['quick', 'echo']));
  assert.equal(finished.length, 10);
  await page.close();
});

test('a page hides its own window', async () => {
  const { page } = await openPage('pill');
  await controlRequest('POST', 'windows/pill/show');
  assert.equal((await windowState('pill')).visible, true);
  await page.evaluate(() => __QUINTAVA__.currentWindow.hide());
  assert.equal((await windowState('pill')).visible, false);
  await page.close();
});

test('events reach the pages of their window only', async () => {
  const settings = (await openPage('settings')).page;
  const pill = (await openPage('pill')).page;
  for (const page of [settings, pill]) {
    await page.evaluate(async () => {
      for (const name of ['ping', 'done']) {
        await __QUINTAVA__.listen(name, (e) => window.received.push([e.event, e.payload]));
      }
    });
  }
  const sent = await settings.evaluate(async () => {
    const emit = (window, event, payload) => __QUINTAVA__.invoke('emit', { window, event, payload });
    return [await emit('settings', 'ping', { n: 1 }), await emit('pill', 'done', null),
      await emit('offer', 'ping', 2), await emit('settings', 'unheard', 3)];
  });
  assert.deepEqual(sent, [true, true, false, false]);
  await pill.waitForFunction(() => window.received.length > 0);
  await settings.waitForFunction(() => window.received.length > 0);
  assert.deepEqual(await pill.evaluate(() => window.received), [['done', null]]);
  assert.deepEqual(await settings.evaluate(() => window.received), [['ping', { n: 1 }]]);

  // After the last handler stops listening, the window's page no longer takes the event.
  const afterUnlisten = await pill.evaluate(async () => {
    const stop = await __QUINTAVA__.listen('later', () => {});
    stop();
    await __QUINTAVA__.invoke('echo');
    return __QUINTAVA__.invoke('emit', { window: 'pill', event: 'later', payload: 1 });
  });
  assert.equal(afterUnlisten, false);
  await settings.close();
  await pill.close();
});

test('forged calls are refused before they reach any handler', async () => {
  const tag = `forged-${Date.now()}`;
  const call = (overrides) => {
    const headers = {
      Host: ownHost(), Origin: ownOrigin(), 'Content-Type': 'application/json',
      'X-Quintava-Token': tokenOf('pill'), 'X-Quintava-Call': 'pill forger 1', ...overrides,
    };
    for (const key of Object.keys(headers)) if (headers[key] === undefined) delete headers[key];
    return raw('POST', '/__host/ipc/record', { headers, body: JSON.stringify({ n: tag }) });
  };
  const forgeries = {
    'no token': { 'X-Quintava-Token': undefined },
    'another label\'s token': { 'X-Quintava-Token': tokenOf('settings') },
    'a foreign Origin': { Origin: 'http://evil.example' },
    'no Origin': { Origin: undefined },
    'a rebinding Host': { Host: `evil.example:${info.port}` },
    'localhost as Host': { Host: `localhost:${info.port}` },
  };
  for (const [name, overrides] of Object.entries(forgeries)) {
    const res = await call(overrides);
    assert.equal(res.status, 403, name);
    assert.equal(JSON.parse(res.text), 'Command record not allowed by ACL', name);
    assert.ok(!Object.keys(res.headers).some((h) => h.startsWith('access-control-')), name);
  }
  // A command name that is not UTF-8 gets the same refusal, not a server error.
  const notUtf8 = await raw('POST', '/__host/ipc/%FF', { headers: { Host: ownHost(), Origin: ownOrigin() }, body: '{}' });
  assert.equal(notUtf8.status, 403);
  assert.equal(JSON.parse(notUtf8.text), 'Command \ufffd not allowed by ACL');
  const preflight = await raw('OPTIONS', '/__host/ipc/record', {
    headers: { Host: ownHost(), Origin: 'http://evil.example', 'Access-Control-Request-Method': 'POST' },
  });
  assert.equal(preflight.status, 403);
  assert.ok(!Object.keys(preflight.headers).some((h) => h.startsWith('access-control-')));
  assert.equal((await raw('GET', '/pill.html', { headers: { Host: ownHost() } })).status, 404);
  assert.equal((await raw('GET', `/pill.html?token=${tokenOf('settings')}`, { headers: { Host: ownHost() } })).status, 404);

  // A page of another site that got hold of a token cannot call either: the browser's preflight fails.
  const foreign = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end('<!doctype html><title>elsewhere</title>');
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
  const outcome = await page.evaluate(async ({ url, token, tag }) => {
    try {
      const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json',
        'X-Quintava-Token': token, 'X-Quintava-Call': 'pill elsewhere 1' }, body: JSON.stringify({ n: tag }) });
      return `answered ${res.status}`;
    } catch (error) {
      return 'failed';
    }
  }, { url: `${ownOrigin()}/__host/ipc/record`, token: tokenOf('pill'), tag });
  assert.equal(outcome, 'failed');
  await page.close();
  foreign.close();

  // Host commands outside the granted set are refused for the program's own pages too.
  const { page: own } = await openPage('pill');
  const refused = await own.evaluate(async () => {
    const out = {};
    for (const name of ['window.close', 'window.set_size', 'window.set_position', 'process.exit',
      'updater.check', 'updater.install', 'window.no_such_command']) {
      out[name] = await __QUINTAVA__.invoke(name, {}).then(() => 'answered', (error) => error);
    }
    return out;
  });
  for (const [name, error] of Object.entries(refused)) assert.equal(error, `Command ${name} not allowed by ACL`);
  assert.ok(await windowState('pill'));
  assert.deepEqual(await log(own, tag), []);
  await own.close();
});
