// The keys' fields, one row per key in array order: the position, the color
// as a picker and its linear R G B, a remove button. Only the rows the list
// is scrolled to are drawn, so that an edit of a ramp of 500 keys costs the
// page no more than one of 20. The selected key's row opens a second line:
// the color as hex and HSV, its exposure, and the attachments.
import {exposureOf, fourDigits, hexOfLinear, hsvOfLinear, linearOfHex, linearOfHsv, scaledBy}
  from './colors.js';
import {el, replaceContent} from './dom.js';
import {isAttached, materialShader} from './editor.js';
import {attachChoice, colorField, committing, defaultedSlot, messageFor, numberField, withChannel}
  from './parameterControls.js';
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

  draw(always) {
    const {first, last, count} = this.window();
    const key = `${first}-${last}-${count}`;
    if (!always && key === this.drawn) return;
    this.drawn = key;
    const members = this.members();
    this.rows.style.paddingTop = `${first * rowHeight}px`;
    this.rows.style.paddingBottom = `${(count - last) * rowHeight}px`;
    const rows = [];
    for (let index = first; index < last; index += 1) rows.push(this.row(index, members));
    replaceContent(this.rows, rows);
  }

  // Selecting a key opens its row's second line in place: the row being
  // typed in is never rebuilt under the hand.
  select(index) {
    const members = this.members();
    for (const row of this.rows.children) {
      const rowIndex = Number(row.dataset.index);
      row.classList.toggle('selected', rowIndex === index);
      const details = row.querySelector('.details');
      if (rowIndex !== index && details) details.remove();
      if (rowIndex === index && !details) {
        row.querySelector('.line').after(this.details(index, members));
      }
    }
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
  showPosition(index, position) {
    const key = CSS.escape(`${this.material()}/ramp/${index}/position`);
    const field = this.rows.querySelector(`[data-key="${key}"]`);
    if (field) field.value = String(position);
  }

  row(index, members) {
    const editor = this.editor;
    const position = this.memberSlot(index, members.position);
    const color = this.memberSlot(index, members.color);
    const attached = (slot) => {
      const value = slot.get(editor.document);
      if (!isAttached(value)) return null;
      return el('span', {className: 'attached', textContent: `= ${value.attach}`});
    };
    const positionCell = attached(position) ?? numberField(editor, position, {
      step: 0.01, min: 0, max: 1, outside: positionOutside});
    const colorValue = color.get(editor.document);
    const colorCell = attached(color) ?? colorField(editor, color, {stops: exposureOf(colorValue)});
    const selected = index === this.ramp.selected;
    // The key's id beside its index: the index is its place in the
    // document now, the id the key itself, on every page.
    return el('div', {
      className: 'key' + (selected ? ' selected' : ''),
      dataset: {index: String(index), keyId: keysOf(editor.document)[index].id ?? ''},
      on: {focusin: () => this.ramp.select(index)},
    }, [
      el('div', {className: 'line'}, [
        el('span', {className: 'index', textContent: String(index)}),
        el('span', {className: 'position'}, positionCell),
        el('span', {className: 'color'}, colorCell),
        el('button', {
          type: 'button', className: 'remove', textContent: '×', title: `remove key ${index}`,
          dataset: {key: `remove/${index}`}, on: {click: () => this.ramp.remove(index)},
        }),
      ]),
      selected ? this.details(index, members) : null,
      messageFor(editor, position),
      messageFor(editor, color),
    ]);
  }

  // The second line: hex (what the picker shows), hue, saturation and value
  // of the linear channels, the exposure in stops, and the attachments.
  details(index, members) {
    const editor = this.editor;
    const position = this.memberSlot(index, members.position);
    const color = this.memberSlot(index, members.color);
    const value = color.get(editor.document);
    const cells = [];
    if (!isAttached(value)) {
      const stops = exposureOf(value);
      const labelled = (label, field, title) => el('label', {className: 'entry', title},
        [label, field]);
      const hex = el('input', {type: 'text', className: 'hex', spellcheck: false,
                               dataset: {key: `${color.key}/hex`}, attrs: {'aria-label': 'hex'}});
      committing(editor, color.key, hex, hexOfLinear(scaledBy(value, -stops)), (text) => {
        const rgb = linearOfHex(text);
        if (rgb === null) return false;
        editor.commit(color.key, (d) => withColor(color, d, scaledBy(rgb, stops)));
        return true;
      });
      cells.push(labelled('hex', hex, 'the color as a display shows it (sRGB), divided by ' +
        '2^EV; #rrggbb or #rgb'));
      const hsv = ['H', 'S', 'V'].map((name, i) => numberField(editor, color, {
        step: i === 0 ? 1 : 0.01, suffix: `/${name.toLowerCase()}`, show: fourDigits,
        read: (d) => hsvOfLinear(color.get(d))[i],
        write: (d, v) => withColor(color, d,
          linearOfHsv(withChannel(hsvOfLinear(color.get(d)), i, v))),
      }));
      const hsvTitles =
        ['hue in degrees', 'saturation, 0 to 1', 'value: the largest linear channel'];
      hsv.forEach((field, i) => cells.push(labelled('HSV'[i], field, hsvTitles[i])));
      const exposure = numberField(editor, color, {
        step: 1, suffix: '/stops',
        read: (d) => exposureOf(color.get(d)),
        write: (d, v) => withColor(color, d,
          scaledBy(color.get(d), Math.round(v) - exposureOf(color.get(d)))),
      });
      cells.push(labelled('EV', exposure, 'exposure in whole stops: the picker and hex show the ' +
        'color divided by 2^EV (a color above 1 gets a picker); a new EV scales the color'));
    }
    const material = this.material();
    for (const [name, slot] of [['position', position], ['color', color]]) {
      const choice = attachChoice(editor, slot, material, members[name]);
      if (choice) cells.push(el('label', {className: 'entry'}, [name, choice]));
    }
    return el('div', {className: 'details'}, cells);
  }
}
