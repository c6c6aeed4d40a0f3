// The live counter in the status card: while output is on, the clicks or
// key presses sent (each press of a double click counts) and the time on (or
// what is left of a start delay), and what is left of a limit, read from the
// host (get_counter) once a second, only while output is on and the page can
// be seen (not while the window is hidden or minimised; at once when it shows
// again); after output has stopped, the final count, or why it stopped by
// itself (showStopped, said once to screen readers). Plain text: nothing
// moves, and it is no live region, so it is not read out on every change. Its
// box has a fixed size (style.css), so a new figure repaints the box alone.
// May call: core.js, format.js (formatNumber, isClick), host.js (callHost),
// wanted.js (shown).
(function (VZ) {
  'use strict';

  const { $, state, setText, announce, formatNumber, isClick, callHost, shown } = VZ;

  const POLL_MS = 1000;
  let timer = 0;
  let asking = false;
  let counter = null; // the host's latest answer for this activation
  let reason = ''; // why the output stopped by itself

  // 75 -> "1:15", 3725 -> "1:02:05".
  function clockText(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    const two = (n) => String(n).padStart(2, '0');
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return h ? h + ':' + two(m) + ':' + two(s % 60) : m + ':' + two(s % 60);
  }

  function outputsText(n) {
    const clicks = state.config ? isClick(shown().outputAction) : true;
    const noun = clicks ? (n === 1 ? 'click' : 'clicks') : (n === 1 ? 'key press' : 'key presses');
    return formatNumber(n) + ' ' + noun;
  }

  function draw() {
    const box = $('status-counter');
    box.hidden = !counter && !reason;
    box.dataset.stopped = String(!!reason && !state.activated);
    if (box.hidden) return;
    const c = counter || { outputs: 0 };
    // Every press that was sent: a double click is two (a host without
    // `clicks` counts outputs).
    const outputs = Number(c.clicks != null ? c.clicks : c.outputs) || 0;
    if (!state.activated) {
      setText($('counter-count'), reason || outputsText(outputs));
      setText($('counter-time'), reason ? outputsText(outputs) + ' sent' : 'sent before output went off');
      return;
    }
    setText($('counter-count'), outputsText(outputs));
    const parts = [];
    if (c.delayLeft > 0) parts.push('starts in ' + formatNumber(Math.ceil(c.delayLeft * 10) / 10) + ' s');
    else parts.push(clockText(c.secondsOn || 0) + ' on');
    if (c.outputsLeft != null) parts.push(formatNumber(c.outputsLeft) + ' to go');
    if (c.secondsLeft != null) parts.push('stops in ' + clockText(Math.ceil(c.secondsLeft)));
    setText($('counter-time'), parts.join(' · '));
  }

  // One question at a time: a slow host is never asked again before it answered.
  function ask() {
    if (asking) return;
    asking = true;
    callHost('get_counter', [], 2000).then((c) => {
      if (c && typeof c === 'object') counter = c;
      draw();
    }).catch((err) => console.error('get_counter failed', err)).finally(() => { asking = false; });
  }

  const seen = () => document.visibilityState !== 'hidden';

  // Asks every POLL_MS while output is on and the page is seen.
  function follow() {
    clearInterval(timer);
    timer = 0;
    if (state.activated && seen()) timer = setInterval(ask, POLL_MS);
  }

  function counterActivated(on) {
    if (on) {
      reason = '';
      counter = { outputs: 0, secondsOn: 0 };
    }
    follow();
    draw();
    ask(); // at once, and once more for the final count
  }

  document.addEventListener('visibilitychange', () => {
    follow();
    if (state.activated && seen()) ask();
  });

  function showStopped(text) {
    reason = String(text == null ? '' : text);
    draw();
    if (reason) announce(reason);
  }

  Object.assign(VZ, { counterActivated, showStopped, clockText });
})(VZ);
