// Controls for values of the declaration's kinds, each bound to a slot: a
// place in the document ({key, get(document), set(document, value)}). The
// slot's key is the origin of its edits, where the server's refusal shows.
import {hexOfLinear, linearOfHex} from './colors.js';
import {el} from './dom.js';
import {instanceIn, isAttached} from './editor.js';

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
  return el('span', {className: 'message', textContent: editor.errors.get(slot.key) || '',
                     dataset: {error: slot.key}});
}

export function numberField(editor, slot, {step = 'any', min, max, read = (d) => slot.get(d),
                                            write = (d, v) => slot.set(d, v), suffix = ''} = {}) {
  const props = {type: 'number', step, value: String(read(editor.document)),
                 dataset: {key: slot.key + suffix}};
  if (min !== undefined) props.min = min;
  if (max !== undefined) props.max = max;
  return el('input', {
    ...props,
    on: {change: (event) => editor.commit(slot.key, (d) => write(d, event.target.valueAsNumber))},
  });
}

export function checkbox(editor, slot) {
  return el('input', {
    type: 'checkbox', checked: Boolean(slot.get(editor.document)), dataset: {key: slot.key},
    on: {change: (event) => editor.commit(slot.key, (d) => slot.set(d, event.target.checked))},
  });
}

// A list to choose from: the values as they go into the document, with
// their labels (the values themselves when no labels are given).
export function choice(editor, slot, values, labels = values) {
  const current = slot.get(editor.document);
  const options = values.map((value, index) => el('option', {
    value: String(index), textContent: String(labels[index]), selected: value === current,
  }));
  return el('select', {
    dataset: {key: slot.key},
    on: {change: (event) => {
      const value = values[Number(event.target.value)];
      editor.commit(slot.key, (d) => slot.set(d, value));
    }},
  }, options);
}

function withChannel(values, index, value) {
  const changed = [...values];
  changed[index] = value;
  return changed;
}

// A color picker (what the color looks like, clamped to the display) and the
// channels as numbers, which may exceed 1 or be negative.
export function colorField(editor, slot) {
  const color = slot.get(editor.document);
  const withChannels = (d, channels) => {
    const kept = slot.get(d).slice(3);
    slot.set(d, [...channels, ...kept]);
  };
  const picker = el('input', {
    type: 'color', value: hexOfLinear(color), dataset: {key: slot.key + '/picker'},
    attrs: {'aria-label': 'color'},
    on: {
      input: (event) => {
        const channels = linearOfHex(event.target.value);
        editor.live(slot.key, (d) => withChannels(d, channels));
        channelFields.forEach((field, i) => { field.value = String(channels[i]); });
      },
      change: () => editor.endGesture(),
    },
  });
  const channelFields = ['r', 'g', 'b'].map((channel, i) => numberField(editor, slot, {
    step: 0.01, suffix: '/' + channel,
    read: (d) => slot.get(d)[i],
    write: (d, v) => slot.set(d, withChannel(slot.get(d), i, v)),
  }));
  channelFields.forEach((field, i) => field.setAttribute('aria-label', 'RGB'[i]));
  return el('span', {className: 'color'}, [picker, ...channelFields]);
}

function vectorField(editor, slot) {
  const fields = ['x', 'y', 'z'].map((axis, i) => numberField(editor, slot, {
    suffix: '/' + axis,
    read: (d) => slot.get(d)[i],
    write: (d, v) => slot.set(d, withChannel(slot.get(d), i, v)),
  }));
  return el('span', {className: 'vector'}, fields);
}

function valueField(editor, slot, kind) {
  switch (kind) {
    case 'boolean': return checkbox(editor, slot);
    case 'integer': return numberField(editor, slot, {step: 1});
    case 'scalar': return numberField(editor, slot);
    case 'color': return colorField(editor, slot);
    case 'vector': return vectorField(editor, slot);
    default: return el('code', {textContent: JSON.stringify(slot.get(editor.document))});
  }
}

// "value" or one of the helper instances it may be attached to. Detaching
// gives the parameter its declared default, which the user then edits.
export function attachChoice(editor, slot, owner, parameter) {
  const current = slot.get(editor.document);
  const attachedTo = isAttached(current) ? current.attach : null;
  const names = editor.attachable(owner);
  if (attachedTo !== null && !names.includes(attachedTo)) names.push(attachedTo);
  const options = [el('option', {value: '', textContent: 'value', selected: attachedTo === null}),
    ...names.map((name) => el('option', {value: name, textContent: `= ${name}`,
                                          selected: name === attachedTo}))];
  return el('select', {
    className: 'attach', dataset: {key: slot.key + '/attach'}, title: 'value or attached helper',
    disabled: names.length === 0,
    on: {change: (event) => {
      const name = event.target.value;
      editor.commit(slot.key, (d) => slot.set(d, name
        ? {attach: name} : defaultOf(parameter)));
    }},
  }, options);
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
  const value = slot.get(editor.document);
  const shown = isAttached(value)
    ? el('span', {className: 'attached', textContent: `attached to ${value.attach}`})
    : (valueControl ? valueControl(slot) : valueField(editor, slot, parameter.kind));
  return el('div', {className: 'row', dataset: {parameter: parameter.name}}, [
    el('label', {textContent: parameter.name}),
    el('span', {className: 'value'}, shown),
    attachChoice(editor, slot, owner, parameter),
    messageFor(editor, slot),
  ]);
}
