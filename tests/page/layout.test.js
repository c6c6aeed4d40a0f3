// The page is complete at the window's minimum size and at its usual size, in
// both themes, and leaves screenshots of each for a person to look at.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, openPage, busyHost, SHOT_DIR } = require('./harness');

let browser;
before(async () => { browser = await launch(); fs.mkdirSync(SHOT_DIR, { recursive: true }); });
after(async () => { await browser?.close(); });

// Measures what does not fit: content scrolled away, anything past the window,
// and controls clipped by their own boxes.
function overflowReport(page) {
  return page.evaluate(() => {
    const problems = [];
    const vw = innerWidth;
    const vh = innerHeight;
    const content = document.getElementById('content');
    if (content.scrollHeight > content.clientHeight + 1) {
      problems.push(`content needs ${content.scrollHeight - content.clientHeight}px more height`);
    }
    if (document.documentElement.scrollWidth > vw) problems.push('page is wider than the window');
    for (const el of document.querySelectorAll('button, input, select, label, .keycap, h2, .status-hotkey, .status-summary')) {
      if (!el.getClientRects().length) continue;
      const r = el.getBoundingClientRect();
      const name = el.id || el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30);
      if (r.right > vw + 0.5 || r.bottom > vh + 0.5 || r.left < -0.5 || r.top < -0.5) problems.push(`${name} lies outside the window`);
      const text = el.matches('input, select') ? null : el;
      if (text && text.scrollWidth > text.clientWidth + 1 && getComputedStyle(text).overflow !== 'visible') {
        problems.push(`${name} cuts its text`);
      }
    }
    return problems;
  });
}

for (const width of [880, 760]) {
  for (const theme of ['light', 'dark']) {
    test(`everything fits at ${width}x640 in the ${theme} theme`, async () => {
      const { page, context, errors } = await openPage(browser, { host: busyHost(), width, height: 640, theme });
      await page.waitForSelector('#update-banner:not([hidden])');
      await page.evaluate(() => window.orvelUI.setActivated(true));
      await page.waitForTimeout(400);
      assert.equal(await page.getAttribute('html', 'data-theme'), theme);
      await page.screenshot({ path: path.join(SHOT_DIR, `page-${theme}-${width}x640.png`) });
      assert.deepEqual(await overflowReport(page), []);

      // The calmer everyday state, and the output error.
      await page.click('#update-dismiss');
      await page.evaluate(() => {
        window.orvelUI.setActivated(false);
        window.orvelUI.showOutputError('VazizIvivize stopped - that output key/button could not be sent.');
      });
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(SHOT_DIR, `page-${theme}-${width}x640-error.png`) });
      assert.deepEqual(await overflowReport(page), []);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
}

test('the plain start-up state fits at the minimum size with keyboard focus visible', async () => {
  const { page, context } = await openPage(browser, { width: 760, height: 640 });
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.screenshot({ path: path.join(SHOT_DIR, 'page-light-760x640-start.png') });
  assert.deepEqual(await overflowReport(page), []);
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(outline, 'none');
  await context.close();
});
