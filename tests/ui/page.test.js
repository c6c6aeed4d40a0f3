// What the page does with the host: the calls it makes for each control and
// what it shows from the answers.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, waitFor, MockHost, text, waitText } = require('./harness');

const open = useBrowser();

const attr = (page, selector, name) => page.getAttribute(selector, name);
const visible = (page, selector) => page.isVisible(selector);

async function waitCalls(host, name, count = 1) {
  await waitFor(() => host.callsTo(name).length >= count, `${count} call(s) of ${name}`);
  return host.callsTo(name);
}

// ---------- Start-up ----------

test('start-up reads the settings, app settings and window chrome, sets the theme and checks for an update once', async () => {
  const host = new MockHost({
    config: { toggle_key: 'f6', output_action: 'right_click', timing_value: 1.5, timing_unit: 'seconds' },
    launchAtStartup: true,
  });
  const { page } = await open({ host });
  await waitCalls(host, 'check_for_update');
  for (const name of ['get_config', 'get_app_settings', 'get_window_chrome']) {
    assert.ok(host.callsTo(name).length >= 1, `${name} called`);
  }
  assert.deepEqual(host.callsTo('set_theme'), [['light', false]]);

  assert.equal(await text(page, '.keycap[data-target="main"]'), 'F6');
  assert.equal(await text(page, '#status-hotkey'), 'Press F6 to start');
  assert.equal(await text(page, '#status-text'), 'Output off');
  assert.equal(await attr(page, '#output-group [data-button="right"]', 'aria-checked'), 'true');
  assert.equal(await text(page, '.keycap[data-target="output"]'), 'RIGHT CLICK');
  assert.equal(await page.inputValue('#timing-value'), '1.5');
  assert.equal(await page.inputValue('#timing-unit'), 'seconds');
  assert.equal(await page.isChecked('#launch-startup'), true);
  assert.equal(await visible(page, '#update-banner'), false);
  assert.equal(await visible(page, '.keycap[data-target="second"]'), false);

  // Nothing further happens by itself: one update check per run.
  await page.waitForTimeout(300);
  assert.equal(host.callsTo('check_for_update').length, 1);
});

test('the status card says which input path is in force and what to do, and reads it again on focus', async () => {
  const host = new MockHost({
    inputPath: { path: 'Output: the desktop\'s remote control. Hotkeys: none from the keyboard here.',
      hint: 'To switch output from any window, bind \u201cvazizivivize --toggle\u201d to a key in the desktop\'s keyboard settings.' },
  });
  const { page } = await open({ host });
  await waitText(page, '#status-path',
    'Output: the desktop\'s remote control. Hotkeys: none from the keyboard here. To switch output from any window, '
    + 'bind \u201cvazizivivize --toggle\u201d to a key in the desktop\'s keyboard settings.');
  // The desktop bound a shortcut meanwhile: shown when the window has the focus again.
  host.inputPath = { path: 'Output: the desktop\'s remote control. Hotkeys: the desktop\'s shortcut Ctrl+F6.', hint: '' };
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await waitText(page, '#status-path', 'Output: the desktop\'s remote control. Hotkeys: the desktop\'s shortcut Ctrl+F6.');
  // A host that does not know (null) shows no line.
  host.inputPath = null;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await waitFor(async () => !(await visible(page, '#status-path')), 'the line hidden');
});

test('a host that arrives after the page loaded is picked up by its ready event', async () => {
  const host = new MockHost();
  const { page } = await open({ host, late: true });
  await page.waitForLoadState('load');
  await page.waitForTimeout(200);
  assert.deepEqual(host.calls, []);
  await page.evaluate(() => window.__announceHost());
  await page.waitForSelector('html.ready');
  assert.ok(host.callsTo('get_config').length >= 1);
  assert.equal(host.callsTo('check_for_update').length, 1);
  await waitText(page, '#status-hotkey', 'Press F6 to start');
});

// ---------- Key capture ----------

const captureCases = [
  { target: 'main', raw: 'Control', shows: 'CTRL', config: {} },
  { target: 'second', raw: 'a', shows: 'A', config: { double_mode: true } },
  { target: 'turn_off_main', raw: 'F7', shows: 'F7', config: { different_turn_off: true } },
  { target: 'turn_off_second', raw: 'ArrowLeft', shows: 'LEFT', config: { different_turn_off: true, double_mode: true } },
  { target: 'output', raw: ' ', shows: 'SPACE', config: {} },
];

for (const c of captureCases) {
  test(`pressing ${c.raw} while the ${c.target} key cap listens sends it to set_key and shows the host's label`, async () => {
    const host = new MockHost({ config: c.config });
    const { page } = await open({ host });
    const cap = `.keycap[data-target="${c.target}"]`;
    await page.click(cap);
    // A start or stop key may also be a mouse button, and says so.
    assert.equal(await text(page, cap), c.target === 'output' ? 'Press a key…' : 'Press a key or mouse button…');
    assert.equal(await visible(page, `${cap} + .keycap-cancel`), true);
    await page.keyboard.press(c.raw);
    const calls = await waitCalls(host, 'set_key');
    assert.deepEqual(calls, [[c.target, c.raw]]);
    await waitText(page, cap, c.shows);
    assert.equal(await text(page, '#save-status'), 'Unsaved changes');
    if (c.target === 'output') {
      assert.equal(await attr(page, '#output-group [data-button="key"]', 'aria-checked'), 'true');
      assert.equal(await text(page, '#status-summary'), 'Sends the SPACE key every 100 ms, about 10 per second.');
    }
    // The key-up of the captured key does not start another capture.
    await page.waitForTimeout(150);
    assert.equal(await text(page, cap), c.shows);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.target), c.target);
  });
}

test('a capture can be cancelled with its button or by clicking elsewhere, without calling the host', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  const cap = '.keycap[data-target="main"]';
  await page.click(cap);
  await page.click(`${cap} + .keycap-cancel`);
  assert.equal(await text(page, cap), 'F6');
  await page.click(cap);
  await page.click('#timing-title');
  await waitText(page, cap, 'F6');
  await page.keyboard.press('b');
  await page.waitForTimeout(150);
  assert.deepEqual(host.callsTo('set_key'), []);
});

test('the keyboard alone can choose a key: Tab to the key cap, Enter, then the key', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  await page.focus('#theme-toggle');
  for (let i = 0; i < 20; i++) {
    if (await page.evaluate(() => document.activeElement.dataset.target === 'main')) break;
    await page.keyboard.press('Tab');
  }
  assert.equal(await page.evaluate(() => document.activeElement.dataset.target), 'main');
  await page.keyboard.press('Enter');
  await page.keyboard.press('F9');
  assert.deepEqual(await waitCalls(host, 'set_key'), [['main', 'F9']]);
  await waitText(page, '#status-hotkey', 'Press F9 to start');
});

// ---------- Switches ----------

test('the two-key switch calls toggle_double_mode and shows the second key caps the host reports', async () => {
  const host = new MockHost({ config: { different_turn_off: true } });
  const { page } = await open({ host });
  await page.click('label:has(#double-mode)');
  assert.deepEqual(await waitCalls(host, 'toggle_double_mode'), [[true]]);
  await page.waitForSelector('.keycap[data-target="second"]', { state: 'visible' });
  assert.equal(await visible(page, '.keycap[data-target="turn_off_second"]'), true);
  assert.equal(await page.isChecked('#double-mode'), true);

  await page.click('label:has(#double-mode)');
  assert.deepEqual(await waitCalls(host, 'toggle_double_mode', 2), [[true], [false]]);
  await page.waitForSelector('.keycap[data-target="second"]', { state: 'hidden' });
});

test('the stop-keys switch calls toggle_turn_off_mode and the status names the stop key while on', async () => {
  const host = new MockHost({ config: { turn_off_key: 'f7' } });
  const { page } = await open({ host });
  assert.equal(await visible(page, '.keycap[data-target="turn_off_main"]'), false);
  await page.click('label:has(#turn-off-mode)');
  assert.deepEqual(await waitCalls(host, 'toggle_turn_off_mode'), [[true]]);
  await page.waitForSelector('.keycap[data-target="turn_off_main"]', { state: 'visible' });
  await waitText(page, '.keycap[data-target="turn_off_main"]', 'F7');
  await page.evaluate(() => window.orvelUI.setActivated(true));
  await waitText(page, '#status-hotkey', 'Press F7 to stop');
});

test('choosing Hold calls toggle_hold_mode; the page follows the mode the host reports', async () => {
  const host = new MockHost({ config: { different_turn_off: true, turn_off_key: 'f7' } });
  const { page } = await open({ host });
  await page.click('#mode-group [data-hold="true"]');
  assert.deepEqual(await waitCalls(host, 'toggle_hold_mode'), [[]]);
  await waitFor(async () => (await attr(page, '#mode-group [data-hold="true"]', 'aria-checked')) === 'true', 'Hold chosen');
  await waitText(page, '#status-hotkey', 'Hold F6 to run');
  // Hold mode switches the stop keys off on the host; the page shows that.
  assert.equal(await page.isChecked('#turn-off-mode'), false);
  assert.equal(await page.isDisabled('#turn-off-mode'), true);
  assert.equal(await visible(page, '.keycap[data-target="turn_off_main"]'), false);

  // A host that refuses leaves the page on Toggle.
  host.overrides.toggle_hold_mode = () => ({ holdMode: true });
  await page.click('#mode-group [data-hold="false"]');
  await waitCalls(host, 'toggle_hold_mode', 2);
  await page.waitForTimeout(150);
  assert.equal(await attr(page, '#mode-group [data-hold="true"]', 'aria-checked'), 'true');
});

const launchCases = [
  { name: 'succeeds', answer: { ok: true, enabled: true }, checked: true, note: '' },
  { name: 'fails', answer: { ok: false, enabled: false }, checked: false, note: 'Could not change this setting.' },
];
for (const c of launchCases) {
  test(`the launch-at-sign-in switch shows the state the host reports when the change ${c.name}`, async () => {
    const host = new MockHost({ overrides: { set_launch_at_startup: () => c.answer } });
    const { page } = await open({ host });
    assert.equal(await page.isChecked('#launch-startup'), false);
    await page.click('label:has(#launch-startup)');
    assert.deepEqual(await waitCalls(host, 'set_launch_at_startup'), [[true]]);
    await waitFor(async () => !(await page.isDisabled('#launch-startup')), 'switch enabled again');
    assert.equal(await page.isChecked('#launch-startup'), c.checked);
    assert.equal(await text(page, '#launch-note'), c.note);
  });
}

// ---------- Output ----------

test('a mouse button calls set_mouse and shows its label; the arrow keys move between choices', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  await page.click('#output-group [data-button="middle"]');
  assert.deepEqual(await waitCalls(host, 'set_mouse'), [['output', 'middle']]);
  await waitText(page, '.keycap[data-target="output"]', 'MIDDLE CLICK');
  assert.equal(await attr(page, '#output-group [data-button="middle"]', 'aria-checked'), 'true');
  assert.equal(await text(page, '#status-summary'), 'Sends middle click every 100 ms, about 10 per second.');

  await page.keyboard.press('ArrowLeft');
  assert.deepEqual(await waitCalls(host, 'set_mouse', 2), [['output', 'middle'], ['output', 'right']]);
  await waitText(page, '.keycap[data-target="output"]', 'RIGHT CLICK');
});

test('the resets call their commands and show the settings read back', async () => {
  const host = new MockHost({ config: { double_mode: true, second_key: 'ctrl', timing_value: 5, timing_unit: 'seconds' } });
  const { page } = await open({ host });
  await page.click('#reset-output');
  await waitCalls(host, 'reset_output');
  await waitText(page, '.keycap[data-target="output"]', 'Click to set');
  assert.equal(await page.$$eval('#output-group [aria-checked="true"]', (l) => l.length), 0);
  assert.equal(await text(page, '#status-summary'), 'No output chosen yet: pick a mouse button or a key.');

  await page.click('#reset-inputs');
  await waitCalls(host, 'reset_inputs');
  await waitText(page, '#status-hotkey', 'Choose a start key to begin');
  assert.equal(await visible(page, '.keycap[data-target="second"]'), false);

  await page.click('#reset-timings');
  await waitCalls(host, 'reset_timings');
  await waitFor(async () => (await page.inputValue('#timing-unit')) === 'milliseconds', 'unit reset');
  assert.equal(await page.inputValue('#timing-value'), '100');
});

// ---------- Timing ----------

test('timing sends the typed text and unit to set_timing and shows what get_config reads back', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  await page.fill('#timing-value', '2e3');
  await page.press('#timing-value', 'Enter');
  assert.deepEqual(await waitCalls(host, 'set_timing'), [['2e3', 'milliseconds']]);
  await page.locator('#timing-value').blur();
  await waitFor(async () => (await page.inputValue('#timing-value')) === '2000', 'value read back');
  const reads = host.names();
  assert.equal(reads.lastIndexOf('get_config') > reads.lastIndexOf('set_timing'), true);
  assert.equal(await text(page, '#timing-hint'), 'Once every 2 s.');

  await page.selectOption('#timing-unit', 'seconds');
  assert.deepEqual((await waitCalls(host, 'set_timing', 2))[1], ['2000', 'seconds']);
  await waitText(page, '#timing-hint', 'Once every 33.3 min.');

  // A quick pick sends its own value and unit.
  await page.click('#timing-presets [data-value="250"]');
  assert.deepEqual((await waitCalls(host, 'set_timing', 3))[2], ['250', 'milliseconds']);
  await waitFor(async () => (await attr(page, '#timing-presets [data-value="250"]', 'aria-pressed')) === 'true', 'pick shown');
  assert.equal(await page.inputValue('#timing-value'), '250');

  await page.selectOption('#timing-unit', 'hold');
  assert.deepEqual((await waitCalls(host, 'set_timing', 4))[3], ['250', 'hold']);
  await waitFor(() => page.isDisabled('#timing-value'), 'value disabled for hold');
  await waitText(page, '#status-summary', 'Holds left click down while on.');
});

// What the interval field takes: the text sent (null: refused, nothing sent)
// and the pace the hint and the status line then both name.
const intervalCases = [
  { typed: '1,5', unit: 'seconds', sends: '1.5', every: '1.5 s', line: 'Sends left click every 1.5 s.' },
  { typed: ' 1_000 ', unit: 'milliseconds', sends: '1_000', every: '1 s', line: 'Sends left click every 1 s.' },
  { typed: '0.001', unit: 'seconds', sends: '0.001', every: '1 ms',
    line: 'Sends left click every 1 ms, up to 1000 per second.' },
  { typed: '1', unit: 'milliseconds', sends: '1', every: '1 ms',
    line: 'Sends left click every 1 ms, up to 1000 per second.' },
  // Shorter than 1 ms: refused, not turned into 1 ms unasked.
  { typed: '-5', unit: 'milliseconds', sends: null,
    says: '"-5" is shorter than the shortest interval, 1 ms; the interval stays at 250 ms.' },
  { typed: '0', unit: 'seconds', sends: null,
    says: '"0" is shorter than the shortest interval, 1 ms; the interval stays at 4.2 min.' },
  { typed: '0.2', unit: 'milliseconds', sends: null,
    says: '"0.2" is shorter than the shortest interval, 1 ms; the interval stays at 250 ms.' },
  { typed: '-0', unit: 'hours', sends: null,
    says: '"-0" is shorter than the shortest interval, 1 ms; the interval stays at 250 h.' },
  { typed: '1e300', unit: 'hours', sends: '1e300', every: '1e+300 h', line: 'Sends left click every 1e+300 h.' },
  { typed: '', unit: 'seconds', sends: null, says: 'Enter a number; the interval stays at 4.2 min.' },
  { typed: 'abc', unit: 'milliseconds', sends: null, says: '"abc" is not a number; the interval stays at 250 ms.' },
  { typed: '12abc', unit: 'hours', sends: null, says: '"12abc" is not a number; the interval stays at 250 h.' },
  { typed: '1e999', unit: 'milliseconds', sends: null, says: '"1e999" is not a number; the interval stays at 250 ms.' },
  { typed: '1,2,3', unit: 'milliseconds', sends: null, says: '"1,2,3" is not a number; the interval stays at 250 ms.' },
];
for (const c of intervalCases) {
  test(`the interval "${c.typed}" in ${c.unit} ${c.sends === null ? 'is refused and the previous value kept' : 'is sent as "' + c.sends + '"'}`, async () => {
    const host = new MockHost({ config: { timing_value: 250, timing_unit: c.unit } });
    const { page } = await open({ host });
    await page.fill('#timing-value', c.typed);
    await page.press('#timing-value', 'Enter');
    if (c.sends === null) {
      await page.waitForTimeout(200);
      assert.deepEqual(host.callsTo('set_timing'), []);
      assert.equal(await attr(page, '#timing-value', 'aria-invalid'), 'true');
      assert.equal(await text(page, '#timing-error'), c.says);
      assert.equal(await visible(page, '#timing-hint'), false);
      assert.equal(host.state.timing_value, 250);
      // Escape puts the value in force back.
      await page.press('#timing-value', 'Escape');
      assert.equal(await page.inputValue('#timing-value'), '250');
      assert.equal(await attr(page, '#timing-value', 'aria-invalid'), null);
      assert.equal(await text(page, '#timing-error'), '');
      assert.equal(await visible(page, '#timing-hint'), true);
      return;
    }
    assert.deepEqual(await waitCalls(host, 'set_timing'), [[c.sends, c.unit]]);
    await page.locator('#timing-value').blur();
    await waitFor(async () => (await text(page, '#status-summary')).includes(c.every), `status to name ${c.every}`)
      .catch(async (e) => { throw new Error(e.message + ': ' + await text(page, '#status-summary')); });
    assert.equal(await text(page, '#status-summary'), c.line);
    assert.match(await text(page, '#timing-hint'), new RegExp(`(every|Once every) ${c.every.replace('+', '\\+')}\\b`));
    assert.equal(await attr(page, '#timing-value', 'aria-invalid'), null);
    assert.doesNotMatch(await page.textContent('body'), /Infinity|NaN/);
  });
}

// ---------- Save ----------

const saveCases = [
  { name: 'success', answer: { ok: true }, shows: 'Settings saved', kind: 'ok' },
  { name: 'failure', answer: { ok: false, error: 'Access is denied.' }, shows: 'Could not save: Access is denied.', kind: 'error' },
];
for (const c of saveCases) {
  test(`save shows ${c.name}`, async () => {
    const host = new MockHost({ overrides: { save_settings: () => c.answer } });
    const { page } = await open({ host });
    await page.click('#output-group [data-button="right"]');
    await waitText(page, '#save-status', 'Unsaved changes');
    await page.click('#save-btn');
    await waitCalls(host, 'save_settings');
    await waitText(page, '#save-status', c.shows);
    assert.equal(await attr(page, '#save-status', 'data-kind'), c.kind);
  });
}

test('Ctrl+S saves too', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  await page.keyboard.press('Control+s');
  await waitCalls(host, 'save_settings');
  await waitText(page, '#save-status', 'Settings saved');
});

// ---------- Update offer ----------

test('an update offer shows a banner with version and notes whose button calls open_update_page', async () => {
  const host = new MockHost({ update: { version: '2.3.0', notes: ['Quieter start-up', 'Sharper labels'], url: 'https://example.invalid/dl' } });
  const { page } = await open({ host });
  await page.waitForSelector('#update-banner', { state: 'visible' });
  assert.equal(await text(page, '#update-version'), '2.3.0');
  assert.deepEqual(await page.$$eval('#update-notes li', (l) => l.map((li) => li.textContent)), ['Quieter start-up', 'Sharper labels']);
  await page.click('#update-open');
  assert.deepEqual(await waitCalls(host, 'open_update_page'), [[]]);
  await page.waitForTimeout(100);
  assert.equal(await visible(page, '#update-note'), false);

  host.overrides.open_update_page = () => ({ ok: false });
  await page.click('#update-open');
  await page.waitForSelector('#update-note', { state: 'visible' });
  await page.click('#update-dismiss');
  assert.equal(await visible(page, '#update-banner'), false);
});

// ---------- Activation and output error ----------

test('setActivated drives the status pill; an output error stays until the next activation', async () => {
  const { page } = await open();
  await page.evaluate(() => window.orvelUI.setActivated(true));
  assert.equal(await text(page, '#status-text'), 'Output on');
  assert.equal(await attr(page, '#status-pill', 'data-on'), 'true');
  assert.equal(await text(page, '#status-hotkey'), 'Press F6 to stop');

  const message = 'VazizIvivize stopped - that output key/button could not be sent.';
  await page.evaluate((m) => { window.orvelUI.setActivated(false); window.orvelUI.showOutputError(m); }, message);
  assert.equal(await text(page, '#status-text'), 'Output off');
  assert.equal(await visible(page, '#error-banner'), true);
  assert.equal(await text(page, '#error-text'), message);
  await page.evaluate(() => window.orvelUI.setActivated(false));
  assert.equal(await visible(page, '#error-banner'), true);
  await page.evaluate(() => window.orvelUI.setActivated(true));
  assert.equal(await visible(page, '#error-banner'), false);
});

// ---------- Theme ----------

test('the theme button fades to the other theme, calls set_theme and is remembered', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const before = await bg();
  // Record when the fade starts and ends, and the transition it sets meanwhile.
  await page.evaluate(() => {
    window.__fade = {};
    new MutationObserver(() => {
      const on = document.documentElement.classList.contains('theme-fade');
      if (on && !window.__fade.start) {
        window.__fade.start = performance.now();
        window.__fade.duration = getComputedStyle(document.body).transitionDuration;
      }
      if (!on && window.__fade.start && !window.__fade.end) window.__fade.end = performance.now();
    }).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
  });
  await page.click('#theme-toggle');
  assert.equal(await attr(page, 'html', 'data-theme'), 'dark');
  assert.deepEqual(await waitCalls(host, 'set_theme', 2), [['light', false], ['dark', true]]);
  const fade = await waitFor(() => page.evaluate(() => window.__fade.end && window.__fade), 'fade to end');
  assert.match(fade.duration, /^0\.75s/);
  assert.ok(fade.end - fade.start >= 700 && fade.end - fade.start < 10000, `fade lasted ${fade.end - fade.start} ms`);
  await waitFor(async () => (await bg()) !== before, 'the background to change colour');
  assert.equal(await attr(page, '#theme-toggle', 'aria-label'), 'Switch to light theme');

  await page.reload();
  await page.waitForSelector('html.ready');
  assert.equal(await attr(page, 'html', 'data-theme'), 'dark');
  assert.deepEqual(host.callsTo('set_theme').at(-1), ['dark', false]);
});

// ---------- Window ----------

test('caption buttons call their commands; the maximize icon follows the host', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  assert.equal(await attr(page, '#btn-maximize', 'aria-label'), 'Maximize');
  await page.click('#btn-minimize');
  await waitCalls(host, 'minimize_window');
  await page.click('#btn-maximize');
  await waitCalls(host, 'toggle_maximize');
  await waitFor(async () => (await attr(page, '#btn-maximize', 'aria-label')) === 'Restore', 'restore icon');
  assert.equal(await visible(page, '#btn-maximize .icon-restore'), true);
  assert.equal(await visible(page, '.rz-e'), false);

  await page.evaluate(() => window.dispatchEvent(new CustomEvent('orvel:window-state', { detail: { maximized: false } })));
  assert.equal(await attr(page, '#btn-maximize', 'aria-label'), 'Maximize');
  assert.equal(await visible(page, '#btn-maximize .icon-max'), true);

  await page.click('#btn-close');
  await waitCalls(host, 'close_window');
});

test('a window that starts maximized shows the restore button', async () => {
  const { page } = await open({ host: new MockHost({ chrome: { native: false, maximized: true } }) });
  await waitFor(async () => (await attr(page, '#btn-maximize', 'aria-label')) === 'Restore', 'restore icon');
});

const dragCases = [
  { native: false, starts: 1, region: 'none' },
  { native: true, starts: 0, region: 'drag' },
];
for (const c of dragCases) {
  test(`title bar drag with ${c.native ? 'native' : 'script-driven'} chrome`, async () => {
    const host = new MockHost({ chrome: { native: c.native, maximized: false } });
    const { page } = await open({ host });
    await waitFor(() => page.evaluate(() => document.documentElement.classList.contains('ready')), 'ready');
    await page.waitForTimeout(50);
    const region = await page.$eval('#titlebar', (el) => getComputedStyle(el).getPropertyValue('-webkit-app-region') || getComputedStyle(el).getPropertyValue('app-region'));
    assert.equal(region, c.region);
    const box = await page.$eval('.titlebar-fill', (el) => { const r = el.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
    await page.evaluate(() => document.addEventListener('mousedown', (e) => { window.__press = window.__press || [e.screenX, e.screenY]; }, true));
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    await page.mouse.up();
    // Buttons in the title bar never start a drag.
    await page.click('#theme-toggle');
    const starts = await page.evaluate(() => window.__dragStarts);
    assert.equal(starts.length, c.starts);
    if (c.starts) {
      // The press on the drag area, in screen coordinates.
      const press = await page.evaluate(() => window.__press);
      assert.deepEqual(starts, [press]);
    }
  });
}

const resizeCases = [
  { dir: 'e', at: (w, h) => [w - 2, h / 2], moves: [[30, 0], [55, 12], [70, 15]] },
  { dir: 'sw', at: (w, h) => [3, h - 3], moves: [[10, -10], [40, -37]] },
];
for (const c of resizeCases) {
  test(`dragging the ${c.dir} edge sends start_resize, total offsets and end_resize in order`, async () => {
    const host = new MockHost();
    const { page } = await open({ host, width: 880, height: 640 });
    const [x0, y0] = c.at(880, 640);
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    for (const [dx, dy] of c.moves) await page.mouse.move(x0 + dx, y0 + dy, { steps: 3 });
    await page.mouse.up();
    await waitCalls(host, 'end_resize');
    assert.deepEqual(host.callsTo('start_resize'), [[c.dir]]);
    const names = host.names().filter((n) => /resize/.test(n));
    assert.equal(names[0], 'start_resize');
    assert.equal(names.at(-1), 'end_resize');
    const offsets = host.callsTo('do_resize');
    assert.ok(offsets.length >= 1);
    assert.deepEqual(offsets.at(-1), c.moves.at(-1));
    // Every offset is measured from the press, so it lies on the path walked.
    const maxX = Math.max(...c.moves.map((m) => Math.abs(m[0])));
    for (const [dx, dy] of offsets) {
      assert.ok(Math.abs(dx) <= maxX && Math.sign(dx || c.moves[0][0]) === Math.sign(c.moves[0][0]), `offset ${dx},${dy}`);
    }
    assert.equal(host.callsTo('end_resize').length, 1);
  });
}

// The page's content policy: only its own files run. A script or style put
// into the page by a forged message or a bad value would be refused, and the
// page loaded with no violation of its own.
test("the content policy lets the page's own files run and refuses inline and remote code", async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  await waitCalls(host, 'get_config');
  const outcome = await page.evaluate(() => new Promise((resolve) => {
    const refused = [];
    document.addEventListener('securitypolicyviolation', (e) => refused.push(e.violatedDirective.split('-')[0]));
    window.__inlineRan = false;
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true;';
    document.head.append(inline);
    const remote = document.createElement('script');
    remote.src = 'https://example.invalid/x.js';
    document.head.append(remote);
    const style = document.createElement('style');
    style.textContent = 'body { display: none; }';
    document.head.append(style);
    setTimeout(() => resolve({ refused: refused.sort(), inlineRan: window.__inlineRan,
      bodyShown: getComputedStyle(document.body).display !== 'none' }), 300);
  }));
  assert.deepEqual(outcome, { refused: ['script', 'script', 'style'], inlineRan: false, bodyShown: true });
  assert.match(await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content'), /script-src 'self'/);
});
