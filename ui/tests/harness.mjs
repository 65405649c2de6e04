// Shared by the pages' browser tests: starts the fixture server (page_fixture_server) over the real
// pages, talks to it over its standard input and output, and opens pages in headless Chromium.
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const serverPath = process.env.PAGE_FIXTURE_SERVER || join(here, '../../build/default/ui/page_fixture_server');
const programPath = process.env.QUINTAVA_PROGRAM || join(here, '../../build/default/app/quintava');
export const screenshotDir = process.env.PAGE_SCREENSHOTS || join(here, '../../build/default/ui/screenshots');

// How long a wait for a condition lasts before the test fails. It only matters when a test is
// failing anyway, so it is generous: on a loaded machine a page can take many seconds to draw.
export const WAIT_MS = 60000;

// Reads until `done` holds for what `read` answers, and answers that; fails with `what` after `timeout` ms.
async function until(read, done, what, timeout = WAIT_MS) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > end) assert.fail(what(value));
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export async function fixture(name) {
  return JSON.parse(await readFile(join(here, 'fixtures', name), 'utf8'));
}

// The fixture server: scripted answers per command, the calls it received, events on request.
export class FixtureServer {
  static async start() {
    const dir = await mkdtemp(join(tmpdir(), 'page-fixtures-'));
    const child = spawn(serverPath, [join(dir, 'data')], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout });
    const first = await Promise.race([
      new Promise((resolve) => lines.once('line', resolve)),
      new Promise((_, reject) => child.once('exit', (code) => reject(new Error(`fixture server ended: ${code}`)))),
    ]);
    return new FixtureServer(dir, child, lines, JSON.parse(first));
  }

  constructor(dir, child, lines, info) {
    this.dir = dir;
    this.child = child;
    this.info = info;
    this.next = 0;
    this.waiting = new Map();
    lines.on('line', (line) => {
      const answer = JSON.parse(line);
      const waiter = this.waiting.get(answer.id);
      if (!waiter) return;
      this.waiting.delete(answer.id);
      if ('error' in answer) waiter.reject(new Error(answer.error));
      else waiter.resolve(answer.result);
    });
  }

  op(op, fields = {}) {
    const id = ++this.next;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, op, ...fields }) + '\n');
    });
  }

  // Each answer is {value}, {error} or {hold: true}; the last one stays for later calls.
  answer(command, ...answers) {
    return this.op('answer', { command, answers });
  }

  // A fixed reply for each command of the object.
  async answers(map) {
    for (const [command, value] of Object.entries(map)) await this.answer(command, { value });
  }

  release(command, outcome) {
    return this.op('release', { command, ...outcome });
  }

  async calls(command) {
    const all = await this.op('calls');
    return command ? all.filter((call) => call.command === command) : all;
  }

  // The calls of a command once there are at least `count` of them.
  waitForCalls(command, count = 1, timeout = WAIT_MS) {
    return until(() => this.calls(command), (calls) => calls.length >= count,
      (calls) => `expected ${count} call(s) of ${command}, got ${calls.length}`, timeout);
  }

  async reset() {
    await this.op('reset');
  }

  // A fixture file of stored records as the program reads and answers it.
  async stored(name) {
    return this.op('stored', { file: name, text: await readFile(join(here, 'fixtures', name), 'utf8') });
  }

  emit(window, event, payload = null) {
    return this.op('emit', { window, event, payload });
  }

  window(label) {
    return this.op('window', { label });
  }

  async stop() {
    if (this.child.exitCode === null) {
      const ended = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.stdin.end();
      await ended;
    }
    await rm(this.dir, { recursive: true, force: true });
  }
}

// A text that runs script wherever it is taken as markup: every text from outside is tried with it.
export const XSS = '<img src=x onerror="window.pwned=(window.pwned||0)+1">';

// One fixture server and one browser for a test file, handed to `use` once they run; the server's
// answers and calls are forgotten after each test.
export function useFixtureServer(use) {
  let server, browser;
  before(async () => {
    server = await FixtureServer.start();
    browser = await launchBrowser();
    await use(server, browser);
  });
  afterEach(() => server.reset());
  after(async () => {
    await browser?.close();
    await server?.stop();
  });
}

// The quintava program itself, with a private installation: its data folder holds the given files
// before it starts. `info` is what it wrote to page-host.json (port, page addresses, control token).
export class Program {
  static async start(files = {}) {
    const root = await mkdtemp(join(tmpdir(), 'quintava-program-'));
    const data = join(root, 'config', 'Quintava', 'Quintava', 'config');
    await mkdir(data, { recursive: true });
    await mkdir(join(root, 'run'), { recursive: true, mode: 0o700 });
    for (const [name, content] of Object.entries(files)) await writeFile(join(data, name), content);
    const child = spawn(programPath, [], {
      stdio: ['ignore', 'ignore', 'inherit'],
      env: {
        ...process.env, XDG_CONFIG_HOME: join(root, 'config'), XDG_DATA_HOME: join(root, 'data'), XDG_RUNTIME_DIR: join(root, 'run'),
        QUINTAVA_PLATFORM: 'virtual', // driven through the virtual desktop's control surface
      },
    });
    const program = new Program(root, data, child);
    const end = Date.now() + WAIT_MS;
    for (;;) {
      if (child.exitCode !== null) assert.fail(`quintava ended: ${child.exitCode}`);
      const info = JSON.parse(await readFile(join(data, 'page-host.json'), 'utf8').catch(() => 'null'));
      if (info?.port && await program.ready(info)) break;
      if (Date.now() > end) assert.fail('quintava did not start');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return program;
  }

  constructor(root, data, child) {
    Object.assign(this, { root, data, child });
  }

  async ready(info) {
    this.info = info;
    return (await this.control('GET', 'tray').catch(() => null)) !== null;
  }

  async control(method, path, body) {
    const response = await fetch(`http://127.0.0.1:${this.info.port}/__control/${path}`, {
      method, headers: { Authorization: `Bearer ${this.info.control}` }, body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.equal(response.status, 200, `${method} ${path}`);
    return response.json();
  }

  async window(label) {
    return (await this.control('GET', 'windows')).find((w) => w.label === label);
  }

  // Waits until the window's state satisfies `test`; answers it.
  waitForWindow(label, test, timeout = WAIT_MS) {
    return until(() => this.window(label), (state) => state !== undefined && test(state),
      (state) => `window ${label} never became as expected: ${JSON.stringify(state)}`, timeout);
  }

  async file(name) {
    return readFile(join(this.data, name), 'utf8');
  }

  // Waits until a file of the data folder, as JSON, satisfies `test`; answers it.
  waitForFile(name, test, timeout = WAIT_MS) {
    return until(async () => JSON.parse(await this.file(name).catch(() => 'null')), (value) => value !== null && test(value),
      (value) => `${name} never became as expected: ${JSON.stringify(value)}`, timeout);
  }

  async stop() {
    if (this.child.exitCode === null) {
      const ended = new Promise((resolve) => this.child.once('exit', resolve));
      await this.control('POST', 'tray/quit/click', {}).catch(() => this.child.kill('SIGKILL'));
      await ended;
    }
    await rm(this.root, { recursive: true, force: true });
  }
}

// Debian's headless shell of Chromium: the same engine as the chromium package, without the
// desktop browser around it, which costs the tests less than half the processor time (a page
// with a running animation keeps the full browser's compositor busy) and starts in a fraction of
// the time.
export const CHROMIUM = '/usr/bin/chromium-headless-shell';
export const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--no-first-run'];

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

const viewports = { settings: { width: 1060, height: 720 }, pill: { width: 460, height: 140 }, offer: { width: 380, height: 96 } };

// Opens a window's page (of the fixture server or the program) in a context of its own, and waits until the calls its script made while
// loading (its listens among them) have been handled. Options: colorScheme, reducedMotion, clock (a
// time: the fake clock stands at it from before the page loads, and only the test moves it on), and
// any other context option.
export async function openPage(browser, host, label, { clock, ...options } = {}) {
  const context = await browser.newContext({
    viewport: viewports[label], locale: 'en-US', timezoneId: 'Europe/London', ...options,
  });
  if (clock !== undefined) {
    await context.clock.install({ time: clock });
    await context.clock.pauseAt(clock);
  }
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  const response = await page.goto(host.info.pages[label]);
  assert.equal(response.status(), 200);
  page.errors = errors;
  page.response = response;
  await roundTrip(page);
  return page;
}

export async function closePage(page) {
  assert.deepEqual(page.errors.map(String), [], 'the page raised no error');
  await page.context().close();
}

// Waits until every animation and transition running in the page that has an end has reached it
// (endless ones, such as a pulsing dot, go on). They run on the page's real clock, also where the
// test holds the fake one.
export function animationsDone(page) {
  return page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity)
    .map((a) => a.finished.catch(() => null))));
}

export async function screenshot(page, name, options = {}) {
  await mkdir(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`), ...options });
}

// A page call that went all the way through the host: once it answers, every call the page made
// before it has been handled. (No page calls try_cleanup, so it stays out of the tests' way.)
export function roundTrip(page) {
  return page.evaluate(() => __QUINTAVA__.invoke('try_cleanup', { text: '' }).catch(() => null));
}

export const MODELS = [
  { id: 'small', label: 'Small: quick on any PC', sizeMb: 190, downloaded: false },
  { id: 'turbo', label: 'Large turbo: most accurate, needs a fast PC', sizeMb: 574, downloaded: false },
];
export const SYNC_OFF = { on: false, code: '', lastSynced: null, error: null, busy: false };

// Opens the settings page over a fresh script: the settings fixture (or `settings`) and quiet
// answers for everything its start-up asks, overridden by `answers`. Returns once the start-up
// has drawn the talk key.
export async function openSettings(browser, server, { settings, answers = {}, ...options } = {}) {
  await server.reset();
  await server.answers({
    get_settings: settings ?? await fixture('settings.json'), devices: [], models: MODELS, key_status: false,
    get_history: [], get_meetings: [], meeting_status: [false, 0], meeting_live: [], meeting_template: 'general',
    sync_status: SYNC_OFF, ...answers,
  });
  const page = await openPage(browser, server, 'settings', options);
  await page.waitForFunction(() => document.getElementById('talkKey').textContent !== '…');
  await roundTrip(page);
  return page;
}

// The settings records that save_settings received, in order.
export async function saved(server) {
  return (await server.calls('save_settings')).map((call) => call.args.settings);
}
