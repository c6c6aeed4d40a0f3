// The page against a slow, jittery, failing or silent host: commands go out one
// at a time in order, bursts of clicks end in the state of the last click,
// nothing waits forever, and "Settings saved" is only said when it is true.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, waitFor, MockHost, text, waitText } = require('./harness');

const open = useBrowser();


// Settings commands, whose calls must never overlap.
const SETTINGS = new Set(['set_key', 'set_mouse', 'toggle_double_mode', 'toggle_turn_off_mode', 'toggle_hold_mode',
  'reset_inputs', 'reset_output', 'set_timing', 'reset_timings', 'get_config', 'save_settings']);

// A host whose answers take uneven times (the n-th call waits delays[n % length]
// ms) and that records how many settings calls were in flight at once.
function jitteryHost(config, delays) {
  let n = 0;
  const host = new MockHost({ config, delay: () => delays[n++ % delays.length] });
  host.inFlight = 0;
  host.maxInFlight = 0;
  const handle = host.handle.bind(host);
  host.handle = async (name, args) => {
    if (!SETTINGS.has(name)) return handle(name, args);
    host.maxInFlight = Math.max(host.maxInFlight, ++host.inFlight);
    try { return await handle(name, args); } finally { host.inFlight--; }
  };
  return host;
}

// Rapid clicks on one control; the host must end in the state of the last one.
const burstCases = [
  { name: 'a double click on Hold', dblclick: '#mode-group [data-hold="true"]', clicks: [],
    expect: (s) => s.hold_mode === true, toggles: 1 },
  { name: 'Hold, Toggle, Hold', clicks: ['#mode-group [data-hold="true"]', '#mode-group [data-hold="false"]', '#mode-group [data-hold="true"]'],
    expect: (s) => s.hold_mode === true },
  { name: 'Hold then Toggle', clicks: ['#mode-group [data-hold="true"]', '#mode-group [data-hold="false"]'],
    expect: (s) => s.hold_mode === false },
  { name: 'three clicks on the two-key switch', clicks: Array(3).fill('label:has(#double-mode)'),
    expect: (s) => s.double_mode === true, shows: ['#double-mode', true] },
  { name: 'four clicks on the two-key switch', clicks: Array(4).fill('label:has(#double-mode)'),
    expect: (s) => s.double_mode === false, shows: ['#double-mode', false] },
  { name: 'three clicks on the stop-keys switch', clicks: Array(3).fill('label:has(#turn-off-mode)'),
    expect: (s) => s.different_turn_off === true, shows: ['#turn-off-mode', true] },
  { name: 'four output buttons', clicks: ['middle', 'right', 'left', 'middle'].map((b) => `#output-group [data-button="${b}"]`),
    expect: (s) => s.output_action === 'middle_click' },
  { name: 'three clicks on launch at sign-in', clicks: Array(3).fill('label:has(#launch-startup)'),
    expect: (s, host) => host.launchAtStartup === true, shows: ['#launch-startup', true] },
];
for (const c of burstCases) {
  test(`a burst of clicks (${c.name}) on a jittery host ends in the state of the last click`, async () => {
    // The first answer is slow and later ones quick: calls sent side by side would land out of order.
    const host = jitteryHost({}, [0, 250, 20, 120, 5, 60]);
    const { page } = await open({ host });
    const before = host.calls.length;
    if (c.dblclick) await page.dblclick(c.dblclick);
    for (const selector of c.clicks) await page.click(selector, { delay: 10 });
    await waitFor(() => c.expect(host.state, host), 'the host to reach the last click');
    // Quiet: nothing further arrives and the page agrees with the host.
    await waitFor(async () => {
      const n = host.calls.length;
      await page.waitForTimeout(400);
      return host.calls.length === n && host.inFlight === 0;
    }, 'the page to settle', 10000);
    assert.ok(c.expect(host.state, host), 'the host still holds the last click');
    assert.equal(host.maxInFlight, 1, 'settings calls never overlap');
    if (c.toggles !== undefined) assert.equal(host.callsTo('toggle_hold_mode').length, c.toggles);
    if (c.shows) assert.equal(await page.isChecked(c.shows[0]), c.shows[1]);
    const holdShown = await page.getAttribute('#mode-group [data-hold="true"]', 'aria-checked');
    assert.equal(holdShown, String(host.state.hold_mode));
    assert.ok(host.calls.length > before);
  });
}

test('a failing command says what failed, and the page shows the settings read back from the host', async () => {
  const host = new MockHost({
    overrides: {
      toggle_hold_mode() {
        this.state.hold_mode = !this.state.hold_mode; // it acted, then failed to answer
        throw new Error('worker crashed');
      },
    },
  });
  const { page } = await open({ host });
  const reads = host.callsTo('get_config').length;
  await page.click('#mode-group [data-hold="true"]');
  await page.waitForSelector('#toast:not([hidden])');
  assert.match(await text(page, '#toast'), /^Could not change the mode: the program reported ".*worker crashed.*"\.$/);
  await waitFor(() => host.callsTo('get_config').length > reads, 'the settings read back');
  await waitFor(async () => (await page.getAttribute('#mode-group [data-hold="true"]', 'aria-checked')) === 'true', 'the host\'s mode shown');

  // Later commands still go out.
  await page.click('#output-group [data-button="right"]');
  await waitFor(() => host.state.output_action === 'right_click', 'the next command to arrive');
});

test('a command that never answers times out with a message and does not hold up the next ones', async () => {
  const host = new MockHost({ overrides: { set_mouse: () => new Promise(() => {}) } });
  const { page } = await open({ host, clock: true });
  await page.click('#output-group [data-button="middle"]');
  await waitFor(() => host.callsTo('set_mouse').length === 1, 'set_mouse sent');
  await page.click('label:has(#double-mode)');
  await page.waitForTimeout(200);
  assert.deepEqual(host.callsTo('toggle_double_mode'), [], 'the next command waits its turn');
  await page.clock.fastForward(10500);
  await page.waitForSelector('#toast:not([hidden])');
  assert.equal(await text(page, '#toast'), 'Could not set the output: the program did not answer within 10 seconds.');
  await waitFor(() => host.state.double_mode === true, 'the next command to go out');
  await waitFor(async () => (await page.getAttribute('#output-group [data-button="left"]', 'aria-checked')) === 'true',
    'the output the host really has');
});

// ---------- Saving ----------

test('a save that never answers stops saying "Saving…" and says it failed', async () => {
  const host = new MockHost({ overrides: { save_settings: () => new Promise(() => {}) } });
  const { page } = await open({ host, clock: true });
  await page.click('#output-group [data-button="right"]');
  await waitText(page, '#save-status', 'Unsaved changes');
  await page.click('#save-btn');
  await waitText(page, '#save-status', 'Saving…');
  assert.equal(await page.getAttribute('#save-btn', 'aria-disabled'), 'true');
  await page.clock.fastForward(10500);
  await waitText(page, '#save-status',
    'Could not save: the program did not answer within 10 seconds. Your changes are not saved; try again');
  assert.equal(await page.getAttribute('#save-btn', 'aria-disabled'), 'false');
  // Trying again works once the host answers.
  host.overrides.save_settings = () => ({ ok: true });
  await page.click('#save-btn');
  await waitText(page, '#save-status', 'Settings saved');
});

test('a change made while a save is in flight stays "Unsaved changes"', async () => {
  let finishSave;
  const host = new MockHost({ overrides: { save_settings: () => new Promise((r) => { finishSave = () => r({ ok: true }); }) } });
  const { page } = await open({ host });
  await page.click('#output-group [data-button="right"]');
  await page.click('#save-btn');
  await waitFor(() => finishSave, 'save_settings called');
  await page.click('label:has(#double-mode)');
  finishSave();
  await waitText(page, '#save-status', 'Unsaved changes');
  await page.waitForTimeout(200);
  assert.equal(await text(page, '#save-status'), 'Unsaved changes');
  // The change went out after the save, in order.
  const names = host.names().filter((n) => n === 'save_settings' || n === 'toggle_double_mode');
  assert.deepEqual(names, ['save_settings', 'toggle_double_mode']);

  host.overrides.save_settings = () => ({ ok: true });
  await page.click('#save-btn');
  await waitText(page, '#save-status', 'Settings saved');
});

// ---------- Closing ----------

// What Close does with unsaved changes: the dialog's choice, what the host is
// asked, and whether the window closes.
const closeCases = [
  { name: 'without changes closes at once', change: false, choose: null, saves: 0, closes: 1 },
  { name: 'Cancel keeps the window', change: true, choose: '#close-cancel', saves: 0, closes: 0 },
  { name: 'Escape keeps the window', change: true, choose: 'Escape', saves: 0, closes: 0 },
  { name: 'Discard closes without saving', change: true, choose: '#close-discard', saves: 0, closes: 1 },
  { name: 'Save saves, then closes', change: true, choose: '#close-save', saves: 1, closes: 1 },
  { name: 'Save that fails keeps the window', change: true, choose: '#close-save', saves: 1, closes: 0, saveFails: true },
];
for (const c of closeCases) {
  test(`Close ${c.name}`, async () => {
    const host = new MockHost({ overrides: c.saveFails ? { save_settings: () => ({ ok: false, error: 'Disk full.' }) } : {} });
    const { page } = await open({ host });
    if (c.change) {
      await page.click('#output-group [data-button="right"]');
      await waitText(page, '#save-status', 'Unsaved changes');
    }
    await page.click('#btn-close');
    if (c.choose) {
      await page.waitForSelector('#close-dialog[open]');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'close-save');
      if (c.choose === 'Escape') await page.keyboard.press('Escape');
      else await page.click(c.choose);
    }
    await waitFor(() => host.callsTo('save_settings').length >= c.saves && host.callsTo('close_window').length >= c.closes,
      'the host to be asked');
    await page.waitForTimeout(200);
    assert.equal(host.callsTo('save_settings').length, c.saves);
    assert.equal(host.callsTo('close_window').length, c.closes);
    assert.equal(await page.isVisible('#close-dialog'), false);
    if (!c.closes && c.choose) {
      assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-close');
    }
    if (c.saveFails) assert.equal(await text(page, '#save-status'), 'Could not save: Disk full.');
  });
}

// ---------- Start-up ----------

const readFailures = [
  { name: 'fails', get_config: () => { throw new Error('no settings'); }, says: /the program reported ".*no settings.*"/ },
  { name: 'never answers', get_config: () => new Promise(() => {}), says: /did not answer within 10 seconds/, clock: true },
];
for (const c of readFailures) {
  test(`when the first read of the settings ${c.name}, nothing can be edited until Retry reads them`, async () => {
    const host = new MockHost({ overrides: { get_config: c.get_config } });
    const { page } = await open({ host, clock: !!c.clock, waitReady: false });
    if (c.clock) {
      await waitFor(() => host.callsTo('get_config').length === 1, 'the first read');
      await page.clock.fastForward(10500);
    }
    await page.waitForSelector('#read-banner:not([hidden])');
    assert.match(await text(page, '#read-text'), c.says);
    assert.equal(await text(page, '#status-hotkey'), 'Could not read the settings');
    // The settings cannot be touched: the cards are inert and Save does nothing.
    assert.equal(await page.evaluate(() => document.getElementById('content').inert), true);
    await page.click('#save-btn', { force: true });
    await page.keyboard.press('Control+s');
    await page.waitForTimeout(150);
    assert.deepEqual(host.callsTo('save_settings'), []);

    delete host.overrides.get_config;
    await page.click('#read-retry');
    await page.waitForSelector('#read-banner', { state: 'hidden' });
    await waitText(page, '#status-hotkey', 'Press F6 to start');
    assert.equal(await page.evaluate(() => document.getElementById('content').inert), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'kc-main');
    await page.click('#output-group [data-button="right"]');
    await waitFor(() => host.state.output_action === 'right_click', 'editing works');
  });
}

// ---------- Answered, not yet read back ----------

test('a timing the host has taken stays shown while the read-back is slow, and the next unit goes with it', async () => {
  let slowReads = false;
  const host = new MockHost({ delay: (name) => (slowReads && name === 'get_config' ? 1500 : 0) });
  const { page } = await open({ host });
  slowReads = true;
  await page.fill('#timing-value', '1,5');
  await page.press('#timing-value', 'Tab');
  await waitFor(() => host.state.timing_value === 1.5, 'the host to take the value');
  await waitFor(() => host.callsTo('get_config').length > 1, 'the read-back to be asked for');
  // The host answered; its read-back is still on the way.
  await page.waitForTimeout(100);
  assert.equal(await page.inputValue('#timing-value'), '1.5');
  assert.match(await text(page, '#timing-hint'), /every 1\.5 ms/);
  await page.focus('#timing-unit');
  await page.keyboard.press('ArrowDown');
  await waitFor(() => host.callsTo('set_timing').length === 2, 'the unit sent');
  assert.deepEqual(host.callsTo('set_timing')[1], ['1.5', 'seconds']);
  await waitFor(() => host.state.timing_unit === 'seconds' && host.state.timing_value === 1.5, 'the host at 1.5 s');
});
