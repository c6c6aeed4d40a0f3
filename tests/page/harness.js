// Opens the program's page in headless Chromium against a MockHost.
'use strict';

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
async function openPage(browser, { host = new MockHost(), late = false, width = 880, height = 640,
  theme = null, waitReady = true } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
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

module.exports = { launch, openPage, waitFor, MockHost, PAGE_URL, SHOT_DIR };
