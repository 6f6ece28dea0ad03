// The key a pixel of the ball picks: the nearest of the keys that take part
// in the ramp, the later of keys as near.
import assert from 'node:assert/strict';
import test from 'node:test';
import {nearestKey} from '../../../preview/live/web/nearestKey.js';

const attached = {attach: 'cells'};
const keysAt = (positions) => positions.map((position) => ({position, color: [1, 1, 1]}));

test('the nearest key that takes part, the later of keys as near', () => {
  // (positions, the place, the key picked)
  const cases = [
    [[0, 0.5, 1], 0.2, 0],
    [[0, 0.5, 1], 0.26, 1],
    [[0, 0.5, 1], 0.999, 2],
    [[1, 0.5, 0], 0.1, 2],
    [[0.4, 0.6], 0.5, 1],
    [[0.5, 0.5, 0.5], 0.52, 2],
    [[0.2, 0.5, 0.5, 0.9], 0.45, 2],
    [[0.3, 1.5], 1, 0],
    [[-0.1, 0.7], 0, 1],
    [[attached, 0.8], 0, 1],
    [[undefined, 0.8], 0.3, 0],
    [[NaN, 0.8], 0.3, 1],
    [[0.7341], 0.7341, 0],
    [[attached, 2, -1], 0.5, null],
    [[], 0.5, null],
  ];
  for (const [positions, place, picked] of cases) {
    assert.equal(nearestKey(keysAt(positions), place), picked, `${positions} at ${place}`);
  }
});
