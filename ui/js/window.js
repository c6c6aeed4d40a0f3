// The frameless window's own controls: the caption buttons (minimize,
// maximize or restore, close), dragging by the title bar where the web view
// cannot do it natively, double-click to maximize, the maximized state the
// host reports, and resizing from the page's edges.
// May call: core.js, host.js (callHost, report, logFailure). The close
// button's question about unsaved changes is dialogs.js's.
(function (VZ) {
  'use strict';

  const { root, $, state, callHost, report, logFailure } = VZ;

  function setMaximized(on) {
    state.maximized = !!on;
    root.classList.toggle('maximized', state.maximized);
    const btn = $('btn-maximize');
    const text = state.maximized ? 'Restore' : 'Maximize';
    btn.setAttribute('aria-label', text);
    btn.title = text;
  }

  async function windowCommand(what, name) {
    try {
      return await callHost(name);
    } catch (err) {
      report(what, err);
      return null;
    }
  }

  $('btn-minimize').addEventListener('click', () => windowCommand('minimize the window', 'minimize_window'));
  async function toggleMaximize() {
    const r = await windowCommand('maximize the window', 'toggle_maximize');
    if (r && typeof r === 'object' && 'maximized' in r) setMaximized(r.maximized);
  }
  $('btn-maximize').addEventListener('click', toggleMaximize);

  function closeWindow() {
    return windowCommand('close the window', 'close_window');
  }

  window.addEventListener('orvel:window-state', (e) => {
    if (e.detail && typeof e.detail === 'object' && 'maximized' in e.detail) setMaximized(e.detail.maximized);
  });

  // ---------- Drag by the title bar ----------

  const titlebar = $('titlebar');
  const onDragArea = (target) => !target.closest('button, input, select, a');
  titlebar.addEventListener('mousedown', (e) => {
    if (state.dragMode !== 'script' || e.button !== 0 || e.detail > 1 || !onDragArea(e.target)) return;
    e.preventDefault();
    if (window.orvelDrag && typeof window.orvelDrag.start === 'function') {
      window.orvelDrag.start(e.screenX, e.screenY);
    }
  });
  titlebar.addEventListener('dblclick', (e) => {
    if (state.dragMode === 'script' && e.button === 0 && onDragArea(e.target)) toggleMaximize();
  });

  function setDragMode(native) {
    state.dragMode = native ? 'native' : 'script';
    titlebar.classList.toggle('native-drag', !!native);
  }

  // ---------- Resize from the page's edges ----------

  // One drag at a time; offsets are totals in CSS pixels since the press, sent
  // one call at a time so end_resize never overtakes the last do_resize.
  let drag = null;
  function pump(d) {
    if (d.busy) return;
    if (d.pending) {
      const [dx, dy] = d.pending;
      d.pending = null;
      d.busy = true;
      callHost('do_resize', [dx, dy]).catch(logFailure('do_resize'))
        .finally(() => { d.busy = false; pump(d); });
    } else if (d.released && !d.ended) {
      d.ended = true;
      callHost('end_resize').catch(logFailure('end_resize'));
      if (drag === d) drag = null;
    }
  }
  document.querySelectorAll('.rz').forEach((handle) => {
    handle.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || drag || state.maximized) return;
      e.preventDefault();
      try { handle.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
      const d = { handle, pointerId: e.pointerId, x0: e.screenX, y0: e.screenY, pending: null, busy: true, released: false, ended: false };
      drag = d;
      callHost('start_resize', [handle.dataset.dir]).catch(logFailure('start_resize'))
        .finally(() => { d.busy = false; pump(d); });
    });
    handle.addEventListener('pointermove', (e) => {
      if (!drag || drag.handle !== handle || e.pointerId !== drag.pointerId) return;
      drag.pending = [e.screenX - drag.x0, e.screenY - drag.y0];
      pump(drag);
    });
    const release = (e) => {
      if (!drag || drag.handle !== handle || e.pointerId !== drag.pointerId || drag.released) return;
      if (e.type === 'pointerup') drag.pending = [e.screenX - drag.x0, e.screenY - drag.y0];
      drag.released = true;
      pump(drag);
    };
    handle.addEventListener('pointerup', release);
    handle.addEventListener('pointercancel', release);
    handle.addEventListener('lostpointercapture', release);
  });

  Object.assign(VZ, { setMaximized, setDragMode, closeWindow });
})(VZ);
