// Limits and safety: the options that turn the output off by itself (after
// a number of outputs or of seconds), the start delay and the corner stop,
// edited in a dialog of their own (the cards fill the window's usual sizes)
// and sent one at a time through the queue with set_option. Owns
// state.options (the options as the host last confirmed them), the words a
// refused number is told in, and the footer button that opens the dialog.
// May call: core.js, format.js (formatNumber), host.js (callHost, command),
// save.js (noteChange).
(function (VZ) {
  'use strict';

  const { $, state, setText, formatNumber, callHost, command, noteChange } = VZ;

  // The largest whole number the page holds exactly; the host takes no more.
  const LARGEST_COUNT = 9007199254740991;
  const NUMBERS = {
    stop_after_outputs: { input: 'limit-outputs', whole: true, max: LARGEST_COUNT, words: 'a whole number, 0 or more' },
    stop_after_seconds: { input: 'limit-seconds', whole: false, max: 604800, words: 'a number of seconds from 0 to 604800 (a week)' },
    start_delay_seconds: { input: 'limit-delay', whole: false, max: 60, words: 'a number of seconds from 0 to 60' },
  };
  const pending = {}; // option -> the value sent and not yet answered

  state.options = null; // the options as the host last confirmed them

  function value(name) {
    if (name in pending) return pending[name];
    return state.options ? state.options[name] : null;
  }

  // Text typed into a limit: empty is 0, a comma may be the decimal mark.
  // Gives the number, or null when it is not one the option takes.
  function readLimit(rule, raw) {
    let t = String(raw).trim();
    if (t === '') return 0;
    if (/^\d*,\d*$/.test(t)) t = t.replace(',', '.');
    if (!/^(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) return null;
    const n = Number(t);
    if (!isFinite(n) || n < 0 || n > rule.max || (rule.whole && !Number.isInteger(n))) return null;
    return n;
  }

  function setError(name, text) {
    const input = $(NUMBERS[name].input);
    if (text) input.setAttribute('aria-invalid', 'true'); else input.removeAttribute('aria-invalid');
    setText($(NUMBERS[name].input + '-error'), text);
  }

  function renderLimits() {
    const ready = !!state.options;
    for (const [name, rule] of Object.entries(NUMBERS)) {
      const input = $(rule.input);
      input.disabled = !ready;
      if (ready && document.activeElement !== input && input.getAttribute('aria-invalid') !== 'true') {
        input.value = formatNumber(Number(value(name)));
      }
    }
    const corner = $('corner-stop');
    corner.disabled = !ready;
    if (ready) corner.checked = !!value('corner_stop');
    const on = ready && (Number(value('stop_after_outputs')) > 0 || Number(value('stop_after_seconds')) > 0 ||
      Number(value('start_delay_seconds')) > 0 || !!value('corner_stop'));
    setText($('limits-state'), on ? 'on' : '');
    $('limits-open').title = ready ? limitWords() : 'The limits could not be read';
  }

  // One line saying which limits are set, for the button's tooltip.
  function limitWords() {
    const parts = [];
    const outputs = Number(value('stop_after_outputs'));
    const seconds = Number(value('stop_after_seconds'));
    const delay = Number(value('start_delay_seconds'));
    if (outputs > 0) parts.push('stops after ' + formatNumber(outputs) + (outputs === 1 ? ' output' : ' outputs'));
    if (seconds > 0) parts.push('stops after ' + formatNumber(seconds) + ' s');
    if (delay > 0) parts.push('starts ' + formatNumber(delay) + ' s late');
    if (value('corner_stop')) parts.push('corner stop on');
    return parts.length ? 'Limits: ' + parts.join(', ') : 'No limits set';
  }

  function send(name, v) {
    pending[name] = v;
    noteChange();
    VZ.render();
    renderLimits();
    command('change the limits', 'set_option', name, v).then((r) => {
      if (pending[name] === v) delete pending[name];
      if (r && r.ok && state.options) {
        state.options[name] = r.value;
      } else if (r && r.error && name in NUMBERS) {
        setError(name, 'Not taken: ' + r.error + '.');
      }
      renderLimits();
    });
  }

  function applyNumber(name) {
    if (!state.options) return;
    const rule = NUMBERS[name];
    const input = $(rule.input);
    const n = readLimit(rule, input.value);
    if (n === null) {
      const typed = input.value.trim();
      setError(name, '"' + typed + '" is not ' + rule.words + '; the limit stays at ' +
        formatNumber(Number(value(name))) + '.');
      return;
    }
    setError(name, '');
    input.value = formatNumber(n);
    if (n !== Number(value(name))) send(name, n);
  }

  for (const [name, rule] of Object.entries(NUMBERS)) {
    const input = $(rule.input);
    input.addEventListener('change', () => applyNumber(name));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); applyNumber(name); }
      if (e.key === 'Escape' && input.getAttribute('aria-invalid') === 'true') {
        // Escape first drops the refused text; a second one closes the dialog.
        e.preventDefault();
        setError(name, '');
        input.value = formatNumber(Number(value(name)));
      }
    });
  }
  $('corner-stop').addEventListener('change', (e) => {
    if (state.options) send('corner_stop', e.target.checked);
  });

  // ---------- The dialog ----------

  const dialog = $('limits-dialog');
  $('limits-open').addEventListener('click', () => {
    renderLimits();
    dialog.showModal();
    $('limit-outputs').focus();
    $('limit-outputs').select();
  });
  function closeLimits() {
    // A number still being typed counts as given when the dialog closes.
    for (const [name, rule] of Object.entries(NUMBERS)) {
      if (document.activeElement === $(rule.input)) applyNumber(name);
    }
    if (dialog.open) dialog.close();
    $('limits-open').focus();
  }
  $('limits-done').addEventListener('click', closeLimits);
  dialog.addEventListener('cancel', (e) => { e.preventDefault(); closeLimits(); });

  async function readOptions() {
    try {
      const options = await callHost('get_options');
      if (!options || typeof options !== 'object') throw new Error('the options came back empty');
      state.options = { ...options };
    } catch (err) {
      console.error('get_options failed', err);
    }
    renderLimits();
  }

  renderLimits();
  Object.assign(VZ, { readOptions, renderLimits, readLimit });
})(VZ);
