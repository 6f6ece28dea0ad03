// The ramp editor: the bar as the library paints it (never computed here),
// the keys as stops under it in their array order, and a row of fields per
// key. Keys keep the order the user made them in, since the order decides
// ties in the shader: a new key goes to the end, a removed one leaves the
// others' order as it was.
import {getJson} from './api.js';
import {cssOfLinear} from './colors.js';
import {el, replaceContent} from './dom.js';
import {instanceIn, isAttached, materialShader} from './editor.js';
import {followingImage} from './liveImage.js';
import {attachChoice, colorField, defaultedSlot, messageFor, numberField}
  from './parameterControls.js';

const barWidth = 1024;
const nudge = 0.01;
const shiftNudge = 0.1;
const dragThreshold = 3;
const crowded = 0.03;  // of the bar's width: about a stop's width

function keysOf(document) {
  return instanceIn(document, document.scene.material).arguments.ramp ?? [];
}

// The keys for an edit: an unset ramp (empty) becomes an array to add to.
function rampOf(document) {
  const args = instanceIn(document, document.scene.material).arguments;
  args.ramp ??= [];
  return args.ramp;
}

// Where a key's stop sits along the bar, from 0 to 1.
function placeOf(key) {
  return isAttached(key.position) ? 0 : clamped01(key.position ?? 0);
}

// Stops that would hide one another (ties above all, which the array order
// decides) go on lanes below the first: each takes the first lane that no
// earlier key near it has taken.
function lanesOf(keys) {
  const lanes = [];
  keys.forEach((key, index) => {
    const near = keys.slice(0, index).map((other, j) => [other, lanes[j]])
      .filter(([other]) => Math.abs(placeOf(other) - placeOf(key)) < crowded)
      .map(([, lane]) => lane);
    let lane = 0;
    while (near.includes(lane)) lane += 1;
    lanes.push(lane);
  });
  return lanes;
}

function movedTo(index, position) {
  return (document) => { rampOf(document)[index].position = position; };
}

function rounded(value, places) {
  const scale = 10 ** places;
  return Math.round(value * scale) / scale;
}

function clamped01(value) {
  return Math.min(Math.max(value, 0), 1);
}

// The color of the library's bar at t, from its floats: pixel i is the
// ramp at i / (width - 1), so that both ends are the ramp's ends.
function colorAt(colors, t) {
  return colors[Math.round(t * (colors.length - 1))].slice(0, 3);
}

export class RampEditor {
  constructor(root, editor) {
    this.editor = editor;
    this.selected = null;
    this.barImage = el('img', {className: 'barImage', alt: 'the ramp as the library computes it',
                               draggable: false});
    this.bar = el('div', {className: 'bar', title: 'double-click to add a key',
                          on: {dblclick: (event) => this.addAt(event)}}, [
      this.barImage,
      el('span', {className: 'tick low', textContent: '0'}),
      el('span', {className: 'tick high', textContent: '1'}),
    ]);
    this.stops = el('div', {className: 'stops', on: {keydown: (event) => this.onKey(event)}});
    this.rows = el('div', {className: 'keys'});
    // The bar of the latest accepted edit.
    this.refreshBar = followingImage(this.barImage, () => `/api/ramp?width=${barWidth}&format=png`);
    root.append(this.bar, this.stops,
      el('p', {className: 'hint', textContent:
        'double-click the bar: add a key · drag a key · Delete / Backspace: remove · ' +
        '← →: ±0.01, with Shift ±0.1 · Ctrl+Z / Ctrl+Shift+Z: undo / redo'}),
      this.rows);
  }

  origin() {
    return `${this.editor.document.scene.material}/ramp`;
  }

  keys() {
    return keysOf(this.editor.document);
  }

  memberKey(index, name) {
    return `${this.editor.document.scene.material}/ramp/${index}/${name}`;
  }

  memberSlot(index, member) {
    return defaultedSlot({
      key: this.memberKey(index, member.name),
      get: (document) => keysOf(document)[index][member.name],
      set: (document, value) => { rampOf(document)[index][member.name] = value; },
    }, member);
  }

  members() {
    const ramp = this.editor.declaration(materialShader).find((p) => p.name === 'ramp');
    return Object.fromEntries(ramp.element.members.map((member) => [member.name, member]));
  }

  refresh() {
    const keys = this.keys();
    if (this.selected !== null && this.selected >= keys.length) {
      this.selected = keys.length ? keys.length - 1 : null;
    }
    const members = this.members();
    const lanes = lanesOf(keys);
    this.stops.style.setProperty('--lanes', String(Math.max(0, ...lanes)));
    replaceContent(this.stops, keys.map((key, index) => this.stop(key, index, lanes[index])));
    replaceContent(this.rows, [
      ...keys.map((key, index) => this.row(index, members)),
      messageFor(this.editor, {key: this.origin()}),
    ]);
  }

  stop(key, index, lane) {
    const stop = el('div', {
      className: 'stop', tabIndex: 0, dataset: {key: `stop/${index}`, index: String(index)},
      attrs: {'role': 'slider', 'aria-label': `key ${index}`},
      on: {
        pointerdown: (event) => this.startDrag(event, stop, index),
        focus: () => this.select(index),
      },
    }, [
      el('span', {className: 'chip'}),
      el('span', {className: 'index', textContent: String(index)}),
      el('span', {className: 'mark'}),
    ]);
    stop.style.setProperty('--lane', String(lane));
    this.place(stop, key);
    return stop;
  }

  // A position outside [0, 1] sits at the bar's end with a mark; an attached
  // one has no place on the bar and sits at the left, marked "=".
  place(stop, key) {
    const position = key.position ?? 0;
    const attached = isAttached(key.position);
    const low = !attached && position < 0;
    const high = !attached && position > 1;
    stop.style.left = `${placeOf(key) * 100}%`;
    stop.classList.toggle('outside', low || high);
    stop.classList.toggle('attachedPosition', attached);
    stop.classList.toggle('selected', Number(stop.dataset.index) === this.selected);
    stop.querySelector('.mark').textContent = attached ? '=' : low ? '◂' : high ? '▸' : '';
    stop.title = attached ? `position = ${key.position.attach}` : `position ${position}`;
    stop.setAttribute('aria-valuenow', attached ? '' : String(position));
    const chip = stop.querySelector('.chip');
    chip.classList.toggle('attachedColor', isAttached(key.color));
    chip.style.background = isAttached(key.color) ? '' : cssOfLinear(key.color ?? [0, 0, 0]);
  }

  select(index) {
    this.selected = index;
    for (const stop of this.stops.children) {
      stop.classList.toggle('selected', Number(stop.dataset.index) === index);
    }
    for (const row of this.rows.querySelectorAll('.key')) {
      row.classList.toggle('selected', Number(row.dataset.index) === index);
    }
  }

  positionAt(clientX) {
    const box = this.bar.getBoundingClientRect();
    return rounded(clamped01((clientX - box.left) / box.width), 3);
  }

  startDrag(event, stop, index) {
    this.select(index);
    if (event.button !== 0 || isAttached(this.keys()[index].position)) return;
    event.preventDefault();
    stop.focus({preventScroll: true});
    stop.setPointerCapture(event.pointerId);
    const startX = event.clientX;
    let moving = false;
    const move = (moveEvent) => {
      if (!moving && Math.abs(moveEvent.clientX - startX) < dragThreshold) return;
      moving = true;
      const position = this.positionAt(moveEvent.clientX);
      this.editor.live(this.origin(), movedTo(index, position));
      this.place(stop, this.keys()[index]);
      const key = CSS.escape(this.memberKey(index, 'position'));
      const field = this.rows.querySelector(`[data-key="${key}"]`);
      if (field) field.value = String(position);
    };
    const end = () => {
      stop.removeEventListener('pointermove', move);
      stop.removeEventListener('pointerup', end);
      stop.removeEventListener('pointercancel', end);
      if (moving) this.editor.endGesture();
    };
    stop.addEventListener('pointermove', move);
    stop.addEventListener('pointerup', end);
    stop.addEventListener('pointercancel', end);
  }

  onKey(event) {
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

  nudge(index, delta) {
    const key = this.keys()[index];
    if (isAttached(key.position)) return;
    const position = rounded((key.position ?? 0) + delta, 6);
    this.editor.commit(this.origin(), movedTo(index, position));
  }

  remove(index) {
    this.editor.commit(this.origin(), (document) => { rampOf(document).splice(index, 1); });
    this.focusStop(Math.min(index, this.keys().length - 1));
  }

  focusStop(index) {
    const stop = this.stops.querySelector(`[data-index="${index}"]`);
    if (stop) stop.focus({preventScroll: true});
    else this.selected = null;
  }

  // The new key takes the color the ramp has there, as the library paints
  // it once every edit before has been applied.
  async addAt(event) {
    const position = this.positionAt(event.clientX);
    await this.editor.settled();
    let colors;
    try {
      ({colors} = await getJson(`/api/ramp?width=${barWidth}&format=json`));
    } catch (error) {
      this.editor.report(this.origin(), `no key added: ${error.message}`);
      return;
    }
    const color = colorAt(colors, position);
    this.editor.commit(this.origin(), (document) => { rampOf(document).push({position, color}); });
    this.focusStop(this.keys().length - 1);
  }

  row(index, members) {
    const key = this.keys()[index];
    const cells = ['position', 'color'].map((name) => {
      const slot = this.memberSlot(index, members[name]);
      const value = slot.get(this.editor.document);
      const field = isAttached(value)
        ? el('span', {className: 'attached', textContent: `= ${value.attach}`})
        : name === 'position' ? numberField(this.editor, slot, {step: nudge})
          : colorField(this.editor, slot);
      return el('span', {className: name}, [
        field, attachChoice(this.editor, slot, this.editor.document.scene.material, members[name]),
        messageFor(this.editor, slot),
      ]);
    });
    const remove = el('button', {
      type: 'button', className: 'remove', textContent: '×', title: `remove key ${index}`,
      dataset: {key: `remove/${index}`}, on: {click: () => this.remove(index)},
    });
    return el('div', {
      className: 'key' + (index === this.selected ? ' selected' : ''),
      dataset: {index: String(index)},
      on: {focusin: () => this.select(index)},
    }, [
      el('span', {className: 'index', textContent: String(index)}), ...cells, remove,
      key.position > 1 || key.position < 0
        ? el('span', {className: 'note', textContent: 'outside [0, 1]'}) : null,
    ]);
  }
}
