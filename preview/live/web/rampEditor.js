// The ramp editor: the bar as the library paints it (never computed here),
// the keys as stops under it in their array order, and the tools that work
// on the ramp as a whole. Keys keep the order the user made them in, since
// the order decides ties in the shader: a new key goes to the end, a
// removed one leaves the others' order as it was. The fields of the keys
// are the key list's (keyList.js).
import {getJson} from './api.js';
import {isAttached} from './attachment.js';
import {cssOfLinear} from './colors.js';
import {el, keepChildren} from './dom.js';
import {instanceIn} from './editor.js';
import {followingImage} from './liveImage.js';
import {messageFor} from './parameterControls.js';
import {distributeKeys, flipKeys, placeForNewKey} from './rampTools.js';

// Pixel i of the painted colors is the ramp at i / 1000: every place a key
// can be put by mouse (0.001 steps) has its own pixel.
const colorsWidth = 1001;
const nudge = 0.01;
const shiftNudge = 0.1;
const fineDrag = 0.1;  // with Shift held, a drag moves the key a tenth as far
const dragThreshold = 3;
const stopWidth = 16;  // pixels a stop covers
const laneLimit = 3;   // lanes of stops under the bar; more keys overlap in the last
const digitWidth = 7;  // pixels of an index label's digit, with its margin

export function keysOf(document) {
  return instanceIn(document, document.scene.material).arguments.ramp ?? [];
}

// The keys for an edit: an unset ramp (empty) becomes an array to add to.
export function rampOf(document) {
  const args = instanceIn(document, document.scene.material).arguments;
  args.ramp ??= [];
  return args.ramp;
}

export function rampOrigin(document) {
  return `${document.scene.material}/ramp`;
}

function clamped01(value) {
  return Math.min(Math.max(value, 0), 1);
}

function rounded(value, places) {
  const scale = 10 ** places;
  return Math.round(value * scale) / scale;
}

// Where a key's stop sits along the bar, from 0 to 1.
function placeOf(key) {
  return isAttached(key.position) ? 0 : clamped01(key.position ?? 0);
}

function movedTo(index, position) {
  return (document) => { rampOf(document)[index].position = position; };
}

// Pixel columns taken, one row of them per lane.
class Occupancy {
  constructor(width, lanes) {
    this.width = width;
    this.taken = Array.from({length: lanes}, () => new Uint8Array(width + 1));
  }

  free(lane, from, to) {
    const row = this.taken[lane];
    for (let x = Math.max(0, from); x <= Math.min(this.width, to); x += 1) {
      if (row[x]) return false;
    }
    return true;
  }

  take(lane, from, to) {
    this.taken[lane].fill(1, Math.max(0, from), Math.min(this.width, to) + 1);
  }
}

// Stops that would hide one another (ties above all, which the array order
// decides) go on lanes below the first: each takes the first lane that no
// earlier key near it has taken, the last lane when all are. An index label
// shows where no label drawn before it on that lane would be covered, the
// selected key's first, so that labels never overlap.
function layoutOf(keys, width, selected) {
  const stops = new Occupancy(width, laneLimit);
  const lanes = keys.map((key) => {
    const x = Math.round(placeOf(key) * width);
    const [from, to] = [x - stopWidth / 2, x + stopWidth / 2];
    let lane = 0;
    while (lane < laneLimit - 1 && !stops.free(lane, from, to)) lane += 1;
    stops.take(lane, from, to);
    return lane;
  });
  const labels = new Occupancy(width, laneLimit);
  const labelled = new Array(keys.length).fill(false);
  const order = keys.map((key, index) => index);
  if (selected !== null && selected < keys.length) order.unshift(selected);
  for (const index of order) {
    if (labelled[index]) continue;
    const x = Math.round(placeOf(keys[index]) * width);
    const half = Math.ceil((String(index).length * digitWidth) / 2);
    if (labels.free(lanes[index], x - half, x + half)) {
      labels.take(lanes[index], x - half, x + half);
      labelled[index] = true;
    }
  }
  return {lanes, labelled};
}

// The library's color of the ramp at t, to four significant digits: the
// key leaves the ramp as it was to the eye, and its text stays readable.
function colorAt(colors, t) {
  return colors[Math.round(t * (colors.length - 1))].slice(0, 3)
    .map((c) => Number(c.toPrecision(4)));
}

const white = [1, 1, 1];
const hint = 'double-click the bar: add · drag a key (Shift: a tenth as far, Esc: cancel) · ' +
  'Delete: remove · ← →: ±0.01, Shift ±0.1';

export class RampEditor {
  constructor(root, editor) {
    this.editor = editor;
    this.selected = null;
    this.drag = null;
    this.onSelect = () => {};
    this.onDragStep = () => {};
    this.barImage = el('img', {className: 'barImage', alt: 'the ramp as the library computes it',
                               draggable: false});
    this.bar = el('div', {className: 'bar', title: 'double-click to add a key',
                          on: {dblclick: (event) => this.addAt(this.positionAt(event.clientX))}}, [
      this.barImage,
      el('span', {className: 'tick low', textContent: '0'}),
      el('span', {className: 'tick high', textContent: '1'}),
    ]);
    this.lastPick = null;
    this.stops = el('div', {className: 'stops', on: {
      keydown: (event) => this.onKey(event),
      pointerdown: (event) => this.pressStop(event),
    }});
    this.message = el('span');
    const tool = (id, text, title, action) => el('button', {
      id, type: 'button', textContent: text, title, on: {click: action},
    });
    this.removeButton = tool('removeKey', '− key',
      'remove the selected key; the others keep their order',
      () => this.selected !== null && this.remove(this.selected));
    this.tools = el('div', {className: 'rampTools'}, [
      tool('addKey', '+ key', 'add a key in the middle of the widest gap, with the ramp\'s color ' +
        'there (white on an empty ramp), as the last key', () => this.addAt(null)),
      this.removeButton,
      tool('flipKeys', 'flip', 'every key to 1 − its position; the array order stays, so tied ' +
        'keys keep their order (a tie is not mirrored)', () => this.wholeRamp(flipKeys)),
      tool('distributeKeys', 'distribute', 'space the keys evenly from 0 to 1 in the order of ' +
        'their positions (tied keys in array order); the array order stays',
      () => this.wholeRamp(distributeKeys)),
      el('span', {className: 'hint', title: hint, textContent: hint}),
      this.message,
    ]);
    // The bar of the latest accepted edit, at the bar's own width.
    this.refreshBar = followingImage(this.barImage,
      () => `/api/ramp?width=${this.barPixels()}&format=png`);
    // The bar's width, kept from its resizes: reading it after an edit
    // would make the browser lay out the page in the middle of the edit.
    this.barWidth = 0;
    new ResizeObserver(([entry]) => {
      this.barWidth = entry.contentRect.width;
      this.layStops();
      this.refreshBar();
    }).observe(this.bar);
    root.append(this.bar, this.stops, this.tools);
  }

  origin() {
    return rampOrigin(this.editor.document);
  }

  keys() {
    return keysOf(this.editor.document);
  }

  barPixels() {
    return Math.min(4096, Math.max(16, Math.round(this.barWidth * devicePixelRatio)));
  }

  refresh() {
    // A drag's own steps redraw nothing: a redraw while a stop is held comes
    // from another edit (Delete, an undo, a field), which ends the drag
    // where it is, so that no key moves after it.
    if (this.drag) this.dropDrag();
    const keys = this.keys();
    if (this.selected !== null && this.selected >= keys.length) {
      this.selected = keys.length ? keys.length - 1 : null;
    }
    // The stops are kept and updated in place: a drag holds its stop's
    // pointer capture through redraws, and 500 keys cost no rebuild.
    while (this.stops.children.length > keys.length) this.stops.lastChild.remove();
    while (this.stops.children.length < keys.length) {
      this.stops.append(this.newStop(this.stops.children.length));
    }
    this.layStops();
    keepChildren(this.message, [{key: this.origin(),
                                 make: () => messageFor(this.editor, {key: this.origin()})}]);
    this.removeButton.disabled = this.selected === null;
  }

  newStop(index) {
    return el('div', {
      className: 'stop', tabIndex: 0, dataset: {key: `stop/${index}`, index: String(index)},
      attrs: {'role': 'slider', 'aria-label': `key ${index}`},
      on: {focus: () => this.select(index)},
    }, [
      el('span', {className: 'chip'}),
      el('span', {className: 'index', textContent: String(index)}),
      el('span', {className: 'mark'}),
    ]);
  }

  layStops() {
    const keys = this.keys();
    const {lanes, labelled} = layoutOf(keys, Math.max(1, Math.round(this.barWidth)),
      this.selected);
    const laneCount = String(Math.max(0, ...lanes));
    if (this.stops.style.getPropertyValue('--lanes') !== laneCount) {
      this.stops.style.setProperty('--lanes', laneCount);
    }
    keys.forEach((key, index) => {
      const stop = this.stops.children[index];
      // A stop drawn as it stands is left alone: an edit of one key of 500
      // touches one stop.
      const shown = `${JSON.stringify(key)} ${lanes[index]} ${labelled[index]} ` +
        `${index === this.selected}`;
      if (stop.shown === shown) return;
      stop.shown = shown;
      stop.style.setProperty('--lane', String(lanes[index]));
      stop.classList.toggle('unlabelled', !labelled[index]);
      this.place(stop, key);
    });
  }

  // A position outside [0, 1] sits at the bar's end with a mark; an attached
  // one has no place on the bar and sits at the left, marked "=".
  place(stop, key) {
    stop.dataset.keyId = key.id ?? '';
    const position = key.position ?? 0;
    const attached = isAttached(key.position);
    const low = !attached && position < 0;
    const high = !attached && position > 1;
    stop.style.left = `${placeOf(key) * 100}%`;
    stop.classList.toggle('outside', low || high);
    stop.classList.toggle('attachedPosition', attached);
    stop.classList.toggle('selected', Number(stop.dataset.index) === this.selected);
    stop.querySelector('.mark').textContent = attached ? '=' : low ? '◂' : high ? '▸' : '';
    stop.title = attached ? `key ${stop.dataset.index}: position = ${key.position.attach}`
      : `key ${stop.dataset.index}: position ${position}` +
        (low || high ? ' (outside [0, 1]: it takes no part in the ramp)' : '');
    stop.setAttribute('aria-valuenow', attached ? '' : String(position));
    const chip = stop.querySelector('.chip');
    chip.classList.toggle('attachedColor', isAttached(key.color));
    chip.style.background = isAttached(key.color) ? '' : cssOfLinear(key.color ?? [0, 0, 0]);
  }

  select(index) {
    if (this.selected === index) return;
    this.selected = index;
    for (const stop of this.stops.children) {
      stop.classList.toggle('selected', Number(stop.dataset.index) === index);
    }
    this.removeButton.disabled = index === null;
    this.layStops();
    this.onSelect(index);
  }

  positionAt(clientX) {
    const box = this.bar.getBoundingClientRect();
    return clamped01((clientX - box.left) / box.width);
  }

  // The stop a press picks: of the stops under the pointer, the one whose
  // chip is nearest to it, so that a key among many is picked at its own
  // place. Stops drawn at one place (a tie, or keys closer than a pixel)
  // are picked in turn, the one drawn on top first, by pressing again where
  // the last press picked one and let go without a drag.
  pick(event) {
    const under = new Set(document.elementsFromPoint(event.clientX, event.clientY)
      .map((element) => element.closest('.stop')).filter((stop) => stop !== null));
    const distanceTo = (stop) => {
      const box = stop.querySelector('.chip').getBoundingClientRect();
      return Math.hypot(event.clientX - (box.left + box.right) / 2,
        event.clientY - (box.top + box.bottom) / 2);
    };
    const ranked = [...under].map((stop) => ({stop, distance: distanceTo(stop),
                                              index: Number(stop.dataset.index)}))
      .sort((a, b) => a.distance - b.distance || b.index - a.index);
    if (ranked.length === 0) return null;
    const nearest = ranked.filter(({distance}) => distance - ranked[0].distance < 1);
    const last = this.lastPick;
    const again = last !== null && Math.hypot(event.clientX - last.x, event.clientY - last.y) < 3;
    const at = again ? nearest.findIndex(({index}) => index === last.index) : -1;
    const {stop, index} = nearest[(at + 1) % nearest.length];
    this.lastPick = {x: event.clientX, y: event.clientY, index};
    return {stop, index};
  }

  pressStop(event) {
    const picked = this.pick(event);
    if (picked === null) return;
    event.preventDefault();
    picked.stop.focus({preventScroll: true});
    this.select(picked.index);
    if (event.button === 0 && !isAttached(this.keys()[picked.index].position)) {
      this.startDrag(event, picked.index, picked.stop);
    }
  }

  // The key follows the hand from where it was when pressed: all the way,
  // or a tenth as far while Shift is held. Shift pressed or let go midway
  // starts the new ratio from where the key is, so the key never jumps.
  startDrag(event, index, stop) {
    stop.setPointerCapture(event.pointerId);
    const place = placeOf(this.keys()[index]);
    const drag = {index, stop, pointer: event.pointerId, startX: event.clientX, moving: false,
                  cancelled: false, fine: event.shiftKey, anchorX: event.clientX,
                  anchorPlace: place, lastX: event.clientX, place};
    this.drag = drag;
    const move = (moveEvent) => {
      if (drag.cancelled) return;
      if (!drag.moving && Math.abs(moveEvent.clientX - drag.startX) < dragThreshold) return;
      drag.moving = true;
      if (moveEvent.shiftKey !== drag.fine) {
        drag.fine = moveEvent.shiftKey;
        drag.anchorX = drag.lastX;
        drag.anchorPlace = drag.place;
      }
      const ratio = drag.fine ? fineDrag : 1;
      drag.place = clamped01(drag.anchorPlace +
        ratio * (moveEvent.clientX - drag.anchorX) / this.barWidth);
      drag.lastX = moveEvent.clientX;
      const position = rounded(drag.place, 3);
      this.editor.live(this.origin(), movedTo(index, position));
      this.place(stop, this.keys()[index]);
      stop.shown = null;
      this.onDragStep(index);
    };
    drag.end = () => {
      stop.removeEventListener('pointermove', move);
      stop.removeEventListener('pointerup', drag.end);
      stop.removeEventListener('pointercancel', drag.end);
      if (stop.hasPointerCapture(drag.pointer)) stop.releasePointerCapture(drag.pointer);
      if (this.drag === drag) this.drag = null;
      if (drag.moving) this.lastPick = null;
      if (drag.moving && !drag.cancelled) this.editor.endGesture();
    };
    stop.addEventListener('pointermove', move);
    stop.addEventListener('pointerup', drag.end);
    stop.addEventListener('pointercancel', drag.end);
  }

  // The drag moves nothing more; its steps so far stay.
  dropDrag() {
    this.drag.cancelled = true;
    this.drag.end();
  }

  // Esc during a drag puts the key back where the drag found it.
  cancelDrag() {
    const drag = this.drag;
    drag.cancelled = true;
    drag.end();
    if (drag.moving) this.editor.cancelGesture();
  }

  onKey(event) {
    if (event.key === 'Escape' && this.drag) {
      event.preventDefault();
      this.cancelDrag();
      return;
    }
    const index = this.selected;
    if (index === null || !event.target.classList.contains('stop')) return;
    const direction = {ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1}[event.key];
    if (direction !== undefined) {
      event.preventDefault();
      this.nudge(index, direction * (event.shiftKey ? shiftNudge : nudge));
    } else if (event.key === 'Delete' || event.key === 'Backspace') {
      event.preventDefault();
      this.remove(index);
    }
  }

  // Nudges stop at 0 and 1, as drags do; a key typed outside comes back to
  // the nearer end.
  nudge(index, delta) {
    const key = this.keys()[index];
    if (isAttached(key.position)) return;
    const position = clamped01(rounded((key.position ?? 0) + delta, 6));
    if (position === key.position) return;
    this.editor.commit(this.origin(), movedTo(index, position));
  }

  remove(index) {
    this.editor.commit(this.origin(), (document) => { rampOf(document).splice(index, 1); });
    this.focusStop(Math.min(index, this.keys().length - 1));
  }

  wholeRamp(edit) {
    if (this.keys().length === 0) return;
    this.editor.commit(this.origin(), (document) => edit(rampOf(document)));
  }

  focusStop(index) {
    const stop = this.stops.querySelector(`[data-index="${index}"]`);
    if (stop) stop.focus({preventScroll: true});
    else this.select(null);
  }

  // A new key at the place given (null: the widest gap), to the places
  // given, takes the color the ramp has there, as the library paints it
  // once every edit before has been applied (a place finer than the bar's
  // 0.001: the nearest pixel of the widest painting the server makes, 4096
  // pixels, within 0.00013 of it); on an empty ramp, which is black, it is
  // white.
  async addAt(position, places = 3) {
    const place = rounded(position ?? placeForNewKey(this.keys()), places);
    await this.editor.settled();
    let color = white;
    if (this.keys().length > 0) {
      const width = places > 3 ? this.editor.info.limits.rampWidth[1] : colorsWidth;
      try {
        const {colors} = await getJson(`/api/ramp?width=${width}&format=json`);
        color = colorAt(colors, place);
      } catch (error) {
        this.editor.report(this.origin(), `no key added: ${error.message}`);
        return;
      }
    }
    this.editor.commit(this.origin(), (document) => {
      rampOf(document).push({position: place, color: [...color]});
    });
    this.focusStop(this.keys().length - 1);
  }
}
