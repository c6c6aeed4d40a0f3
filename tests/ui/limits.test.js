// Limits and safety on the page: the dialog that sets the four options
// (mouse and keyboard alike), the live counter in the status card and why
// output stopped by itself, the banner naming saved settings that could not
// be read; all clean under axe and usable in a small window.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, waitFor, MockHost, text, waitText, axeViolations } = require('./harness');

const open = useBrowser();

const focused = (page) => page.evaluate(() => document.activeElement.id);

// The four options this dialog owns, out of everything the host keeps.
const LIMITS = ['stop_after_outputs', 'stop_after_seconds', 'start_delay_seconds', 'corner_stop'];
const limitsOf = (options) => Object.fromEntries(LIMITS.map((name) => [name, options[name]]));

async function openLimits(page) {
  await page.click('#limits-open');
  await page.waitForSelector('#limits-dialog[open]');
}

test('the dialog shows the options the host has, sends each change with set_option and counts it as unsaved', async () => {
  const host = new MockHost({ options: { stop_after_seconds: 30 } });
  const { page } = await open({ host });
  assert.equal(await text(page, '#limits-state'), 'on');
  await openLimits(page);
  assert.equal(await focused(page), 'limit-outputs');
  assert.equal(await page.inputValue('#limit-outputs'), '0');
  assert.equal(await page.inputValue('#limit-seconds'), '30');
  assert.equal(await page.inputValue('#limit-delay'), '0');
  assert.equal(await page.isChecked('#corner-stop'), false);

  await page.fill('#limit-outputs', '500');
  await page.press('#limit-outputs', 'Enter');
  await page.fill('#limit-seconds', '2,5');
  await page.press('#limit-seconds', 'Tab');
  await page.fill('#limit-delay', '');
  await page.press('#limit-delay', 'Enter'); // empty is 0: unchanged, nothing sent
  await page.click('#corner-stop');
  await waitFor(() => host.callsTo('set_option').length === 3, 'three options sent');
  assert.deepEqual(host.callsTo('set_option'),
    [['stop_after_outputs', 500], ['stop_after_seconds', 2.5], ['corner_stop', true]]);
  assert.deepEqual(limitsOf(host.options), { stop_after_outputs: 500, stop_after_seconds: 2.5, start_delay_seconds: 0, corner_stop: true });
  await waitText(page, '#save-status', 'Unsaved changes');

  await page.click('#limits-done');
  assert.equal(await page.isVisible('#limits-dialog'), false);
  assert.equal(await focused(page), 'limits-open');
  assert.match(await page.getAttribute('#limits-open', 'title'), /stops after 500 outputs, stops after 2\.5 s, corner stop on/);

  // Turned back off: the button no longer says "on".
  await openLimits(page);
  for (const id of ['#limit-outputs', '#limit-seconds']) {
    await page.fill(id, '0');
    await page.press(id, 'Enter');
  }
  await page.click('#corner-stop');
  await waitFor(() => host.callsTo('set_option').length === 6, 'the limits turned off');
  await page.keyboard.press('Escape');
  await waitText(page, '#limits-state', '');
  await page.click('#save-btn');
  await waitFor(() => host.callsTo('save_settings').length === 1, 'saved');
});

const refused = [
  { id: '#limit-outputs', typed: '2.5', error: '"2.5" is not a whole number, 0 or more; the limit stays at 0.' },
  { id: '#limit-outputs', typed: '-3', error: '"-3" is not a whole number, 0 or more; the limit stays at 0.' },
  { id: '#limit-seconds', typed: 'soon', error: '"soon" is not a number of seconds from 0 to 604800 (a week); the limit stays at 0.' },
  { id: '#limit-seconds', typed: '604801', error: '"604801" is not a number of seconds from 0 to 604800 (a week); the limit stays at 0.' },
  { id: '#limit-delay', typed: '61', error: '"61" is not a number of seconds from 0 to 60; the limit stays at 0.' },
];
for (const c of refused) {
  test(`"${c.typed}" in ${c.id} is refused on the page, sends nothing, and Escape puts the stored value back`, async () => {
    const host = new MockHost();
    const { page } = await open({ host });
    await openLimits(page);
    await page.fill(c.id, c.typed);
    await page.press(c.id, 'Enter');
    await waitText(page, c.id + '-error', c.error);
    assert.equal(await page.getAttribute(c.id, 'aria-invalid'), 'true');
    await page.press(c.id, 'Escape');
    assert.equal(await page.isVisible('#limits-dialog'), true, 'the first Escape only drops the text');
    assert.equal(await page.inputValue(c.id), '0');
    assert.equal(await text(page, c.id + '-error'), '');
    assert.deepEqual(host.callsTo('set_option'), []);
    assert.equal(await text(page, '#save-status'), '');
  });
}

test('a value the host refuses is shown in its words and the stored value stays', async () => {
  const host = new MockHost({ overrides: { set_option: (name) => ({ error: name + ' takes nothing today' }) } });
  const { page } = await open({ host });
  await openLimits(page);
  await page.fill('#limit-seconds', '5');
  await page.press('#limit-seconds', 'Enter');
  await waitText(page, '#limit-seconds-error', 'Not taken: stop_after_seconds takes nothing today.');
  await page.press('#limit-seconds', 'Escape');
  assert.equal(await page.inputValue('#limit-seconds'), '0');
});

test('the keyboard alone opens the dialog, sets every option and closes it', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  await page.focus('#launch-startup');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'limits-open');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#limits-dialog[open]');
  await page.keyboard.type('200');
  await page.keyboard.press('Tab');
  await page.keyboard.type('60');
  await page.keyboard.press('Tab');
  await page.keyboard.type('1.5');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'corner-stop');
  await page.keyboard.press('Space');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'limits-done');
  await page.keyboard.press('Enter');
  await waitFor(() => host.options.corner_stop && host.options.start_delay_seconds === 1.5, 'every option set');
  assert.deepEqual(limitsOf(host.options), { stop_after_outputs: 200, stop_after_seconds: 60, start_delay_seconds: 1.5, corner_stop: true });
  assert.equal(await focused(page), 'limits-open');

  // Escape closes it too, keeping a number typed but not yet given.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+a');
  await page.keyboard.type('7');
  await page.keyboard.press('Escape');
  await waitFor(() => host.options.stop_after_outputs === 7, 'the typed number given');
  assert.equal(await page.isVisible('#limits-dialog'), false);
  assert.equal(await focused(page), 'limits-open');
});

test('while output is on the counter asks the host once a second and shows counts, time and what is left', async () => {
  const host = new MockHost({
    counter: { on: true, outputs: 0, secondsOn: 0, delayLeft: 2.41, outputsLeft: 500, secondsLeft: null },
  });
  const { page } = await open({ host });
  assert.equal(await page.isVisible('#status-counter'), false);
  assert.deepEqual(host.callsTo('get_counter'), [], 'nothing is asked while output is off');

  await page.evaluate(() => window.orvelUI.setActivated(true));
  await waitText(page, '#counter-time', 'starts in 2.5 s · 500 to go');
  assert.equal(await text(page, '#counter-count'), '0 clicks');

  host.counter = { on: true, outputs: 12, secondsOn: 75.6, delayLeft: 0, outputsLeft: 488, secondsLeft: 44.2 };
  await waitText(page, '#counter-count', '12 clicks');
  assert.equal(await text(page, '#counter-time'), '1:15 on · 488 to go · stops in 0:45');
  const before = host.callsTo('get_counter').length;
  await page.waitForTimeout(2000);
  const asked = host.callsTo('get_counter').length - before;
  assert.ok(asked >= 1 && asked <= 3, `${asked} questions in 2 s`);

  // Off: one last question for the final count, then none.
  host.counter = { on: false, outputs: 500, secondsOn: 0, delayLeft: 0, outputsLeft: 0, secondsLeft: null };
  await page.evaluate(() => {
    window.orvelUI.setActivated(false);
    window.orvelUI.showStopped('Stopped after 500 clicks');
  });
  await waitText(page, '#counter-time', '500 clicks sent');
  assert.equal(await text(page, '#counter-count'), 'Stopped after 500 clicks');
  await waitText(page, '#announcer', 'Stopped after 500 clicks');
  const after = host.callsTo('get_counter').length;
  await page.waitForTimeout(800);
  assert.equal(host.callsTo('get_counter').length, after, 'nothing is asked once output is off');

  // The next start clears the reason.
  host.counter = { on: true, outputs: 1, secondsOn: 3725, delayLeft: 0, outputsLeft: null, secondsLeft: null };
  await page.evaluate(() => window.orvelUI.setActivated(true));
  await waitText(page, '#counter-time', '1:02:05 on');
  assert.equal(await text(page, '#counter-count'), '1 click');
});

test('while the page cannot be seen (the window hidden or minimised) the counter asks nothing, and asks at once when it shows again', async () => {
  const host = new MockHost({
    counter: { on: true, outputs: 5, secondsOn: 1, delayLeft: 0, outputsLeft: null, secondsLeft: null },
  });
  const { page } = await open({ host });
  const seen = (visible) => page.evaluate((v) => {
    Object.defineProperty(document, 'visibilityState', { value: v ? 'visible' : 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, visible);
  await page.evaluate(() => window.orvelUI.setActivated(true));
  await waitText(page, '#counter-count', '5 clicks');

  await seen(false);
  await page.waitForTimeout(200); // a question under way is answered
  const hidden = host.callsTo('get_counter').length;
  await page.waitForTimeout(1500);
  assert.equal(host.callsTo('get_counter').length, hidden, 'nothing is asked while hidden');

  host.counter = { on: true, outputs: 80, secondsOn: 9, delayLeft: 0, outputsLeft: null, secondsLeft: null };
  await seen(true);
  await waitText(page, '#counter-count', '80 clicks');
  await page.waitForTimeout(2200);
  assert.ok(host.callsTo('get_counter').length >= hidden + 2, 'asked again once seen, and on');

  // The final count at the stop, even while hidden.
  await seen(false);
  host.counter = { on: false, outputs: 91, secondsOn: 10, delayLeft: 0, outputsLeft: null, secondsLeft: null };
  await page.evaluate(() => window.orvelUI.setActivated(false));
  await waitText(page, '#counter-count', '91 clicks');
});

test('the counter counts every click sent: a double click is two', async () => {
  const host = new MockHost({ options: { clicks_per_output: 2 },
    counter: { on: true, outputs: 6, clicks: 12, secondsOn: 2, delayLeft: 0, outputsLeft: 4, secondsLeft: null } });
  const { page } = await open({ host });
  await page.evaluate(() => window.orvelUI.setActivated(true));
  await waitText(page, '#counter-count', '12 clicks');
  assert.equal(await text(page, '#counter-time'), '0:02 on · 4 to go');
  host.counter = { on: false, outputs: 10, clicks: 20, secondsOn: 3, delayLeft: 0, outputsLeft: 0, secondsLeft: null };
  await page.evaluate(() => {
    window.orvelUI.setActivated(false);
    window.orvelUI.showStopped('Stopped after 10 double clicks');
  });
  await waitText(page, '#counter-time', '20 clicks sent');
  assert.equal(await text(page, '#counter-count'), 'Stopped after 10 double clicks');
});

test('a key output is counted in key presses', async () => {
  const host = new MockHost({
    config: { output_action: 'a' },
    counter: { on: true, outputs: 2, secondsOn: 1, delayLeft: 0, outputsLeft: null, secondsLeft: null },
  });
  const { page } = await open({ host });
  await page.evaluate(() => window.orvelUI.setActivated(true));
  await waitText(page, '#counter-count', '2 key presses');
});

test('a slow host is never asked for the counter again before it answered', async () => {
  const host = new MockHost({
    counter: { on: true, outputs: 3, secondsOn: 1, delayLeft: 0, outputsLeft: null, secondsLeft: null },
    delay: (name) => (name === 'get_counter' ? 900 : 0),
  });
  const { page } = await open({ host });
  await page.evaluate(() => window.orvelUI.setActivated(true));
  await page.waitForTimeout(1900);
  const asked = host.callsTo('get_counter').length;
  assert.ok(asked <= 3, `${asked} questions to a host that takes 0.9 s`);
  await waitText(page, '#counter-count', '3 clicks');
});

test('saved settings that could not be read are named once at start in a banner that can be dismissed', async () => {
  const host = new MockHost({
    problems: [
      { file: 'config.json', settings: ['toggle_key', 'timing_unit'], reason: 'their values are not ones these settings take' },
      { file: 'options.json', settings: [], reason: 'the file is not a JSON object in UTF-8' },
    ],
  });
  const { page } = await open({ host });
  await page.waitForSelector('#problems-banner:not([hidden])');
  assert.equal(await text(page, '#problems-text'),
    "Some saved settings could not be read: the start key, the interval's unit (in config.json); everything in options.json. They are at their start values.");
  assert.equal(host.callsTo('get_settings_problems').length, 1);
  await page.click('#problems-dismiss');
  assert.equal(await page.isVisible('#problems-banner'), false);

  const clean = await open({ host: new MockHost() });
  await clean.page.waitForTimeout(200);
  assert.equal(await clean.page.isVisible('#problems-banner'), false);
});

for (const theme of ['light', 'dark']) {
  test(`axe-core finds nothing in the ${theme} theme: the limits dialog with an error, the counter, the reason, the problems banner`, async () => {
    const host = new MockHost({
      options: { stop_after_outputs: 500, corner_stop: true },
      counter: { on: true, outputs: 42, secondsOn: 4, delayLeft: 0, outputsLeft: 458, secondsLeft: 26 },
      problems: [{ file: 'config.json', settings: ['timing_unit'], reason: 'refused' }],
    });
    const { page } = await open({ host, theme });
    await page.waitForSelector('#problems-banner:not([hidden])');
    await page.evaluate(() => window.orvelUI.setActivated(true));
    await waitText(page, '#counter-count', '42 clicks');
    assert.deepEqual(await axeViolations(page), [], 'counter while on');
    await page.evaluate(() => { window.orvelUI.setActivated(false); window.orvelUI.showStopped('Stopped: pointer in a corner'); });
    await waitText(page, '#counter-count', 'Stopped: pointer in a corner');
    assert.deepEqual(await axeViolations(page), [], 'stopped by itself');
    await openLimits(page);
    await page.fill('#limit-delay', '99');
    await page.press('#limit-delay', 'Enter');
    await page.waitForSelector('#limit-delay[aria-invalid="true"]');
    assert.deepEqual(await axeViolations(page), [], 'limits dialog with an error');
  });
}

test('at 380x320 every control of the dialog can be brought into view and nothing is cut', async () => {
  const { page } = await open({ width: 380, height: 320 });
  await page.evaluate(() => document.getElementById('limits-open').scrollIntoView());
  await openLimits(page);
  const problems = await page.evaluate(() => {
    const out = [];
    const dialog = document.getElementById('limits-dialog');
    const box = dialog.getBoundingClientRect();
    if (box.left < 0 || box.right > innerWidth || box.top < 0 || box.bottom > innerHeight) out.push('the dialog is larger than the window');
    for (const el of dialog.querySelectorAll('button, input, label, h2')) {
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      if (r.top < 0 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth) out.push((el.id || el.textContent.trim()) + ' out of view');
      if (!el.matches('input') && el.scrollWidth > el.clientWidth + 1) out.push((el.id || el.textContent.trim()) + ' cuts its text');
    }
    return out;
  });
  assert.deepEqual(problems, []);
  await page.click('#limits-done');
});
