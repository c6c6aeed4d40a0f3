// The banners above the cards: the update offer, the "could not read the
// settings" banner's Retry, and the output error the host reports.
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

  Object.assign(VZ, { showUpdate, showOutputError, hideOutputError });
})(VZ);
