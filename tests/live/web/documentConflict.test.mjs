// An edit of this page's that came after another page's: the banner's
// account of both sides by the keys' places, "keep mine" by key id, and
// "take theirs" as a step whose undo brings this page's change back and
// leaves the other page's edit be.
import assert from 'node:assert/strict';
import test from 'node:test';

import {changesBetween} from '../../../preview/live/web/documentChanges.js';
import {conflictSummary, keptMine, theirsStep}
  from '../../../preview/live/web/documentConflict.js';
import {missedText, placeOf} from '../../../preview/live/web/documentPlaces.js';
import {History} from '../../../preview/live/web/history.js';
import {edited, rampOf, threeKeys} from './documentFixtures.mjs';

const base = threeKeys();
const red = (document, id) => rampOf(document).find((k) => k.id === id)?.color[0];
// Page B removed key 0; page A set key 1's red, on the revision before.
const keyZeroRemoved = edited(base, (d) => { rampOf(d).splice(0, 1); });
const keyOneRed = edited(base, (d) => { rampOf(d)[1].color[0] = 0.9; });

test('the banner names each side\'s places, and where this page\'s key is now', () => {
  const cases = [
    ['key 0 removed there', keyOneRed, keyZeroRemoved,
      {theirs: ['default ramp[0] removed'], mine: ['default ramp[1].color[0] (ramp[0] there)']}],
    ['key 1 removed there', keyOneRed, edited(base, (d) => { rampOf(d).splice(1, 1); }),
      {theirs: ['default ramp[1] removed'], mine: ['default ramp[1].color[0] (removed there)']}],
    ['other places', edited(base, (d) => { d.stage.width = 320; }),
      edited(base, (d) => { d.scene.instances[0].arguments.high = 1; }),
      {theirs: ['cells high'], mine: ['stage width']}],
    ['a key added here', edited(base, (d) => { rampOf(d).push({position: 0.2, id: 'k9'}); }),
      base, {theirs: [], mine: ['default ramp[3] added']}],
  ];
  for (const [name, mine, theirs, expected] of cases) {
    assert.deepEqual(conflictSummary(base, mine, theirs), expected, name);
  }
});

test('keep mine makes this page\'s changes again on the key they were made on', () => {
  const kept = keptMine(base, keyOneRed, keyZeroRemoved);
  assert.deepEqual(kept.missed, []);
  assert.deepEqual(rampOf(kept.document).map((k) => [k.id, k.color[0]]),
    [['k1', 0.9], ['k2', 0.35]], 'the red on key 1, now at index 0; key 0 stays removed');

  // The other page removed the very key: nothing lands on another key, and
  // the banner says which key it was by its name and position.
  const gone = keptMine(base, keyOneRed, edited(base, (d) => { rampOf(d).splice(1, 1); }));
  assert.deepEqual(rampOf(gone.document).map((k) => [k.id, k.color[0]]),
    [['k0', 1], ['k2', 0.35]]);
  assert.deepEqual(gone.missed.map(missedText),
    ['default ramp[1].color[0] (the key at 0.5): another page removed the key']);
});

test('take theirs, then undo: this page\'s change back, the other page\'s edit kept', () => {
  const history = new History();
  history.record(changesBetween(base, keyOneRed));
  history.record(theirsStep(base, keyOneRed, keyZeroRemoved));
  const undone = history.undo(keyZeroRemoved);
  assert.deepEqual(undone.missed, []);
  assert.deepEqual(rampOf(undone.document).map((k) => k.id), ['k1', 'k2'], 'key 0 stays removed');
  assert.equal(red(undone.document, 'k1'), 0.9, 'this page\'s red back');
  // The step before it takes the red back in turn.
  assert.equal(red(history.undo(undone.document).document, 'k1'), 0.55);
  // Where the other page removed the key itself, the undo says so.
  const removed = edited(base, (d) => { rampOf(d).splice(1, 1); });
  const again = new History();
  again.record(theirsStep(base, keyOneRed, removed));
  const result = again.undo(removed);
  assert.deepEqual(result.document, removed);
  assert.deepEqual(result.missed.map(missedText),
    ['default ramp[1].color[0] (the key at 0.5): another page removed the key']);
});

test('places in words', () => {
  const ramp = ['scene', 'instances', {name: 'default'}, 'arguments', 'ramp'];
  const cases = [
    [['stage', 'width'], 'stage width'],
    [['scene', 'material'], 'the material'],
    [['scene', 'instances'], 'the scene\'s instances'],
    [['scene', 'instances', {name: 'cells'}], 'instance cells'],
    [[...ramp.slice(0, 4), 'roughness'], 'default roughness'],
    [[...ramp, {id: 'k2'}, 'position'], 'default ramp[2].position'],
    [[...ramp, {id: 'gone'}, 'position'], 'default ramp[?].position'],
  ];
  for (const [path, words] of cases) assert.equal(placeOf(path, base), words);
});
