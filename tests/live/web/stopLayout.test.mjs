// Where the stops go under the bar and which one a press picks: stops that
// would hide one another on lanes below (the later key lower), index labels
// that never cover one another, and every key of many picked at its own
// chip.
import assert from 'node:assert/strict';
import test from 'node:test';
import {chipSize, chipTop, labelHeight, layoutOf, pickedStop}
  from '../../../preview/live/web/stopLayout.js';

const keysAt = (positions) => positions.map((position) => ({position, color: [1, 1, 1]}));
const evenly = (count) =>
  keysAt(Array.from({length: count}, (_, i) => Math.round(i / (count - 1) * 1e6) / 1e6));
const middleOf = ({x, lane}) => [x, chipTop(lane) + chipSize / 2];

test('stops that would hide one another go on lanes below, the later key lower', () => {
  // (positions, on a bar of 1000 pixels, the lanes)
  const cases = [
    [[0, 0.5, 1], [0, 0, 0]],
    [[0.5, 0.5], [0, 1]],
    [[0.5, 0.505, 0.52], [0, 1, 0]],
    [[0.5, 0.5, 0.5, 0.5, 0.5], [0, 1, 2, 2, 2]],
    [[-0.2, 0, 1.5, 1], [0, 1, 0, 1]],
    [[{attach: 'cells'}, 0], [0, 1]],
  ];
  for (const [positions, lanes] of cases) {
    const stops = layoutOf(keysAt(positions), 1000, null);
    assert.deepEqual(stops.map((stop) => stop.lane), lanes, JSON.stringify(positions));
  }
});

test('index labels never cover one another, the selected key\'s first', () => {
  const width = 862;
  const stops = layoutOf(evenly(500), width, null);
  const labels = stops.map((stop, index) => ({...stop, half: String(index).length * 7 / 2}))
    .filter((stop) => stop.labelled);
  assert.ok(labels.length > 20, `${labels.length} labels`);
  for (const a of labels) {
    for (const b of labels) {
      if (a === b || a.lane !== b.lane) continue;
      assert.ok(a.x + a.half <= b.x - b.half || b.x + b.half <= a.x - a.half,
        `labels at ${a.x} and ${b.x} on lane ${a.lane}`);
    }
  }
  // Keys 2 to 4 share the last lane at one place: one label, the selected
  // key's when it is one of them.
  const tie = keysAt([0.5, 0.5, 0.5, 0.5, 0.5]);
  const labelled = (selected) => layoutOf(tie, 1000, selected).map((stop) => stop.labelled);
  assert.deepEqual(labelled(null), [true, true, true, false, false]);
  assert.deepEqual(labelled(3), [true, true, false, true, false]);
});

test('a press picks the stop whose chip is nearest, and stops at one place in turn', () => {
  const many = layoutOf(evenly(500), 862, null);
  const missed = many.map((stop, index) => [index, pickedStop(many, ...middleOf(stop), null)])
    .filter(([index, picked]) => picked !== index);
  assert.deepEqual(missed, [], 'keys not picked at their chip');

  const stops = layoutOf(keysAt([0, 0.5, 0.5, 0.5, 0.5, 1]), 1000, null);
  const [x, y] = middleOf(stops[4]);
  // (where, the last press, the stop picked)
  const cases = [
    ['the last lane: the key drawn on top', [x, y], null, 4],
    ['again there: the next key under it', [x, y], {x, y, index: 4}, 3],
    ['and again: round to the top', [x, y], {x, y, index: 3}, 4],
    ['pressed elsewhere before: the top again', [x, y], {x: x + 40, y, index: 3}, 4],
    ['its label', [x, y + chipSize / 2 + labelHeight - 1], null, 4],
    ['the first lane\'s pointer', [x, chipTop(0) - 2], null, 1],
    ['beside every stop', [x + 100, y], null, null],
  ];
  for (const [name, [atX, atY], last, picked] of cases) {
    assert.equal(pickedStop(stops, atX, atY, last), picked, name);
  }
});
