// Undo and redo over whole documents. A snapshot is the document as JSON
// text: a deep copy that compares by value.
const limit = 500;

export class History {
  constructor() {
    this.undoable = [];
    this.redoable = [];
  }

  // Keeps the state from before an edit.
  record(snapshot) {
    this.undoable.push(snapshot);
    if (this.undoable.length > limit) this.undoable.shift();
    this.redoable = [];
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
    return from.pop();
  }

  // An edit the server refused leaves no step behind: the state before it
  // is the state the page returns to.
  forgetLast(snapshot) {
    if (this.undoable.at(-1) === snapshot) this.undoable.pop();
  }
}
