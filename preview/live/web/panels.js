// The panels around the ramp: the instance picker, the material's other
// parameters, the helper instances and the stage, each redrawn from the
// document after every edit.
import {el, replaceContent} from './dom.js';
import {isAttached, materialShader} from './editor.js';
import {checkbox, choice, colorField, messageFor, numberField, parameterRow, stageSlot}
  from './parameterControls.js';

// The instance nqpreview itself would render comes first, then the others
// in the file's order.
export function refreshInstancePicker(picker, editor) {
  const first = editor.sceneMaterial;
  const names = editor.document.scene.instances
    .filter((instance) => instance.shader === materialShader)
    .map((instance) => instance.name)
    .sort((a, b) => (b === first) - (a === first));
  const current = editor.document.scene.material;
  picker.onchange = () => editor.commit('instance', (d) => { d.scene.material = picker.value; });
  replaceContent(picker, names.map((name) =>
    el('option', {value: name, textContent: name, selected: name === current})));
  const message = picker.parentElement.querySelector('[data-error]');
  message.textContent = editor.errors.get('instance') || '';
}

function interpolationControl(editor) {
  return (slot) => {
    const labels = [...editor.info.interpolations];
    const values = labels.map((label, index) => index);
    const value = slot.get(editor.document);
    // The shader blends any other number as linear; say so rather than
    // showing a curve the value is not.
    if (!values.includes(value)) {
      values.push(value);
      labels.push(`${value} (blends as linear)`);
    }
    return choice(editor, slot, values, labels);
  };
}

function roughnessControl(editor) {
  return (slot) => {
    const number = numberField(editor, slot, {outside: (value) => (value > 1
      ? `above the slider's 1: the glossy lobe's shininess, 100 − 100 × ${value}, is below 0`
      : value < 0 ? 'below 0: one mirror ray, as at 0' : null)});
    const slider = el('input', {
      type: 'range', min: 0, max: 1, step: 0.001, value: String(slot.get(editor.document)),
      dataset: {key: slot.key + '/slider'}, attrs: {'aria-label': 'roughness'},
      on: {
        input: (event) => {
          editor.live(slot.key, (d) => slot.set(d, Number(event.target.value)));
          number.value = event.target.value;
        },
        change: () => editor.endGesture(),
      },
    });
    return el('span', {className: 'slider'}, [slider, number]);
  };
}

export function refreshParameters(container, editor) {
  const material = editor.document.scene.material;
  const special = {
    interpolation: interpolationControl(editor),
    roughness: roughnessControl(editor),
  };
  const rows = editor.declaration(materialShader)
    .filter((parameter) => parameter.name !== 'ramp')
    .map((parameter) => parameterRow(editor, material, parameter, special[parameter.name]));
  replaceContent(container, rows);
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

export function refreshHelpers(container, editor) {
  const helpers = editor.document.scene.instances
    .filter((instance) => editor.info.helpers.includes(instance.shader));
  const sections = helpers.map((helper) => {
    const places = attachmentsTo(editor.document.scene, helper.name);
    return el('div', {className: 'helper', dataset: {helper: helper.name}}, [
      el('h3', {textContent: `${helper.name} `},
        el('span', {className: 'note', textContent: helper.shader})),
      el('p', {className: 'note',
               textContent: places.length ? `attached to ${places.join(', ')}` : 'not attached'}),
      ...editor.declaration(helper.shader)
        .map((parameter) => parameterRow(editor, helper.name, parameter)),
    ]);
  });
  replaceContent(container, sections.length ? sections
    : [el('p', {className: 'note', textContent: 'The scene has no helper instances.'})]);
}

function stageRow(label, control, editor, slot) {
  return el('div', {className: 'row'}, [el('label', {textContent: label}),
    el('span', {className: 'value'}, control), messageFor(editor, slot)]);
}

export function refreshStage(container, editor) {
  const {info} = editor;
  const row = (label, name, control) => {
    const slot = stageSlot(name);
    return stageRow(label, control(slot), editor, slot);
  };
  const limited = (name) => (slot) => {
    const [min, max] = info.limits[name];
    return numberField(editor, slot, {step: 1, min, max});
  };
  const rows = [
    row('object', 'object', (slot) => choice(editor, slot, info.objects)),
    row('environment', 'environment', (slot) => choice(editor, slot, info.environments)),
    editor.document.stage.environment === 'constant'
      ? row('color', 'environmentColor', (slot) => colorField(editor, slot)) : null,
    row('ground', 'ground', (slot) => checkbox(editor, slot)),
    row('second sphere', 'secondSphere', (slot) => checkbox(editor, slot)),
    row('width', 'width', limited('width')),
    row('height', 'height', limited('height')),
    row('samples per pixel', 'samplesPerPixel', limited('samplesPerPixel')),
    row('depth', 'depth', limited('depth')),
  ];
  replaceContent(container, rows.filter((r) => r !== null));
}
