// The edits no server has taken yet, kept in the tab's storage across a
// reload: read back only when whole, and gone once dropped.
import assert from 'node:assert/strict';
import test from 'node:test';
import {UnsentEdits} from '../../../preview/live/web/unsentEdits.js';

test('unsent edits outlive a reload in the tab\'s storage, whole or not at all', () => {
  const stored = new Map();
  globalThis.sessionStorage = {
    getItem: (name) => stored.get(name) ?? null,
    setItem: (name, value) => stored.set(name, value),
    removeItem: (name) => stored.delete(name),
  };
  const edits = {document: '{"scene": {}}', base: '{"scene": 1}', sent: null, revision: 7,
    steps: 2};
  new UnsentEdits('run').keep(edits);
  const reloaded = new UnsentEdits('run');
  assert.deepEqual(reloaded.kept(), edits);
  const inFlight = {...edits, sent: '{"scene": 2}'};
  new UnsentEdits('run').keep(inFlight);
  assert.deepEqual(new UnsentEdits('run').kept(), inFlight);
  reloaded.drop();
  assert.equal(stored.has('run'), false);
  assert.equal(new UnsentEdits('run').kept(), null, 'dropped');
  // (what the storage holds: no edits unless whole)
  const damaged = ['{', 'null', '[]', JSON.stringify({...edits, revision: '7'}),
    JSON.stringify({...edits, document: {}}), JSON.stringify({...edits, steps: undefined}),
    JSON.stringify({...edits, sent: 1})];
  for (const entry of damaged) {
    stored.set('run', entry);
    assert.equal(new UnsentEdits('run').kept(), null, entry);
  }
  assert.equal(new UnsentEdits(null).kept(), null, 'no storage named');
  delete globalThis.sessionStorage;
});
