// The page is complete at the window's minimum size and at its usual size, in
// both themes, and leaves screenshots of each for a person to look at.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, openPage, busyHost, waitFor, text, MockHost, SHOT_DIR } = require('./harness');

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

      // A refused interval, the calmer everyday state, and the output error.
      await page.fill('#timing-value', 'abc');
      await page.press('#timing-value', 'Enter');
      await page.waitForSelector('#timing-value[aria-invalid="true"]');
      assert.deepEqual(await overflowReport(page), []);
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

// Smaller windows and scaled displays: nothing runs off the side, the cards
// stack below 640 CSS pixels, and every control can be scrolled into view.
const longKeys = () => busyHost({
  config: {
    toggle_key: 'f6', second_key: 'launch application 2', double_mode: true, different_turn_off: true,
    turn_off_key: 'browser favorites', turn_off_second_key: 'right shift', output_action: 'left_click',
    timing_value: 250, timing_unit: 'milliseconds',
  },
});

function reachReport(page) {
  return page.evaluate(() => {
    const problems = [];
    const vw = innerWidth;
    const vh = innerHeight;
    if (document.documentElement.scrollWidth > vw) problems.push(`the page is ${document.documentElement.scrollWidth - vw}px wider than the window`);
    const controls = [...document.querySelectorAll('button, input, select, .keycap, .banner-body, .status-hotkey, h2')]
      .filter((el) => el.getClientRects().length && getComputedStyle(el).visibility !== 'hidden');
    for (const el of controls) {
      const name = el.id || el.getAttribute('aria-label') || el.className || el.textContent.trim().slice(0, 30);
      el.scrollIntoView({ block: 'center', inline: 'center' });
      const r = el.getBoundingClientRect();
      if (r.left < -0.5 || r.right > vw + 0.5 || r.top < -0.5 || r.bottom > vh + 0.5) {
        problems.push(`${name} cannot be brought into view (${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)})`);
        continue;
      }
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (el.matches('button, input, select') && hit && !el.contains(hit) && !hit.contains(el) && !(el.labels && [...el.labels].some((l) => l.contains(hit)))) {
        problems.push(`${name} is covered by ${hit.id || hit.className}`);
      }
      if (el.scrollWidth > el.clientWidth + 1 && !el.matches('input, select')) problems.push(`${name} cuts its text`);
    }
    for (const body of document.querySelectorAll('.banner:not([hidden]) .banner-body')) {
      if (body.clientWidth < 140) problems.push(`a banner's text is squeezed to ${body.clientWidth}px`);
    }
    scrollTo(0, 0);
    return problems;
  });
}

const sizes = [
  { width: 380, height: 320, scale: 1 },
  { width: 380, height: 320, scale: 1.5 },
  { width: 380, height: 320, scale: 2 },
  { width: 500, height: 420, scale: 1 },
  { width: 640, height: 480, scale: 1.5 },
  { width: 760, height: 640, scale: 2 },
  { width: 880, height: 640, scale: 1.5 },
  { width: 1280, height: 800, scale: 1 },
];
for (const s of sizes) {
  test(`at ${s.width}x${s.height} CSS pixels and scale ${s.scale} every control can be reached and nothing is cut`, async () => {
    const { page, context, errors } = await openPage(browser, { host: longKeys(), width: s.width, height: s.height, scale: s.scale });
    await page.waitForSelector('#update-banner:not([hidden])');
    await page.evaluate(() => {
      window.orvelUI.setActivated(true);
      window.orvelUI.showOutputError('VazizIvivize stopped - that output key/button could not be sent.');
    });
    await page.click('#output-group [data-button="right"]');
    await page.waitForSelector('#save-status[data-kind="dirty"]');
    assert.deepEqual(await reachReport(page), []);
    const columns = await page.evaluate(() => {
      const a = document.querySelector('.card-input').getBoundingClientRect();
      const b = document.querySelector('.card-output').getBoundingClientRect();
      return Math.abs(a.left - b.left) < 1 ? 1 : 2;
    });
    assert.equal(columns, s.width < 640 ? 1 : 2);
    await page.screenshot({ path: path.join(SHOT_DIR, `page-light-${s.width}x${s.height}@${s.scale}x.png`), fullPage: true });
    assert.deepEqual(errors, []);
    await context.close();
  });
}

// The settings and the input path arrive after the page has drawn: nothing
// below the status card may move when they do, or a click aimed in the first
// second lands on the wrong control.
test('the cards stay put while the first reads arrive', async () => {
  const host = new MockHost({ delay: (name) => (['get_config', 'get_input_path'].includes(name) ? 800 : 0),
    inputPath: { path: 'Hotkeys and output: X11 (XTest), in every window.', hint: '' } });
  const { page, context, errors } = await openPage(browser, { host, width: 880, height: 640, waitReady: false });
  const place = () => page.evaluate(() => ['output-group', 'mode-group', 'timing-value']
    .map((id) => Math.round(document.getElementById(id).getBoundingClientRect().top)));
  await page.waitForSelector('#content[aria-busy="true"]', { state: 'attached' });
  const connecting = await place();
  await page.screenshot({ path: path.join(SHOT_DIR, 'page-light-880x640-connecting.png') });
  await page.waitForSelector('html.ready', { state: 'attached' });
  await waitFor(async () => (await text(page, '#status-path')) !== '', 'the input path shown');
  assert.deepEqual(await place(), connecting);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a listening key button says its prompt on one line, whole, at every size', async () => {
  for (const [width, height] of [[760, 640], [880, 640], [1280, 800], [380, 320]]) {
    const { page, context } = await openPage(browser, { width, height,
      host: new MockHost({ config: { double_mode: true, second_key: 'f7', different_turn_off: true, turn_off_key: 'f8' } }) });
    for (const target of ['main', 'second', 'turn_off_main', 'output']) {
      const idle = await page.$eval(`#kc-${target}`, (el) => el.getBoundingClientRect().height);
      await page.click(`#kc-${target}`);
      const [h, scroll, client, prompt] = await page.$eval(`#kc-${target}`,
        (el) => [el.getBoundingClientRect().height, el.scrollWidth, el.clientWidth, el.textContent]);
      assert.match(prompt, /^Press a key/, `${width}x${height} ${target}: listening`);
      assert.ok(h <= idle + 1, `${width}x${height} ${target}: the prompt wraps (${h}px high, ${idle}px idle)`);
      assert.ok(scroll <= client, `${width}x${height} ${target}: the prompt is cut (${scroll}px in ${client}px)`);
      await page.keyboard.press('Escape');
    }
    await context.close();
  }
});
