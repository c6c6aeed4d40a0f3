// Mouse buttons on the page: a listening start or stop key takes the middle,
// back or forward button; back and forward never navigate; the left button
// keeps clicking the page and the right one opens nothing; one button is never
// both a trigger and the output.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, waitFor, MockHost, text, waitText } = require('./harness');

const open = useBrowser();

// Presses and releases a mouse button at (x, y) the way the browser gets it
// from the system (the DevTools protocol knows the back and forward buttons,
// which Playwright's mouse does not).
async function clickButton(page, button, x = 300, y = 500) {
  const cdp = await page.context().newCDPSession(page);
  const mask = { left: 1, right: 2, middle: 4, back: 8, forward: 16 }[button];
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  await cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button, buttons: mask, clickCount: 1 });
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button, buttons: 0, clickCount: 1 });
  await cdp.detach();
}

const capturing = (page, selector) => page.$eval(selector, (el) => el.classList.contains('is-capturing'));

const buttonCases = [
  { button: 'middle', sends: 'mouse middle', shows: 'MOUSE MIDDLE' },
  { button: 'back', sends: 'mouse back', shows: 'MOUSE BACK' },
  { button: 'forward', sends: 'mouse forward', shows: 'MOUSE FORWARD' },
];
const targets = [
  { target: 'main', config: {} },
  { target: 'turn_off_second', config: { different_turn_off: true, double_mode: true } },
];

for (const c of buttonCases) {
  for (const t of targets) {
    test(`the ${c.button} button pressed over the page while the ${t.target} key listens sets it`, async () => {
      const host = new MockHost({ config: t.config });
      const { page } = await open({ host });
      const cap = `.keycap[data-target="${t.target}"]`;
      await page.click(cap);
      // Anywhere over the page, not only on the key button.
      await clickButton(page, c.button);
      await waitFor(() => host.callsTo('set_key').length === 1, 'set_key');
      assert.deepEqual(host.callsTo('set_key'), [[t.target, c.sends]]);
      await waitText(page, cap, c.shows);
      assert.equal(await capturing(page, cap), false);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.target), t.target);
      // A second press of the button, no longer listening, sets nothing.
      await clickButton(page, c.button);
      await page.waitForTimeout(150);
      assert.equal(host.callsTo('set_key').length, 1);
      if (t.target === 'main') await waitText(page, '#status-hotkey', `Press ${c.shows} to start`);
    });
  }
}

test('the short hint says a mouse button may be chosen, for start and stop keys only', async () => {
  const { page } = await open({ host: new MockHost({ config: { different_turn_off: true } }) });
  await page.click('#kc-main');
  assert.equal(await text(page, '#kc-main'), 'Press a key or mouse button…');
  const hint = await page.$eval('#kc-turn_off_main', (el) =>
    document.getElementById(el.getAttribute('aria-describedby')).textContent);
  assert.match(hint, /middle, back or forward mouse button/);
  await page.click('#output-group [data-button="key"]');
  assert.equal(await text(page, '#kc-output'), 'Press a key…');
});

test('a listening output key takes no mouse button', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  await page.click('#output-group [data-button="key"]');
  for (const button of ['middle', 'back', 'forward']) await clickButton(page, button);
  await page.waitForTimeout(150);
  assert.deepEqual(host.callsTo('set_key'), []);
  assert.equal(await capturing(page, '#kc-output'), true);
  await page.keyboard.press('q');
  await waitFor(() => host.callsTo('set_key').length === 1, 'set_key');
  assert.deepEqual(host.callsTo('set_key'), [['output', 'q']]);
});

test('the back and forward buttons never navigate the page, listening or not', async () => {
  const { page } = await open({ host: new MockHost() });
  await page.evaluate(() => { history.pushState({}, '', '#one'); history.pushState({}, '', '#two'); });
  await page.evaluate(() => history.back());
  await waitFor(async () => (await page.evaluate(() => location.hash)) === '#one', 'history to work');
  // Both directions have somewhere to go now.
  for (const listening of [false, true]) {
    if (listening) await page.click('#kc-main');
    for (const button of ['back', 'forward']) {
      await clickButton(page, button);
      await page.waitForTimeout(200);
      assert.equal(await page.evaluate(() => location.hash), '#one', `${button}, listening: ${listening}`);
    }
  }

  // The check can fail: with the page's handling bypassed, the browser does
  // go back on the back button.
  await page.evaluate(() => {
    for (const type of ['mousedown', 'mouseup', 'auxclick']) {
      window.addEventListener(type, (e) => e.stopImmediatePropagation(), true);
    }
  });
  await clickButton(page, 'back');
  await waitFor(async () => (await page.evaluate(() => location.hash)) === '', 'the unguarded back button to navigate');
});

test('the left button keeps clicking the page, and the right one opens nothing', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  await page.evaluate(() => {
    window.__menus = [];
    window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
  });
  await page.click('#kc-main');
  // The right button: no key, no menu, still listening.
  const box = await page.$eval('#kc-main', (el) => { const r = el.getBoundingClientRect(); return [r.x + 5, r.y + 5]; });
  await clickButton(page, 'right', box[0], box[1]);
  await page.waitForTimeout(150);
  assert.deepEqual(host.callsTo('set_key'), []);
  assert.equal(await capturing(page, '#kc-main'), true);
  assert.deepEqual(await page.evaluate(() => window.__menus), [true]);
  // The left button clicks what it is on: the mode, which also ends the listening.
  await page.click('#mode-group [data-hold="true"]');
  await waitFor(() => host.callsTo('toggle_hold_mode').length === 1, 'toggle_hold_mode');
  await waitText(page, '#kc-main', 'F6');
  assert.equal(await capturing(page, '#kc-main'), false);
  assert.equal(await page.getAttribute('#mode-group [data-hold="true"]', 'aria-checked'), 'true');
  assert.deepEqual(host.callsTo('set_key'), []);
});

test('a listening start or stop key says why the left and right buttons are not taken, and keeps listening', async () => {
  const why = 'The left and right buttons cannot start or stop the output: they click in every program. ' +
    'Press a key, or the middle, back or forward mouse button.';
  for (const [target, button] of [['main', 'left'], ['turn_off_main', 'right']]) {
    const host = new MockHost({ config: { different_turn_off: true, turn_off_key: 'f7' } });
    const { page } = await open({ host });
    const cap = `#kc-${target}`;
    await page.click(cap);
    assert.equal(await page.isVisible('#toast'), false);
    const box = await page.$eval(cap, (el) => { const r = el.getBoundingClientRect(); return [r.x + 5, r.y + 5]; });
    await clickButton(page, button, box[0], box[1]);
    await waitText(page, '#toast', why);
    assert.equal(await capturing(page, cap), true, `${target} stops listening after the ${button} button`);
    assert.deepEqual(host.callsTo('set_key'), []);
    // A key is still taken.
    await page.keyboard.press('F9');
    assert.deepEqual(await waitFor(() => host.callsTo('set_key').length && host.callsTo('set_key')), [[target, 'F9']]);
  }
});

test('the output\'s own button is refused as a trigger with a clear message, and nothing is stored', async () => {
  const host = new MockHost({ config: { output_action: 'middle_click' } });
  const { page } = await open({ host });
  await page.click('#kc-main');
  await clickButton(page, 'middle');
  await waitFor(async () => !(await page.isHidden('#toast')), 'the message');
  assert.equal(await text(page, '#toast'), 'One button cannot be both a trigger and the output: the middle mouse ' +
    'button is the output. Choose another key or button, or another output first.');
  assert.deepEqual(host.callsTo('set_key'), []);
  assert.equal(host.state.toggle_key, 'f6');
  await waitText(page, '#kc-main', 'F6');
  assert.equal(await capturing(page, '#kc-main'), false);
  // Another button is fine.
  await page.click('#kc-main');
  await clickButton(page, 'forward');
  await waitFor(() => host.callsTo('set_key').length === 1, 'set_key');
  await waitText(page, '#kc-main', 'MOUSE FORWARD');
});

test('a trigger\'s button is refused as the output with a clear message, and nothing is stored', async () => {
  const host = new MockHost({ config: { toggle_key: 'mouse middle', output_action: 'left_click' } });
  const { page } = await open({ host });
  await page.click('#output-group [data-button="middle"]');
  await waitFor(async () => !(await page.isHidden('#toast')), 'the message');
  assert.match(await text(page, '#toast'), /^One button cannot be both a trigger and the output: the middle mouse button starts or stops the output\./);
  await page.waitForTimeout(150);
  assert.deepEqual(host.callsTo('set_mouse'), []);
  assert.equal(host.state.output_action, 'left_click');
  assert.equal(await page.getAttribute('#output-group [data-button="left"]', 'aria-checked'), 'true');
  // Right is fine.
  await page.click('#output-group [data-button="right"]');
  await waitFor(() => host.callsTo('set_mouse').length === 1, 'set_mouse');
  assert.deepEqual(host.callsTo('set_mouse'), [['output', 'right']]);
});

test('when the host refuses a button the page says why and keeps the old key', async () => {
  // The host knows more than the page (a stop key the page has not read yet).
  const host = new MockHost();
  const { page } = await open({ host });
  host.state.output_action = 'mouse back';
  await page.click('#kc-main');
  await clickButton(page, 'back');
  await waitFor(async () => !(await page.isHidden('#toast')), 'the message');
  assert.match(await text(page, '#toast'), /One button cannot be both a trigger and the output/);
  assert.equal(host.state.toggle_key, 'f6');
  await waitText(page, '#kc-main', 'F6');
});
