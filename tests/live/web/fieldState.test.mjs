// The field model: a typed text is committed once, refused texts stay with
// their reason, the document's value shows unless the user has typed, and
// ↑ ↓ and a scrub step by the field's own step.
import assert from 'node:assert/strict';
import test from 'node:test';
import {FieldState, numberReader} from '../../../preview/live/web/fieldState.js';

function field(value, options = {}) {
  const {whole, accepts, ...rest} = options;
  const state = new FieldState({read: numberReader({whole, accepts}), step: 0.01, whole,
    ...rest});
  state.show(String(value), value);
  return state;
}

test('a typed text is taken once: Enter, then Tab or leaving, commit it one time', () => {
  const state = field(0.08);
  state.type('0.3');
  assert.deepEqual(state.take(), {value: 0.3});
  assert.equal(state.take(), null, 'the blur after Enter');
  state.show('0.3', 0.3);
  assert.equal(state.take(), null, 'the redraw after the edit');
  assert.equal(state.text(), '0.3');
});

test('what is taken, field by field', () => {
  const saturation = {accepts: (s) => (s < 0 || s > 1 ? 'saturation is from 0 to 1' : null)};
  // (field's value, its options, typed, what take() gives, the text after it)
  const cases = [
    [0.08, {}, '0,5', {value: 0.5}, '0.08'],
    [0.08, {}, '1/2', {value: 0.5}, '0.08'],
    [0.08, {}, '0.08', null, '0.08'],
    [0.08, {}, '', null, '0.08'],
    [0.08, {}, 'abc', {error: '"abc" is not a number'}, 'abc'],
    [8, {whole: true}, '2.5', {error: '2.5 is not a whole number'}, '2.5'],
    [8, {whole: true}, '12/2', {value: 6}, '8'],
    [0.5, saturation, '2', {error: 'saturation is from 0 to 1'}, '2'],
    [0.5, saturation, '1', {value: 1}, '0.5'],
  ];
  for (const [value, options, typed, taken, text] of cases) {
    const state = field(value, options);
    state.type(typed);
    assert.deepEqual(state.take(), taken, typed);
    assert.equal(state.text(), text, `${typed}: the text after`);
    assert.equal(state.error, taken && 'error' in taken ? taken.error : null, `${typed}: error`);
  }
});

test('typed text stays the user\'s: a redraw keeps it, Esc and typing change it', () => {
  const state = field(0.08);
  state.type('0.6');
  state.show('0.3', 0.3);
  assert.equal(state.text(), '0.6', 'another page\'s value does not replace typed text');
  state.revert();
  assert.equal(state.text(), '0.3', 'Esc shows the document\'s value');
  assert.equal(state.take(), null);
  state.type('x');
  state.take();
  state.type('0.4');
  assert.equal(state.error, null, 'typing again takes the reason away');
  state.type('0.3');
  assert.equal(state.take(), null, 'typed back to the value: nothing to commit');
});

test('↑ and ↓ step by the field\'s step from the value typed or shown, within its range', () => {
  // (value, options, typed or null, direction, Shift, the value stepped to)
  const cases = [
    [0.08, {}, null, 1, false, 0.09],
    [0.08, {}, null, -1, true, -0.02],
    [0.08, {range: [0, 1]}, null, -1, true, 0],
    [0.995, {range: [0, 1]}, null, 1, false, 1],
    [1.5, {range: [0, 1]}, null, -1, false, 1],
    [0.08, {}, '0.3', 1, false, 0.31],
    [0.08, {}, 'abc', 1, false, 0.09],
    [0.07, {}, null, 1, false, 0.08],
    [8, {step: 1}, null, 1, false, 9],
    [8, {step: 1}, null, -1, true, -2],
  ];
  for (const [value, options, typed, direction, shift, stepped] of cases) {
    const state = field(value, options);
    if (typed !== null) state.type(typed);
    assert.deepEqual(state.stepped(direction, shift), {value: stepped},
      `${typed ?? value} ${direction > 0 ? '↑' : '↓'}${shift ? ' Shift' : ''}`);
    assert.equal(state.draft, null, 'the step is the commit');
  }
  assert.equal(field(0.5, {step: null}).stepped(1, false), null, 'a field without steps');
});

test('a scrub steps by the field\'s step per few pixels, Shift finer, Ctrl coarser', () => {
  // (value, options, pixels the hand moved, modifier, the value scrubbed to)
  const fine = {fine: true};
  const coarse = {coarse: true};
  const cases = [
    [0.08, {}, 0, {}, 0.08],
    [0.08, {}, 3, {}, 0.08],
    [0.08, {}, 4, {}, 0.09],
    [0.08, {}, -4, {}, 0.07],
    [0.08, {}, -7, {}, 0.07],
    [0.08, {}, 40, {}, 0.18],
    [0.08, {}, 8, fine, 0.082],
    [0.08, {}, 8, coarse, 0.28],
    [0.08, {range: [0, 1]}, -400, {}, 0],
    [0.08, {range: [0, 1]}, 400, coarse, 1],
    [1.5, {range: [0, 1]}, 4, {}, 1],
    [8, {step: 1, whole: true}, 8, {}, 10],
    [8, {step: 1, whole: true}, 39, fine, 8],
    [8, {step: 1, whole: true}, 80, fine, 10],
    [8, {step: 1, whole: true}, -4, coarse, -2],
    [640, {step: 1, whole: true, range: [1, 4096]}, -4000, coarse, 1],
    [120, {step: 1}, 4, fine, 120.1],
  ];
  for (const [value, options, pixels, modifier, scrubbed] of cases) {
    const state = field(value, options);
    assert.equal(state.scrubbed(value, pixels, modifier), scrubbed,
      `${value} ${pixels} px ${Object.keys(modifier)}`);
  }
  assert.equal(field(0.5, {step: null}).scrubbed(0.5, 40), null, 'a field without steps');
});
