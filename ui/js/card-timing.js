// The timing card: the interval field and its unit, the hint saying how often
// that is, the error for text that is not a number or an interval under the
// shortest, 1 ms (zero, negative, a fraction of a millisecond), the quick
// picks and the reset. Owns whether the field holds such text (timingInvalid).
// The rate counts each output's presses and clicks (the click style).
// May call: core.js, format.js, wanted.js (want, shown, reset), render.js,
// card-clicks.js (outputStyle, through VZ at call time).
(function (VZ) {
  'use strict';

  const { UNITS, $, state, setText, setContent, strong, formatNumber, pace, parseInterval, longEnough,
    want, shown, reset, onRender, render } = VZ;

  let timingInvalid = false;

  onRender((cfg) => {
    const valueInput = $('timing-value');
    const unit = UNITS.includes(cfg.timingUnit) ? cfg.timingUnit : 'milliseconds';
    if (document.activeElement !== valueInput && !timingInvalid) valueInput.value = formatNumber(Number(cfg.timingValue));
    $('timing-unit').value = unit;
    valueInput.disabled = unit === 'hold';
    if (document.activeElement !== valueInput || timingInvalid) renderTimingHint(cfg.timingValue, unit);
    document.querySelectorAll('#timing-presets .chip').forEach((chip) => {
      const on = chip.dataset.unit === unit && Number(chip.dataset.value) === Number(cfg.timingValue);
      chip.setAttribute('aria-pressed', String(on));
    });
  });

  function renderTimingHint(value, unit) {
    const frag = document.createDocumentFragment();
    if (unit === 'hold') {
      frag.append('Keeps the output ', strong('pressed down'), ' while output is on.');
    } else {
      const p = pace(value, unit, VZ.outputStyle ? VZ.outputStyle(shown()) : null);
      if (p.rate) frag.append(p.most ? 'Up to ' : 'About ', strong(p.rate), ' (every ' + p.every + ').');
      else frag.append('Once every ', strong(p.every), '.');
    }
    setContent($('timing-hint'), frag);
  }

  function setTimingError(text) {
    timingInvalid = !!text;
    const input = $('timing-value');
    if (text) input.setAttribute('aria-invalid', 'true'); else input.removeAttribute('aria-invalid');
    setText($('timing-error'), text);
    $('timing-hint').hidden = timingInvalid; // the error names the interval in force
  }

  function confirmedTiming() {
    const cfg = shown();
    return { value: Number(cfg.timingValue), unit: UNITS.includes(cfg.timingUnit) ? cfg.timingUnit : 'milliseconds' };
  }

  function applyTiming() {
    if (!state.config) return;
    const input = $('timing-value');
    const unit = $('timing-unit').value;
    const parsed = parseInterval(input.value);
    const current = confirmedTiming();
    const stays = '; the interval stays at ' + pace(current.value, current.unit).every + '.';
    if (!parsed) {
      const typed = input.value.trim();
      setTimingError((typed ? '"' + typed + '" is not a number' : 'Enter a number') + stays);
      if (unit !== current.unit && longEnough(current.value, unit)) {
        want('timing', { text: String(current.value), value: current.value, unit });
      } else {
        $('timing-unit').value = current.unit;
      }
      render();
      return;
    }
    if (!longEnough(parsed.value, unit)) {
      // Zero, negative or under a millisecond: refused like text that is no
      // number, the value and the unit in force kept.
      const typed = input.value.trim() + (unit === current.unit ? '' : ' ' + unit);
      setTimingError('"' + typed + '" is shorter than the shortest interval, 1 ms' + stays);
      $('timing-unit').value = current.unit;
      render();
      return;
    }
    setTimingError('');
    want('timing', { text: parsed.text, value: parsed.value, unit });
  }
  $('timing-value').addEventListener('change', applyTiming);
  $('timing-value').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); applyTiming(); }
    if (e.key === 'Escape' && timingInvalid) {
      e.preventDefault();
      setTimingError('');
      e.target.value = formatNumber(confirmedTiming().value);
      render();
    }
  });
  $('timing-value').addEventListener('blur', () => { if (state.config) render(); });
  $('timing-value').addEventListener('input', (e) => {
    // While typing the hint previews a valid number; the error waits for Enter or leaving the field.
    const parsed = parseInterval(e.target.value);
    if (parsed && longEnough(parsed.value, $('timing-unit').value)) {
      if (timingInvalid) setTimingError('');
      renderTimingHint(parsed.value, $('timing-unit').value);
    }
  });
  $('timing-unit').addEventListener('change', applyTiming);
  $('timing-presets').addEventListener('click', (e) => {
    const chip = e.target.closest('.chip');
    if (!chip || !state.config) return;
    setTimingError('');
    want('timing', { text: chip.dataset.value, value: Number(chip.dataset.value), unit: chip.dataset.unit });
  });

  $('reset-timings').addEventListener('click', () => reset({ what: 'reset the timing', name: 'reset_timings',
    fields: ['timing'], clears: ['timing'], done: 'Timing back to 100 ms.' }));
})(VZ);
