// The page's reading of typed numbers: what each text gives, and what is
// refused rather than read as another number.
import assert from 'node:assert/strict';
import test from 'node:test';
import {readNumber} from '../../../preview/live/web/numberText.js';

test('texts that are numbers give their value', () => {
  const cases = [
    ['0.5', 0.5], ['0,5', 0.5], ['.5', 0.5], [',5', 0.5], ['5.', 5], ['12', 12],
    ['-0.25', -0.25], ['−0.25', -0.25], ['+3', 3], [' 0.3 ', 0.3],
    ['1e-3', 0.001], ['2.5E2', 250], ['1,5e2', 150], ['0,125', 0.125], ['0.123456789', 0.123456789],
    ['1/2', 0.5], ['1 / 4 + 0.25', 0.5], ['2*(0.1+0.2)', 0.6], ['0.1+0.2', 0.3],
    ['-(1/2)', -0.5], ['2-3-4', -5], ['8/4/2', 1], ['1/3', 0.333333333333], ['0,5*2', 1],
  ];
  for (const [text, value] of cases) {
    assert.deepEqual(readNumber(text), {value}, text);
  }
});

test('texts that are no number are refused with the reason', () => {
  const cases = [
    ['abc', '"abc" is not a number'], ['1 000', '"1 000" is not a number'],
    ['1,5,5', 'is not a number'], ['1.5.5', 'is not a number'], ['0x10', 'is not a number'],
    ['Infinity', 'is not a number'], ['NaN', 'is not a number'], ['1/', 'is not a number'],
    ['1,250', '"1,250" is ambiguous: write 1.250 or 1250'], ['12,000', 'is ambiguous'],
    ['(1', 'a "(" is not closed'], ['1/0', 'has no finite value'], ['1e999', 'no finite value'],
  ];
  for (const [text, reason] of cases) {
    const read = readNumber(text);
    assert.ok(read && 'error' in read, `${text} refused`);
    assert.ok(read.error.includes(reason), `${text}: ${read.error}`);
  }
});

test('an empty text is nothing to read', () => {
  for (const text of ['', '   ']) assert.equal(readNumber(text), null);
});
