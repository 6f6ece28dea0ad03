// The keys' fields, one row per key in array order: the position, the color
// as a picker and its linear R G B, a remove button. Only the rows the list
// is scrolled to are drawn, so that an edit of a ramp of 500 keys costs the
// page no more than one of 20. The selected key's row opens a second line:
// the color as hex and HSV, its exposure, and the attachments.
import {isAttached} from './attachment.js';
import {exposureOf, fourDigits, hsvOfLinear, linearOfHsv, scaledBy} from './colors.js';
import {el, keepChildren} from './dom.js';
import {materialShader} from './editor.js';
import {scrubbing} from './fieldScrub.js';
import {attachChoice, colorField, defaultedSlot, hexField, messageFor, numberField,
  valueOrAttached, withChannel} from './parameterControls.js';
import {keysOf, rampOf} from './rampEditor.js';

const rowHeight = 26;  // pixels, as style.css draws a row's line
const overscan = 6;    // rows drawn beyond each edge of the view

// What a position outside [0, 1] does, for its field's tooltip.
function positionOutside(position) {
  if (position < 0) {
    return 'below 0: no facing ratio reaches this key and it takes no part; below the lowest ' +
      'key in [0, 1] the ramp blends towards black at 0';
  }
  if (position > 1) {
    return 'above 1: no facing ratio reaches this key and it takes no part; above the highest ' +
      'key in [0, 1] the ramp blends towards black at 1';
  }
  return null;
}

function withColor(slot, document, rgb) {
  slot.set(document, [...rgb, ...slot.get(document).slice(3)]);
}

// The color's other ways in, on the selected key's second line: hex (what
// the picker shows), hue, saturation and value of the linear channels, and
// the exposure in whole stops. Saturation is taken from 0 to 1 and value
// from 0 up: anything else is refused beside the field, never written.
function colorEntries(editor, color, index) {
  const stopsOf = (d) => exposureOf(color.get(d));
  const hex = hexField(editor, color, {
    suffix: '/hex', label: `key ${index} hex`,
    read: (d) => scaledBy(color.get(d), -stopsOf(d)),
    write: (d, rgb) => withColor(color, d, scaledBy(rgb, stopsOf(d))),
  });
  const hsvField = (name, i, options) => numberField(editor, color, {
    suffix: `/${name.toLowerCase()}`, show: fourDigits, label: `key ${index} ${name}`,
    read: (d) => hsvOfLinear(color.get(d))[i],
    write: (d, v) => withColor(color, d, linearOfHsv(withChannel(hsvOfLinear(color.get(d)), i, v))),
    ...options,
  });
  const hue = hsvField('H', 0, {step: 1});
  const saturation = hsvField('S', 1, {
    range: [0, 1],
    accepts: (s) => (s < 0 || s > 1 ? 'saturation is from 0 to 1' : null),
    outside: (s) => (s > 1 ? 'above 1: a channel of the color is negative' : null),
  });
  const value = hsvField('V', 2, {
    range: [0, Infinity],
    accepts: (v) => (v < 0 ? 'value is 0 or more' : null),
    outside: (v) => (v < 0 ? 'below 0: every channel of the color is negative' : null),
  });
  const exposure = numberField(editor, color, {
    whole: true, suffix: '/stops', label: `key ${index} EV`,
    read: stopsOf,
    write: (d, v) => withColor(color, d, scaledBy(color.get(d), v - stopsOf(d))),
  });
  const labelled = (label, field, title) => {
    const entry = el('label', {className: 'entry', title}, [label, field]);
    entry.refresh = () => field.refresh();
    scrubbing(entry, entry, editor);
    return entry;
  };
  return [
    labelled('hex', hex, 'the color as a display shows it (sRGB), divided by 2^EV; ' +
      '#rrggbb or #rgb'),
    labelled('H', hue, 'hue in degrees'),
    labelled('S', saturation, 'saturation, 0 to 1'),
    labelled('V', value, 'value: the largest linear channel'),
    labelled('EV', exposure, 'exposure in whole stops: the picker and hex show the color ' +
      'divided by 2^EV (a color above 1 gets a picker); a new EV scales the color'),
  ];
}

export class KeyList {
  constructor(scroller, editor, ramp) {
    this.scroller = scroller;
    this.editor = editor;
    this.ramp = ramp;
    this.rows = el('div', {className: 'keys'});
    this.drawn = null;
    // The list's height and scroll, kept from its own events: reading them
    // after an edit would make the browser lay out the page mid-edit.
    this.view = {top: 0, height: 20 * rowHeight};
    // A row selected under a press (a click on its × or a field) waits for
    // the release: opening and closing second lines moves the rows, and a
    // button moved between press and release is never clicked.
    this.pressed = false;
    this.selectOnRelease = null;
    scroller.addEventListener('pointerdown', () => { this.pressed = true; });
    for (const release of ['pointerup', 'pointercancel']) {
      addEventListener(release, () => {
        this.pressed = false;
        const select = this.selectOnRelease;
        this.selectOnRelease = null;
        if (select) setTimeout(select);
      });
    }
    scroller.append(this.rows);
    scroller.addEventListener('scroll', () => {
      this.view.top = scroller.scrollTop;
      requestAnimationFrame(() => this.draw(false));
    });
    new ResizeObserver(([entry]) => {
      this.view.height = entry.contentRect.height || this.view.height;
      this.draw(false);
    }).observe(scroller);
  }

  refresh() {
    this.draw(true);
  }

  material() {
    return this.editor.document.scene.material;
  }

  memberSlot(index, member) {
    return defaultedSlot({
      key: `${this.material()}/ramp/${index}/${member.name}`,
      get: (document) => keysOf(document)[index][member.name],
      set: (document, value) => { rampOf(document)[index][member.name] = value; },
    }, member);
  }

  members() {
    const ramp = this.editor.declaration(materialShader).find((p) => p.name === 'ramp');
    return Object.fromEntries(ramp.element.members.map((member) => [member.name, member]));
  }

  // The rows in view, and a few beyond; the rest is padding of their height.
  window() {
    const count = keysOf(this.editor.document).length;
    const first = Math.min(count, Math.max(0, Math.floor(this.view.top / rowHeight) - overscan));
    const last = Math.min(count, first + Math.ceil(this.view.height / rowHeight) + 2 * overscan);
    return {first, last, count};
  }

  // The rows are kept by the key they edit and updated in place; only rows
  // scrolled into view are made (always: an edit, which every row in view
  // shows again).
  draw(always) {
    const {first, last, count} = this.window();
    const key = `${first}-${last}-${count}`;
    if (!always && key === this.drawn) return;
    this.drawn = key;
    const members = this.members();
    const material = this.material();
    const [above, below] = [`${first * rowHeight}px`, `${(count - last) * rowHeight}px`];
    if (this.rows.style.paddingTop !== above) this.rows.style.paddingTop = above;
    if (this.rows.style.paddingBottom !== below) this.rows.style.paddingBottom = below;
    const parts = [];
    for (let index = first; index < last; index += 1) {
      parts.push({key: `${material}/${index}`, make: () => this.row(index, members)});
    }
    keepChildren(this.rows, parts);
  }

  // Selecting a key opens its row's second line in place.
  select(index) {
    // Drawn again rather than each row refreshed: the keys may be fewer
    // than the rows shown (another page removed one).
    this.draw(true);
    if (index !== null) this.bringIntoView(index);
  }

  bringIntoView(index) {
    const top = index * rowHeight;
    const {top: scrollTop, height} = this.view;
    if (top >= scrollTop && top + 2 * rowHeight <= scrollTop + height) return;
    this.scroller.scrollTop = Math.max(0, top - rowHeight);
    this.view.top = this.scroller.scrollTop;
    this.draw(false);
  }

  // While a stop is dragged the rows stay as they are; its field follows.
  showPosition(index) {
    const key = CSS.escape(`${this.material()}/ramp/${index}/position`);
    const field = this.rows.querySelector(`[data-key="${key}"]`);
    if (field) field.refresh();
  }

  row(index, members) {
    const editor = this.editor;
    const position = this.memberSlot(index, members.position);
    const color = this.memberSlot(index, members.color);
    const attachedTo = (name) => `= ${name}`;
    const cells = [
      valueOrAttached(editor, position, () => numberField(editor, position, {
        range: [0, 1], label: `key ${index} position`, outside: positionOutside,
      }), attachedTo),
      valueOrAttached(editor, color,
        () => colorField(editor, color, {exposed: true, label: `key ${index}`}), attachedTo),
    ];
    const line = el('div', {className: 'line'}, [
      el('span', {className: 'index', textContent: String(index)}),
      el('span', {className: 'position'}, cells[0]),
      el('span', {className: 'color'}, cells[1]),
      el('button', {
        type: 'button', className: 'remove', textContent: '×', title: `remove key ${index}`,
        dataset: {key: `remove/${index}`}, on: {click: () => this.ramp.remove(index)},
      }),
    ]);
    line.refresh = () => cells.forEach((cell) => cell.refresh());
    const messages = [messageFor(editor, position), messageFor(editor, color)];
    const select = () => {
      if (row.isConnected && row.contains(document.activeElement)) this.ramp.select(index);
    };
    const row = el('div', {
      className: 'key', dataset: {index: String(index)},
      on: {focusin: () => {
        if (this.pressed) this.selectOnRelease = select;
        else select();
      }},
    });
    row.refresh = () => {
      const selected = index === this.ramp.selected;
      row.classList.toggle('selected', selected);
      // The key's id beside its index: the index is its place in the
      // document now, the id the key itself, on every page.
      row.dataset.keyId = keysOf(editor.document)[index]?.id ?? '';
      keepChildren(row, [
        {key: 'line', make: () => line},
        ...(selected ? [{key: 'details', make: () => this.details(index, members)}] : []),
        {key: 'position message', make: () => messages[0]},
        {key: 'color message', make: () => messages[1]},
      ]);
    };
    row.refresh();
    return row;
  }

  // The second line: the color's other ways in (while it is not attached)
  // and the attachments (while there is something to attach).
  details(index, members) {
    const editor = this.editor;
    const material = this.material();
    const position = this.memberSlot(index, members.position);
    const color = this.memberSlot(index, members.color);
    let entries = null;
    const attachEntry = (name, slot) => {
      const entry = el('label', {className: 'entry'},
        [name, attachChoice(editor, slot, material, members[name])]);
      entry.refresh = () => entry.lastChild.refresh();
      return entry;
    };
    const attachable = (slot) => editor.attachable(material).length > 0 ||
      isAttached(slot.get(editor.document));
    const details = el('div', {className: 'details'});
    details.refresh = () => {
      const parts = [];
      // Entries that went with an attachment are made afresh when it goes.
      if (isAttached(color.get(editor.document))) {
        entries = null;
      } else {
        entries ??= colorEntries(editor, color, index);
        entries.forEach((entry, i) => parts.push({key: `color ${i}`, make: () => entry}));
      }
      for (const [name, slot] of [['position', position], ['color', color]]) {
        if (attachable(slot)) {
          parts.push({key: `attach ${name}`, make: () => attachEntry(name, slot)});
        }
      }
      keepChildren(details, parts);
    };
    details.refresh();
    return details;
  }
}
