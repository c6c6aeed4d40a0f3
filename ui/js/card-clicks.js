// The click-style dialog (opened by "Click style" on the output card): clicks per output, the random offset of each pause,
// the press length and its offset, where clicks go (at the pointer or at a
// list of points, clicked in turn), placing a new point with the pointer, and
// whether the pointer goes back. These are options: read with get_options
// once the settings are in, each change sent through the settings queue as
// set_option, and shown as the host confirmed it (a refusal shows the host's
// reason and puts the value back).
// The button that opens it is marked while anything differs from the start
// values, and outputStyle gives the status line and the pace what they need.
// May call: core.js, format.js (isClick), host.js (callHost, command),
// save.js (noteChange), render.js (onRender).
(function (VZ) {
  'use strict';

  const { $, state, radioGroup, announce, setText, isClick, callHost, command, noteChange, onRender } = VZ;

  // How long the user has to place the pointer before it is recorded.
  const PLACE_SECONDS = 5;
  const NUMBERS = ['interval_jitter_ms', 'press_ms', 'press_jitter_ms'];
  // The most each takes, as the host does: an hour for a pause's offset, ten seconds for a press.
  const MOST = { interval_jitter_ms: 3600000, press_ms: 10000, press_jitter_ms: 10000 };

  const card = {
    loaded: false,
    options: null, // the options as the host last confirmed them
    available: true, // whether this system lets the program place the pointer
    where: 'pointer',
    points: [], // the list shown, [{x, y}]
    placing: null, // { left, timer } while a new point is being placed
  };

  const samePoints = (a, b) => a.length === b.length && a.every((p, i) => p.x === b[i].x && p.y === b[i].y);

  function showError(text) {
    setText($('style-error'), text || '');
  }

  // Sends one option; gives true when the host took it.
  async function setOption(name, value, what) {
    const result = await command(what, 'set_option', name, value);
    if (!result) return false;
    if (result.error) {
      showError(result.error);
      announce(result.error);
      draw();
      return false;
    }
    showError('');
    card.options[name] = result.value;
    noteChange();
    VZ.render();
    return true;
  }

  async function load() {
    try {
      const options = await callHost('get_options');
      if (!options || typeof options !== 'object') throw new Error('the options came back empty');
      card.options = options;
    } catch (err) {
      console.error('get_options failed', err);
      showError('The click style could not be read: ' + VZ.reasonOf(err) + '.');
      return;
    }
    try {
      const pointer = await callHost('get_pointer_position');
      card.available = !(pointer && pointer.available === false);
    } catch (err) {
      console.error('get_pointer_position failed', err);
    }
    card.points = (card.options.positions || []).map((p) => ({ x: p.x, y: p.y }));
    card.where = card.points.length ? 'points' : 'pointer';
    draw();
  }

  // The click style's start values: anything else marks the button.
  const START = { clicks_per_output: 1, interval_jitter_ms: 0, press_ms: 0, press_jitter_ms: 0, return_pointer: true };
  function styleChanged() {
    const o = card.options;
    if (!o) return false;
    return Object.entries(START).some(([name, start]) => name in o && o[name] !== start) ||
      (o.positions || []).length > 0;
  }

  // What the status line and the pace need of the click style for the output
  // of `cfg` (clicks per output and points are for clicks only); null until
  // the options are read.
  function outputStyle(cfg) {
    const o = card.options;
    if (!o) return null;
    const click = isClick(cfg && cfg.outputAction);
    return {
      clicks: click ? Number(o.clicks_per_output) || 1 : 1,
      points: click ? (o.positions || []).length : 0,
      pressMs: Number(o.press_ms) || 0,
      pressJitterMs: Number(o.press_jitter_ms) || 0,
      intervalJitterMs: Number(o.interval_jitter_ms) || 0,
    };
  }

  onRender(() => {
    if (!card.loaded && state.read === 'ready') {
      card.loaded = true;
      load().then(() => VZ.render());
    }
    // No tooltip: one would stay over the dialog the button opens.
    setText($('style-state'), styleChanged() ? 'on' : '');
  });

  // ---------------------------------------------------------------------------
  // Drawing

  function setRadios(group, attr, value) {
    const focused = group.contains(document.activeElement) ? document.activeElement : null;
    group.querySelectorAll('[role="radio"]').forEach((b) => {
      const on = b.dataset[attr] === String(value);
      b.setAttribute('aria-checked', String(on));
      b.tabIndex = (focused ? b === focused : on) ? 0 : -1;
    });
  }

  function button(text, label, onClick, disabled) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn btn-ghost btn-outline btn-small';
    b.textContent = text;
    b.setAttribute('aria-label', label);
    b.disabled = !!disabled;
    b.addEventListener('click', onClick);
    return b;
  }

  function coordinate(index, axis, value) {
    const input = document.createElement('input');
    input.type = 'number';
    input.step = '1';
    input.className = 'input';
    input.id = 'point-' + index + '-' + axis;
    input.value = String(value);
    input.setAttribute('aria-label', 'Point ' + (index + 1) + ' ' + axis);
    input.addEventListener('change', () => editPoint(index, axis, input));
    return input;
  }

  function drawPoints() {
    const list = $('points-list');
    // The list is rebuilt; the focus goes back to the same control.
    const focusedId = list.contains(document.activeElement) ? document.activeElement.id : '';
    list.textContent = '';
    card.points.forEach((p, i) => {
      const row = document.createElement('li');
      row.className = 'point-row';
      const name = document.createElement('span');
      name.className = 'point-name';
      name.id = 'point-' + i + '-name';
      name.textContent = 'Point ' + (i + 1);
      row.setAttribute('aria-labelledby', name.id); // the row is "Point 1", not its buttons too
      const up = button('Up', 'Move point ' + (i + 1) + ' up', () => movePoint(i, -1), i === 0);
      up.id = 'point-' + i + '-up';
      const down = button('Down', 'Move point ' + (i + 1) + ' down', () => movePoint(i, 1), i === card.points.length - 1);
      down.id = 'point-' + i + '-down';
      const remove = button('Remove', 'Remove point ' + (i + 1), () => removePoint(i));
      remove.id = 'point-' + i + '-remove';
      row.append(name, coordinate(i, 'x', p.x), coordinate(i, 'y', p.y), up, down, remove);
      list.append(row);
    });
    if (focusedId) {
      const again = $(focusedId);
      if (again && !again.disabled) again.focus();
      else if (card.points.length) $('add-point').focus();
    }
  }

  function draw() {
    if (!card.options) return;
    setRadios($('clicks-group'), 'clicks', card.options.clicks_per_output);
    NUMBERS.forEach((name) => {
      const input = $('opt-' + name);
      if (document.activeElement !== input) input.value = String(card.options[name]);
      input.removeAttribute('aria-invalid');
    });
    $('return-pointer').checked = !!card.options.return_pointer;
    $('points-unavailable').hidden = card.available;
    $('where-group').closest('.field-row').hidden = !card.available;
    setRadios($('where-group'), 'where', card.where);
    $('points-area').hidden = !card.available || card.where !== 'points';
    drawPoints();
    $('add-point').hidden = !!card.placing;
    $('point-placing').hidden = !card.placing;
  }

  // ---------------------------------------------------------------------------
  // Changes

  radioGroup($('clicks-group'), (b) => {
    const clicks = Number(b.dataset.clicks);
    if (!card.options || card.options.clicks_per_output === clicks) return;
    card.options.clicks_per_output = clicks;
    draw();
    setOption('clicks_per_output', clicks, 'set the clicks per output');
  });

  NUMBERS.forEach((name) => {
    const input = $('opt-' + name);
    input.setAttribute('aria-describedby', 'style-error');
    input.addEventListener('change', () => {
      if (!card.options) return;
      const value = Number(input.value);
      if (input.value.trim() === '' || !Number.isFinite(value) || value < 0 || value > MOST[name]) {
        input.setAttribute('aria-invalid', 'true');
        showError('Enter a number of milliseconds from 0 to ' + MOST[name] + '.');
        return;
      }
      setOption(name, value, 'set ' + input.closest('label').firstElementChild.textContent.toLowerCase());
    });
  });

  $('return-pointer').addEventListener('change', (e) => {
    if (!card.options) return;
    setOption('return_pointer', e.target.checked, 'set whether the pointer goes back');
  });

  // The list the host should click: the points in "At these points", else none.
  async function sendPoints(what) {
    const wanted = card.where === 'points' ? card.points : [];
    if (samePoints(wanted, card.options.positions || [])) return true;
    const ok = await setOption('positions', wanted.map((p) => ({ x: p.x, y: p.y })), what);
    if (!ok && card.where === 'points') {
      // The host kept its own list: show it.
      card.points = (card.options.positions || []).map((p) => ({ x: p.x, y: p.y }));
      draw();
    }
    return ok;
  }

  radioGroup($('where-group'), (b) => {
    if (!card.options || card.where === b.dataset.where) return;
    card.where = b.dataset.where;
    draw();
    sendPoints(card.where === 'points' ? 'click at the points' : 'click at the pointer');
  });

  function editPoint(index, axis, input) {
    const value = Number(input.value);
    if (input.value.trim() === '' || !Number.isInteger(value)) {
      input.setAttribute('aria-invalid', 'true');
      showError('Point ' + (index + 1) + ': enter a whole number of pixels.');
      return;
    }
    card.points[index] = Object.assign({}, card.points[index], { [axis]: value });
    sendPoints('change point ' + (index + 1));
  }

  function movePoint(index, step) {
    const to = index + step;
    if (to < 0 || to >= card.points.length) return;
    const [point] = card.points.splice(index, 1);
    card.points.splice(to, 0, point);
    draw();
    const moved = $('point-' + to + (step < 0 ? '-up' : '-down'));
    if (moved && !moved.disabled) moved.focus();
    else if ($('point-' + to + '-x')) $('point-' + to + '-x').focus();
    announce('Point ' + (index + 1) + ' is now point ' + (to + 1) + '.');
    sendPoints('move a point');
  }

  function removePoint(index) {
    card.points.splice(index, 1);
    draw();
    const next = $('point-' + Math.min(index, card.points.length - 1) + '-remove');
    (next || $('add-point')).focus();
    announce('Point ' + (index + 1) + ' removed.');
    sendPoints('remove a point');
  }

  // ---------------------------------------------------------------------------
  // Placing a new point: the user moves the pointer anywhere, on any monitor,
  // and presses Enter (or waits for the countdown); Escape cancels and nothing
  // is stored.

  function placingText() {
    return 'Move the pointer to where the click should go, on any monitor, then press Enter. ' +
      'Escape cancels. Recorded in ' + card.placing.left + ' s.';
  }

  function startPlacing() {
    if (card.placing || !card.options) return;
    card.placing = { left: PLACE_SECONDS, timer: 0 };
    card.placing.timer = setInterval(() => {
      card.placing.left -= 1;
      if (card.placing.left <= 0) recordPoint();
      else setText($('placing-text'), placingText());
    }, 1000);
    draw();
    setText($('placing-text'), placingText());
    $('placing-now').focus();
  }

  function stopPlacing() {
    if (!card.placing) return;
    clearInterval(card.placing.timer);
    card.placing = null;
    draw();
    $('add-point').focus();
  }

  function cancelPlacing() {
    if (!card.placing) return;
    stopPlacing();
    announce('No point added.');
  }


  async function recordPoint() {
    if (!card.placing) return;
    stopPlacing();
    let pointer;
    try {
      pointer = await callHost('get_pointer_position');
    } catch (err) {
      VZ.report('read where the pointer is', err);
      return;
    }
    if (!pointer || pointer.error || !Number.isInteger(pointer.x) || !Number.isInteger(pointer.y)) {
      showError((pointer && pointer.error) || 'Where the pointer is could not be read.');
      return;
    }
    card.points.push({ x: pointer.x, y: pointer.y });
    draw();
    announce('Point ' + card.points.length + ' added at ' + pointer.x + ', ' + pointer.y + '.');
    sendPoints('add a point');
  }

  // ---------------------------------------------------------------------------
  // The dialog: opened from the output card, closed by Done or Escape (which,
  // while a point is being placed, only cancels the placing).

  const dialog = $('style-dialog');
  $('open-style').addEventListener('click', () => {
    if (!card.options) {
      VZ.toast('The click style is not read yet.');
      return;
    }
    draw();
    dialog.showModal();
    const checked = $('clicks-group').querySelector('[aria-checked="true"]');
    (checked || $('style-done')).focus();
  });
  function closeDialog() {
    cancelPlacing();
    if (dialog.open) dialog.close();
    $('open-style').focus();
  }
  $('style-done').addEventListener('click', closeDialog);
  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    if (card.placing) cancelPlacing();
    else closeDialog();
  });

  $('add-point').addEventListener('click', startPlacing);
  $('placing-now').addEventListener('click', recordPoint);
  $('placing-cancel').addEventListener('click', cancelPlacing);
  document.addEventListener('keydown', (e) => {
    if (!card.placing) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      cancelPlacing();
    } else if (e.key === 'Enter' && document.activeElement !== $('placing-cancel')) {
      e.preventDefault();
      e.stopPropagation();
      recordPoint();
    }
  }, true);

  Object.assign(VZ, { clickStyle: card });
  Object.assign(VZ, { outputStyle });
})(VZ);
