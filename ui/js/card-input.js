// The input card: the start and stop key buttons, the two-key and stop-keys
// switches, the mode (toggle or hold) and its reset.
// May call: core.js, wanted.js (want, shown, reset), render.js.
(function (VZ) {
  'use strict';

  const { $, state, setText, radioGroup, label, want, shown, reset, setKeycap, onRender } = VZ;

  onRender((cfg) => {
    const hold = !!cfg.holdMode;
    const double = !!cfg.doubleMode;
    const turnOff = !!cfg.differentTurnOff;

    setKeycap('main', label(cfg.toggleKey));
    setKeycap('second', label(cfg.secondKey));
    setKeycap('turn_off_main', label(cfg.turnOffKey));
    setKeycap('turn_off_second', label(cfg.turnOffSecondKey));

    document.querySelectorAll('[data-when="double"]').forEach((el) => { el.hidden = !double; });
    document.querySelectorAll('[data-when="turnoff"]').forEach((el) => { el.hidden = !turnOff; });

    $('double-mode').checked = double;
    const turnOffSwitch = $('turn-off-mode');
    turnOffSwitch.checked = turnOff;
    turnOffSwitch.disabled = hold && !turnOff;
    $('turn-off-row').classList.toggle('is-disabled', turnOffSwitch.disabled);
    setText($('turn-off-desc'), turnOffSwitch.disabled ? 'Not used in hold mode' : 'Stop with a different combination');

    document.querySelectorAll('#mode-group [role="radio"]').forEach((b) => {
      const on = (b.dataset.hold === 'true') === hold;
      b.setAttribute('aria-checked', String(on));
      b.tabIndex = on ? 0 : -1;
    });
    setText($('mode-desc'), hold ? 'Runs only while the hotkey is held down.' : 'Press once to start, again to stop.');
  });

  $('double-mode').addEventListener('change', (e) => want('doubleMode', e.target.checked));
  $('turn-off-mode').addEventListener('change', (e) => want('differentTurnOff', e.target.checked));

  function setHoldMode(hold) {
    if (!state.config || !!shown().holdMode === hold) return;
    want('holdMode', hold);
  }
  radioGroup($('mode-group'), (b) => setHoldMode(b.dataset.hold === 'true'));

  $('reset-inputs').addEventListener('click', () => reset('reset the input', 'reset_inputs',
    ['doubleMode', 'differentTurnOff', 'holdMode', 'output']));
})(VZ);
