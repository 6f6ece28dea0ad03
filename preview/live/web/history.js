// Undo and redo over whole documents. A snapshot is the document as JSON
// text: a deep copy that compares by value. The history outlives a reload
// of the page: it is kept in the tab's sessionStorage under a name of the
// server's run, newest steps first when the storage is short.
const limit = 500;
const storageBudget = 2_000_000;  // characters; browsers allow about 5 million

export class History {
  constructor(storageName = null) {
    this.storageName = storageName;
    this.undoable = [];
    this.redoable = [];
    this.saveTimer = null;
    this.load();
  }

  // Keeps the state from before an edit.
  record(snapshot) {
    this.undoable.push(snapshot);
    if (this.undoable.length > limit) this.undoable.shift();
    this.redoable = [];
    this.changed();
  }

  undo(current) {
    return this.step(this.undoable, this.redoable, current);
  }

  redo(current) {
    return this.step(this.redoable, this.undoable, current);
  }

  step(from, to, current) {
    if (from.length === 0) return null;
    to.push(current);
    this.changed();
    return from.pop();
  }

  // An edit the server refused leaves no step behind: the state before it
  // is the state the page returns to.
  forgetLast(snapshot) {
    if (this.undoable.at(-1) === snapshot) this.undoable.pop();
    this.changed();
  }

  // A gesture called off (Esc during a drag): its step goes, and the state
  // from before it comes back.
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
    let undoable = fitting(this.undoable, storageBudget);
    let redoable = fitting(this.redoable, storageBudget - size(undoable));
    for (;;) {
      try {
        sessionStorage.setItem(this.storageName, JSON.stringify({undoable, redoable}));
        return;
      } catch {
        if (undoable.length + redoable.length === 0) return;
        // Over the browser's quota: keep the newer half.
        undoable = undoable.slice(Math.floor(undoable.length / 2));
        redoable = redoable.slice(Math.floor(redoable.length / 2));
      }
    }
  }

  load() {
    if (this.storageName === null) return;
    try {
      const kept = JSON.parse(sessionStorage.getItem(this.storageName) ?? 'null');
      if (kept && Array.isArray(kept.undoable) && Array.isArray(kept.redoable)) {
        this.undoable = kept.undoable.filter((s) => typeof s === 'string');
        this.redoable = kept.redoable.filter((s) => typeof s === 'string');
      }
    } catch {
      // A damaged entry is no history.
    }
  }
}

function size(snapshots) {
  return snapshots.reduce((sum, snapshot) => sum + snapshot.length, 0);
}

// The newest snapshots (the end of the list) that fit in the budget.
function fitting(snapshots, budget) {
  let total = 0;
  let first = snapshots.length;
  while (first > 0 && total + snapshots[first - 1].length <= budget) {
    first -= 1;
    total += snapshots[first].length;
  }
  return snapshots.slice(first);
}
