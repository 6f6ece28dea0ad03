// The snapshots' difference view: the absolute difference per channel,
// alpha shown in every channel, opaque; scaled and clipped; and the scale
// that shows the largest difference without clipping.
import assert from 'node:assert/strict';
import test from 'node:test';
import {fittingScale, pictureDifference, scaleDifference}
  from '../../../preview/live/web/pictureDifference.js';

const pixels = (...rgba) => new Uint8ClampedArray(rgba.flat());

test('each pixel is the absolute difference, scaled and clipped at white, opaque', () => {
  // (one pixel of a, of b, the scale, the difference shown, the largest)
  const cases = [
    [[10, 20, 30, 255], [10, 20, 30, 255], 64, [0, 0, 0, 255], 0],
    [[10, 20, 30, 255], [12, 15, 30, 255], 1, [2, 5, 0, 255], 5],
    [[12, 15, 30, 255], [10, 20, 30, 255], 4, [8, 20, 0, 255], 5],
    [[0, 100, 255, 255], [255, 90, 0, 255], 16, [255, 160, 255, 255], 255],
    [[50, 50, 50, 200], [50, 50, 50, 197], 4, [12, 12, 12, 255], 3],
    [[50, 60, 50, 200], [40, 60, 50, 197], 1, [10, 3, 3, 255], 10],
    [[0, 0, 0, 0], [0, 0, 0, 0], 64, [0, 0, 0, 255], 0],
  ];
  for (const [a, b, scale, shown, largest] of cases) {
    const difference = pictureDifference(pixels(a), pixels(b));
    assert.equal(difference.largest, largest, `${a} − ${b}: the largest`);
    assert.deepEqual([...scaleDifference(difference.pixels, scale)], shown,
      `${a} − ${b} × ${scale}`);
  }
  const twoPixels = pictureDifference(pixels([0, 0, 0, 255], [9, 0, 0, 255]),
    pixels([1, 0, 0, 255], [0, 0, 0, 255]));
  assert.deepEqual([...scaleDifference(twoPixels.pixels, 2)], [2, 0, 0, 255, 18, 0, 0, 255],
    'pixel by pixel');
  assert.equal(twoPixels.largest, 9, 'the largest of every pixel');
  assert.throws(() => pictureDifference(pixels([0, 0, 0, 0]), pixels([0, 0, 0, 0], [0, 0, 0, 0])),
    /different sizes/);
});

test('the fitting scale is the largest power of two that clips nothing', () => {
  // (the largest difference, its scale)
  const cases = [[0, 1], [1, 128], [2, 64], [3, 64], [4, 32], [63, 4], [64, 2], [127, 2],
    [128, 1], [255, 1]];
  for (const [largest, scale] of cases) {
    assert.equal(fittingScale(largest), scale, String(largest));
    assert.ok(largest * scale <= 255, `${largest} × ${scale} is not clipped`);
  }
});
