// The ramp editor: the bar as the library paints it (never computed here),
// the keys as stops under it in their array order (drawn on a canvas, with
// an element per key over it for the focus and the keyboard), and the tools
// that work on the ramp as a whole. Keys keep the order the user made them in, since
// the order decides ties in the shader: a new key goes to the end, a
// removed one leaves the others' order as it was. The fields of the keys
// are the key list's (keyList.js).
import {getJson} from './api.js';
import {isAttached} from './attachment.js';
import {el, keepChildren} from './dom.js';
import {followingImage} from './liveImage.js';
import {messageFor} from './parameterControls.js';
import {KeyHold, keyName, keysOf, rampOf, rampOrigin} from './rampKeys.js';
import {distributeKeys, flipKeys, placeForNewKey} from './rampTools.js';
import {chipTop, layoutOf, pickedStop, placeOf, stopsHeight} from './stopLayout.js';
import {StopsPicture, markOf} from './stopsPicture.js';

// Pixel i of the painted colors is the ramp at i / 1000: every place a key
// can be put by mouse (0.001 steps) has its own pixel.
const colorsWidth = 1001;
const nudge = 0.01;
const shiftNudge = 0.1;
const fineDrag = 0.1;  // with Shift held, a drag moves the key a tenth as far
const dragThreshold = 3;

function clamped01(value) {
  return Math.min(Math.max(value, 0), 1);
}

function rounded(value, places) {
  const scale = 10 ** places;
  return Math.round(value * scale) / scale;
}

function movedTo(hold, position) {
  return (document) => {
    const index = hold.indexIn(document);
    if (index >= 0) rampOf(document)[index].position = position;
  };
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
    // The selected key by name (keyName), so that it stays selected
    // wherever an edit moves it.
    this.selectedName = null;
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
    // The stops as laid out last ({x, lane, labelled} per key), what the
    // picture shows and a press picks from.
    this.layout = [];
    const canvas = el('canvas', {className: 'stopsPicture', attrs: {'aria-hidden': 'true'}});
    this.picture = new StopsPicture(canvas, () => this.layStops());
    this.stopKeys = el('div', {className: 'stopKeys'});
    this.stops = el('div', {className: 'stops', on: {
      keydown: (event) => this.onKey(event),
      pointerdown: (event) => this.pressStop(event),
    }}, [canvas, this.stopKeys]);
    this.message = el('span');
    const tool = (id, text, title, action) => el('button', {
      id, type: 'button', textContent: text, title, on: {click: action},
    });
    this.removeButton = tool('removeKey', '− key',
      'remove the selected key; the others keep their order', () => {
        const index = this.selected();
        if (index !== null) this.remove(index);
      });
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

  // The selected key's index now, null when none is selected (or another
  // page removed it).
  selected() {
    if (this.selectedName === null) return null;
    const index = this.keys().findIndex((key, i) => keyName(key, i) === this.selectedName);
    return index >= 0 ? index : null;
  }

  barPixels() {
    return Math.min(4096, Math.max(16, Math.round(this.barWidth * devicePixelRatio)));
  }

  refresh() {
    // A drag's own steps redraw nothing: a redraw while a stop is held comes
    // from another edit (Delete, an undo, a field), which ends the drag
    // where it is, so that no key moves after it.
    if (this.drag) this.dropDrag();
    this.layStops();
    keepChildren(this.message, [{key: this.origin(), make: () => messageFor(this.editor,
      {key: this.origin(), origin: this.origin()})}]);
    this.removeButton.disabled = this.selected() === null;
  }

  // A key's element: kept by the key's name through every edit (a drag
  // holds its pointer capture, the focus stays on the key it is on), its
  // index path updated when the key's place changes. It draws nothing: the
  // picture under it does.
  newStop(name) {
    return el('div', {
      className: 'stop', tabIndex: 0, attrs: {'role': 'slider'},
      on: {focus: () => this.select(name)},
    });
  }

  // The stops laid out again: each key's element left alone unless what it
  // stands for changed (an edit of one key of 500 touches one element),
  // and the picture drawn again where such stops were and are.
  layStops() {
    const keys = this.keys();
    const selected = this.selected();
    const count = this.stopKeys.children.length;
    this.layout = layoutOf(keys, Math.round(this.picture.rowWidth()), selected);
    const height = `${stopsHeight(this.layout.map(({lane}) => lane))}px`;
    const sized = this.stops.style.height === height;
    if (!sized) this.stops.style.height = height;
    const names = keys.map(keyName);
    const elements = this.stopKeys.children;
    if (elements.length !== names.length ||
        names.some((name, index) => elements[index].keptAs !== name)) {
      keepChildren(this.stopKeys, names.map((name) => ({key: name,
                                                         make: () => this.newStop(name)})));
    }
    const places = [];
    keys.forEach((key, index) => {
      const stop = this.stopKeys.children[index];
      const was = stop.drawnAt;
      stop.drawnAt = {...this.layout[index]};
      if (this.showStop(stop, key, index, index === selected)) {
        places.push(...(was ? [was, stop.drawnAt] : [stop.drawnAt]));
      }
    });
    if (sized && keys.length === count) this.picture.redraw(keys, this.layout, selected, places);
    else this.picture.draw(keys, this.layout, selected);
  }

  // Whether the element had to change: the key, its index, lane, label or
  // selection is not what it shows.
  showStop(stop, key, index, selected) {
    const {lane, labelled} = this.layout[index];
    const shown = `${index} ${JSON.stringify(key)} ${lane} ${labelled} ${selected}`;
    if (stop.shown === shown) return false;
    stop.shown = shown;
    const position = key.position ?? 0;
    const attached = isAttached(key.position);
    const mark = markOf(key);
    // Only what differs is written (a move of one key changes the lanes of
    // many, and little else of them).
    const attributes = {
      'data-index': String(index), 'data-key': `stop/${index}`, 'data-key-id': key.id ?? '',
      'data-mark': mark, 'aria-label': `key ${index}`,
      'aria-valuenow': attached ? '' : String(position),
      'title': attached ? `key ${index}: position = ${key.position.attach}`
        : `key ${index}: position ${position}` +
          (mark ? ' (outside [0, 1]: it takes no part in the ramp)' : ''),
    };
    for (const [name, value] of Object.entries(attributes)) {
      if (stop.getAttribute(name) !== value) stop.setAttribute(name, value);
    }
    const [left, top] = [`${placeOf(key) * 100}%`, `${chipTop(lane)}px`];
    if (stop.style.left !== left) stop.style.left = left;
    if (stop.style.top !== top) stop.style.top = top;
    stop.classList.toggle('outside', mark !== '' && !attached);
    stop.classList.toggle('attachedPosition', attached);
    stop.classList.toggle('unlabelled', !labelled);
    stop.classList.toggle('selected', selected);
    return true;
  }

  select(name) {
    if (this.selectedName === name) return;
    this.selectedName = name;
    this.removeButton.disabled = name === null;
    this.layStops();
    this.onSelect(this.selected());
  }

  positionAt(clientX) {
    const box = this.bar.getBoundingClientRect();
    return clamped01((clientX - box.left) / box.width);
  }

  pressStop(event) {
    const box = this.stops.getBoundingClientRect();
    const [x, y] = [event.clientX - box.left, event.clientY - box.top];
    const index = pickedStop(this.layout, x, y, this.lastPick);
    if (index === null) return;
    this.lastPick = {x, y, index};
    event.preventDefault();
    const stop = this.stopKeys.children[index];
    stop.focus({preventScroll: true});
    this.select(keyName(this.keys()[index], index));
    if (event.button === 0 && !isAttached(this.keys()[index].position)) {
      this.startDrag(event, index, stop);
    }
  }

  // The key follows the hand from where it was when pressed: all the way,
  // or a tenth as far while Shift is held. Shift pressed or let go midway
  // starts the new ratio from where the key is, so the key never jumps.
  // The drag holds its key by name; only the picture follows each step,
  // and the key's element is placed once the drag ends.
  startDrag(event, index, stop) {
    stop.setPointerCapture(event.pointerId);
    const hold = new KeyHold(keyName(this.keys()[index], index), index);
    const place = placeOf(this.keys()[index]);
    const drag = {hold, stop, pointer: event.pointerId, startX: event.clientX, moving: false,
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
      this.editor.live(this.origin(), movedTo(hold, rounded(drag.place, 3)));
      const at = hold.indexIn(this.editor.document);
      if (at < 0) return;
      const width = Math.round(this.picture.rowWidth());
      this.layout[at].x = Math.round(placeOf(this.keys()[at]) * width);
      this.picture.drawMoving(this.keys(), this.layout, this.selected(), at);
      this.onDragStep(hold.name);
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
    const index = this.selected();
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
    this.editor.commit(this.origin(), movedTo(new KeyHold(keyName(key, index), index), position));
  }

  remove(index) {
    this.editor.commit(this.origin(), (document) => { rampOf(document).splice(index, 1); });
    this.focusStop(Math.min(index, this.keys().length - 1));
  }

  wholeRamp(edit) {
    if (this.keys().length === 0) return;
    this.editor.commit(this.origin(), (document) => edit(rampOf(document)));
  }

  // The element of the key at the index given, null past the last key.
  stopOf(index) {
    return this.stopKeys.children[index] ?? null;
  }

  focusStop(index) {
    const stop = this.stopOf(index);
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
