// The banners above the cards: the update offer, the "could not read the
// settings" banner's Retry, the output error the host reports, and, once at
// start, which saved settings could not be read.
// May call: core.js, host.js (callHost, readSettings), render.js (keycap).
(function (VZ) {
  'use strict';

  const { $, callHost, readSettings, keycap } = VZ;

  // ---------- Reading the settings failed ----------

  $('read-retry').addEventListener('click', async () => {
    const ok = await readSettings();
    if (ok) keycap('main').focus();
    else $('read-retry').focus();
  });

  // ---------- Update offer ----------

  function showUpdate(info) {
    if (!info || typeof info !== 'object') return;
    $('update-version').textContent = info.version != null ? String(info.version) : '';
    const list = $('update-notes');
    list.textContent = '';
    const notes = Array.isArray(info.notes) ? info.notes : (info.notes ? [info.notes] : []);
    notes.forEach((n) => {
      const li = document.createElement('li');
      li.textContent = String(n);
      list.append(li);
    });
    $('update-banner').hidden = false;
  }
  $('update-open').addEventListener('click', async () => {
    const note = $('update-note');
    note.hidden = true;
    let ok = false;
    try {
      const r = await callHost('open_update_page');
      ok = !!(r && r.ok);
    } catch (err) {
      console.error('open_update_page failed', err);
    }
    if (!ok) {
      note.textContent = 'The download page could not be opened.';
      note.hidden = false;
    }
  });
  $('update-dismiss').addEventListener('click', () => { $('update-banner').hidden = true; });

  // ---------- Output error (reported by the host) ----------

  function showOutputError(text) {
    $('error-text').textContent = String(text == null ? '' : text);
    $('error-banner').hidden = false;
  }
  function hideOutputError() {
    $('error-banner').hidden = true;
  }
  $('error-dismiss').addEventListener('click', hideOutputError);

  // ---------- Saved settings that could not be read (told once, at start) ----------

  const SETTING_WORDS = {
    toggle_key: 'the start key', second_key: 'the second start key', double_mode: 'the two-key switch',
    different_turn_off: 'the stop-keys switch', turn_off_key: 'the stop key', turn_off_second_key: 'the second stop key',
    hold_mode: 'the mode', output_action: 'the output', timing_value: 'the interval', timing_unit: "the interval's unit",
    stop_after_outputs: 'the outputs limit', stop_after_seconds: 'the time limit', start_delay_seconds: 'the start delay',
    corner_stop: 'the corner stop',
  };

  function showSettingsProblems(problems) {
    if (!Array.isArray(problems) || !problems.length) return;
    const parts = [];
    const files = [];
    for (const p of problems) {
      if (!p || typeof p !== 'object') continue;
      const file = String(p.file || 'the settings file');
      files.push(file);
      const names = Array.isArray(p.settings) ? p.settings.map((n) => SETTING_WORDS[n] || String(n)) : [];
      parts.push(names.length ? names.join(', ') + ' (in ' + file + ')' : 'everything in ' + file);
    }
    if (!parts.length) return;
    $('problems-text').textContent = 'Some saved settings could not be read: ' + parts.join('; ') +
      '. They are at their start values.';
    $('problems-note').textContent = 'Saving keeps the old ' + (files.length === 1 ? 'file as ' + files[0] + '.broken' :
      'files, each as <name>.broken') + ', beside the new one.';
    $('problems-banner').hidden = false;
  }
  $('problems-dismiss').addEventListener('click', () => { $('problems-banner').hidden = true; });

  Object.assign(VZ, { showUpdate, showOutputError, hideOutputError, showSettingsProblems });
})(VZ);
