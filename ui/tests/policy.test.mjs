// The program's pages under the host's content-security policy: they run whole (their own inline
// script and style are allowed by hash), and nothing injected into them runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closePage, openPage, openSettings, useFixtureServer } from './harness.mjs';

let server, browser;
useFixtureServer((s, b) => { [server, browser] = [s, b]; });

// Per page: a function of its own script, and an element whose look comes from its style sheet.
const own = { settings: ['openTab', 'body', 'display', 'grid'], pill: ['render', '#bar', 'border-radius', '999px'],
  offer: ['takeNotes', '#box', 'border-radius', '16px'] };

test('every page is served with the policy and runs; injected scripts and handlers do not', async () => {
  for (const [label, [fn, selector, property, value]] of Object.entries(own)) {
    const page = label === 'settings' ? await openSettings(browser, server) : await openPage(browser, server, label);
    const headers = page.response.headers();
    const policy = headers['content-security-policy'] ?? '';
    for (const directive of ["default-src 'self'", "object-src 'none'", "base-uri 'none'", "form-action 'none'",
      "frame-ancestors 'none'"]) {
      assert.ok(policy.includes(directive), `${label}: ${directive} in ${policy}`);
    }
    assert.equal(headers['x-content-type-options'], 'nosniff');
    assert.equal(await page.evaluate((name) => typeof window[name], fn), 'function', label);
    assert.equal(await page.$eval(selector, (node, p) => getComputedStyle(node).getPropertyValue(p), property), value, label);
    await page.evaluate(() => {
      window.violations = [];
      document.addEventListener('securitypolicyviolation', (event) => window.violations.push(event.violatedDirective));
      const script = document.createElement('script');
      script.textContent = 'window.injected = "script"';
      document.body.append(script);
      const holder = document.createElement('div');
      holder.innerHTML = '<img src="data:," onerror="window.injected = \'handler\'">';
      document.body.append(holder);
      const link = document.createElement('a');
      link.href = 'javascript:window.injected = "link"';
      document.body.append(link);
      link.click();
    });
    // Each injection is refused, some only once the page gets to it (the image fails to load, the link
    // is followed): the inline script and the link as script elements, the handler as an attribute.
    await page.waitForFunction(() => violations.filter((d) => d === 'script-src-elem').length === 2 && violations.includes('script-src-attr'));
    assert.equal(await page.evaluate(() => window.injected), undefined, label);
    await closePage(page);
  }
});
