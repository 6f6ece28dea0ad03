// A view holds its key by id: wherever another page or an undo moves the
// key, the view finds it, and finds it gone once it is.
import assert from 'node:assert/strict';
import test from 'node:test';
import {KeyHold, keyName, keysOf} from '../../../preview/live/web/rampKeys.js';
import {edited, key, rampOf, threeKeys} from './documentFixtures.mjs';

test('a hold finds its key wherever it is now, -1 once it is gone', () => {
  const base = threeKeys();
  // (what happened since the hold on key 1 was made, its index now)
  const cases = [
    ['nothing', (d) => d, 1],
    ['key 0 removed', (d) => { rampOf(d).splice(0, 1); }, 0],
    ['a key put first', (d) => { rampOf(d).unshift(key('k9', 0.2)); }, 2],
    ['the keys in another order', (d) => {
      rampOf(d).reverse();
      rampOf(d).unshift(key('k8', 1));
    }, 2],
    ['the key removed', (d) => { rampOf(d).splice(1, 1); }, -1],
    ['the key removed, another put at its index', (d) => {
      rampOf(d).splice(1, 1, key('k7', 0.5));
    }, -1],
  ];
  for (const [name, change, index] of cases) {
    const hold = new KeyHold('k1', 1);
    assert.equal(hold.indexIn(edited(base, change)), index, name);
    assert.equal(hold.indexIn(base), 1, `${name}, then the document before`);
  }
});

test('a key without an id (a whole key attached) is held by its index', () => {
  const document = edited(threeKeys(), (d) => { rampOf(d)[1] = {attach: 'tint'}; });
  const names = keysOf(document).map(keyName);
  assert.deepEqual(names, ['k0', '#1', 'k2']);
  assert.equal(new KeyHold('#1', 1).indexIn(document), 1);
  assert.equal(new KeyHold('#1', 1).indexIn(edited(document, (d) => {
    rampOf(d).splice(0, 1);
  })), -1);
});
