// Edits of the ramp as a whole: they move keys and never reorder them, and
// leave keys whose position is attached alone.
import assert from 'node:assert/strict';
import test from 'node:test';
import {distributeKeys, flipKeys, placeForNewKey} from '../../../preview/live/web/rampTools.js';

const attached = {attach: 'cells'};
const keysAt = (positions) =>
  positions.map((position, index) => ({position, color: [index, 0, 0]}));
// Positions to nine places: 2 / 3 as distribute makes it and as written.
const positionsOf = (keys) =>
  keys.map(({position}) => (typeof position === 'number' ? Number(position.toFixed(9)) : position));
const colorsOf = (keys) => keys.map((key) => key.color);

test('flip and distribute move the keys in place, in array order', () => {
  // (tool, positions before, positions after)
  const cases = [
    [flipKeys, [0.1, 0.7, 0.3, 0.7], [0.9, 0.3, 0.7, 0.3]],
    [flipKeys, [0, 1, -0.5, 1.5], [1, 0, 1.5, -0.5]],
    [flipKeys, [0.2, attached], [0.8, attached]],
    [distributeKeys, [0.9, 0.3, 0.7, 0.3], [1, 0, 2 / 3, 1 / 3]],
    [distributeKeys, [0.5, 0.5, 0.5], [0, 0.5, 1]],
    [distributeKeys, [0.2], [0.5]],
    [distributeKeys, [0.9, attached, 0.1], [1, attached, 0]],
    [distributeKeys, [], []],
  ];
  for (const [tool, before, after] of cases) {
    const keys = keysAt(before);
    tool(keys);
    assert.deepEqual(positionsOf(keys), positionsOf(keysAt(after)), `${tool.name} ${before}`);
    assert.deepEqual(colorsOf(keys), colorsOf(keysAt(before)), 'the colors keep their order');
  }
  const noisy = keysAt([0.7]);
  flipKeys(noisy);
  assert.equal(noisy[0].position, 0.3, '1 − 0.7 without float noise');
});

test('a new key goes in the middle of the widest gap, to the bar\'s 0.001', () => {
  const cases = [
    [[], 0.5], [[0.5], 0.25], [[0, 1], 0.5], [[0, 0.5, 1], 0.25], [[0.1, 0.9], 0.5],
    [[0, 0.3333], 0.667], [[attached, 0.5], 0.25], [[-1, 2], 0.5], [[0.2, 0.2], 0.6],
  ];
  for (const [positions, place] of cases) {
    assert.equal(placeForNewKey(keysAt(positions)), place, String(positions));
  }
});
