// Opens the program's page in headless Chromium against a MockHost.
'use strict';


const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');
const { MockHost, attachMockHost } = require('./mock-host');

const PAGE_URL = pathToFileURL(path.resolve(__dirname, '../../ui/index.html')).href;
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const SHOT_DIR = process.env.PAGE_SCREENSHOT_DIR || path.resolve(__dirname, '../../build/page-screenshots');

async function launch() {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Opens a fresh page (fresh storage) with its own mock host. `late` holds the
// host back until the test calls page.evaluate(() => window.__announceHost()).
// `clock` installs a fake clock in the page (page.clock) before it loads;
// `media` holds emulated media features (colorScheme, reducedMotion, forcedColors).
async function openPage(browser, { host = new MockHost(), late = false, width = 880, height = 640,
  scale = 1, theme = null, waitReady = true, clock = false, media = {} } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale, ...media });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  if (clock) await page.clock.install();
  await attachMockHost(page, host, { late });
  if (theme) {
    await page.addInitScript((t) => localStorage.setItem('vz-theme', t), theme);
  }
  await page.goto(PAGE_URL);
  if (waitReady && !late) await page.waitForSelector('html.ready');
  return { page, host, context, errors };
}

// Polls until `check` returns something truthy (generous bound: 5 s).
async function waitFor(check, what = 'condition', timeout = 5000) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Runs axe-core over the page for WCAG 2.1 A and AA, with the rule that the
// accessible name contains the visible label switched on; gives the violations.
async function axeViolations(page) {
  if (!(await page.evaluate(() => !!window.axe))) {
    // Evaluated rather than added as a script tag: the page's content policy
    // refuses inline scripts, as it should.
    await page.evaluate(fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8'));
  }
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      rules: { 'label-content-name-mismatch': { enabled: true } },
      resultTypes: ['violations'],
    });
    return result.violations.map((v) => ({
      id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary),
    }));
  });
}

// Everything switched on: the tallest the settings get.
const busyHost = (extra = {}) => new MockHost({
  config: {
    toggle_key: 'f6', second_key: 'ctrl', double_mode: true, different_turn_off: true,
    turn_off_key: 'f7', turn_off_second_key: 'shift', output_action: 'left_click',
    timing_value: 250, timing_unit: 'milliseconds',
  },
  launchAtStartup: true,
  update: { version: '1.4.0', notes: ['Faster start-up', 'Clearer key labels'], url: 'https://example.invalid/' },
  ...extra,
});

// Registers a test file's hooks: one browser for the file; every page a test
// opens is checked for script errors and closed after the test.
function useBrowser() {
  const { before, after, afterEach } = require('node:test');
  let browser;
  let opened = [];
  before(async () => { browser = await launch(); fs.mkdirSync(SHOT_DIR, { recursive: true }); });
  after(async () => { await browser?.close(); });
  afterEach(async () => {
    for (const o of opened) {
      assert.deepEqual(o.errors.map(String), [], 'the page threw');
      await o.context.close();
    }
    opened = [];
  });
  return async function open(options = {}) {
    const o = await openPage(browser, options);
    opened.push(o);
    return o;
  };
}

const text = (page, selector) => page.$eval(selector, (el) => el.textContent.trim());

async function waitText(page, selector, expected) {
  await waitFor(async () => (await text(page, selector)) === expected, `${selector} to read "${expected}"`)
    .catch(async (err) => { throw new Error(`${err.message}; it reads "${await text(page, selector)}"`); });
}

module.exports = { launch, openPage, useBrowser, waitFor, text, waitText, axeViolations, busyHost, MockHost, PAGE_URL, SHOT_DIR };
