// The edits of this tab that no server has taken yet, kept in the tab's
// sessionStorage beside the undo history, so that a reload (or the tab
// opened again) sends them once the server answers rather than dropping
// them: the document as the page had it, the document and revision it was
// made on, the one last sent without an answer, and how many of the
// history's steps made it. The entry goes
// once the edits are taken, or dropped by choice.

// A kept entry as read back: null unless whole.
function entryOf(text) {
  try {
    const entry = JSON.parse(text ?? 'null');
    const isText = (value) => typeof value === 'string';
    const whole = entry !== null && isText(entry.document) && isText(entry.base) &&
      (entry.sent === null || isText(entry.sent)) && Number.isInteger(entry.revision) &&
      Number.isInteger(entry.steps);
    return whole ? entry : null;
  } catch {
    return null;
  }
}

export class UnsentEdits {
  // storageName null keeps nothing.
  constructor(storageName = null) {
    this.storageName = storageName;
    this.stored = false;
  }

  // The edits kept by the page before this one (null when none).
  kept() {
    if (this.storageName === null) return null;
    const entry = entryOf(sessionStorage.getItem(this.storageName));
    this.stored = entry !== null;
    return entry;
  }

  // document, base and sent (null: none) are the documents' JSON texts: as
  // the page had it, as the edits were made on it (at revision), and as
  // sent last with no answer; steps counts the history's newest steps that
  // the edits made.
  keep({document, base, sent, revision, steps}) {
    if (this.storageName === null) return;
    try {
      const entry = {document, base, sent, revision, steps};
      sessionStorage.setItem(this.storageName, JSON.stringify(entry));
      this.stored = true;
    } catch {
      // Over the browser's quota: the leaving page still warns of them.
    }
  }

  drop() {
    if (!this.stored) return;
    sessionStorage.removeItem(this.storageName);
    this.stored = false;
  }
}
