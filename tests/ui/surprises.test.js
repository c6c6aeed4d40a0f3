// What keeps a new user from surprises: a modifier alone never becomes a
// hotkey unasked, intervals under 1 ms are refused, the hotkeys pause while a
// key is chosen, a close from the window system asks like the page's own,
// output held back over the window says so, resets say what they clear and
// can be undone, and the smaller words and sizes.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, waitFor, MockHost, text, waitText } = require('./harness');

const open = useBrowser();

const visible = (page, selector) => page.isVisible(selector);
async function waitCalls(host, name, count = 1) {
  await waitFor(() => host.callsTo(name).length >= count, `${count} call(s) of ${name}`);
  return host.callsTo(name);
}

// ---------- A modifier alone ----------

const keepCases = [
  { name: 'start', config: { toggle_key: 'ctrl', second_key: 'f7', double_mode: true },
    target: 'main', keeps: 'f7', shows: 'F7', field: 'toggle_key' },
  { name: 'stop', config: { toggle_key: 'f6', second_key: 'a', double_mode: true, different_turn_off: true,
    turn_off_key: 'shift', turn_off_second_key: 'f9' }, target: 'turn_off_main', keeps: 'f9', shows: 'F9', field: 'turn_off_key' },
];
for (const c of keepCases) {
  test(`switching two keys off with a modifier as the first ${c.name} key keeps the other key`, async () => {
    const host = new MockHost({ config: c.config });
    const { page } = await open({ host });
    await page.click('label:has(#double-mode)');
    assert.deepEqual(await waitCalls(host, 'toggle_double_mode'), [[false]]);
    assert.deepEqual(await waitCalls(host, 'set_key'), [[c.target, c.keeps]]);
    const order = host.names();
    assert.ok(order.indexOf('toggle_double_mode') < order.indexOf('set_key'), 'the key is set after two keys went off');
    await waitText(page, `.keycap[data-target="${c.target}"]`, c.shows);
    assert.equal(host.state[c.field], c.keeps);
    assert.equal(await visible(page, '#start-key-warning'), false);
    assert.equal(await visible(page, '#stop-key-warning'), false);
    assert.equal(await visible(page, '#modifier-dialog'), false);
  });
}

test('switching two keys off with a modifier and no other key asks first', async () => {
  const host = new MockHost({ config: { toggle_key: 'ctrl', second_key: null, double_mode: true } });
  const { page } = await open({ host });

  // Cancel: two keys stay on, nothing is sent.
  await page.click('label:has(#double-mode)');
  await page.waitForSelector('#modifier-dialog[open]');
  assert.equal(await text(page, '#modifier-title'), 'Use CTRL alone as the start key?');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'modifier-choose');
  await page.click('#modifier-cancel');
  await page.waitForTimeout(150);
  assert.deepEqual(host.callsTo('toggle_double_mode'), []);
  assert.equal(await page.isChecked('#double-mode'), true);

  // Choose another key: two keys go off and the start key listens.
  await page.click('label:has(#double-mode)');
  await page.waitForSelector('#modifier-dialog[open]');
  await page.click('#modifier-choose');
  assert.deepEqual(await waitCalls(host, 'toggle_double_mode'), [[false]]);
  await waitText(page, '.keycap[data-target="main"]', 'Press a key or mouse button…');
  await page.keyboard.press('F8');
  assert.deepEqual(await waitCalls(host, 'set_key'), [['main', 'F8']]);
  await waitText(page, '.keycap[data-target="main"]', 'F8');
  assert.equal(await visible(page, '#start-key-warning'), false);
});

test('keeping a modifier alone, or choosing one by hand, shows what it does', async () => {
  const host = new MockHost({ config: { toggle_key: 'ctrl', second_key: null, double_mode: true } });
  const { page } = await open({ host });
  assert.equal(await visible(page, '#start-key-warning'), true, 'CTRL alone even with two keys on');
  await page.click('label:has(#double-mode)');
  await page.waitForSelector('#modifier-dialog[open]');
  assert.equal(await text(page, '#modifier-keep'), 'Keep CTRL alone');
  await page.click('#modifier-keep');
  assert.deepEqual(await waitCalls(host, 'toggle_double_mode'), [[false]]);
  await waitText(page, '#start-key-warning',
    'CTRL alone starts the output with every shortcut that uses it (CTRL+C too). Add a key that is no modifier.');

  // A key that is no modifier: the warning goes; a modifier chosen by hand: it comes back.
  await page.click('.keycap[data-target="main"]');
  await page.keyboard.press('F8');
  await waitText(page, '.keycap[data-target="main"]', 'F8');
  assert.equal(await visible(page, '#start-key-warning'), false);
  await page.click('.keycap[data-target="main"]');
  await page.keyboard.down('Shift');
  await page.keyboard.up('Shift');
  await waitText(page, '.keycap[data-target="main"]', 'SHIFT');
  await waitText(page, '#start-key-warning',
    'SHIFT alone starts the output with every shortcut that uses it (SHIFT+C too). Add a key that is no modifier.');
  // Two modifiers are no better.
  const both = new MockHost({ config: { toggle_key: 'ctrl', second_key: 'alt', double_mode: true } });
  const second = await open({ host: both });
  await waitText(second.page, '#start-key-warning',
    'CTRL + ALT alone starts the output with every shortcut that uses them (CTRL+C too). Add a key that is no modifier.');
});

// ---------- A typing key alone ----------

const typingCases = [
  { what: 'a letter as the start key', config: { toggle_key: 'a' },
    start: 'Typing A anywhere will start the output. Add a modifier (CTRL + A) or choose another key.', stop: '' },
  { what: 'the space bar', config: { toggle_key: 'space' },
    start: 'Typing SPACE anywhere will start the output. Add a modifier (CTRL + SPACE) or choose another key.', stop: '' },
  { what: 'a digit with two keys on but no second key', config: { toggle_key: '7', second_key: null, double_mode: true },
    start: 'Typing 7 anywhere will start the output. Add a modifier (CTRL + 7) or choose another key.', stop: '' },
  { what: 'a letter with a modifier', config: { toggle_key: 'ctrl', second_key: 'a', double_mode: true }, start: '', stop: '' },
  { what: 'a function key', config: { toggle_key: 'f6' }, start: '', stop: '' },
  { what: 'punctuation as the stop key', config: { toggle_key: 'f6', different_turn_off: true, turn_off_key: ';' },
    start: '', stop: 'Typing ; anywhere will stop the output. Add a modifier (CTRL + ;) or choose another key.' },
];
test('a typing key alone as the start or stop combination is named with what typing it does', async () => {
  for (const c of typingCases) {
    const { page } = await open({ host: new MockHost({ config: c.config }) });
    await page.waitForSelector('html.ready');
    for (const [selector, want] of [['#start-key-warning', c.start], ['#stop-key-warning', c.stop]]) {
      if (want) await waitText(page, selector, want);
      else assert.equal(await visible(page, selector), false, `${c.what}: ${selector} shown`);
    }
  }
});

test('keeping a typing key from other programs asks first, from the switch and from the key button', async () => {
  // The switch, with A as the start key: Cancel keeps it off, "Keep A" turns it on.
  const host = new MockHost({ config: { toggle_key: 'a' } });
  const { page } = await open({ host });
  await waitFor(async () => !(await page.isDisabled('#keep-hotkeys')), 'the switch to be read');
  await page.click('label:has(#keep-hotkeys)');
  await page.waitForSelector('#typing-dialog[open]');
  assert.equal(await text(page, '#typing-title'), 'Keep A from other programs?');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'typing-cancel');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#typing-dialog', { state: 'hidden' });
  await page.waitForTimeout(150);
  assert.deepEqual(host.callsTo('set_option'), []);
  assert.equal(await page.isChecked('#keep-hotkeys'), false);
  await page.click('label:has(#keep-hotkeys)');
  await page.waitForSelector('#typing-dialog[open]');
  await page.click('#typing-keep');
  assert.deepEqual(await waitCalls(host, 'set_option'), [['keep_hotkeys', true]]);
  await waitFor(() => page.isChecked('#keep-hotkeys'), 'the switch on');

  // Kept already, with F6: choosing B as the start key asks; Cancel keeps F6.
  const kept = new MockHost({ config: { toggle_key: 'f6' }, options: { keep_hotkeys: true } });
  const second = await open({ host: kept });
  const p2 = second.page;
  await waitFor(async () => p2.isChecked('#keep-hotkeys'), 'the switch to be read');
  await p2.click('.keycap[data-target="main"]');
  await p2.keyboard.press('b');
  await p2.waitForSelector('#typing-dialog[open]');
  assert.equal(await text(p2, '#typing-keep'), 'Keep B from them');
  await p2.click('#typing-cancel');
  await waitText(p2, '.keycap[data-target="main"]', 'F6');
  assert.deepEqual(kept.callsTo('set_key'), []);
  // Agreed to, B alone is set, and named.
  await p2.click('.keycap[data-target="main"]');
  await p2.keyboard.press('b');
  await p2.waitForSelector('#typing-dialog[open]');
  await p2.click('#typing-keep');
  assert.deepEqual(await waitCalls(kept, 'set_key'), [['main', 'b']]);
  await waitText(p2, '.keycap[data-target="main"]', 'B');
  await waitText(p2, '#start-key-warning',
    'Typing B anywhere will start the output. Add a modifier (CTRL + B) or choose another key.');
});

// ---------- Keeping the hotkeys from other programs ----------

test('"Keep hotkeys to VazizIvivize" shows the option and sets it as an unsaved change', async () => {
  const host = new MockHost({ options: { keep_hotkeys: true } });
  const { page } = await open({ host });
  await waitFor(async () => !(await page.isDisabled('#keep-hotkeys')), 'the switch to be read');
  assert.equal(await page.isChecked('#keep-hotkeys'), true);
  await page.click('label:has(#keep-hotkeys)');
  assert.deepEqual(await waitCalls(host, 'set_option'), [['keep_hotkeys', false]]);
  await waitText(page, '#save-status', 'Unsaved changes');
  assert.equal(await page.isChecked('#keep-hotkeys'), false);
  assert.equal(host.options.keep_hotkeys, false);
  // A host that refuses leaves the switch as the host has it.
  host.overrides.set_option = () => ({ error: 'keep_hotkeys takes true or false' });
  await page.click('label:has(#keep-hotkeys)');
  await waitCalls(host, 'set_option', 2);
  await page.waitForTimeout(150);
  assert.equal(await page.isChecked('#keep-hotkeys'), false);
});

// ---------- Intervals ----------

test('a unit that would make the interval shorter than 1 ms is refused and the unit in force stays', async () => {
  const host = new MockHost({ config: { timing_value: 0.5, timing_unit: 'seconds' } });
  const { page } = await open({ host });
  await page.selectOption('#timing-unit', 'milliseconds');
  await waitText(page, '#timing-error',
    '"0.5 milliseconds" is shorter than the shortest interval, 1 ms; the interval stays at 500 ms.');
  assert.deepEqual(host.callsTo('set_timing'), []);
  assert.equal(await page.inputValue('#timing-unit'), 'seconds');
  // Typing a short one previews nothing: the hint keeps the interval in force.
  await page.fill('#timing-value', '2');
  await page.press('#timing-value', 'Enter');
  assert.deepEqual(await waitCalls(host, 'set_timing'), [['2', 'seconds']]);
  await page.fill('#timing-value', '0');
  assert.doesNotMatch(await text(page, '#timing-hint'), /1 ms|1000 per second/);
});

// ---------- The hotkeys pause while a key is chosen ----------

const pauseEnds = [
  { name: 'a key is pressed', end: async (page) => page.keyboard.press('F9'), sets: true },
  { name: 'Escape cancels', end: async (page) => page.keyboard.press('Escape'), sets: false },
  { name: 'the focus leaves', end: async (page) => page.click('#timing-title'), sets: false },
];
for (const c of pauseEnds) {
  test(`the hotkeys pause while a key button listens, until ${c.name}`, async () => {
    const host = new MockHost();
    const { page } = await open({ host });
    assert.deepEqual(host.callsTo('pause_hotkeys'), [], 'nothing paused at start');
    await page.click('.keycap[data-target="main"]');
    assert.deepEqual(await waitCalls(host, 'pause_hotkeys'), [[true]]);
    assert.equal(host.hotkeysPaused, true);
    await c.end(page);
    assert.deepEqual(await waitCalls(host, 'pause_hotkeys', 2), [[true], [false]]);
    await page.waitForTimeout(150);
    assert.equal(host.hotkeysPaused, false);
    assert.equal(host.callsTo('set_key').length, c.sets ? 1 : 0);
  });
}

test('a key button that listens on and on renews the pause before the host ends it', async () => {
  const host = new MockHost();
  const { page } = await open({ host, clock: true });
  await page.click('.keycap[data-target="output"]');
  await waitCalls(host, 'pause_hotkeys');
  await page.clock.runFor(45000);
  const calls = await waitCalls(host, 'pause_hotkeys', 3);
  assert.deepEqual(calls.slice(0, 3), [[true], [true], [true]], 'renewed every 20 s, within the 30 s the host allows');
  await page.keyboard.press('Escape');
  await waitFor(() => host.hotkeysPaused === false, 'pause ended');
  const after = host.callsTo('pause_hotkeys').length;
  await page.clock.runFor(45000);
  await page.waitForTimeout(100);
  assert.equal(host.callsTo('pause_hotkeys').length, after, 'no renewal once it stopped listening');
});

// ---------- A close from the window system ----------

test('the host hears whether there are unsaved changes, and its close request asks like Close', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  // Nothing unsaved: the host's close request closes at once.
  await page.evaluate(() => window.orvelUI.requestClose());
  assert.equal((await waitCalls(host, 'close_window')).length, 1);
  assert.deepEqual(host.callsTo('set_unsaved_changes'), []);

  await page.click('#output-group [data-button="right"]');
  await waitFor(() => host.unsaved === true, 'the host told of unsaved changes');
  await page.evaluate(() => window.orvelUI.requestClose());
  await page.waitForSelector('#close-dialog[open]');
  // Asked again while it is open: still one question.
  await page.evaluate(() => window.orvelUI.requestClose());
  assert.equal(await page.evaluate(() => document.activeElement.id), 'close-save');
  await page.click('#close-save');
  await waitCalls(host, 'close_window', 2);
  assert.equal(host.callsTo('save_settings').length, 1);
  await waitFor(() => host.unsaved === false, 'the host told the changes are saved');
  assert.deepEqual(host.callsTo('set_unsaved_changes'), [[true], [false]]);
});

// ---------- Output held back over the window ----------

test('output held back over the window says so, and only while output is on', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  await page.evaluate(() => window.orvelUI.setPaused(true));
  assert.equal(await text(page, '#status-text'), 'Output off', 'ignored while off');
  await page.evaluate(() => { window.orvelUI.setActivated(true); window.orvelUI.setPaused(true); });
  await waitText(page, '#status-text', 'Paused over VazizIvivize');
  assert.equal(await text(page, '#status-summary'), 'No click lands on this window: move the pointer off it to go on.');
  assert.equal(await page.getAttribute('#status-pill', 'data-on'), 'paused');
  await page.evaluate(() => window.orvelUI.setPaused(false));
  await waitText(page, '#status-text', 'Output on');
  await page.evaluate(() => { window.orvelUI.setPaused(true); window.orvelUI.setActivated(false); });
  await waitText(page, '#status-text', 'Output off');
  await page.evaluate(() => window.orvelUI.setActivated(true));
  await waitText(page, '#status-text', 'Output on');
});

test('output on with no output chosen says nothing is sent and what to choose', async () => {
  const host = new MockHost({ config: { output_action: null } });
  const { page } = await open({ host });
  await page.evaluate(() => window.orvelUI.setActivated(true));
  await waitText(page, '#status-text', 'On, sending nothing');
  assert.equal(await text(page, '#status-summary'), 'Nothing is sent: no output is chosen. Pick a mouse button or a key under Output.');
  assert.equal(await page.getAttribute('#status-pill', 'data-on'), 'idle');
});

// ---------- Resets ----------

test('the input reset names what it clears, and its undo puts keys, modes and output back', async () => {
  const host = new MockHost({ config: { toggle_key: 'ctrl', second_key: 'f7', double_mode: true, hold_mode: true,
    output_action: 'a' } });
  const { page } = await open({ host });
  assert.equal(await text(page, '#reset-inputs'), 'Reset keys and output');
  await page.click('#reset-inputs');
  await waitCalls(host, 'reset_inputs');
  await page.waitForSelector('#undo-bar:not([hidden])');
  assert.equal(await text(page, '#undo-text'), 'Keys, modes and output cleared.');
  await waitText(page, '#status-hotkey', 'Choose a start key to begin');
  await page.click('#undo-btn');
  await waitFor(() => host.state.toggle_key === 'ctrl' && host.state.second_key === 'f7' && host.state.double_mode &&
    host.state.hold_mode && host.state.output_action === 'a', 'everything put back');
  await waitText(page, '#status-hotkey', 'Hold CTRL + F7 to run');
  assert.equal(await visible(page, '#undo-bar'), false);
});

test('the timing and output resets can be undone with Ctrl+Z for a few seconds only', async () => {
  const host = new MockHost({ config: { timing_value: 5, timing_unit: 'seconds', output_action: 'middle_click' } });
  const { page } = await open({ host, clock: true });
  await page.click('#reset-timings');
  await page.waitForSelector('#undo-bar:not([hidden])');
  assert.equal(await text(page, '#undo-text'), 'Timing back to 100 ms.');
  await page.keyboard.press('Control+z');
  await waitFor(() => host.state.timing_value === 5 && host.state.timing_unit === 'seconds', 'timing put back');

  await page.click('#reset-output');
  await page.waitForSelector('#undo-bar:not([hidden])');
  assert.equal(await text(page, '#undo-text'), 'Output cleared.');
  await page.clock.runFor(9000);
  await waitFor(async () => !(await visible(page, '#undo-bar')), 'the offer to go');
  await page.keyboard.press('Control+z');
  await page.waitForTimeout(150);
  assert.equal(host.state.output_action, null, 'no undo once the offer has gone');
});

// ---------- Smaller things ----------

test('the mode says how separate stop keys work, and hold to run is named apart from the hold timing', async () => {
  const host = new MockHost({ config: { different_turn_off: true, turn_off_key: 'f7' } });
  const { page } = await open({ host });
  assert.equal(await text(page, '#mode-desc'), 'Start key starts, stop key stops.');
  assert.equal(await text(page, '#mode-group [data-hold="true"]'), 'Hold to run');
  assert.equal(await page.$eval('#timing-unit option[value="hold"]', (o) => o.textContent), 'Hold down');
  await page.click('label:has(#turn-off-mode)');
  await waitText(page, '#mode-desc', 'Press once to start, again to stop.');
});

test('the edges for resizing are at least 8 CSS pixels wide', async () => {
  const { page } = await open();
  const sizes = await page.$$eval('.rz', (list) => list.map((el) => {
    const r = el.getBoundingClientRect();
    return { dir: el.dataset.dir, across: Math.min(r.width, r.height) };
  }));
  assert.equal(sizes.length, 8);
  for (const s of sizes) assert.ok(s.across >= 8, `${s.dir}: ${s.across} px`);
});

test('the native controls follow the page\'s theme, not the system\'s', async () => {
  for (const [theme, system] of [['dark', 'light'], ['light', 'dark']]) {
    const { page } = await open({ theme, media: { colorScheme: system } });
    assert.equal(await page.$eval('#timing-unit', (el) => getComputedStyle(el).colorScheme), theme);
    assert.equal(await page.$eval('html', (el) => getComputedStyle(el).colorScheme), theme);
  }
});
