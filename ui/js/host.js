// Calls to the host (window.orvelHost: every command returns a Promise of its
// JSON result) and the one queue the settings commands go through, one at a
// time in the order the user gave them; flags the host keeps for the page. Owns the time limit on a call, the
// words a failure is reported in, and reading the settings and the sign-in
// setting from the host into `state`.
// May call: core.js (state, $, toast), and render() (render.js) once the
// page has loaded.
(function (VZ) {
  'use strict';

  const { COMMAND_TIMEOUT_MS, $, state, toast } = VZ;
  const render = () => VZ.render();

  function reasonOf(err) {
    if (err && err.timedOut) return 'the program did not answer within ' + COMMAND_TIMEOUT_MS / 1000 + ' seconds';
    const text = err && err.message ? err.message : String(err || 'unknown error');
    return 'the program reported "' + text + '"';
  }

  // One command, straight to the host, failing after `timeout` ms (none when null).
  function callHost(name, args = [], timeout = COMMAND_TIMEOUT_MS) {
    const host = window.orvelHost;
    if (!host || typeof host[name] !== 'function') {
      return Promise.reject(new Error('the program has no command ' + name));
    }
    let answer;
    try {
      answer = Promise.resolve(host[name](...args)).then((r) => (r === undefined ? null : r));
    } catch (err) {
      return Promise.reject(err);
    }
    if (timeout == null) return answer;
    let timer = 0;
    const late = new Promise((resolve, reject) => {
      timer = setTimeout(() => {
        const err = new Error(name + ' did not answer');
        err.timedOut = true;
        reject(err);
      }, timeout);
    });
    return Promise.race([answer, late]).finally(() => clearTimeout(timer));
  }

  const logFailure = (name) => (err) => console.error(name + ' failed', err);

  // A flag the host keeps for the page (whether a key field listens, whether
  // there are unsaved changes): sent straight to the host, not behind the
  // settings queue, yet one call at a time, so the host always ends with the
  // latest value even though it runs each call on a thread of its own. Only
  // changes are sent; `resend` sends the current value again (a keep-alive).
  function hostFlag(name) {
    let sent = false; // the value the host has, as far as the page knows (off at start)
    let wanted = false;
    let busy = false;
    let again = false;
    function pump() {
      if (busy || (sent === wanted && !again)) return;
      const value = wanted;
      busy = true;
      again = false;
      // A failure is not retried on its own (it would fail again): the next
      // change sends again.
      callHost(name, [value]).catch(logFailure(name)).finally(() => {
        sent = value;
        busy = false;
        pump();
      });
    }
    return {
      set(value) { wanted = !!value; pump(); },
      resend() { again = true; pump(); },
    };
  }

  // Settings commands go out one at a time in the order the user gave them:
  // the host runs each call on a thread of its own, so two calls in flight
  // could otherwise land in either order.
  let queueTail = Promise.resolve();
  function enqueue(task) {
    const run = queueTail.then(task);
    queueTail = run.catch(() => {});
    return run;
  }

  function report(what, err) {
    console.error('could not ' + what, err);
    toast('Could not ' + what + ': ' + reasonOf(err) + '.');
  }

  // A queued command; on failure says what could not be done, reads the
  // settings back so the page shows the host's state, and gives null.
  function command(what, name, ...args) {
    return enqueue(async () => {
      try {
        return await callHost(name, args);
      } catch (err) {
        report(what, err);
        requestRead();
        return null;
      }
    });
  }

  let readQueued = false;
  function requestRead() {
    if (readQueued) return;
    readQueued = true;
    enqueue(async () => {
      readQueued = false;
      try {
        applyConfig(await callHost('get_config'));
      } catch (err) {
        report('read the settings back', err);
      }
    });
  }

  function applyConfig(cfg) {
    if (!cfg || typeof cfg !== 'object') throw new Error('the settings came back empty');
    state.config = cfg;
    render();
  }

  // The first read of the settings, and the read after "Retry".
  async function readSettings() {
    state.read = 'connecting';
    render();
    const ok = await enqueue(async () => {
      try {
        applyConfig(await callHost('get_config'));
        return true;
      } catch (err) {
        console.error('get_config failed', err);
        state.readError = reasonOf(err);
        return false;
      }
    });
    state.read = ok ? 'ready' : 'failed';
    render();
    return ok;
  }

  function readLaunch() {
    return callHost('get_app_settings').then((s) => {
      state.launch = !!(s && s.launchAtStartup);
      $('launch-startup').disabled = false;
      render();
    }).catch((err) => {
      console.error('get_app_settings failed', err);
      $('launch-note').textContent = 'Could not read this setting.';
    });
  }

  Object.assign(VZ, { reasonOf, callHost, logFailure, hostFlag, enqueue, report, command, requestRead, readSettings, readLaunch });
})(VZ);
