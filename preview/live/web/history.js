// Undo and redo of the page's own edits, as steps of changes addressed by
// what they change (documentChanges.js), not as whole documents: an undo
// applies on the document as it is now, over whatever edits of other pages
// the page has followed since, and takes back only what this page did. A
// change whose place another page has changed since, or whose key it has
// removed, is not made: the undo says so (missed) and leaves it as it is.
// The history outlives a reload of the page: it is kept in the tab's
// sessionStorage under a name of the server's session, newest steps first
// when the storage is short.
import {applyChanges, inverted} from './documentChanges.js';

const limit = 500;
const storageBudget = 2_000_000;  // characters; browsers allow about 5 million

export class History {
  constructor(storageName = null) {
    this.storageName = storageName;
    // Steps: {changes, serial}, serial counting the page's edits (0 for a
    // step of an earlier page load).
    this.undoable = [];
    this.redoable = [];
    this.saveTimer = null;
    this.load();
  }

  // An edit of the page's, as its changes; an edit that changed nothing
  // leaves no step.
  record(changes, serial = 0) {
    if (changes.length === 0) return;
    this.undoable.push({changes, serial});
    if (this.undoable.length > limit) this.undoable.shift();
    this.redoable = [];
    this.changed();
  }

  // The last step taken back on the document: {document, missed}, or null
  // when there is none. What it took back can be made again by redo.
  undo(document) {
    return this.step(this.undoable, this.redoable, document, true);
  }

  redo(document) {
    return this.step(this.redoable, this.undoable, document, false);
  }

  step(from, to, document, back) {
    const taken = from.pop();
    if (taken === undefined) return null;
    const changes = back ? inverted(taken.changes) : taken.changes;
    const {document: result, applied, missed} = applyChanges(document, changes, {checked: true});
    if (applied.length > 0) {
      to.push({changes: back ? inverted(applied) : applied, serial: taken.serial});
    }
    this.changed();
    return {document: result, missed};
  }

  // How many of the newest steps came after the page's edit `serial`.
  stepsAfter(serial) {
    return this.undoable.filter((step) => step.serial > serial).length;
  }

  // The newest `count` steps as made by the page's edit `serial` (edits a
  // page before this one made and no server took, sent again now).
  markSteps(count, serial) {
    if (count <= 0) return;
    for (const step of this.undoable.slice(-count)) step.serial = serial;
  }

  // Edits the server refused leave no step behind: the steps after the
  // last edit it took go.
  forgetAfter(serial) {
    while (this.undoable.length > 0 && this.undoable.at(-1).serial > serial) this.undoable.pop();
    this.changed();
  }

  // A gesture called off (Esc during a drag) leaves no step either.
  takeLast() {
    const last = this.undoable.pop() ?? null;
    this.changed();
    return last;
  }

  // Storage is written a moment after the last change (a drag makes many)
  // and when the page goes away.
  changed() {
    if (this.storageName === null) return;
    clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => this.save(), 300);
  }

  save() {
    if (this.storageName === null) return;
    clearTimeout(this.saveTimer);
    const text = (steps) => steps.map((step) => JSON.stringify(step.changes));
    let undoable = fitting(text(this.undoable), storageBudget);
    let redoable = fitting(text(this.redoable), storageBudget - size(undoable));
    for (;;) {
      try {
        sessionStorage.setItem(this.storageName, JSON.stringify({undoable, redoable}));
        return;
      } catch {
        if (undoable.length + redoable.length === 0) return;
        // Over the browser's quota: keep the newer half, a single step
        // none, so that this ends.
        undoable = undoable.slice(Math.ceil(undoable.length / 2));
        redoable = redoable.slice(Math.ceil(redoable.length / 2));
      }
    }
  }

  load() {
    if (this.storageName === null) return;
    try {
      const kept = JSON.parse(sessionStorage.getItem(this.storageName) ?? 'null');
      const steps = (list) => (Array.isArray(list) ? list : [])
        .filter((changes) => typeof changes === 'string')
        .map((changes) => ({changes: JSON.parse(changes), serial: 0}))
        .filter(({changes}) => Array.isArray(changes) && changes.every(isChange));
      this.undoable = steps(kept?.undoable);
      this.redoable = steps(kept?.redoable);
    } catch {
      // A damaged entry is no history.
    }
  }
}

function isChange(change) {
  return change !== null && typeof change === 'object' && Array.isArray(change.path);
}

function size(texts) {
  return texts.reduce((sum, text) => sum + text.length, 0);
}

// The newest steps (the end of the list) that fit in the budget.
function fitting(texts, budget) {
  let total = 0;
  let first = texts.length;
  while (first > 0 && total + texts[first - 1].length <= budget) {
    first -= 1;
    total += texts[first].length;
  }
  return texts.slice(first);
}
