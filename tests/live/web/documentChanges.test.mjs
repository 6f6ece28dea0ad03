// The document model: changes addressed by key id and instance name, made
// again on another revision only where their place is, and, checked, only
// where the document still holds what they were made on.
import assert from 'node:assert/strict';
import {webcrypto} from 'node:crypto';
import test from 'node:test';

import {applyChanges, changesBetween, identifyKeys, inverted, sameValue}
  from '../../../preview/live/web/documentChanges.js';
import {edited, key, rampOf, scene, threeKeys} from './documentFixtures.mjs';

globalThis.crypto ??= webcrypto;

const ramp = ['scene', 'instances', {name: 'default'}, 'arguments', 'ramp'];

test('changes name keys by id and instances by name, whatever their index', () => {
  const base = threeKeys();
  const cases = [
    ['a member of a key', (d) => { rampOf(d)[1].position = 0.4; },
      [{path: [...ramp, {id: 'k1'}, 'position'], from: 0.5, to: 0.4}]],
    ['a channel of a color', (d) => { rampOf(d)[2].color[0] = 2; },
      [{path: [...ramp, {id: 'k2'}, 'color', 0], from: 0.35, to: 2}]],
    ['a key removed', (d) => { rampOf(d).splice(0, 1); },
      [{path: [...ramp, {id: 'k0'}], from: key('k0', 0, [1, 0.55, 0.25]), to: undefined,
        at: {after: null, before: {id: 'k1'}, index: 0}}]],
    ['a key added last', (d) => { rampOf(d).push(key('k9', 0.25)); },
      [{path: [...ramp, {id: 'k9'}], from: undefined, to: key('k9', 0.25),
        at: {after: {id: 'k2'}, before: null, index: 3}}]],
    ['a key removed and another changed', (d) => {
      rampOf(d).splice(0, 1);
      rampOf(d)[0].color[1] = 0;
    }, [{path: [...ramp, {id: 'k0'}], from: key('k0', 0, [1, 0.55, 0.25]), to: undefined,
      at: {after: null, before: {id: 'k1'}, index: 0}},
    {path: [...ramp, {id: 'k1'}, 'color', 1], from: 0.75, to: 0}]],
    ['keys in another order: the ramp whole', (d) => { rampOf(d).reverse(); },
      [{path: ramp, from: rampOf(base), to: [...rampOf(base)].reverse()}]],
    ['a parameter of a helper', (d) => { d.scene.instances[0].arguments.high = 1; },
      [{path: ['scene', 'instances', {name: 'cells'}, 'arguments', 'high'], from: 0.5, to: 1}]],
    ['a parameter set', (d) => { d.scene.instances[1].arguments.samples = 4; },
      [{path: [...ramp.slice(0, 4), 'samples'], from: undefined, to: 4}]],
    ['a color given an alpha: the color whole', (d) => { rampOf(d)[0].color.push(0.5); },
      [{path: [...ramp, {id: 'k0'}, 'color'], from: [1, 0.55, 0.25], to: [1, 0.55, 0.25, 0.5]}]],
    ['the stage', (d) => { d.stage.width = 320; },
      [{path: ['stage', 'width'], from: 640, to: 320}]],
  ];
  for (const [name, edit, expected] of cases) {
    assert.deepEqual(changesBetween(base, edited(base, edit)), expected, name);
  }
  assert.deepEqual(changesBetween(base, structuredClone(base)), [], 'nothing');
});

test('changes made again apply by id, and checked only where they were made', () => {
  const base = threeKeys();
  const mine = edited(base, (d) => { rampOf(d)[1].color[0] = 0.9; });
  const [change] = changesBetween(base, mine);
  // (the document it is made on, checked, the outcome, key k1's red after)
  const cases = [
    ['as it was', base, true, 'applied', 0.9],
    ['another page removed key 0', edited(base, (d) => { rampOf(d).splice(0, 1); }), true,
      'applied', 0.9],
    ['another page added a key first', edited(base, (d) => { rampOf(d).unshift(key('x', 0)); }),
      true, 'applied', 0.9],
    ['another page removed key 1', edited(base, (d) => { rampOf(d).splice(1, 1); }), true,
      'gone', undefined],
    ['another page changed the same red', edited(base, (d) => { rampOf(d)[1].color[0] = 0.1; }),
      true, 'changed', 0.1],
    ['the same, unchecked', edited(base, (d) => { rampOf(d)[1].color[0] = 0.1; }), false,
      'applied', 0.9],
    ['another page made the same edit', mine, true, 'applied', 0.9],
  ];
  for (const [name, document, checked, outcome, red] of cases) {
    const {document: after, applied, missed} = applyChanges(document, [change], {checked});
    assert.equal(applied.length ? 'applied' : missed[0].why, outcome, name);
    assert.equal(rampOf(after).find((k) => k.id === 'k1')?.color[0], red, name);
    assert.notEqual(after, document, `${name}: a copy`);
  }
});

test('a key taken back goes after the key it followed, or before the next', () => {
  const base = threeKeys();
  const cases = [
    ['key 1, after key 0', 1, ['k0', 'k1', 'k2']],
    ['key 0, first', 0, ['k0', 'k1', 'k2']],
    // Another page removed the key before it: before the key after it.
    ['key 1, key 0 gone', 1, ['k1', 'k2'], 0],
    // Both neighbours gone: at its index.
    ['key 1, keys 0 and 2 gone', 1, ['k1'], 0, 2],
  ];
  for (const [name, index, ids, ...theirs] of cases) {
    const removed = changesBetween(base, edited(base, (d) => { rampOf(d).splice(index, 1); }));
    const now = edited(base, (d) => {
      d.scene.instances[1].arguments.ramp = rampOf(d)
        .filter((k, i) => i !== index && !theirs.includes(i));
    });
    const back = applyChanges(now, inverted(removed), {checked: true});
    assert.deepEqual(rampOf(back.document).map((k) => k.id), ids, name);
  }
});

test('values compare as the server keeps them: floats, members in any order', () => {
  const cases = [
    [1 / 3, 0.33333334, true],
    [0.1, 0.1000001, false],
    [16777217, 16777216, false],  // whole numbers are integers, not floats
    [{a: 1, b: [2, 3]}, {b: [2, 3], a: 1}, true],
    [{a: 1}, {a: 1, b: undefined}, true],
    [[1, 2], [1, 2, 3], false],
    [{attach: 'cells'}, 0, false],
  ];
  for (const [a, b, same] of cases) assert.equal(sameValue(a, b), same, JSON.stringify([a, b]));
});

test('every key a page makes gets an id; colors and attachments get none', () => {
  const document = scene([{position: 0, color: [1, 1, 1]}, key('k1', 1),
    {position: {attach: 'cells'}, color: {attach: 'tint'}}], {list: [{attach: 'cells'}, 1]});
  identifyKeys(document);
  const [made, kept, attached] = rampOf(document);
  assert.match(made.id, /^k[0-9a-f]{16}$/);
  assert.equal(kept.id, 'k1');
  assert.match(attached.id, /^k[0-9a-f]{16}$/);
  assert.deepEqual(attached.position, {attach: 'cells'});
  assert.deepEqual(made.color, [1, 1, 1]);
  assert.deepEqual(document.scene.instances[1].arguments.list, [{attach: 'cells'}, 1]);
  assert.notEqual(identifyKeys(scene([{position: 0}])).scene.instances[1].arguments.ramp[0].id,
    made.id, 'another id each time');
});
