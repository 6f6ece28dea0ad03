// The facing-ratio probe. Hovering over the ball marks on the ramp bar the
// facing ratio that pixel looks up, with the ramp's color there; hovering
// over the bar lights up the pixels of the ball that look up a place near
// it. The ratios are the library's own (GET /api/facing: its entry point at
// each pixel's centre with an identity ramp), never computed here.
//
// Picking from the ball: Alt-click selects the key nearest the pixel's
// ratio, Alt+Shift-click adds a key at the ratio (to the mark's four
// places) with the ramp's color there. While Alt is held the mark says what
// a click does (the key it selects, lit on its stop, or the place of the
// key it adds), before the click.
import {getBytes, getJson} from './api.js';
import {cssOfLinear} from './colors.js';
import {el} from './dom.js';
import {nearestKey} from './nearestKey.js';

const $ = (id) => document.getElementById(id);
// Pixel i of the ramp's colors is the ramp at i / 1000.
const colorsWidth = 1001;
// The bar lights up the pixels within this much of the place under the hand.
const near = 0.01;
const lit = [255, 160, 64, 210];
// The places of a ratio the mark shows, and the key an add makes.
const places = 4;

// What fetch() gives for the key keyNow() has now, fetched once per key
// (a failed fetch is tried again at the next call).
function cachedBy(keyNow, fetch) {
  let cached = {key: undefined, value: null};
  return () => {
    const key = keyNow();
    if (cached.key !== key) {
      const value = fetch();
      cached = {key, value};
      value.catch(() => {
        if (cached.value === value) cached = {key: undefined, value: null};
      });
    }
    return cached.value;
  };
}

// The ratios of the stage the page shows.
async function facingNow() {
  const {bytes, headers} = await getBytes('/api/facing');
  return {
    width: Number(headers.get('X-NQ-Width')),
    height: Number(headers.get('X-NQ-Height')),
    ratios: new Float32Array(bytes),
  };
}

async function colorsNow() {
  return (await getJson(`/api/ramp?width=${colorsWidth}&format=json`)).colors;
}

// What a click with the keys held does: 'pick', 'add' or nothing.
function gestureOf({altKey, shiftKey}) {
  if (!altKey) return '';
  return shiftKey ? 'add' : 'pick';
}

export function setUpProbe(editor, ramp) {
  const frame = $('ballFrame');
  const pixels = $('probePixels');
  const chip = el('span', {className: 'probeChip'});
  const label = el('span', {className: 'probeLabel'});
  const mark = el('div', {id: 'probeMark', className: 'probeMark', hidden: true}, [label, chip]);
  ramp.bar.append(mark);
  const facing = cachedBy(() => JSON.stringify(editor.document.stage), facingNow);
  // The ramp's colors of the revision the page shows.
  const colors = cachedBy(() => editor.revision, colorsNow);
  // Where the pointer is over the ball, for marking anew when Alt or Shift
  // is pressed or let go without a move; null when it is elsewhere.
  let hovered = null;
  let target = null;

  // The pixel under the pointer and the facing ratio it looks up (NaN
  // where the ray hits nothing that wears the shader).
  const ratioAt = async ({clientX, clientY}) => {
    const box = frame.getBoundingClientRect();
    const {width, height, ratios} = await facing();
    const x = Math.floor((clientX - box.left) / box.width * width);
    const y = Math.floor((clientY - box.top) / box.height * height);
    const ratio = x >= 0 && y >= 0 && x < width && y < height ? ratios[y * width + x] : NaN;
    return {x, y, ratio};
  };

  // The stop of the key a pick would select, lit.
  const light = (index) => {
    const stop = index === null ? null : ramp.stops.children[index] ?? null;
    if (target === stop) return;
    if (target) target.classList.remove('pickTarget');
    if (stop) stop.classList.add('pickTarget');
    target = stop;
  };

  const markPixel = async (event) => {
    const {x, y, ratio} = await ratioAt(event);
    const color = Number.isNaN(ratio) ? null
      : (await colors())[Math.round(Math.min(Math.max(ratio, 0), 1) * (colorsWidth - 1))];
    // The pointer left while the ratios or colors came.
    if (hovered === null) return;
    const gesture = gestureOf(event);
    if (color === null) {
      mark.hidden = true;
      light(null);
      return;
    }
    const picked = gesture === 'pick' ? nearestKey(ramp.keys(), ratio) : null;
    const shown = ratio.toFixed(places);
    mark.style.left = `${Math.min(Math.max(ratio, 0), 1) * 100}%`;
    chip.style.background = cssOfLinear(color);
    label.textContent = {pick: picked === null ? `${shown}: no key` : `${shown}: key ${picked}`,
                         add: `+ key at ${shown}`}[gesture] ?? shown;
    mark.title = `pixel ${x}, ${y}: facing ratio ${shown}, ramp color ` +
      color.slice(0, 3).map((c) => Number(c.toPrecision(4))).join(' ') +
      ' · Alt-click: select the nearest key · Alt+Shift-click: add a key here';
    mark.dataset.ratio = String(ratio);
    mark.dataset.pixel = `${x},${y}`;
    mark.dataset.gesture = gesture;
    mark.dataset.picks = picked === null ? '' : ramp.keys()[picked].id ?? '';
    mark.dataset.adds = gesture === 'add' ? String(Number(shown)) : '';
    mark.classList.toggle('picking', gesture !== '');
    mark.hidden = false;
    light(picked);
  };

  // Alt-click selects the key nearest the pixel's ratio in the document as
  // it is at the click (another page may have moved the keys since the
  // mark was drawn); Alt+Shift-click adds one there, as the bar's
  // double-click does: one undo step.
  const pickAt = async (event) => {
    const gesture = gestureOf(event);
    const {ratio} = await ratioAt(event);
    if (Number.isNaN(ratio)) return;
    if (gesture === 'add') {
      await ramp.addAt(Number(ratio.toFixed(places)), places);
    } else {
      const picked = nearestKey(ramp.keys(), ratio);
      if (picked !== null) ramp.focusStop(picked);
    }
  };

  const lightPixels = async (event) => {
    const place = ramp.positionAt(event.clientX);
    const {width, height, ratios} = await facing();
    pixels.width = width;
    pixels.height = height;
    const context = pixels.getContext('2d');
    const image = context.createImageData(width, height);
    let count = 0;
    ratios.forEach((ratio, index) => {
      if (!(Math.abs(ratio - place) <= near)) return;
      image.data.set(lit, index * 4);
      count += 1;
    });
    context.putImageData(image, 0, 0);
    pixels.dataset.near = String(place);
    pixels.dataset.lit = String(count);
    pixels.hidden = false;
  };

  const quietly = (probe) => (event) => probe(event).catch((error) => {
    mark.title = `no probe: ${error.message}`;
  });
  frame.addEventListener('mousemove', (event) => {
    hovered = {clientX: event.clientX, clientY: event.clientY};
    quietly(markPixel)(event);
  });
  frame.addEventListener('mouseleave', () => {
    hovered = null;
    mark.hidden = true;
    light(null);
  });
  const modifiers = (event) => {
    if (hovered !== null && (event.key === 'Alt' || event.key === 'Shift')) {
      quietly(markPixel)({...hovered, altKey: event.altKey, shiftKey: event.shiftKey});
    }
    // Alt alone would take the focus to the browser's menu.
    if (event.key === 'Alt' && hovered !== null) event.preventDefault();
  };
  document.addEventListener('keydown', modifiers);
  document.addEventListener('keyup', modifiers);
  frame.addEventListener('click', (event) => {
    if (gestureOf(event) === '') return;
    event.preventDefault();
    quietly(pickAt)(event);
  });
  ramp.bar.addEventListener('mousemove', quietly(lightPixels));
  ramp.bar.addEventListener('mouseleave', () => { pixels.hidden = true; });
}
