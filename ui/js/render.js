// Drawing the whole page from `state`: render() shows the read state and the
// save status, then hands the shown settings (wanted.js) to each card's
// renderer in the order the cards registered, then the status card. Also owns
// the key buttons' text (setKeycap), which every card with a key button uses.
// May call: core.js, save.js (renderSaveStatus), wanted.js (shown),
// status.js (renderStatus), and the renderers the cards add with onRender().
(function (VZ) {
  'use strict';

  const { $, state, setText, renderSaveStatus, shown, renderStatus } = VZ;

  const renderers = [];

  // A card's part of render(): `draw(cfg)` with the shown settings, called
  // only once the settings have been read.
  function onRender(draw) {
    renderers.push(draw);
  }

  function keycap(target) {
    return $('kc-' + target);
  }

  function keyName(target) {
    return $('kn-' + target).textContent;
  }

  function setKeycap(target, text, empty = 'Click to set') {
    const btn = keycap(target);
    if (!btn || (state.capture && state.capture.target === target) || btn.classList.contains('is-busy')) return;
    btn.classList.toggle('is-empty', !text);
    setText(btn, text || empty);
  }

  function render() {
    renderReadState();
    renderSaveStatus();
    if (!state.config) { renderStatus(); return; }
    const cfg = shown();
    renderers.forEach((draw) => draw(cfg));
    renderStatus();
  }

  function renderReadState() {
    const ready = state.read === 'ready';
    $('content').inert = !ready;
    $('content').setAttribute('aria-busy', String(state.read === 'connecting'));
    const banner = $('read-banner');
    banner.hidden = state.read !== 'failed';
    if (state.read === 'failed') {
      setText($('read-text'), 'The settings could not be read: ' + state.readError + '. Nothing is changed; try again.');
    }
    const save = $('save-btn');
    save.setAttribute('aria-disabled', String(!ready || state.saving));
  }

  Object.assign(VZ, { onRender, keycap, keyName, setKeycap, render });
})(VZ);
