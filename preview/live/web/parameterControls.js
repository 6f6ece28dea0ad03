// Controls for values of the declaration's kinds, each bound to a slot: a
// place in the document ({key, get(document), set(document, value)}). The
// slot's key is the origin of its edits, where the server's refusal shows.
import {fourDigits, hexOfLinear, linearOfHex, scaledBy} from './colors.js';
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

// A field that means what it shows. Its committed text is the document's
// value; typed text stays the user's until Enter or leaving the field
// commits it. Esc puts the committed text back (and takes the field's
// message with it); Ctrl+Z first takes back typed text, as a text box does,
// and only an untouched field lets the page undo its edits. commit(text)
// makes the edit, or gives false for a text that is no value, which the
// field then drops.
export function committing(editor, key, field, committed, commit) {
  const revert = () => {
    field.value = committed;
    editor.clearError(key);
  };
  // A field the page has redrawn meanwhile (its edit made) is gone: what
  // it held is no longer the user's.
  const take = () => {
    if (field.isConnected && field.value !== committed && !commit(field.value)) revert();
  };
  field.value = committed;
  field.dataset.committed = committed;
  field.addEventListener('change', take);
  field.addEventListener('keydown', (event) => {
    const undoKey =
      ['z', 'y'].includes(event.key.toLowerCase()) && (event.ctrlKey || event.metaKey);
    if (event.key === 'Enter') {
      event.preventDefault();
      take();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      revert();
    } else if (undoKey && field.value !== committed) {
      // The typed text is the field's own to take back; the page's undo
      // waits until the field is back at what the document holds.
      event.preventDefault();
      event.stopPropagation();
      if (event.key.toLowerCase() === 'z' && !event.shiftKey) field.value = committed;
    }
  });
  return field;
}

// A number field (see committing). show() gives the text for a value;
// outside(value) a tooltip for a value beyond what the control stands for
// (null within), which marks the field. An empty field commits nothing.
export function numberField(editor, slot, {step = 'any', min, max, read = (d) => slot.get(d),
                                            write = (d, v) => slot.set(d, v), suffix = '',
                                            show = String, outside = () => null} = {}) {
  const value = read(editor.document);
  const props = {type: 'number', step, dataset: {key: slot.key + suffix}};
  if (min !== undefined) props.min = min;
  if (max !== undefined) props.max = max;
  const field = el('input', props);
  const shown = show(value);
  const beyond = outside(value);
  field.classList.toggle('outside', beyond !== null);
  field.title = beyond ?? (shown === String(value) ? '' : `exactly ${value}`);
  return committing(editor, slot.key, field, shown, () => {
    if (!Number.isFinite(field.valueAsNumber)) return false;
    editor.commit(slot.key, (d) => write(d, field.valueAsNumber));
    return true;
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

export function withChannel(values, index, value) {
  const changed = [...values];
  changed[index] = value;
  return changed;
}

// A color picker (what the color looks like, clamped to the display) and the
// channels as numbers, which may exceed 1 or be negative. With stops, the
// picker shows and sets the color divided by 2^stops, so that a color above
// 1 has a picker too.
export function colorField(editor, slot, {stops = 0} = {}) {
  const color = slot.get(editor.document);
  const channelFields = channelFieldsOf(editor, slot);
  const withChannels = (d, channels) => {
    const kept = slot.get(d).slice(3);
    slot.set(d, [...channels, ...kept]);
  };
  const picker = el('input', {
    type: 'color', value: hexOfLinear(scaledBy(color, -stops)),
    dataset: {key: slot.key + '/picker'},
    attrs: {'aria-label': 'color'},
    on: {
      input: (event) => {
        const channels = scaledBy(linearOfHex(event.target.value), stops);
        editor.live(slot.key, (d) => withChannels(d, channels));
        channelFields.forEach((field, i) => { field.value = fourDigits(channels[i]); });
      },
      change: () => editor.endGesture(),
    },
  });
  return el('span', {className: 'color'}, [picker, ...channelFields]);
}

// The linear channels, to four significant digits (the tooltip has the
// exact value, which an untouched field keeps).
export function channelFieldsOf(editor, slot) {
  return ['r', 'g', 'b'].map((channel, i) => {
    const field = numberField(editor, slot, {
      step: 0.01, suffix: '/' + channel, show: fourDigits,
      read: (d) => slot.get(d)[i],
      write: (d, v) => slot.set(d, withChannel(slot.get(d), i, v)),
    });
    field.setAttribute('aria-label', `${'RGB'[i]} (linear)`);
    field.placeholder = 'RGB'[i];
    return field;
  });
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
  // A scene without helpers has nothing to attach: no choice to show.
  if (names.length === 0) return null;
  const options = [el('option', {value: '', textContent: 'value', selected: attachedTo === null}),
    ...names.map((name) => el('option', {value: name, textContent: `= ${name}`,
                                          selected: name === attachedTo}))];
  return el('select', {
    className: 'attach', dataset: {key: slot.key + '/attach'}, title: 'value or attached helper',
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
