// The click-style dialog: clicks per output, pauses and presses, and points
// placed with the pointer, edited as numbers, moved and removed, with the
// keyboard alone; a refusal from the host is shown and nothing is kept;
// where the pointer cannot be placed the page says so; axe-clean and usable
// at 380x320. The status line says the whole output in the click style, the
// pace counts each output's presses, and the button is marked while the
// style differs from its start values.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { useBrowser, waitFor, axeViolations, MockHost, text, waitText, SHOT_DIR } = require('./harness');

const open = useBrowser();

const focusedId = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.textContent.trim());
const lastSet = (host, name) => {
  const calls = host.callsTo('set_option').filter((args) => args[0] === name);
  return calls.length ? calls[calls.length - 1][1] : undefined;
};

async function openStyle(page) {
  await page.waitForFunction(() => typeof VZ !== 'undefined' && VZ.clickStyle && VZ.clickStyle.options);
  await page.focus('#open-style');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#style-dialog[open]');
}

// Places a point with the keyboard: Add point, the pointer moved by the host
// stand-in, Enter.
async function addPoint(page, host, x, y) {
  host.pointer = { available: true, x, y };
  await page.focus('#add-point');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#point-placing:not([hidden])');
  assert.equal(await focusedId(page), 'placing-now');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#point-placing', { state: 'hidden' });
}

test('points are placed, edited, moved and removed with the keyboard alone, and reach the host', async () => {
  const host = new MockHost({ monitors: [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: -1280, y: 0, width: 1280, height: 1024 }] });
  const { page } = await open({ host });
  await openStyle(page);

  // "At these points": the list, "Add point" and the hint about pixels.
  await page.focus('#where-group [data-where="pointer"]');
  await page.keyboard.press('ArrowRight');
  await page.waitForSelector('#points-area:not([hidden])');
  assert.match(await text(page, '#points-hint'), /physical pixels of the whole desktop/);

  await addPoint(page, host, 10, 20);
  await addPoint(page, host, -640, 300);
  await addPoint(page, host, 1900, 1000);
  await waitFor(() => JSON.stringify(lastSet(host, 'positions')) ===
    JSON.stringify([{ x: 10, y: 20 }, { x: -640, y: 300 }, { x: 1900, y: 1000 }]), 'three points at the host');
  assert.equal(await page.inputValue('#point-1-x'), '-640');

  // Edited as numbers.
  await page.fill('#point-0-y', '25');
  await page.keyboard.press('Tab');
  await waitFor(() => lastSet(host, 'positions')[0].y === 25, 'the edited point at the host');

  // Moved up: focus stays on the moved point's button.
  await page.focus('#point-2-up');
  await page.keyboard.press('Enter');
  await waitFor(() => lastSet(host, 'positions')[1].x === 1900, 'the moved point at the host');
  assert.equal(await focusedId(page), 'point-1-up');
  await waitText(page, '#announcer', 'Point 3 is now point 2.');

  // Removed.
  await page.focus('#point-0-remove');
  await page.keyboard.press('Enter');
  await waitFor(() => lastSet(host, 'positions').length === 2, 'the removed point gone at the host');
  assert.deepEqual(host.options.positions, [{ x: 1900, y: 1000 }, { x: -640, y: 300 }]);

  // Back to "At the pointer": the host clicks where the pointer is.
  await page.focus('#where-group [data-where="points"]');
  await page.keyboard.press('ArrowLeft');
  await waitFor(() => host.options.positions.length === 0, 'no points at the host');
  await page.waitForSelector('#points-area', { state: 'hidden' });

  // Unsaved changes until saved; the dialog closes with Escape, focus back on "Style".
  await page.keyboard.press('Escape');
  await page.waitForSelector('#style-dialog:not([open])', { state: 'attached' });
  assert.equal(await focusedId(page), 'open-style');
  assert.equal(await text(page, '#save-status'), 'Unsaved changes');
});

test('Escape while placing cancels the point and stores nothing; the countdown records by itself', async () => {
  const host = new MockHost({ options: { positions: [{ x: 5, y: 5 }] } });
  const { page } = await open({ host, clock: true });
  await openStyle(page);
  await page.waitForSelector('#points-area:not([hidden])');  // a stored list opens "At these points"
  await page.focus('#add-point');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#point-placing:not([hidden])');
  assert.match(await text(page, '#placing-text'), /press Enter\. Escape cancels\. Recorded in [1-5] s/);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#point-placing', { state: 'hidden' });
  assert.ok(await page.$eval('#style-dialog', (d) => d.open), 'Escape left the dialog open');
  assert.equal(lastSet(host, 'positions'), undefined);
  assert.equal(await focusedId(page), 'add-point');

  // Left alone, the countdown records where the pointer is.
  host.pointer = { available: true, x: 321, y: 654 };
  await page.keyboard.press('Enter');
  await page.clock.runFor(5000);
  await waitFor(() => lastSet(host, 'positions')?.length === 2, 'the counted-down point at the host');
  assert.deepEqual(lastSet(host, 'positions')[1], { x: 321, y: 654 });
});

test('a point on no monitor is refused with the host\'s words and the list goes back', async () => {
  const host = new MockHost({ options: { positions: [{ x: 5, y: 5 }] } });
  const { page } = await open({ host });
  await openStyle(page);
  await page.fill('#point-0-x', '5000');
  await page.keyboard.press('Tab');
  await waitFor(async () => /Point 1 \(5000, 5\) is on no monitor/.test(await text(page, '#style-error')), 'the refusal shown');
  assert.equal(await page.inputValue('#point-0-x'), '5');
  assert.deepEqual(host.options.positions, [{ x: 5, y: 5 }]);
  // A coordinate that is not a whole number never reaches the host.
  const before = host.callsTo('set_option').length;
  await page.fill('#point-0-y', '2.5');
  await page.keyboard.press('Tab');
  await waitFor(async () => /whole number/.test(await text(page, '#style-error')), 'the whole-number hint');
  assert.equal(host.callsTo('set_option').length, before);
});

test('clicks per output, pauses, presses and the pointer\'s return reach the host', async () => {
  const host = new MockHost();
  const { page } = await open({ host });
  await openStyle(page);
  await page.focus('#clicks-group [data-clicks="1"]');
  await page.keyboard.press('ArrowRight');
  await waitFor(() => host.options.clicks_per_output === 2, 'a double click at the host');
  await page.keyboard.press('ArrowRight');
  await waitFor(() => host.options.clicks_per_output === 3, 'a triple click at the host');
  for (const [id, value] of [['interval_jitter_ms', 30], ['press_ms', 45], ['press_jitter_ms', 5]]) {
    await page.fill('#opt-' + id, String(value));
    await page.keyboard.press('Tab');
    await waitFor(() => host.options[id] === value, id + ' at the host');
  }
  // Below 0 and above the longest press are refused on the page, as the host would.
  for (const typed of ['-4', '10001']) {
    await page.fill('#opt-press_ms', typed);
    await page.keyboard.press('Tab');
    await page.waitForSelector('#opt-press_ms[aria-invalid="true"]');
    await waitText(page, '#style-error', 'Enter a number of milliseconds from 0 to 10000.');
    assert.equal(host.options.press_ms, 45);
    await page.fill('#opt-press_ms', '45');
    await page.keyboard.press('Tab');
    await waitText(page, '#style-error', '');
  }
  await page.focus('#where-group [data-where="pointer"]');
  await page.keyboard.press('ArrowRight');
  await page.focus('#return-pointer');
  await page.keyboard.press('Space');
  await waitFor(() => host.options.return_pointer === false, 'no return at the host');
});

test('where the pointer cannot be placed the dialog says points are not available', async () => {
  const host = new MockHost({ pointer: { available: false } });
  const { page } = await open({ host });
  await openStyle(page);
  await page.waitForSelector('#points-unavailable:not([hidden])');
  assert.equal(await text(page, '#points-unavailable'), 'Points are not available here: clicks go where the pointer is.');
  assert.ok(await page.$eval('#points-area', (el) => el.hidden));
  assert.ok(await page.$eval('#where-group', (el) => el.closest('.field-row').hidden));
});

for (const theme of ['light', 'dark']) {
  test(`axe-core finds nothing in the click-style dialog in the ${theme} theme, with points and while placing`, async () => {
    const host = new MockHost({ options: { positions: [{ x: 5, y: 5 }, { x: -20, y: 40 }] } });
    const { page } = await open({ host, theme });
    await openStyle(page);
    assert.deepEqual(await axeViolations(page), [], 'with points');
    await page.focus('#add-point');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#point-placing:not([hidden])');
    assert.deepEqual(await axeViolations(page), [], 'placing a point');
    await page.keyboard.press('Escape');
    await page.fill('#point-0-x', '9000');
    await page.keyboard.press('Tab');
    await waitFor(async () => (await text(page, '#style-error')) !== '', 'the refusal shown');
    assert.deepEqual(await axeViolations(page), [], 'a refused point');
  });
}

for (const [width, height, scale] of [[380, 320, 1], [380, 320, 2]]) {
  test(`at ${width}x${height} CSS pixels and scale ${scale} every control of the dialog can be reached`, async () => {
    const host = new MockHost({ options: { positions: [{ x: 5, y: 5 }, { x: -20, y: 40 }, { x: 7, y: 8 }] } });
    const { page } = await open({ host, width, height, scale });
    await openStyle(page);
    const problems = await page.evaluate(() => {
      const dialog = document.getElementById('style-dialog');
      const found = [];
      if (document.documentElement.scrollWidth > innerWidth) found.push('the page is wider than the window');
      if (dialog.scrollWidth > dialog.clientWidth + 1) found.push('the dialog scrolls sideways');
      for (const el of dialog.querySelectorAll('button, input')) {
        if (!el.getClientRects().length) continue;
        el.scrollIntoView({ block: 'nearest' });
        const r = el.getBoundingClientRect();
        const name = el.id || el.getAttribute('aria-label') || el.textContent.trim();
        if (r.left < -0.5 || r.right > innerWidth + 0.5 || r.top < -0.5 || r.bottom > innerHeight + 0.5) {
          found.push(name + ' cannot be brought into view');
        }
      }
      return found;
    });
    assert.deepEqual(problems, []);
  });
}

// ---------- The output as it is ----------

// Each output's clicks and presses count in the pace: a double click spends
// 30 ms between its clicks, a triple one 60 ms, each press its length.
const lineCases = [
  { name: 'start-values', config: { output_action: 'left_click', timing_value: 300 }, options: {},
    line: 'Sends left click every 300 ms, about 3.3 per second.', hint: 'About 3.3 per second (every 300 ms).', mark: '' },
  { name: 'double-at-points', config: { output_action: 'left_click', timing_value: 300 },
    options: { clicks_per_output: 2, interval_jitter_ms: 30, positions: [{ x: 10, y: 10 }, { x: 20, y: 20 }] },
    line: 'Sends double left click at 2 points every 300 ms ± 30 ms, about 3 per second.',
    hint: 'About 3 per second (every 300 ms).', mark: 'on' },
  { name: 'triple-with-presses', config: { output_action: 'right_click', timing_value: 300 },
    options: { clicks_per_output: 3, press_ms: 50 },
    line: 'Sends triple right click every 300 ms, each press held 50 ms, about 2 per second.',
    hint: 'About 2 per second (every 300 ms).', mark: 'on' },
  { name: 'key', config: { output_action: 'a', timing_value: 300 }, options: { clicks_per_output: 2, press_ms: 20, press_jitter_ms: 5 },
    line: 'Sends the A key every 300 ms, each press held 20 ms ± 5 ms, about 3.1 per second.',
    hint: 'About 3.1 per second (every 300 ms).', mark: 'on' },
  { name: 'pointer-stays', config: { output_action: 'left_click', timing_value: 2, timing_unit: 'seconds' },
    options: { return_pointer: false }, line: 'Sends left click every 2 s.', hint: 'Once every 2 s.', mark: 'on' },
];
test('the status line says the whole output and the Click style button is marked when the style differs', async () => {
  for (const c of lineCases) {
    const { page } = await open({ host: new MockHost({ config: c.config, options: c.options }) });
    await waitFor(async () => (await text(page, '#status-summary')) === c.line, `${c.name}: the line`)
      .catch(async (e) => { throw new Error(e.message + ': ' + await text(page, '#status-summary')); });
    assert.equal(await text(page, '#timing-hint'), c.hint, c.name);
    assert.equal(await text(page, '#style-state'), c.mark, c.name);
    const named = page.getByRole('button', { name: c.mark ? 'Click style on' : 'Click style', exact: true });
    assert.equal(await named.count(), 1, `${c.name}: the button's accessible name`);
    assert.equal(await page.getAttribute('#open-style', 'aria-haspopup'), null, 'announced as a button');
    await page.locator('.status-card').screenshot({ path: path.join(SHOT_DIR, `status-line-${c.name}.png`) });
  }
});

test('a change in the dialog is in the status line and the mark at once, and going back clears the mark', async () => {
  const host = new MockHost({ config: { output_action: 'left_click', timing_value: 100 } });
  const { page } = await open({ host });
  await waitText(page, '#status-summary', 'Sends left click every 100 ms, about 10 per second.');
  await openStyle(page);
  await page.click('#clicks-group [data-clicks="2"]');
  await waitText(page, '#status-summary', 'Sends double left click every 100 ms, about 7.7 per second.');
  assert.equal(await text(page, '#style-state'), 'on');
  await page.click('#clicks-group [data-clicks="1"]');
  await waitText(page, '#status-summary', 'Sends left click every 100 ms, about 10 per second.');
  assert.equal(await text(page, '#style-state'), '');
  assert.deepEqual(host.callsTo('set_option').map((a) => a[1]), [2, 1]);
});

test('the number fields are named by their labels alone and each point row by its point', async () => {
  const host = new MockHost({ options: { press_ms: 50, interval_jitter_ms: 12, positions: [{ x: 1, y: 2 }, { x: 3, y: 4 }] } });
  const { page } = await open({ host });
  await openStyle(page);
  for (const [name, value] of [['Random pause ± ms', '12'], ['Press length ms', '50'], ['Press ± ms', '0']]) {
    const field = page.getByRole('spinbutton', { name, exact: true });
    assert.equal(await field.count(), 1, `a field named "${name}" alone`);
    assert.equal(await field.inputValue(), value);
  }
  for (const name of ['Point 1', 'Point 2']) {
    assert.equal(await page.getByRole('listitem', { name, exact: true }).count(), 1, `a row named "${name}"`);
  }
});
