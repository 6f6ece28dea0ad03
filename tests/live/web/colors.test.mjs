// Conversions between the scene's linear colors and what artists type or a
// display shows: hex (sRGB), HSV over the linear channels, exposure stops.
import assert from 'node:assert/strict';
import test from 'node:test';
import {cssOfLinear, exposureOf, fourDigits, hexOfLinear, hsvOfLinear, linearOfHex, linearOfHsv,
  scaledBy} from '../../../preview/live/web/colors.js';

function close(actual, expected, what) {
  assert.equal(actual.length, expected.length, what);
  actual.forEach((value, i) => assert.ok(Math.abs(value - expected[i]) < 1e-4,
    `${what}: [${actual}] is not [${expected}]`));
}

test('hex is the color a display shows: sRGB, clamped; #rgb and no # are read too', () => {
  // (linear, hex)
  const shown = [
    [[0, 0, 0], '#000000'], [[1, 1, 1], '#ffffff'], [[0.2159, 0.2159, 0.2159], '#808080'],
    [[4, 2, 1], '#ffffff'], [[-1, 0.5, 0], '#00bc00'], [[NaN, 0, 0], '#000000'],
  ];
  for (const [linear, hex] of shown) assert.equal(hexOfLinear(linear), hex, String(linear));
  assert.equal(cssOfLinear([1, 0, 0.2159]), 'rgb(255, 0, 128)');
  // (typed, linear or null)
  const read = [
    ['#808080', [0.2159, 0.2159, 0.2159]], ['808080', [0.2159, 0.2159, 0.2159]],
    ['#f00', [1, 0, 0]], [' #FFF ', [1, 1, 1]], ['#12345', null], ['#ggg', null], ['', null],
  ];
  for (const [text, linear] of read) {
    const rgb = linearOfHex(text);
    if (linear === null) assert.equal(rgb, null, text);
    else close(rgb, linear, text);
  }
});

test('HSV over the linear channels, and back', () => {
  // (linear, [hue, saturation, value])
  const cases = [
    [[1, 0, 0], [0, 1, 1]], [[0, 1, 0], [120, 1, 1]], [[0, 0, 1], [240, 1, 1]],
    [[1, 0, 1], [300, 1, 1]], [[0.5, 0.5, 0.5], [0, 0, 0.5]], [[0, 0, 0], [0, 0, 0]],
    [[4, 2, 1], [20, 0.75, 4]], [[1, 0.55, 0.25], [24, 0.75, 1]],
  ];
  for (const [linear, hsv] of cases) {
    close(hsvOfLinear(linear), hsv, `hsv of ${linear}`);
    close(linearOfHsv(hsv), linear, `linear of ${hsv}`);
  }
  close(linearOfHsv([480, 1, 1]), [0, 1, 0], 'the hue goes round');
  // A saturation above 1 takes a channel below 0, which the page refuses
  // to type and marks when a color has it.
  close(linearOfHsv([0, 2, 1]), [1, -1, -1], 'saturation 2');
  assert.ok(hsvOfLinear([1, -1, -1])[1] > 1, 'a negative channel reads as saturation above 1');
});

test('exposure: the whole stops that bring the brightest channel to 1 or below', () => {
  const cases = [
    [[0.2, 0.1, 0.05], 0], [[1, 1, 1], 0], [[1.01, 0, 0], 1], [[4, 2, 1], 2], [[4.01, 0, 0], 3],
    [[0, 0, 0], 0], [[-8, 0, 0], 0], [[Infinity, 0, 0], 0],
  ];
  for (const [linear, stops] of cases) assert.equal(exposureOf(linear), stops, String(linear));
  assert.deepEqual(scaledBy([0.2, 0.1, 0.05, 1], 2), [0.8, 0.4, 0.2], 'EV 2 is 4 times, once');
  assert.deepEqual(scaledBy([4, 2, 1], -2), [1, 0.5, 0.25]);
});

test('fields show four significant digits', () => {
  const cases = [[0.123456789, '0.1235'], [0.5, '0.5'], [1234.5678, '1235'], [1e-7, '1e-7'],
    [-0.00012346, '-0.0001235'], [NaN, ''], [Infinity, '']];
  for (const [value, shown] of cases) assert.equal(fourDigits(value), shown, String(value));
});
