// Undo and redo of the page's own steps on the document as it stands: they
// follow keys by id over other pages' edits, never write over another
// page's edit, say what they could not do, and outlive a reload.
import assert from 'node:assert/strict';
import test from 'node:test';

import {changesBetween} from '../../../preview/live/web/documentChanges.js';
import {History} from '../../../preview/live/web/history.js';
import {edited, key, rampOf, threeKeys} from './documentFixtures.mjs';

// An edit of this page's: the document after it, its step recorded.
function own(history, document, edit) {
  const after = edited(document, edit);
  history.record(changesBetween(document, after));
  return after;
}

const red = (document, id) => rampOf(document).find((k) => k.id === id)?.color[0];

test('undo takes back this page\'s step on what other pages made since', () => {
  const base = threeKeys();
  // (another page's edit after this page set key 1's red to 0.9, the
  // document after Ctrl+Z, what it could not do)
  const cases = [
    ['nothing', (d) => d, (d) => red(d, 'k1') === 0.55, []],
    ['key 0 removed: key 1 is found by id', (d) => { rampOf(d).splice(0, 1); },
      (d) => red(d, 'k1') === 0.55 && rampOf(d).length === 2, []],
    ['the roughness: theirs stays', (d) => { d.scene.instances[1].arguments.roughness = 0.3; },
      (d) => red(d, 'k1') === 0.55 && d.scene.instances[1].arguments.roughness === 0.3, []],
    ['key 1 removed: nothing is put elsewhere', (d) => { rampOf(d).splice(1, 1); },
      (d) => rampOf(d).map((k) => k.id).join() === 'k0,k2' && red(d, 'k0') === 1, ['gone']],
    ['the same red: theirs stays', (d) => { rampOf(d)[1].color[0] = 0.2; },
      (d) => red(d, 'k1') === 0.2, ['changed']],
  ];
  for (const [name, theirs, holds, missed] of cases) {
    const history = new History();
    const mine = own(history, base, (d) => { rampOf(d)[1].color[0] = 0.9; });
    const followed = edited(mine, theirs);
    const result = history.undo(followed);
    assert.ok(holds(result.document), name);
    assert.deepEqual(result.missed.map((m) => m.why), missed, name);
    assert.equal(history.undo(result.document), null, `${name}: one step`);
  }
});

test('redo makes again what undo took back, and only that', () => {
  const history = new History();
  const base = threeKeys();
  const first = own(history, base, (d) => {
    rampOf(d)[0].position = 0.1;
    rampOf(d)[2].position = 0.9;
  });
  // Another page changed key 2's position meanwhile.
  const followed = edited(first, (d) => { rampOf(d)[2].position = 0.7; });
  const undone = history.undo(followed);
  assert.deepEqual(rampOf(undone.document).map((k) => k.position), [0, 0.5, 0.7]);
  const redone = history.redo(undone.document);
  assert.deepEqual(redone.missed, []);
  assert.deepEqual(rampOf(redone.document).map((k) => k.position), [0.1, 0.5, 0.7]);
  assert.equal(history.redo(redone.document), null);
  // A new step drops what could be redone.
  const again = history.undo(redone.document);
  own(history, again.document, (d) => { d.stage.width = 100; });
  assert.equal(history.redo(again.document), null);
});

test('a key added and removed by this page comes and goes by its id', () => {
  const history = new History();
  const base = threeKeys();
  const added = own(history, base, (d) => { rampOf(d).push(key('k9', 0.25)); });
  const removed = own(history, added, (d) => { rampOf(d).splice(1, 1); });
  // Another page removed key 0: indices moved under both steps.
  const followed = edited(removed, (d) => { rampOf(d).splice(0, 1); });
  const back = history.undo(followed);
  assert.deepEqual(rampOf(back.document).map((k) => k.id), ['k1', 'k2', 'k9']);
  const none = history.undo(back.document);
  assert.deepEqual(rampOf(none.document).map((k) => k.id), ['k1', 'k2']);
});

test('a step another page has changed in part takes back the rest and says so', () => {
  const history = new History();
  const added = own(history, threeKeys(), (d) => {
    rampOf(d).push(key('k9', 0.25));
    d.stage.width = 320;
  });
  // The other page moved the new key: removing it would undo that.
  const followed = edited(added, (d) => { rampOf(d)[3].position = 0.3; });
  const result = history.undo(followed);
  assert.deepEqual(result.missed.map(({change, why}) => [change.path.at(-1), why]),
    [[{id: 'k9'}, 'changed']]);
  assert.equal(result.document.stage.width, 640);
  assert.equal(rampOf(result.document).length, 4);
});

test('refused edits and a called-off gesture leave no step', () => {
  const history = new History();
  const base = threeKeys();
  history.record(changesBetween(base, edited(base, (d) => { d.stage.width = 1; })), 1);
  history.record(changesBetween(base, edited(base, (d) => { d.stage.width = 2; })), 2);
  history.record(changesBetween(base, edited(base, (d) => { d.stage.width = 3; })), 3);
  history.forgetAfter(1);
  assert.equal(history.undoable.length, 1);
  assert.equal(history.takeLast().serial, 1);
  assert.equal(history.undo(base), null);
  history.record([], 4);
  assert.equal(history.undoable.length, 0, 'an edit that changed nothing');
});

test('the steps of edits a page before this one kept unsent go if they are refused', () => {
  const history = new History();
  const base = threeKeys();
  const width = (n) => changesBetween(base, edited(base, (d) => { d.stage.width = n; }));
  // Steps as a reload finds them: no serials of their own.
  for (const n of [1, 2, 3]) history.record(width(n));
  assert.equal(history.stepsAfter(0), 0);
  // The last two were not taken before the reload: sent again as edit 1.
  history.markSteps(2, 1);
  assert.equal(history.stepsAfter(0), 2);
  history.markSteps(0, 1);
  assert.equal(history.stepsAfter(0), 2, 'none marked');
  history.forgetAfter(0);
  assert.deepEqual(history.undoable.map((step) => step.changes[0].to), [1]);
});

test('the history outlives a reload, in the tab\'s storage, newest first when short', () => {
  const stored = new Map();
  globalThis.sessionStorage = {
    getItem: (name) => stored.get(name) ?? null,
    setItem: (name, value) => stored.set(name, value),
  };
  const base = threeKeys();
  const history = new History('run');
  const mine = own(history, base, (d) => { rampOf(d)[1].color[0] = 0.9; });
  history.save();
  const reloaded = new History('run');
  const result = reloaded.undo(edited(mine, (d) => { rampOf(d).splice(0, 1); }));
  assert.equal(red(result.document, 'k1'), 0.55);
  // Old entries (whole documents) and damaged ones are no history.
  for (const entry of ['{"undoable": ["{\\"scene\\": {}}"], "redoable": []}', '{', 'null']) {
    stored.set('run', entry);
    assert.equal(new History('run').undo(base), null, entry);
  }
  delete globalThis.sessionStorage;
});
