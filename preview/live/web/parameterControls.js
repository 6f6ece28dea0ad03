// Controls for values of the declaration's kinds, each bound to a slot: a
// place in the document ({key, get(document), set(document, value)}). The
// slot's key is the origin of its edits, where the server's refusal shows.
// A control is made once and kept: its refresh() shows the document's value
// again, so that a redraw never replaces the control under the hand.
import {isAttached} from './attachment.js';
import {exposureOf, fourDigits, hexOfLinear, linearOfHex, scaledBy} from './colors.js';
import {el, keepChildren} from './dom.js';
import {instanceIn} from './editor.js';
import {bindInput} from './fieldInput.js';
import {scrubbing} from './fieldScrub.js';
import {FieldState, numberReader} from './fieldState.js';

function argumentSlot(instanceName, parameter) {
  return {
    key: `${instanceName}/${parameter}`,
    get: (document) => instanceIn(document, instanceName).arguments[parameter],
    set: (document, value) => {
      instanceIn(document, instanceName).arguments[parameter] = value;
    },
  };
}

export function stageSlot(name) {
  return {
    key: `stage/${name}`,
    get: (document) => document.stage[name],
    set: (document, value) => {
      document.stage[name] = value;
    },
  };
}

const zeroOfKind = {boolean: false, integer: 0, scalar: 0, color: [0, 0, 0], vector: [0, 0, 0]};

// What a parameter holds when it is not set: its declared default (a copy,
// since the document's values are edited in place).
function defaultOf(parameter) {
  return structuredClone(parameter.default ?? zeroOfKind[parameter.kind] ?? null);
}

export function messageFor(editor, slot) {
  const message = el('span', {className: 'message', dataset: {error: slot.key}});
  message.refresh = () => {
    const text = editor.errors.get(slot.key) || '';
    if (message.textContent !== text) message.textContent = text;
  };
  message.refresh();
  return message;
}

// A text field that means what it shows (fieldState.js, fieldInput.js): its
// value is read(document), shown as show(value), and a committed text is
// written as write(document, value). outside(value) is a tooltip for a
// value beyond what the control stands for (null within), which marks the
// field. A text that is no value is refused beside the field, under label.
function textField(editor, slot, state, {suffix, label, read, write, show, outside}) {
  const input = el('input', {type: 'text', spellcheck: false, autocomplete: 'off',
                             dataset: {key: slot.key + suffix}, attrs: {'aria-label': label}});
  const showValue = bindInput(input, state, {
    commit: (value) => editor.commit(slot.key, (d) => write(d, value)),
    refuse: (message) => editor.report(slot.key, `${label}: ${message}`),
    clear: () => editor.clearError(slot.key),
  });
  input.refresh = () => {
    const value = read(editor.document);
    const shown = show(value);
    const beyond = outside(value);
    input.classList.toggle('outside', beyond !== null);
    const rounded = typeof value === 'number' && shown !== String(value);
    const title = beyond ?? (rounded ? `exactly ${value}` : '');
    if (input.title !== title) input.title = title;
    showValue(shown, value);
  };
  input.refresh();
  return input;
}

// A number field (see textField). ↑ and ↓ add step (1 for whole numbers),
// staying within range; whole takes whole numbers only, accepts(value) gives
// the reason a value is refused (null: taken). An empty field commits
// nothing.
export function numberField(editor, slot, {step = 0.01, range, whole = false,
                                            accepts = () => null, read = (d) => slot.get(d),
                                            write = (d, v) => slot.set(d, v), suffix = '',
                                            label = slot.key.split('/').at(-1),
                                            show = String, outside = () => null} = {}) {
  const state = new FieldState({read: numberReader({whole, accepts}),
                                step: whole ? 1 : step, range, whole});
  const input = textField(editor, slot, state, {suffix, label, read, write, show, outside});
  input.classList.add('number');
  input.inputMode = 'decimal';
  // What a drag on the field's label moves (fieldScrub.js).
  input.scrub = {state, origin: slot.key, write};
  return input;
}

// A color as text: #rrggbb or #rgb, what a display shows (sRGB); read and
// write convert it to and from the document's linear color.
export function hexField(editor, slot, {suffix, label, read, write}) {
  const state = new FieldState({read: (text) => {
    if (text.trim() === '') return null;
    const rgb = linearOfHex(text);
    return rgb === null ? {error: `"${text.trim()}" is not a color: #rrggbb or #rgb`}
      : {value: rgb};
  }});
  const input = textField(editor, slot, state,
    {suffix, label, read, write, show: hexOfLinear, outside: () => null});
  input.classList.add('hex');
  return input;
}

export function checkbox(editor, slot) {
  const box = el('input', {
    type: 'checkbox', dataset: {key: slot.key},
    on: {change: (event) => editor.commit(slot.key, (d) => slot.set(d, event.target.checked))},
  });
  box.refresh = () => { box.checked = Boolean(slot.get(editor.document)); };
  box.refresh();
  return box;
}

// A list to choose from: offered(document) gives [value, label, name]
// triples, the values as they go into the document, the names as the
// options' own values (their places when none is given). Its options are
// made again only when what is offered changes.
export function choice(editor, slot, offered, {suffix = '', ...props} = {}) {
  let values = [];
  let shown = null;
  const select = el('select', {
    ...props, dataset: {key: slot.key + suffix},
    on: {change: () => {
      const value = values[select.selectedIndex];
      editor.commit(slot.key, (d) => slot.set(d, structuredClone(value)));
    }},
  });
  select.refresh = () => {
    const offers = offered(editor.document);
    const offer = JSON.stringify(offers);
    if (offer !== shown) {
      shown = offer;
      values = offers.map(([value]) => value);
      select.replaceChildren(...offers.map(([, label, name], index) =>
        el('option', {value: name ?? String(index), textContent: String(label)})));
    }
    const current = JSON.stringify(slot.get(editor.document));
    select.selectedIndex = values.findIndex((value) => JSON.stringify(value) === current);
  };
  select.refresh();
  return select;
}

// The same values as labels.
export function plainChoices(values) {
  return () => values.map((value) => [value, value]);
}

export function withChannel(values, index, value) {
  const changed = [...values];
  changed[index] = value;
  return changed;
}

// A color picker (what the color looks like, clamped to the display) and the
// channels as numbers, which may exceed 1 or be negative. exposed: the
// picker shows and sets the color divided by 2^EV (colors.js exposureOf),
// so that a color above 1 has a picker too; the EV is the one the color had
// when the picker was last drawn, for the whole of a gesture.
export function colorField(editor, slot, {exposed = false, label = ''} = {}) {
  const stopsOf = (color) => (exposed ? exposureOf(color) : 0);
  let stops = 0;
  const channelFields = channelFieldsOf(editor, slot, label);
  const withChannels = (d, channels) => {
    const kept = slot.get(d).slice(3);
    slot.set(d, [...channels, ...kept]);
  };
  const picker = el('input', {
    type: 'color', dataset: {key: slot.key + '/picker'},
    attrs: {'aria-label': 'color'},
    on: {
      input: (event) => {
        const channels = scaledBy(linearOfHex(event.target.value), stops);
        editor.live(slot.key, (d) => withChannels(d, channels));
        channelFields.forEach((field) => field.refresh());
      },
      change: () => editor.endGesture(),
    },
  });
  const cell = el('span', {className: 'color'}, [picker, ...channelFields]);
  cell.refresh = () => {
    const color = slot.get(editor.document);
    stops = stopsOf(color);
    picker.value = hexOfLinear(scaledBy(color, -stops));
    channelFields.forEach((field) => field.refresh());
  };
  cell.refresh();
  return cell;
}

// The linear channels, to four significant digits (the tooltip has the
// exact value, which an untouched field keeps).
export function channelFieldsOf(editor, slot, label = '') {
  return ['r', 'g', 'b'].map((channel, i) => {
    const field = numberField(editor, slot, {
      suffix: '/' + channel, show: fourDigits, label: `${label} ${'RGB'[i]}`.trim(),
      range: [0, Infinity],
      read: (d) => slot.get(d)[i],
      write: (d, v) => slot.set(d, withChannel(slot.get(d), i, v)),
    });
    field.setAttribute('aria-label', `${'RGB'[i]} (linear)`);
    field.placeholder = 'RGB'[i];
    return field;
  });
}

function vectorField(editor, slot, name) {
  const fields = ['x', 'y', 'z'].map((axis, i) => numberField(editor, slot, {
    suffix: '/' + axis, label: `${name} ${axis}`, step: 0.1,
    read: (d) => slot.get(d)[i],
    write: (d, v) => slot.set(d, withChannel(slot.get(d), i, v)),
  }));
  const cell = el('span', {className: 'vector'}, fields);
  cell.refresh = () => fields.forEach((field) => field.refresh());
  return cell;
}

function valueField(editor, slot, parameter) {
  switch (parameter.kind) {
    case 'boolean': return checkbox(editor, slot);
    case 'integer': return numberField(editor, slot, {whole: true});
    case 'scalar': return numberField(editor, slot);
    case 'color': return colorField(editor, slot);
    case 'vector': return vectorField(editor, slot, parameter.name);
    default: {
      const code = el('code');
      code.refresh = () => { code.textContent = JSON.stringify(slot.get(editor.document)); };
      code.refresh();
      return code;
    }
  }
}

// "value" or one of the helper instances it may be attached to. Detaching
// gives the parameter its declared default, which the user then edits.
// null when there is nothing to attach: a scene without helpers shows no
// choice.
function attachOffer(editor, slot, owner, parameter) {
  const current = slot.get(editor.document);
  const names = editor.attachable(owner);
  if (isAttached(current) && !names.includes(current.attach)) names.push(current.attach);
  if (names.length === 0) return null;
  const detached = isAttached(current) ? defaultOf(parameter) : current;
  return [[detached, 'value', ''], ...names.map((name) => [{attach: name}, `= ${name}`, name])];
}

// The attachment choice, shown only while there is something to attach.
export function attachChoice(editor, slot, owner, parameter) {
  const holder = el('span', {className: 'attachHolder'});
  holder.refresh = () => {
    const offer = attachOffer(editor, slot, owner, parameter);
    keepChildren(holder, offer === null ? [] : [{key: 'attach', make: () => choice(editor, slot,
      () => attachOffer(editor, slot, owner, parameter) ?? [],
      {className: 'attach', suffix: '/attach', title: 'value or attached helper'})}]);
  };
  holder.refresh();
  return holder;
}

// What an attached value shows: the helper it is attached to.
export function attachedNote(editor, slot, text) {
  const note = el('span', {className: 'attached'});
  note.refresh = () => { note.textContent = text(slot.get(editor.document).attach); };
  note.refresh();
  return note;
}

// A cell that shows the attachment while the slot is attached, and the
// value control (made by control()) while it is not.
export function valueOrAttached(editor, slot, control, text) {
  const cell = el('span', {className: 'value'});
  cell.refresh = () => keepChildren(cell, [isAttached(slot.get(editor.document))
    ? {key: 'attached', make: () => attachedNote(editor, slot, text)}
    : {key: 'value', make: control}]);
  cell.refresh();
  return cell;
}

// A slot that reads as the parameter's default while it is unset, so that
// the value controls always have something to show.
export function defaultedSlot(slot, parameter) {
  return {
    ...slot,
    get: (document) => slot.get(document) ?? defaultOf(parameter),
  };
}

// One row: the name, the value (or the helper it is attached to), the
// attachment choice and the server's message.
export function parameterRow(editor, owner, parameter, valueControl) {
  const slot = defaultedSlot(argumentSlot(owner, parameter.name), parameter);
  const parts = [
    valueOrAttached(editor, slot, () => (valueControl ? valueControl(slot)
      : valueField(editor, slot, parameter)), (name) => `attached to ${name}`),
    attachChoice(editor, slot, owner, parameter),
    messageFor(editor, slot),
  ];
  const label = el('label', {textContent: parameter.name});
  const row = el('div', {className: 'row', dataset: {parameter: parameter.name}},
    [label, ...parts]);
  row.refresh = () => parts.forEach((part) => part.refresh());
  scrubbing(label, row, editor);
  return row;
}
