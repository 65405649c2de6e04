// How fast the settings page draws a heavy user's records through the real program and a real
// browser: 2,000 dictations, 60 one-hour meetings and 30,000 snippets. Reports medians; asserts
// nothing. Run after a build: node ui/bench/pages.bench.mjs [rounds]
// (QUINTAVA_PROGRAM names another build of the program).
import { Program, launchBrowser, openPage, roundTrip } from '../tests/harness.mjs';
import { heavyFiles } from './heavy_user.mjs';

const rounds = Number(process.argv[2]) || 7;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// Runs `action` in the page (a function of the page's own script, given its name) and answers the
// milliseconds until `selector`'s subtree changed and the next frame after the change was drawn.
function timed(page, action, selector, argument) {
  return page.evaluate(async ({ action, selector, argument }) => {
    const target = document.querySelector(selector);
    const changed = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        observer.disconnect();
        resolve();
      });
      observer.observe(target, { childList: true, subtree: true, characterData: true });
    });
    const start = performance.now();
    window.__bench[action](argument);
    await changed;
    // A frame after the change has had its style, layout and paint.
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return performance.now() - start;
  }, { action, selector, argument });
}

async function installActions(page) {
  await page.evaluate(() => {
    const click = (selector) => document.querySelector(selector).click();
    window.__bench = {
      tab: (id) => click(`nav [data-tab=${id}]`),
      type: (text) => {
        const box = document.getElementById('search');
        box.value = text;
        box.dispatchEvent(new Event('input', { bubbles: true }));
      },
    };
  });
}

async function measure(name, page, run) {
  const times = [];
  for (let i = 0; i < rounds; i++) times.push(await run(i));
  console.log(`${name.padEnd(44)} median ${median(times).toFixed(0).padStart(6)} ms   (${times.map((t) => t.toFixed(0)).join(' ')})`);
}

const program = await Program.start(heavyFiles());
const browser = await launchBrowser();
try {
  // Start-up to Home drawn: the page loads and reads the settings, the history and the meetings.
  await measure('page start to Home drawn', null, async () => {
    const start = Date.now();
    const page = await openPage(browser, program, 'settings');
    await page.waitForFunction(() => document.querySelectorAll('#homeDictations .dictation').length > 0 &&
      document.querySelectorAll('#homeMeetings .card').length > 0, null, { timeout: 120000, polling: 10 });
    const took = Date.now() - start;
    await page.context().close();
    return took;
  });

  const page = await openPage(browser, program, 'settings');
  page.setDefaultTimeout(120000);
  await page.waitForFunction(() => document.querySelectorAll('#homeDictations .dictation').length > 0, null, { timeout: 120000 });
  await installActions(page);
  await roundTrip(page);

  for (const command of ['get_history', 'get_meetings', 'get_settings']) {
    await measure(`${command} from the page`, page, () => page.evaluate(async (name) => {
      const start = performance.now();
      await __QUINTAVA__.invoke(name);
      return performance.now() - start;
    }, command));
  }

  await measure('Home tab drawn', page, async () => {
    await page.evaluate(() => window.__bench.tab('general'));
    return timed(page, 'tab', '#homeDictations', 'home');
  });
  const queries = ['b', 'bu', 'bud', 'budg', 'budge', 'budget'];
  await measure('search keystroke drawn', page, async (i) => {
    await page.evaluate(() => window.__bench.type(''));
    return timed(page, 'type', '#results', queries[i % queries.length]);
  });
  await measure('search keystroke, no match, drawn', page, async (i) => {
    await page.evaluate(() => window.__bench.type(''));
    return timed(page, 'type', '#results', `zq${'x'.repeat(i)}`);
  });
  await page.evaluate(() => window.__bench.type(''));
  await measure('Meetings tab drawn', page, async () => {
    await page.evaluate(() => window.__bench.tab('general'));
    return timed(page, 'tab', '#meetingList', 'meetings');
  });
  await measure('History tab drawn', page, async () => {
    await page.evaluate(() => window.__bench.tab('general'));
    return timed(page, 'tab', '#historyList', 'history');
  });
  // The snippet rows are built at start-up; opening the tab lays them out.
  await measure('Snippets tab drawn', page, async () => {
    await page.evaluate(() => window.__bench.tab('general'));
    return page.evaluate(async () => {
      const start = performance.now();
      window.__bench.tab('snippets');
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - start;
    });
  });
  await page.context().close();
} finally {
  await browser.close();
  await program.stop();
}
