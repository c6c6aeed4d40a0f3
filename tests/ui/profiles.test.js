// The profile picker in the title bar: switching with the keyboard (asking
// first about unsaved changes), saving the current settings under a name,
// renaming and deleting through its menu, the host's refusals in its own
// words, a switch made outside the page, and all of it clean under axe at the
// smallest window and the usual one.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { useBrowser, waitFor, MockHost, text, waitText, axeViolations, SHOT_DIR } = require('./harness');

const open = useBrowser();

const focused = (page) => page.evaluate(() => document.activeElement.id);
const options = (page) => page.$$eval('#profile-select option', (list) => list.map((o) => o.textContent));

// Two setups besides the current settings (a 100 ms interval).
const twoProfiles = () => new MockHost({
  profiles: [
    { name: 'Farming', config: { timing_value: 20 } },
    { name: 'Slow clicks', config: { timing_value: 2, timing_unit: 'seconds' }, options: { stop_after_outputs: 500 } },
  ],
});

async function announced(page, words) {
  await waitText(page, '#announcer', words);
}

// Picks the profile `steps` places down the list with the keyboard alone.
async function pickWithKeys(page, steps) {
  await page.focus('#profile-select');
  for (let i = 0; i < steps; i++) await page.keyboard.press('ArrowDown');
}

test('the list shows the profile holding the current settings and switches with the keyboard', async () => {
  const host = twoProfiles();
  const { page } = await open({ host });
  await waitFor(async () => (await options(page)).length === 3, 'the profiles listed');
  assert.deepEqual(await options(page), ['No profile', 'Farming', 'Slow clicks']);
  assert.equal(await page.inputValue('#profile-select'), '');
  assert.equal(await page.isDisabled('#profile-rename'), true);

  await pickWithKeys(page, 2);
  await announced(page, 'Profile "Slow clicks" in use.');
  assert.deepEqual(host.callsTo('use_profile'), [['Slow clicks']]);
  assert.equal(await page.inputValue('#timing-value'), '2');
  assert.equal(await page.inputValue('#timing-unit'), 'seconds');
  assert.equal(await page.inputValue('#profile-select'), 'Slow clicks');
  assert.equal(await focused(page), 'profile-select');
  assert.equal(await text(page, '#save-status'), '', 'what the host saved counts as saved');

  // A setting changed by hand: the list says no profile holds them any more.
  await page.fill('#timing-value', '35');
  await page.press('#timing-value', 'Enter');
  await waitFor(async () => (await page.inputValue('#profile-select')) === '', 'no profile shown');
  await waitText(page, '#save-status', 'Unsaved changes');
});

test('unsaved changes are asked about before a switch, and Escape keeps them', async () => {
  const host = twoProfiles();
  const { page } = await open({ host });
  await page.fill('#timing-value', '35');
  await page.press('#timing-value', 'Enter');
  await waitText(page, '#save-status', 'Unsaved changes');

  await pickWithKeys(page, 1);
  await page.waitForSelector('#profile-ask-dialog[open]');
  assert.equal(await text(page, '#profile-ask-title'), 'Switch to "Farming"?');
  assert.equal(await focused(page), 'profile-ask-cancel');
  await page.keyboard.press('Escape');
  await announced(page, 'Still the same settings.');
  assert.equal(await page.isVisible('#profile-ask-dialog'), false);
  assert.deepEqual(host.callsTo('use_profile'), []);
  assert.equal(await page.inputValue('#profile-select'), '');
  assert.equal(await page.inputValue('#timing-value'), '35');
  assert.equal(await focused(page), 'profile-select');

  await pickWithKeys(page, 1);
  await page.waitForSelector('#profile-ask-dialog[open]');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'profile-ask-ok');
  await page.keyboard.press('Enter');
  await announced(page, 'Profile "Farming" in use.');
  assert.deepEqual(host.callsTo('use_profile'), [['Farming']]);
  assert.equal(await page.inputValue('#timing-value'), '20');
  await waitText(page, '#save-status', '');
});

test('save as, rename and delete go through the menu by keyboard, with the host\'s refusals in the dialog', async () => {
  const host = twoProfiles();
  const { page } = await open({ host });
  await page.focus('#profile-menu-btn');
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('#profile-menu-btn', 'aria-expanded'), 'true');
  assert.equal(await focused(page), 'profile-save-as');
  // Escape closes the menu and gives the focus back.
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#profile-menu'), false);
  assert.equal(await focused(page), 'profile-menu-btn');

  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter'); // Save as…
  await page.waitForSelector('#profile-name-dialog[open]');
  assert.equal(await focused(page), 'profile-name-input');
  // Refused on the page, nothing sent: too long.
  await page.keyboard.type('x'.repeat(41));
  await page.keyboard.press('Enter');
  await waitText(page, '#profile-name-error', 'A profile\'s name has at most 40 characters; this one has 41.');
  assert.equal(await page.getAttribute('#profile-name-input', 'aria-invalid'), 'true');
  assert.deepEqual(host.callsTo('save_profile'), []);

  await page.fill('#profile-name-input', '  Fast left  ');
  await page.keyboard.press('Enter');
  await announced(page, 'Current settings saved as the profile "Fast left".');
  assert.deepEqual(host.callsTo('save_profile'), [['  Fast left  ']]);
  assert.equal(await page.isVisible('#profile-name-dialog'), false);
  assert.deepEqual(await options(page), ['No profile', 'Farming', 'Slow clicks', 'Fast left']);
  assert.equal(await page.inputValue('#profile-select'), 'Fast left');
  assert.equal(await focused(page), 'profile-menu-btn');

  // Rename onto another profile's name: the host's words, the dialog stays.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'profile-rename');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#profile-name-dialog[open]');
  assert.equal(await page.inputValue('#profile-name-input'), 'Fast left');
  await page.fill('#profile-name-input', 'FARMING');
  await page.keyboard.press('Enter');
  await waitText(page, '#profile-name-error', 'A profile named "Farming" exists already.');
  await page.fill('#profile-name-input', 'Quick');
  await page.keyboard.press('Enter');
  await announced(page, 'Profile renamed to "Quick".');
  assert.deepEqual(host.callsTo('rename_profile'), [['Fast left', 'FARMING'], ['Fast left', 'Quick']]);
  assert.deepEqual(await options(page), ['No profile', 'Farming', 'Slow clicks', 'Quick']);

  // Delete asks first; the settings stay, the profile goes.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'profile-delete');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#profile-ask-dialog[open]');
  assert.equal(await text(page, '#profile-ask-title'), 'Delete the profile "Quick"?');
  await page.click('#profile-ask-ok');
  await announced(page, 'Profile "Quick" deleted.');
  assert.deepEqual(host.profiles.map((p) => p.name), ['Farming', 'Slow clicks']);
  assert.equal(await page.inputValue('#profile-select'), '');
  assert.equal(await page.isDisabled('#profile-delete'), true);
  assert.equal(await page.inputValue('#timing-value'), '100');
});

test('a switch the host refuses is said in its words, and one made outside the page is followed', async () => {
  const host = twoProfiles();
  const { page } = await open({ host });
  host.outputOn = true;
  await pickWithKeys(page, 1);
  await waitText(page, '#toast', 'Could not switch to "Farming": Output is on: switch it off before changing to the profile "Farming".');
  assert.equal(await page.inputValue('#profile-select'), '');
  assert.equal(await page.inputValue('#timing-value'), '100');

  // The command line switched it: the host tells the page, which reads everything again.
  host.outputOn = false;
  host.use_profile('slow clicks');
  await page.evaluate(() => window.orvelUI.settingsReplaced());
  await waitFor(async () => (await page.inputValue('#profile-select')) === 'Slow clicks', 'the profile shown');
  assert.equal(await page.inputValue('#timing-value'), '2');
  await page.click('#limits-open');
  await page.waitForSelector('#limits-dialog[open]');
  assert.equal(await page.inputValue('#limit-outputs'), '500');
});

for (const size of [{ width: 380, height: 320 }, { width: 880, height: 640 }]) {
  test(`axe finds nothing in the picker, its menu and its dialogs at ${size.width}x${size.height}`, async () => {
    const { page } = await open({ host: twoProfiles(), ...size });
    const check = async (what) => assert.deepEqual(await axeViolations(page), [], what);
    await check('the list');
    const box = await page.$eval('#profile-select', (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, width: r.width };
    });
    assert.ok(box.left >= 0 && box.right <= size.width && box.width >= 80, `the list fits: ${JSON.stringify(box)}`);
    await page.click('#profile-menu-btn');
    await check('the menu open');
    const menu = await page.$eval('#profile-menu', (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right };
    });
    assert.ok(menu.left >= 0 && menu.right <= size.width, `the menu fits: ${JSON.stringify(menu)}`);
    await page.screenshot({ path: path.join(SHOT_DIR, `profiles-menu-${size.width}x${size.height}.png`) });
    await page.click('#profile-save-as');
    await page.waitForSelector('#profile-name-dialog[open]');
    await page.keyboard.press('Enter');
    await waitText(page, '#profile-name-error', 'A profile needs a name.');
    await check('the name dialog with an error');
    await page.keyboard.press('Escape');
    await page.fill('#timing-value', '35');
    await page.press('#timing-value', 'Enter');
    await waitText(page, '#save-status', 'Unsaved changes');
    await page.selectOption('#profile-select', 'Farming');
    await page.waitForSelector('#profile-ask-dialog[open]');
    await check('the question before a switch');
  });
}
