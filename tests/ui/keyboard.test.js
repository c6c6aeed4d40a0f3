// The page with the keyboard alone: a listening key button can always be left
// without changing the key, and every setting can be reached and changed.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, waitFor, MockHost, text } = require('./harness');

const open = useBrowser();

const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el.id || el.dataset.button || el.dataset.hold || el.className;
});

// Presses Tab until `id` has focus (at most 40 times).
async function tabTo(page, id, key = 'Tab') {
  for (let i = 0; i < 40; i++) {
    if ((await focused(page)) === id) return;
    await page.keyboard.press(key);
  }
  throw new Error(`${id} never got focus; focus is on ${await focused(page)}`);
}

// Ways out of a listening key button; none of them sends a key.
const leaveCases = [
  { name: 'Escape', keys: ['Escape'], focus: 'kc-main', capturing: false },
  { name: 'Tab to Cancel, then Enter', keys: ['Tab', 'Enter'], focus: 'kc-main', capturing: false, cancelSeen: true },
  { name: 'Tab to Cancel, then Escape', keys: ['Tab', 'Escape'], focus: 'kc-main', capturing: false, cancelSeen: true },
  { name: 'Tab twice', keys: ['Tab', 'Tab'], focus: 'kc-second', capturing: false },
  { name: 'Shift+Tab', keys: ['Shift+Tab'], focus: 'reset-inputs', capturing: false },
];
for (const c of leaveCases) {
  test(`a listening key button is left with ${c.name}, keeping the key`, async () => {
    const host = new MockHost({ config: { double_mode: true, second_key: 'a' } });
    const { page } = await open({ host });
    await page.focus('#kc-main');
    await page.keyboard.press('Enter');
    assert.equal(await text(page, '#kc-main'), 'Press a key or mouse button…');
    await waitFor(async () => /Start key: press the key to use\. Escape cancels\./.test(await text(page, '#announcer')),
      'the capture to be announced');
    for (const key of c.keys) {
      await page.keyboard.press(key);
      if (c.cancelSeen && key === 'Tab') {
        assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
        assert.equal(await page.isVisible('#kc-main + .keycap-cancel'), true);
      }
    }
    await page.waitForTimeout(150);
    assert.deepEqual(host.callsTo('set_key'), []);
    assert.equal(await text(page, '#kc-main'), 'F6');
    assert.equal(await page.$eval('#kc-main', (el) => el.classList.contains('is-capturing')), c.capturing);
    assert.equal(await focused(page), c.focus);
    assert.equal(await text(page, '#status-hotkey'), 'Press F6 + A to start');
  });
}

// Keys that are kept: a modifier alone counts when released.
const keepCases = [
  { press: ['Shift'], sends: 'Shift', shows: 'SHIFT' },
  { press: ['Control+b'], sends: 'b', shows: 'B' },
  { press: ['Enter'], sends: 'Enter', shows: 'ENTER' },
];
for (const c of keepCases) {
  test(`pressing ${c.press.join(', ')} on a listening key button sets ${c.shows} and leaves focus on it`, async () => {
    const host = new MockHost();
    const { page } = await open({ host });
    await page.focus('#kc-main');
    await page.keyboard.press('Space');
    for (const key of c.press) await page.keyboard.press(key);
    await waitFor(() => host.callsTo('set_key').length === 1, 'set_key');
    assert.deepEqual(host.callsTo('set_key'), [['main', c.sends]]);
    await waitFor(async () => (await text(page, '#kc-main')) === c.shows, 'the new key shown');
    assert.equal(await focused(page), 'kc-main');
    await waitFor(async () => (await text(page, '#announcer')) === `Start key set to ${c.shows}.`, 'the new key announced');
    await page.waitForTimeout(150);
    assert.equal(host.callsTo('set_key').length, 1, 'the key-up starts no new capture');
  });
}

test('every setting can be changed with the keyboard alone', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  await page.focus('#theme-toggle');

  await tabTo(page, 'kc-main');
  await page.keyboard.press('Enter');
  await page.keyboard.press('F9');
  await waitFor(() => host.state.toggle_key === 'f9', 'the start key');

  await tabTo(page, 'double-mode');
  await page.keyboard.press('Space');
  await waitFor(() => host.state.double_mode, 'two-key mode');
  await tabTo(page, 'kc-second');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Shift');
  await waitFor(() => host.state.second_key === 'shift', 'the second key');

  await tabTo(page, 'turn-off-mode');
  await page.keyboard.press('Space');
  await waitFor(() => host.state.different_turn_off, 'separate stop keys');

  await tabTo(page, 'false'); // the Toggle choice of the mode
  await page.keyboard.press('ArrowRight');
  await waitFor(() => host.state.hold_mode, 'hold mode');

  await tabTo(page, 'left'); // the chosen output
  await page.keyboard.press('ArrowRight');
  await waitFor(() => host.state.output_action === 'right_click', 'right click');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(page), 'key');
  await page.keyboard.press('Space');
  await page.keyboard.press('x');
  await waitFor(() => host.state.output_action === 'x', 'the output key');

  await tabTo(page, 'timing-value');
  await page.keyboard.press('Control+a');
  await page.keyboard.type('1,5');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'timing-unit');
  await page.keyboard.press('ArrowDown'); // seconds
  await waitFor(() => host.state.timing_value === 1.5 && host.state.timing_unit === 'seconds', 'the timing');

  await tabTo(page, 'launch-startup');
  await page.keyboard.press('Space');
  await waitFor(() => host.launchAtStartup, 'launch at sign-in');

  await tabTo(page, 'save-btn');
  await page.keyboard.press('Enter');
  await waitFor(() => host.callsTo('save_settings').length === 1, 'saved');
  await waitFor(async () => (await text(page, '#save-status')) === 'Settings saved', 'saved shown');

  // Close asks when something changed after the save; the dialog works by keyboard.
  await page.keyboard.press('Shift+Tab');
  await tabTo(page, 'reset-timings', 'Shift+Tab');
  await page.keyboard.press('Enter');
  await waitFor(() => host.state.timing_value === 100, 'timing reset');
  await tabTo(page, 'btn-close', 'Shift+Tab');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#close-dialog[open]');
  assert.equal(await focused(page), 'close-save');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'close-discard');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'close-cancel');
  await page.keyboard.press('Enter');
  assert.equal(await focused(page), 'btn-close');
  assert.deepEqual(host.callsTo('close_window'), []);
});
