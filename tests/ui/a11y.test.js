// The page for every user: axe-core finds nothing in any state of either theme,
// focus rings stand out, forced colours keep every state visible, reduced
// motion stops all motion, and the theme follows the system until picked.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { useBrowser, waitFor, axeViolations, busyHost, MockHost, SHOT_DIR } = require('./harness');

const open = useBrowser();

async function assertAccessible(page, what) {
  const violations = await axeViolations(page);
  assert.deepEqual(violations, [], `axe-core in the state "${what}"`);
}

const emptyConfig = {
  toggle_key: null, output_action: null, timing_value: 100, timing_unit: 'milliseconds',
};

for (const theme of ['light', 'dark']) {
  test(`axe-core finds nothing in the ${theme} theme: keys set, capturing, output on, banners, toast, invalid interval, dialog`, async () => {
    const host = busyHost({ overrides: { reset_output: () => { throw new Error('busy'); } } });
    const { page } = await open({ host, theme });
    await page.waitForSelector('#update-banner:not([hidden])');
    await assertAccessible(page, 'keys set, update offered');

    await page.click('#kc-main');
    await assertAccessible(page, 'capturing');
    await page.keyboard.press('Escape');

    await page.evaluate(() => window.orvelUI.setActivated(true));
    await assertAccessible(page, 'output on');

    await page.evaluate(() => {
      window.orvelUI.setActivated(false);
      window.orvelUI.showOutputError('VazizIvivize stopped - that output key/button could not be sent.');
    });
    await assertAccessible(page, 'output error');

    await page.fill('#timing-value', 'abc');
    await page.press('#timing-value', 'Enter');
    await page.waitForSelector('#timing-value[aria-invalid="true"]');
    await assertAccessible(page, 'invalid interval');

    await page.click('#reset-output');
    await page.waitForSelector('#toast:not([hidden])');
    await assertAccessible(page, 'failure message');

    await page.click('#output-group [data-button="right"]');
    await page.click('#btn-close');
    await page.waitForSelector('#close-dialog[open]');
    await assertAccessible(page, 'close dialog');
  });

  test(`axe-core finds nothing in the ${theme} theme before any key is set, while connecting and when the read failed`, async () => {
    const fresh = await open({ host: new MockHost({ config: emptyConfig }), theme });
    await assertAccessible(fresh.page, 'fresh');

    let answer;
    const slow = await open({
      host: new MockHost({ overrides: { get_config: () => new Promise((r) => { answer = r; }) } }),
      theme, waitReady: false,
    });
    await waitFor(() => answer, 'get_config called');
    assert.equal(await slow.page.textContent('#status-hotkey'), 'Connecting…');
    await assertAccessible(slow.page, 'connecting');

    const failed = await open({
      host: new MockHost({ overrides: { get_config: () => { throw new Error('unreadable'); } } }),
      theme, waitReady: false,
    });
    await failed.page.waitForSelector('#read-banner:not([hidden])');
    await assertAccessible(failed.page, 'read failed');
  });

  test(`every focus ring in the ${theme} theme has 3:1 contrast with what lies around it`, async () => {
    const { page } = await open({ host: busyHost(), theme });
    await page.focus('#theme-toggle');
    const seen = new Set();
    const weak = [];
    for (let i = 0; i < 60; i++) {
      const ring = await page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        const cs = getComputedStyle(el);
        const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
        const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
          .reduce((s, v, k) => s + v * [0.2126, 0.7152, 0.0722][k], 0);
        // The first solid background at or above `from`.
        const background = (from) => {
          for (let e = from; e; e = e.parentElement) {
            const c = rgb(getComputedStyle(e).backgroundColor);
            if (c.length === 3 || (c.length === 4 && c[3] > 0.5)) return c;
          }
          return rgb(getComputedStyle(document.documentElement).backgroundColor);
        };
        const behind = background(parseFloat(cs.outlineOffset) < 0 ? el : el.parentElement);
        const [a, b] = [lum(rgb(cs.outlineColor)), lum(behind)].sort((x, y) => y - x);
        const name = el.id || el.getAttribute('aria-label') || el.textContent.trim();
        return { name, style: cs.outlineStyle, width: parseFloat(cs.outlineWidth), ratio: (a + 0.05) / (b + 0.05) };
      });
      if (!ring || seen.has(ring.name)) break;
      seen.add(ring.name);
      if (ring.style === 'none' || ring.width < 2 || ring.ratio < 3) weak.push(ring);
      await page.keyboard.press('Tab');
    }
    assert.ok(seen.size > 15, `only ${seen.size} controls were reached`);
    assert.deepEqual(weak, []);
  });
}

test('in forced colours every state stays visible', async () => {
  const host = busyHost({ config: { double_mode: true, different_turn_off: false, hold_mode: false,
    toggle_key: 'f6', second_key: 'ctrl', output_action: 'left_click', timing_value: 250, timing_unit: 'milliseconds' } });
  const { page } = await open({ host, media: { forcedColors: 'active' } });
  assert.equal(await page.evaluate(() => matchMedia('(forced-colors: active)').matches), true);
  await page.evaluate(() => window.orvelUI.setActivated(true));
  await page.click('#kc-output');
  await page.screenshot({ path: path.join(SHOT_DIR, 'page-forced-colors-880x640.png') });
  const looks = await page.evaluate(() => {
    const style = (sel) => {
      const cs = getComputedStyle(document.querySelector(sel));
      return [cs.backgroundColor, cs.color, cs.outlineStyle, cs.borderColor].join(' / ');
    };
    const knob = (sel) => getComputedStyle(document.querySelector(sel), '::after').transform;
    return {
      switchOn: style('#double-mode'), switchOff: style('#turn-off-mode'),
      knobOn: knob('#double-mode'), knobOff: knob('#turn-off-mode'),
      radioOn: style('#mode-group [data-hold="false"]'), radioOff: style('#mode-group [data-hold="true"]'),
      chipOn: style('#timing-presets [data-value="250"]'), chipOff: style('#timing-presets [data-value="100"]'),
      capturing: style('#kc-output'), idle: style('#kc-main'),
    };
  });
  for (const [on, off] of [['switchOn', 'switchOff'], ['knobOn', 'knobOff'], ['radioOn', 'radioOff'], ['chipOn', 'chipOff'], ['capturing', 'idle']]) {
    assert.notEqual(looks[on], looks[off], `${on} looks like ${off}: ${looks[on]}`);
  }
  await page.keyboard.press('Escape');
  const pill = () => page.$eval('#status-pill', (el) => getComputedStyle(el).backgroundColor);
  const onPill = await pill();
  await page.evaluate(() => window.orvelUI.setActivated(false));
  assert.notEqual(await pill(), onPill, 'output on and off look the same');
});

test('with reduced motion nothing moves: no theme fade, no transitions, no animations', async () => {
  const host = busyHost();
  const { page } = await open({ host, media: { reducedMotion: 'reduce' } });
  await page.waitForSelector('#update-banner:not([hidden])');
  await page.click('#theme-toggle');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('theme-fade')), false);
  await waitFor(() => host.callsTo('set_theme').length === 2, 'set_theme');
  assert.deepEqual(host.callsTo('set_theme')[1], ['dark', false]);
  await page.click('label:has(#launch-startup)');
  await page.evaluate(() => window.orvelUI.showOutputError('stopped'));
  const moving = await page.evaluate(() => {
    const found = document.getAnimations().map((a) => a.animationName || a.transitionProperty || 'animation');
    for (const el of document.querySelectorAll('*')) {
      for (const pseudo of [null, '::after']) {
        const cs = getComputedStyle(el, pseudo);
        if (parseFloat(cs.transitionDuration) > 0 || parseFloat(cs.animationDuration) > 0) found.push(el.id || el.className);
      }
    }
    return found;
  });
  assert.deepEqual(moving, []);
});

for (const theme of ['light', 'dark']) {
  test(`output on shows a strong still state in the ${theme} theme: no animation runs, its words stand out`, async () => {
    const { page } = await open({ theme });
    const offLook = await page.$eval('#status-pill', (el) => getComputedStyle(el).backgroundColor);
    await page.evaluate(() => window.orvelUI.setActivated(true));
    await page.waitForTimeout(300);
    const running = await page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);
    assert.equal(running, 0);
    const pill = await page.$eval('#status-pill', (el) => {
      const cs = getComputedStyle(el);
      const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
      const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
        .reduce((s, v, k) => s + v * [0.2126, 0.7152, 0.0722][k], 0);
      const [a, b] = [lum(rgb(cs.color)), lum(rgb(cs.backgroundColor))].sort((x, y) => y - x);
      return { background: cs.backgroundColor, ratio: (a + 0.05) / (b + 0.05) };
    });
    assert.notEqual(pill.background, offLook);
    assert.ok(pill.ratio >= 4.5, `"Output on" has ${pill.ratio.toFixed(2)}:1`);
  });
}

test('the page follows a live change of the system theme until the user picks one', async () => {
  const host = new MockHost();
  const { page } = await open({ host, media: { colorScheme: 'light' } });
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await waitFor(async () => (await page.getAttribute('html', 'data-theme')) === 'dark', 'the dark theme');
  await waitFor(() => host.callsTo('set_theme').length === 2, 'set_theme');
  assert.deepEqual(host.callsTo('set_theme')[1], ['dark', true]);
  await page.emulateMedia({ colorScheme: 'light' });
  await waitFor(async () => (await page.getAttribute('html', 'data-theme')) === 'light', 'back to light');

  // Once picked, the user's theme stays.
  await page.click('#theme-toggle');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForTimeout(100);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
});

test('live regions stay quiet while nothing they say changes', async () => {
  const { page } = await open({ host: busyHost() });
  await page.evaluate(() => {
    window.__liveChanges = [];
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        const region = (r.target.nodeType === 1 ? r.target : r.target.parentElement).closest('[aria-live], [role="status"], [role="alert"]');
        if (region) window.__liveChanges.push(region.id);
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.focus('#timing-value');
  await page.keyboard.press('End');
  await page.keyboard.type('55');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.locator('#timing-value').blur();
  await page.evaluate(() => { for (let i = 0; i < 3; i++) window.orvelUI.setActivated(false); });
  await page.click('#update-dismiss');
  await page.waitForTimeout(200);
  assert.deepEqual(await page.evaluate(() => window.__liveChanges), []);
});
