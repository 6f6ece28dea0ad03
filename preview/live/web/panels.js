// The panels around the ramp: the instance picker, the material's other
// parameters, the helper instances and the stage. Each is drawn from the
// document after every edit, its rows and controls kept in place and keyed
// by what they edit (dom.js keepChildren), so that the control under the
// focus or the pointer stays.
import {isAttached} from './attachment.js';
import {el, keepChildren} from './dom.js';
import {materialShader} from './editor.js';
import {scrubbing} from './fieldScrub.js';
import {checkbox, choice, colorField, messageFor, numberField, parameterRow, plainChoices,
  stageSlot} from './parameterControls.js';

// The instance nqpreview itself would render comes first, then the others
// in the file's order.
export function refreshInstancePicker(picker, editor) {
  const first = editor.sceneMaterial;
  const names = editor.document.scene.instances
    .filter((instance) => instance.shader === materialShader)
    .map((instance) => instance.name)
    .sort((a, b) => (b === first) - (a === first));
  picker.onchange = () => editor.commit('instance', (d) => { d.scene.material = picker.value; });
  if ([...picker.options].map((option) => option.value).join('\n') !== names.join('\n')) {
    picker.replaceChildren(...names.map((name) => el('option', {value: name, textContent: name})));
  }
  picker.value = editor.document.scene.material;
  const message = picker.parentElement.querySelector('[data-error]');
  const text = editor.errors.get('instance') || '';
  if (message.textContent !== text) message.textContent = text;
}

// The curves by name; the shader blends any other number as linear: say so
// rather than showing a curve the value is not.
function interpolationControl(editor) {
  return (slot) => choice(editor, slot, (document) => {
    const offered = editor.info.interpolations.map((label, index) => [index, label]);
    const value = slot.get(document);
    if (!offered.some(([index]) => index === value)) {
      offered.push([value, `${value} (blends as linear)`]);
    }
    return offered;
  });
}

function roughnessControl(editor) {
  return (slot) => {
    const number = numberField(editor, slot, {range: [0, 1], outside: (value) => (value > 1
      ? `above the slider's 1: the glossy lobe's shininess, 100 − 100 × ${value}, is below 0`
      : value < 0 ? 'below 0: one mirror ray, as at 0' : null)});
    const slider = el('input', {
      type: 'range', min: 0, max: 1, step: 0.001,
      dataset: {key: slot.key + '/slider'}, attrs: {'aria-label': 'roughness'},
      on: {
        input: (event) => {
          editor.live(slot.key, (d) => slot.set(d, Number(event.target.value)));
          number.refresh();
        },
        change: () => editor.endGesture(),
      },
    });
    const control = el('span', {className: 'slider'}, [slider, number]);
    control.refresh = () => {
      slider.value = String(slot.get(editor.document));
      number.refresh();
    };
    control.refresh();
    return control;
  };
}

export function refreshParameters(container, editor) {
  const material = editor.document.scene.material;
  const special = {
    interpolation: interpolationControl(editor),
    roughness: roughnessControl(editor),
  };
  keepChildren(container, editor.declaration(materialShader)
    .filter((parameter) => parameter.name !== 'ramp')
    .map((parameter) => ({
      key: `${material}/${parameter.name}`,
      make: () => parameterRow(editor, material, parameter, special[parameter.name]),
    })));
}

// Where an instance is attached in the scene: "default.roughness",
// "attached.ramp[1].color".
function attachmentsTo(scene, helper) {
  const places = [];
  const visit = (value, path) => {
    if (isAttached(value)) {
      if (value.attach === helper) places.push(path);
    } else if (Array.isArray(value)) {
      value.forEach((element, index) => visit(element, `${path}[${index}]`));
    } else if (value !== null && typeof value === 'object') {
      for (const [name, member] of Object.entries(value)) visit(member, `${path}.${name}`);
    }
  };
  for (const instance of scene.instances) {
    for (const [name, value] of Object.entries(instance.arguments)) {
      visit(value, `${instance.name}.${name}`);
    }
  }
  return places;
}

function helperSection(editor, helper) {
  const note = el('p', {className: 'note'});
  const rows = editor.declaration(helper.shader)
    .map((parameter) => parameterRow(editor, helper.name, parameter));
  const section = el('div', {className: 'helper', dataset: {helper: helper.name}}, [
    el('h3', {textContent: `${helper.name} `},
      el('span', {className: 'note', textContent: helper.shader})),
    note, ...rows,
  ]);
  section.refresh = () => {
    const places = attachmentsTo(editor.document.scene, helper.name);
    note.textContent = places.length ? `attached to ${places.join(', ')}` : 'not attached';
    rows.forEach((row) => row.refresh());
  };
  section.refresh();
  return section;
}

export function refreshHelpers(container, editor) {
  const helpers = editor.document.scene.instances
    .filter((instance) => editor.info.helpers.includes(instance.shader));
  keepChildren(container, helpers.length ? helpers.map((helper) => ({
    key: `${helper.name} ${helper.shader}`, make: () => helperSection(editor, helper),
  })) : [{key: 'none', make: () => el('p', {className: 'note',
                                          textContent: 'The scene has no helper instances.'})}]);
}

function stageRow(editor, label, name, control) {
  const slot = stageSlot(name);
  const parts = [control(slot), messageFor(editor, slot)];
  const caption = el('label', {textContent: label});
  const row = el('div', {className: 'row'}, [caption,
    el('span', {className: 'value'}, parts[0]), parts[1]]);
  row.refresh = () => parts.forEach((part) => part.refresh());
  scrubbing(caption, row, editor);
  return row;
}

export function refreshStage(container, editor) {
  const {info} = editor;
  const limited = (label) => (slot) => numberField(editor, slot,
    {whole: true, label, range: info.limits[slot.key.split('/')[1]]});
  const rows = [
    ['object', 'object', (slot) => choice(editor, slot, plainChoices(info.objects))],
    ['environment', 'environment',
      (slot) => choice(editor, slot, plainChoices(info.environments))],
    editor.document.stage.environment === 'constant'
      ? ['color', 'environmentColor', (slot) => colorField(editor, slot, {label: 'color'})] : null,
    ['ground', 'ground', (slot) => checkbox(editor, slot)],
    ['second sphere', 'secondSphere', (slot) => checkbox(editor, slot)],
    ['width', 'width', limited('width')],
    ['height', 'height', limited('height')],
    ['samples per pixel', 'samplesPerPixel', limited('samples per pixel')],
    ['depth', 'depth', limited('depth')],
  ];
  keepChildren(container, rows.filter((row) => row !== null).map(([label, name, control]) => ({
    key: name, make: () => stageRow(editor, label, name, control),
  })));
}
