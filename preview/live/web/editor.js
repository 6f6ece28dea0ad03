// The document the page edits (scene and stage, as the server's JSON has
// them, every key with its id), its undo history of the page's own steps,
// the errors the server gave per control, and the edits themselves. Every
// edit names its origin: the data-key of the control that made it, where a
// refusal is shown.
import {changesBetween, identifyKeys, sameValue} from './documentChanges.js';
import {conflictSummary, keptMine, theirsStep} from './documentConflict.js';
import {labelOf, missedText} from './documentPlaces.js';
import {DocumentSync} from './documentSync.js';
import {History} from './history.js';
import {plainMessage} from './plainMessage.js';
import {UnsentEdits} from './unsentEdits.js';

export const materialShader = 'nq_rampReflection';

function documentOf(loaded) {
  return identifyKeys({scene: loaded.scene, stage: loaded.stage});
}

export class Editor {
  // storage names the entries of the tab's sessionStorage that keep the
  // undo history and the edits not yet taken across reloads (null: none).
  constructor(info, loaded, storage = {history: null, unsent: null}) {
    this.info = info;
    this.document = documentOf(loaded);
    // The instance nqpreview picks in the scene as read (from the file, or
    // from a text read on the page).
    this.sceneMaterial = loaded.scene.material;
    // The document the server last took from this page or gave it, and its
    // revision: what this page's edits not yet taken were made on.
    this.acceptedSnapshot = this.snapshot();
    this.revision = loaded.revision;
    this.text = loaded.text;
    this.history = new History(storage.history);
    this.unsentStore = new UnsentEdits(storage.unsent);
    // The page's edits counted: those after `accepted` have not reached
    // the server yet.
    this.edits = {made: 0, sent: 0, accepted: 0};
    // Milliseconds of the page's own work for the last edit, and for taking
    // the server's answer to it (measured, shown to automation).
    this.work = {edit: 0, answer: 0};
    // Messages by origin, as text or as a function giving it (a message that
    // names a key's index, which may change while it shows).
    this.errors = new Map();
    // Of those, texts the page refused itself, each with a test of whether
    // its text still stands in its field: their messages stay as long as
    // the text does, whatever document comes.
    this.standing = new Map();
    // What an undo, a redo or keep mine could not do, for the page to say.
    this.notice = '';
    this.gesture = null;
    this.gestureBase = null;
    // The server's document when an edit of this page's came too late
    // (another page's edit came first), until the user chooses.
    this.conflict = null;
    this.onRefresh = () => {};
    this.onAccepted = () => {};
    this.onMeasured = () => {};
    // Resolves once the ball shows a picture of the revision.
    this.pictureShown = () => Promise.resolve();
    this.onConflict = () => {};
    this.onQuiet = () => {};
    this.onNotice = () => {};
    // A drag or a slider let go.
    this.onGestureEnd = () => {};
    this.sync = new DocumentSync({
      current: () => this.snapshot(),
      revision: () => this.revision,
      moving: () => this.gesture !== null,
      sent: () => { this.edits.sent = this.edits.made; },
      accepted: (sent, answer) => this.accept(sent, answer),
      refused: (error, origin) => this.refuse(error, origin),
      shown: (revision) => this.pictureShown(revision),
      stale: (error) => this.stale(error.body.document),
      rejoined: (current) => this.rejoin(current),
      idle: () => this.onQuiet(),
    });
  }

  snapshot() {
    return JSON.stringify(this.document);
  }

  // Edits made on this page that the server has not taken yet.
  unsent() {
    return this.edits.made - this.edits.accepted;
  }

  // The edits not taken yet, kept in the tab's storage while they cannot
  // reach the server (it is away) or have not left yet; none once they are
  // all taken, or all on their way to a server that is there.
  keepUnsent() {
    const held = this.sync.state().presence !== 'connected' ||
      this.edits.made > this.edits.sent;
    if (this.unsent() === 0 || !held) {
      this.unsentStore.drop();
      return;
    }
    this.unsentStore.keep({document: this.snapshot(), base: this.acceptedSnapshot,
                           sent: this.sync.unansweredDocument(), revision: this.revision,
                           steps: this.history.stepsAfter(this.edits.accepted)});
  }

  // The edits a page of this tab before this one kept and no server took:
  // made again now, on the document they were made on, and sent. A server
  // that has them already is only followed; one that took the edit that
  // was on its way gets the rest on its revision, as does one that came
  // back from an earlier state; one that has moved on meets them as
  // another page's edit would (the conflict banner).
  resume(loaded) {
    const kept = this.unsentStore.kept();
    if (kept === null) return;
    const theirs = documentOf(loaded);
    const mine = identifyKeys(JSON.parse(kept.document));
    if (sameValue(mine, theirs)) {
      this.unsentStore.drop();
      return;
    }
    this.document = mine;
    this.edits = {made: 0, sent: 0, accepted: 0};
    this.history.markSteps(kept.steps, 1);
    if (kept.sent !== null && sameValue(theirs, JSON.parse(kept.sent))) {
      this.rebase(loaded, theirs);
    } else {
      this.acceptedSnapshot = kept.base;
      this.revision = kept.revision;
      if (!this.rejoin(loaded)) this.changed('resume');
    }
    this.say('The edits this page had not sent when it was left are sent now.');
  }

  // A discrete edit: one undo step, the panels redrawn.
  // An edit that changes nothing (a field committed twice) leaves no step.
  // One made during a gesture (Delete while a stop is dragged) ends the
  // gesture first, which keeps its own step.
  commit(origin, mutate) {
    const start = performance.now();
    this.closeGesture();
    const before = structuredClone(this.document);
    mutate(this.document);
    identifyKeys(this.document);
    const changes = changesBetween(before, this.document);
    if (changes.length > 0) {
      this.say('');
      this.history.record(labelled(changes, before, this.document), this.edits.made + 1);
      this.changed(origin);
    }
    this.onRefresh();
    this.work.edit = performance.now() - start;
    this.onMeasured();
  }

  // One step of a continuous edit (a drag, a slider, a color picker): the
  // whole gesture is one undo step, and the panels are left alone while it
  // lasts so that the control being dragged stays under the pointer.
  live(origin, mutate) {
    const start = performance.now();
    const begun = this.gesture !== origin;
    if (begun) {
      this.closeGesture();
      this.gesture = origin;
      this.gestureBase = structuredClone(this.document);
    }
    mutate(this.document);
    identifyKeys(this.document);
    this.changed(origin, !begun);
    this.work.edit = performance.now() - start;
    this.onMeasured();
  }

  // The gesture's steps as one undo step, and the hand let go.
  closeGesture() {
    if (this.gesture === null) return;
    const changes = changesBetween(this.gestureBase, this.document);
    this.history.record(labelled(changes, this.gestureBase, this.document), this.edits.made);
    this.gesture = null;
    this.gestureBase = null;
    this.onGestureEnd();
  }

  endGesture() {
    this.closeGesture();
    this.onRefresh();
    this.onQuiet();
  }

  // Esc during a gesture: the document as it was before it, and no undo
  // step left behind. Nothing of another page's comes in while a gesture
  // is on, so what it started from is all this page's.
  cancelGesture() {
    if (this.gesture === null) return;
    const origin = this.gesture;
    this.document = this.gestureBase;
    this.gesture = null;
    this.gestureBase = null;
    this.onGestureEnd();
    this.changed(origin);
    this.onRefresh();
    this.onQuiet();
  }

  undo() {
    this.closeGesture();
    this.restore(this.history.undo(this.document), 'not undone');
  }

  redo() {
    this.closeGesture();
    this.restore(this.history.redo(this.document), 'not redone');
  }

  restore(result, unmade) {
    if (result === null) return;
    const start = performance.now();
    this.forgetErrors();
    const changed = !sameValue(result.document, this.document);
    this.document = result.document;
    this.say(result.missed.length > 0
      ? `${unmade}: ${result.missed.map(missedText).join('; ')}` : '');
    if (changed) this.changed('history');
    this.onRefresh();
    this.work.edit = performance.now() - start;
    this.onMeasured();
  }

  say(notice) {
    if (notice === this.notice) return;
    this.notice = notice;
    this.onNotice();
  }

  // While a conflict waits for the user, edits stay on the page: keeping
  // them sends them on the server's document. The steps of a gesture count
  // as one edit until it is sent.
  changed(origin, step = false) {
    if (!step || this.edits.sent === this.edits.made) this.edits.made += 1;
    this.dropError(origin);
    if (this.conflict === null) this.sync.schedule(origin);
  }

  // No edit of the page's on its way or in the hand: another page's may be
  // shown.
  quiet() {
    return !this.sync.busy() && this.gesture === null && this.conflict === null;
  }

  // Another page's document (or the server's, when the socket opens again):
  // shown as it is; the page's undo history stays its own, and applies to
  // it by the keys' ids.
  follow(loaded) {
    const theirs = documentOf(loaded);
    this.revision = loaded.revision;
    this.text = loaded.text;
    if (sameValue(theirs, JSON.parse(this.acceptedSnapshot)) &&
        sameValue(theirs, this.document)) {
      return;
    }
    this.document = theirs;
    this.acceptedSnapshot = this.snapshot();
    if (!instanceIn(this.document, this.sceneMaterial)) {
      this.sceneMaterial = this.document.scene.material;
    }
    this.forgetErrors();
    this.gesture = null;
    this.onRefresh();
    this.onAccepted();
  }

  // The server answers again after it was away. One that took the edit on
  // its way before it went (its answer was lost) holds this page's edits up
  // to that one: the rest go on its revision. One that came back from an
  // earlier state of the session (it was stopped before the last edits it
  // took reached its state file) has lost what this page holds: the page's
  // document is sent again on its revision. Otherwise what it has is the
  // page's or newer, which the page follows or meets as a conflict.
  // Whether the page's edits now go on the server's revision.
  rejoin(loaded) {
    const theirs = documentOf(loaded);
    const unanswered = this.sync.unansweredDocument();
    if (unanswered !== null && sameValue(theirs, JSON.parse(unanswered))) {
      this.edits.accepted = this.edits.sent;
      this.rebase(loaded, theirs);
      return true;
    }
    const behind = loaded.revision < this.revision ||
      (loaded.revision === this.revision && !sameValue(theirs, JSON.parse(this.acceptedSnapshot)));
    if (!behind) return false;
    this.rebase(loaded, theirs);
    this.say('The server came back without the last edits this page showed: they are sent ' +
      'again.');
    return true;
  }

  // The server's document as the one this page's edits not taken yet are
  // made on: sent on its revision where the page's differs from it.
  rebase(loaded, theirs) {
    this.revision = loaded.revision;
    this.text = loaded.text;
    this.acceptedSnapshot = JSON.stringify(theirs);
    this.sync.answered();
    if (!sameValue(theirs, this.document)) {
      this.changed('rejoin');
      return;
    }
    this.sync.discardPending();
    this.edits.accepted = this.edits.made;
    this.unsentStore.drop();
    this.onAccepted();
  }

  // An edit made on a revision that another page's edit has replaced:
  // nothing of it applied, and the user chooses what stays.
  stale(current) {
    this.sync.discardPending();
    this.closeGesture();
    this.conflict = current;
    this.onConflict();
  }

  // What changed since the revision this page last had, on the server
  // (theirs) and on this page (mine), in the page's words.
  conflictSummary() {
    const summary = conflictSummary(JSON.parse(this.acceptedSnapshot), this.document,
      documentOf(this.conflict));
    return {revision: this.conflict.revision, ...summary};
  }

  // This page's changes made again on the server's document, key by key;
  // those whose key the other page removed are said, not made elsewhere.
  keepMine() {
    const current = this.conflict;
    const theirs = documentOf(current);
    const {document, missed} = keptMine(JSON.parse(this.acceptedSnapshot), this.document, theirs);
    this.conflict = null;
    this.acceptedSnapshot = JSON.stringify(theirs);
    this.revision = current.revision;
    this.text = current.text;
    this.document = document;
    this.say(missed.length > 0 ? `Not kept: ${missed.map(missedText).join('; ')}` : '');
    this.changed('conflict');
    this.onRefresh();
    this.onAccepted();
    this.onConflict();
  }

  // The server's document, as a step of this page's: undo brings this
  // page's changes back on it, and leaves the other page's edit be.
  takeTheirs() {
    const current = this.conflict;
    const theirs = documentOf(current);
    const step = theirsStep(JSON.parse(this.acceptedSnapshot), this.document, theirs);
    this.conflict = null;
    this.history.record(step, this.edits.accepted);
    // What this page had not sent is dropped by choice, not lost.
    this.edits.accepted = this.edits.made;
    this.unsentStore.drop();
    this.follow(current);
    this.onConflict();
  }

  accept(sent, answer) {
    const start = performance.now();
    this.acceptedSnapshot = sent;
    this.revision = answer.revision;
    this.text = answer.text;
    this.edits.accepted = this.edits.sent;
    if (this.unsent() === 0) this.unsentStore.drop();
    this.onAccepted();
    this.work.answer = performance.now() - start;
    this.onMeasured();
  }

  // The server keeps its last accepted document when it refuses one; the
  // page goes back to it too, with the message beside the control, and
  // the edits it refused leave no undo step.
  refuse(error, origin) {
    this.errors.set(origin, plainMessage(error.message, error.field));
    this.standing.delete(origin);
    this.history.forgetAfter(this.edits.accepted);
    this.document = JSON.parse(this.acceptedSnapshot);
    this.edits.accepted = this.edits.made;
    this.unsentStore.drop();
    this.sync.discardPending();
    this.gesture = null;
    this.gestureBase = null;
    this.onRefresh();
  }

  // A fault of the page's own, shown as the server's are: a text that is no
  // value (standing() tells whether it is still in its field), or a request
  // that failed. The message is a text or a function giving it.
  report(origin, message, standing = null) {
    this.errors.set(origin, message);
    if (standing) this.standing.set(origin, standing);
    else this.standing.delete(origin);
    this.onRefresh();
  }

  // The message shown for an origin, '' when there is none.
  messageAt(origin) {
    const message = this.errors.get(origin) ?? '';
    return typeof message === 'function' ? message() : message;
  }

  // A field put back to its value (Esc) takes its message with it.
  clearError(origin) {
    if (this.dropError(origin)) this.onRefresh();
  }

  dropError(origin) {
    this.standing.delete(origin);
    return this.errors.delete(origin);
  }

  // Another document shown (another page's, an undo's): the messages about
  // the one before go, but a refused text still in its field keeps its own.
  forgetErrors() {
    for (const origin of [...this.errors.keys()]) {
      if (!this.standing.get(origin)?.()) this.dropError(origin);
    }
  }

  settled() {
    return this.sync.settled();
  }

  // Lookups on the current document.

  declaration(shader) {
    return this.info.declarations[shader] || [];
  }

  // The instances a parameter may be attached to: the scene's helper
  // instances, other than the one being edited.
  attachable(owner) {
    return this.document.scene.instances
      .filter((instance) => this.info.helpers.includes(instance.shader) && instance.name !== owner)
      .map((instance) => instance.name);
  }
}

// Each change with the words for its place as the page showed it.
function labelled(changes, before, after) {
  return changes.map((change) => ({...change, where: labelOf(change.path, before, after)}));
}

export function instanceIn(document, name) {
  return document.scene.instances.find((instance) => instance.name === name);
}
