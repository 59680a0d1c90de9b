'use strict';
// The page keeps the values a user sets, asks the server for a frame when
// they change (a small proxy while something moves, the full frame once it
// stops) and shows the newest frame that arrives.

const $ = (id) => document.getElementById(id);
const state = { info: null, values: {}, quality: 'high', depth: '8', scale: 1, motionBlur: 1, shutter: 180,
                frame: null, before: false, saveName: '' };
// The view: the frame at `scale` screen pixels per frame pixel, its corner
// at x, y in the viewport; `fitted` while it follows the viewport's size.
const view = { x: 0, y: 0, fitted: true };
const MIN_SCALE = 1 / 32, MAX_SCALE = 32;
const resetters = [];     // each puts one control back to its default
let requested = 0;        // number of the last frame request sent
let shown = 0;            // number of the request whose frame is on screen
let refineTimer = null;
let proxyFrame = 0;       // the animation frame that will ask for a proxy, if one is pending
const REFINE_DELAY_MS = 250;
const POINT_PLACES = 2;   // decimals of a knot's position in requests
// Boxes whose text is not a valid value, by id, with what is wrong. Such a
// box's setting keeps its last valid value, which frames go on using, and
// Save and Copy refuse until the box is corrected.
const invalidBoxes = new Map();
let frameError = '';
let refusal = '';         // the refusal of Save or Copy on show, until the boxes are valid

function showErrors() {
  $('error').textContent = [...invalidBoxes.values(), frameError].filter(Boolean).join(' ');
}

function markBox(box, problem) {
  box.classList.toggle('invalid', problem !== '');
  if (problem) {
    box.setAttribute('aria-invalid', 'true');
    invalidBoxes.set(box.id, problem);
  } else {
    box.removeAttribute('aria-invalid');
    invalidBoxes.delete(box.id);
    if (invalidBoxes.size === 0 && $('save-status').textContent === refusal) $('save-status').textContent = '';
  }
  showErrors();
}

// The number a box holds, rounded to the places requests carry and shown
// so; or null once the box is marked with what is wrong. (Number('') is 0:
// an emptied box must not read as zero.)
function readBox(box, min, max, places) {
  const label = box.getAttribute('aria-label');
  const text = box.value.trim();
  const v = Number(formatNumber(text, places));
  let problem = '';
  if (box.validity.badInput || (text !== '' && !Number.isFinite(v))) problem = `${label}: not a number.`;
  else if (text === '') problem = `${label}: the box is empty.`;
  else if (v < min || v > max) problem = `${label}: ${text} is outside the valid range, ${min} to ${max}.`;
  markBox(box, problem);
  if (problem) return null;
  box.value = String(v);
  return v;
}

// Save and Copy act on what the boxes show, so not while one is invalid.
function refusedFor(action) {
  if (invalidBoxes.size === 0) return false;
  refusal = `Not ${action}: ` + [...invalidBoxes.values()].join(' ');
  $('save-status').textContent = refusal;
  return true;
}

function decimals(p) { return Math.max(0, p.precision || 0); }
function formatNumber(v, places) { return String(Number(Number(v).toFixed(places))); }

function frameQuery(downsample) {
  const q = new URLSearchParams();
  for (const p of state.info.params) {
    const v = state.values[p.option];
    if (p.kind === 'point') q.set(p.option, v.map((c) => formatNumber(c, POINT_PLACES)).join(','));
    else if (p.kind === 'checkbox') q.set(p.option, v ? 'on' : 'off');
    else if (p.kind === 'popup') q.set(p.option, p.choices[v - 1].toLowerCase());
    else q.set(p.option, formatNumber(v, decimals(p)));
  }
  if (state.frame !== null) q.set('frame', String(state.frame));
  q.set('quality', state.quality);
  q.set('depth', state.depth);
  q.set('downsample', String(downsample));
  // Motion blur: the full-resolution frame only (a render per sample).
  if (downsample === 1 && state.motionBlur > 1) {
    q.set('motion-blur', String(state.motionBlur));
    q.set('shutter', formatNumber(state.shutter, 2));
  }
  return q.toString();
}

// While something moves: at most one proxy request per animation frame,
// and the full frame once nothing has moved for a moment. When it stops, a
// proxy still waiting for its animation frame is dropped: a release within
// a frame of the last move would otherwise ask for it after the full frame,
// and the proxy would stay on screen.
function changed(moving) {
  clearTimeout(refineTimer);
  if (moving) {
    if (!proxyFrame) {
      proxyFrame = requestAnimationFrame(() => { proxyFrame = 0; requestFrame(state.info.proxyDownsample); });
    }
    refineTimer = setTimeout(() => requestFrame(1), REFINE_DELAY_MS);
  } else {
    cancelAnimationFrame(proxyFrame);
    proxyFrame = 0;
    requestFrame(1);
  }
}

async function requestFrame(downsample) {
  const number = ++requested;
  const query = frameQuery(downsample);
  let response;
  try {
    response = await fetch('/api/frame?' + query, { cache: 'no-store' });
  } catch (e) {
    frameError = 'The preview server does not answer: ' + e.message;
    showErrors();
    return;
  }
  // Another request took its place at the server: a newer one, or an older
  // one that reached it later (two connections keep no order). The newest
  // request must still be answered, so it asks again.
  if (response.status === 409) {
    if (number === requested) requestFrame(downsample);
    return;
  }
  if (!response.ok) {
    const message = await response.text();
    if (number === requested) {
      frameError = message;
      showErrors();
    }
    return;
  }
  const frame = await response.json();
  if (number < shown) return;           // an older frame arriving late
  const blob = await (await fetch(frame.image, { cache: 'no-store' })).blob();
  if (number < shown) return;
  shown = number;
  const img = $('frame');
  const old = img.src;
  img.src = URL.createObjectURL(blob);
  if (old.startsWith('blob:')) URL.revokeObjectURL(old);
  const refined = frame.downsample === 1;
  img.dataset.source = frame.image;
  img.dataset.query = query;
  img.dataset.state = refined && number === requested ? 'refined' : (refined ? 'full' : 'proxy');
  frameError = '';
  showErrors();
  img.dataset.frame = state.frame === null ? '' : String(frame.frame);
  $('command').value = frame.command;
  state.saveName = frame.saveName;
  $('status').textContent = (state.frame === null ? '' : `Frame ${frame.frame}: `) +
    (refined ? 'Full resolution' : 'Proxy at 1/' + frame.downsample) +
    ` (${frame.width}×${frame.height}): render ${frame.renderMs.toFixed(0)} ms, PNG ${frame.encodeMs.toFixed(0)} ms`;
}

function sliderControl(p) {
  const box = document.createElement('div');
  box.className = 'control slider';
  const step = Math.pow(10, -decimals(p));
  box.innerHTML = `<span class="name"></span><input type="range"><input type="number">`;
  box.querySelector('.name').textContent = p.name;
  const range = box.querySelector('input[type=range]');
  const typed = box.querySelector('input[type=number]');
  Object.assign(range, { min: p.sliderMin, max: p.sliderMax, step, value: p.default, id: 'range-' + p.option });
  Object.assign(typed, { min: p.validMin, max: p.validMax, step, value: formatNumber(p.default, decimals(p)),
                         id: 'value-' + p.option, title: `${p.validMin} to ${p.validMax}` });
  range.setAttribute('aria-label', p.name);
  typed.setAttribute('aria-label', p.name + ' value');
  range.addEventListener('input', () => {
    state.values[p.option] = Number(range.value);
    typed.value = formatNumber(range.value, decimals(p));
    markBox(typed, '');
    changed(true);
  });
  range.addEventListener('change', () => changed(false));
  typed.addEventListener('change', () => {
    const v = readBox(typed, p.validMin, p.validMax, decimals(p));
    if (v === null) return;
    state.values[p.option] = v;
    range.value = Math.min(p.sliderMax, Math.max(p.sliderMin, v));  // typed values may go beyond the slider
    changed(false);
  });
  state.values[p.option] = p.default;
  resetters.push(() => {
    state.values[p.option] = p.default;
    range.value = p.default;
    typed.value = formatNumber(p.default, decimals(p));
    markBox(typed, '');
  });
  return box;
}

function checkboxControl(p) {
  const box = document.createElement('div');
  box.className = 'control check';
  box.innerHTML = `<label><input type="checkbox"> <span></span></label>`;
  const input = box.querySelector('input');
  input.id = 'value-' + p.option;
  input.checked = p.default !== 0;
  box.querySelector('span').textContent = p.name;
  input.addEventListener('change', () => { state.values[p.option] = input.checked; changed(false); });
  state.values[p.option] = input.checked;
  resetters.push(() => { input.checked = p.default !== 0; state.values[p.option] = input.checked; });
  return box;
}

function selectControl(name, id, choices, selected, onChange) {
  const box = document.createElement('div');
  box.className = 'control popup';
  box.innerHTML = `<label class="name"></label><select></select>`;
  box.querySelector('.name').textContent = name;
  const select = box.querySelector('select');
  select.id = id;
  box.querySelector('.name').htmlFor = id;
  choices.forEach(([value, text]) => {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = text;
    select.append(option);
  });
  select.value = selected;
  select.addEventListener('change', () => { onChange(select.value); changed(false); });
  resetters.push(() => { select.value = selected; onChange(selected); });
  return box;
}

function pointControl(p) {
  const box = document.createElement('div');
  box.className = 'control point';
  box.innerHTML = `<span class="name"></span><input type="number" step="0.1"><input type="number" step="0.1">`;
  box.querySelector('.name').textContent = p.name + ' (frame pixels)';
  const [xs, ys] = box.querySelectorAll('input');
  xs.id = 'value-' + p.option + '-x';
  ys.id = 'value-' + p.option + '-y';
  xs.setAttribute('aria-label', p.name + ' x');
  ys.setAttribute('aria-label', p.name + ' y');
  state.values[p.option] = [p.default[0], p.default[1]];
  const onTyped = (box, axis) => () => {
    const v = readBox(box, p.validMin, p.validMax, POINT_PLACES);
    if (v === null) return;
    const point = [...state.values[p.option]];
    point[axis] = v;
    state.values[p.option] = point;
    placeKnot(p);
    changed(false);
  };
  xs.addEventListener('change', onTyped(xs, 0));
  ys.addEventListener('change', onTyped(ys, 1));
  resetters.push(() => {
    state.values[p.option] = [p.default[0], p.default[1]];
    placeKnot(p);
    showPointValue(p);
  });
  return box;
}

function showPointValue(p) {
  const v = state.values[p.option];
  ['x', 'y'].forEach((axis, i) => {
    const box = $('value-' + p.option + '-' + axis);
    box.value = formatNumber(v[i], POINT_PLACES);
    markBox(box, '');
  });
}

// Positions are the frame's; the image shown is the layer, whose corner
// lies at layer.x, layer.y in the frame.
function placeKnot(p) {
  const handle = $('handle-' + p.option);
  const v = state.values[p.option];
  const layer = state.info.layer;
  handle.style.left = ((v[0] - layer.x) * state.scale) + 'px';
  handle.style.top = ((v[1] - layer.y) * state.scale) + 'px';
}

// A handle follows the pointer; the knot keeps the offset at which it was
// grabbed, so grabbing off-centre does not make it jump.
function makeHandle(p, label) {
  const handle = document.createElement('div');
  handle.className = 'knot';
  handle.id = 'handle-' + p.option;
  handle.textContent = label;
  handle.title = p.name;
  let grab = null;
  handle.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    e.stopPropagation();  // a knot is dragged, the view is not panned
    handle.setPointerCapture(e.pointerId);
    const v = state.values[p.option];
    grab = { x: e.clientX, y: e.clientY, knotX: v[0], knotY: v[1] };
    handle.classList.add('dragging');
  });
  handle.addEventListener('pointermove', (e) => {
    if (!grab) return;
    state.values[p.option] = [grab.knotX + (e.clientX - grab.x) / state.scale,
                              grab.knotY + (e.clientY - grab.y) / state.scale];
    placeKnot(p);
    showPointValue(p);
    changed(true);
  });
  const end = () => {
    if (!grab) return;
    grab = null;
    handle.classList.remove('dragging');
    changed(false);
  };
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
  $('stage').append(handle);
}

// The viewport fills the width beside the panel and the window's height
// below the tools; the frame is drawn in it at view.scale, at view.x, view.y.
function sizeViewport() {
  const viewport = $('viewport');
  viewport.style.height = Math.max(200, window.innerHeight - 200) + 'px';
  return { width: viewport.clientWidth, height: viewport.clientHeight };
}

function showView() {
  const layer = state.info.layer;
  const stage = $('stage');
  stage.style.width = (layer.width * state.scale) + 'px';
  stage.style.height = (layer.height * state.scale) + 'px';
  stage.style.left = view.x + 'px';
  stage.style.top = view.y + 'px';
  stage.classList.toggle('magnified', state.scale > 1);
  $('zoom-level').textContent = formatNumber(state.scale * 100, 1) + ' %';
  for (const p of state.info.params) if (p.kind === 'point') placeKnot(p);
}

// Fit: the whole frame in the viewport, centred. The page opens so, but
// never enlarged there (a frame that fits is shown at 1:1); the Fit button
// enlarges a small frame to fill the view.
function fitView(enlarge) {
  const layer = state.info.layer;
  const room = sizeViewport();
  const fit = Math.min(room.width / layer.width, room.height / layer.height);
  state.scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, enlarge ? fit : Math.min(1, fit)));
  view.x = (room.width - layer.width * state.scale) / 2;
  view.y = (room.height - layer.height * state.scale) / 2;
  view.fitted = true;
  view.enlarged = enlarge;
  showView();
}

// The frame scaled to `scale`, the frame pixel under viewport point (px, py) staying there.
function zoomAround(scale, px, py) {
  const s = Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
  view.x = px - (px - view.x) * s / state.scale;
  view.y = py - (py - view.y) * s / state.scale;
  state.scale = s;
  view.fitted = false;
  showView();
}

function zoomToActualPixels() {
  const room = sizeViewport();
  zoomAround(1, room.width / 2, room.height / 2);
}

function watchView() {
  const viewport = $('viewport');
  viewport.addEventListener('wheel', (e) => {
    e.preventDefault();
    const box = viewport.getBoundingClientRect();
    // One notch of a wheel (100 pixels of delta) zooms by about 1.22.
    const lines = e.deltaMode === 1 ? 33 : (e.deltaMode === 2 ? 400 : 1);
    zoomAround(state.scale * Math.exp(-e.deltaY * lines * 0.002), e.clientX - box.left, e.clientY - box.top);
  }, { passive: false });
  // A drag on the image or around it pans; a knot's handle takes its own drags.
  let pan = null;
  viewport.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || e.target.closest('.knot')) return;
    e.preventDefault();
    // As a click elsewhere would: a box typed in lets go, so that the view's keys reach the page.
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    viewport.setPointerCapture(e.pointerId);
    pan = { x: e.clientX, y: e.clientY, viewX: view.x, viewY: view.y };
    viewport.classList.add('panning');
  });
  viewport.addEventListener('pointermove', (e) => {
    if (!pan) return;
    view.x = pan.viewX + e.clientX - pan.x;
    view.y = pan.viewY + e.clientY - pan.y;
    view.fitted = false;
    showView();
  });
  const end = () => { pan = null; viewport.classList.remove('panning'); };
  viewport.addEventListener('pointerup', end);
  viewport.addEventListener('pointercancel', end);
  $('zoom-fit').addEventListener('click', () => fitView(true));
  $('zoom-1').addEventListener('click', zoomToActualPixels);
  window.addEventListener('resize', () => {
    if (view.fitted) fitView(view.enlarged);
    else sizeViewport();
  });
}

// Before/after: the input as it is read, unrendered, over the rendered frame.
let beforeNumber = 0;
async function showBefore() {
  const img = $('before');
  if (!state.before) { img.hidden = true; return; }
  const number = ++beforeNumber;
  const q = new URLSearchParams();
  if (state.frame !== null) q.set('frame', String(state.frame));
  const response = await fetch('/api/input?' + q, { cache: 'no-store' });
  if (number !== beforeNumber) return;
  if (!response.ok) { frameError = await response.text(); showErrors(); return; }
  const blob = await response.blob();
  if (number !== beforeNumber || !state.before) return;
  const old = img.src;
  img.src = URL.createObjectURL(blob);
  if (old.startsWith('blob:')) URL.revokeObjectURL(old);
  img.dataset.frame = q.get('frame') || '';
  img.hidden = false;
}

function toggleBefore() {
  state.before = !state.before;
  const button = $('before-after');
  button.setAttribute('aria-pressed', String(state.before));
  button.textContent = state.before ? 'After' : 'Before';
  showBefore();
}

// A sequence's or a movie's frames: the slider runs over them, the frame's
// number is its time.
function frameSlider(numbers) {
  if (numbers.length === 0) return;
  state.frame = numbers[0];
  const slider = $('frame-slider');
  slider.max = String(numbers.length - 1);
  slider.value = '0';
  $('frame-number').textContent = String(state.frame);
  $('frame-bar').hidden = false;
  const moved = (moving) => {
    state.frame = numbers[Number(slider.value)];
    $('frame-number').textContent = String(state.frame);
    changed(moving);
    showBefore();
  };
  slider.addEventListener('input', () => moved(true));
  slider.addEventListener('change', () => moved(false));
}

function resetControls() {
  for (const reset of resetters) reset();
  changed(false);
}

function askSaveName() {
  if (refusedFor('saved')) return;
  const dialog = $('save-dialog');
  $('save-name').value = state.saveName;
  dialog.showModal();
  $('save-name').focus();
}

async function save(name) {
  $('save-status').textContent = 'Saving…';
  const q = new URLSearchParams(frameQuery(1));
  q.set('name', name);
  const response = await fetch('/api/save?' + q, { method: 'POST' });
  const text = await response.text();
  if (!response.ok) { $('save-status').textContent = 'Not saved: ' + text; return; }
  $('save-status').textContent = 'Saved ' + JSON.parse(text).saved;
}

async function start() {
  const response = await fetch('/api/controls', { cache: 'no-store' });
  if (!response.ok) { $('error').textContent = await response.text(); return; }
  const info = state.info = await response.json();
  document.title = info.module + ' preview';
  $('title').textContent = info.module + ' preview';
  $('layer-name').textContent = `${info.layer.name}, ${info.layer.width}×${info.layer.height}`;
  const form = $('controls');
  let knotNumber = 0;
  for (const p of info.params) {
    if (p.kind === 'slider') form.append(sliderControl(p));
    else if (p.kind === 'checkbox') form.append(checkboxControl(p));
    else if (p.kind === 'popup') {
      state.values[p.option] = p.default;
      form.append(selectControl(p.name, 'value-' + p.option, p.choices.map((c, i) => [String(i + 1), c]),
                                String(p.default), (v) => { state.values[p.option] = Number(v); }));
    } else if (p.kind === 'point') {
      form.append(pointControl(p));
      makeHandle(p, String(++knotNumber));
      showPointValue(p);
    }
  }
  state.quality = info.defaultQuality;
  state.depth = info.defaultDepth;
  const host = $('host-settings');
  host.append(selectControl('Quality', 'quality', info.qualities.map((q) => [q, q]), state.quality,
                            (v) => { state.quality = v; }));
  host.append(selectControl('Depth', 'depth', info.depths.map((d) => [d, d === 'float' ? 'float' : d + '-bit']),
                            state.depth, (v) => { state.depth = v; }));
  host.append(selectControl('Motion blur (full frame)', 'motion-blur',
                            [['1', 'off'], ['2', '2 samples'], ['4', '4 samples'], ['8', '8 samples'],
                             ['16', '16 samples']], '1', (v) => { state.motionBlur = Number(v); }));
  host.append(selectControl('Shutter', 'shutter', [['90', '90°'], ['180', '180°'], ['270', '270°'], ['360', '360°']],
                            '180', (v) => { state.shutter = Number(v); }));
  state.saveName = info.saveName;
  frameSlider(info.frames);
  watchView();
  fitView(false);
  $('before-after').addEventListener('click', toggleBefore);
  $('reset').addEventListener('click', resetControls);
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.target.closest('input, textarea, select, dialog')) return;
    if (e.key === 'b' || e.key === 'B') toggleBefore();
    else if (e.key === 'f' || e.key === 'F') fitView(true);
    else if (e.key === '1') zoomToActualPixels();
    else return;
    e.preventDefault();
  });

  $('copy').addEventListener('click', async () => {
    if (refusedFor('copied')) return;
    const text = $('command').value;
    try { await navigator.clipboard.writeText(text); }
    catch (e) { $('command').select(); document.execCommand('copy'); }
    $('save-status').textContent = 'Command copied.';
  });
  $('save').addEventListener('click', askSaveName);
  $('save-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const name = $('save-name').value.trim();
    $('save-dialog').close();
    if (name) save(name);
    else $('save-status').textContent = 'Not saved: no name was given.';
  });
  $('save-cancel').addEventListener('click', () => $('save-dialog').close());
  requestFrame(1);
}

start();
