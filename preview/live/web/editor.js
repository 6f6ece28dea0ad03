// The document the page edits (scene and stage, as the server's JSON has
// them), its undo history, the errors the server gave per control, and the
// edits themselves. Every edit names its origin: the data-key of the control
// that made it, where a refusal is shown.
import {changesBetween, placeOf, withChanges} from './documentChanges.js';
import {DocumentSync} from './documentSync.js';
import {History} from './history.js';
import {plainMessage} from './plainMessage.js';

export const materialShader = 'nq_rampReflection';

export class Editor {
  // historyName names the session storage that keeps the undo history
  // across reloads (null: not kept).
  constructor(info, loaded, historyName = null) {
    this.info = info;
    this.document = {scene: loaded.scene, stage: loaded.stage};
    // The instance nqpreview picks in the scene as read (from the file, or
    // from a text read on the page).
    this.sceneMaterial = loaded.scene.material;
    this.acceptedSnapshot = this.snapshot();
    this.revision = loaded.revision;
    this.text = loaded.text;
    this.history = new History(historyName);
    // Milliseconds of the page's own work for the last edit, and for taking
    // the server's answer to it (measured, shown to automation).
    this.work = {edit: 0, answer: 0};
    this.errors = new Map();
    this.gesture = null;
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
    // A drag or a slider let go.
    this.onGestureEnd = () => {};
    this.sync = new DocumentSync({
      current: () => this.snapshot(),
      revision: () => this.revision,
      moving: () => this.gesture !== null,
      accepted: (sent, answer) => this.accept(sent, answer),
      refused: (error, origin) => this.refuse(error, origin),
      shown: (revision) => this.pictureShown(revision),
      stale: (error) => this.stale(error.body.document),
      idle: () => this.onQuiet(),
    });
  }

  snapshot() {
    return JSON.stringify(this.document);
  }

  // A discrete edit: one undo step, the panels redrawn.
  // An edit that changes nothing (a field committed twice) leaves no step.
  // One made during a gesture (Delete while a stop is dragged) ends the
  // gesture first, which keeps its own step.
  commit(origin, mutate) {
    const start = performance.now();
    this.stopGesture();
    const before = this.snapshot();
    mutate(this.document);
    if (this.snapshot() !== before) {
      this.history.record(before);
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
    if (this.gesture !== origin) {
      this.history.record(this.snapshot());
      this.gesture = origin;
    }
    mutate(this.document);
    this.changed(origin);
    this.work.edit = performance.now() - start;
    this.onMeasured();
  }

  endGesture() {
    this.gesture = null;
    this.onGestureEnd();
    this.onRefresh();
    this.onQuiet();
  }

  stopGesture() {
    if (this.gesture === null) return;
    this.gesture = null;
    this.onGestureEnd();
  }

  // Esc during a gesture: the document as it was before it, and no undo
  // step left behind.
  cancelGesture() {
    if (this.gesture === null) return;
    const origin = this.gesture;
    this.gesture = null;
    this.onGestureEnd();
    const before = this.history.takeLast();
    if (before !== null) this.document = JSON.parse(before);
    this.changed(origin);
    this.onRefresh();
    this.onQuiet();
  }

  undo() {
    this.restore(this.history.undo(this.snapshot()));
  }

  redo() {
    this.restore(this.history.redo(this.snapshot()));
  }

  restore(snapshot) {
    if (snapshot === null) return;
    const start = performance.now();
    this.errors.clear();
    this.stopGesture();
    this.document = JSON.parse(snapshot);
    this.changed('history');
    this.onRefresh();
    this.work.edit = performance.now() - start;
    this.onMeasured();
  }

  // While a conflict waits for the user, edits stay on the page: keeping
  // them sends them on the server's document.
  changed(origin) {
    this.errors.delete(origin);
    if (this.conflict === null) this.sync.schedule(origin);
  }

  // No edit of the page's on its way or in the hand: another page's may be
  // shown.
  quiet() {
    return !this.sync.busy() && this.gesture === null && this.conflict === null;
  }

  // Another page's document (or the server's, when the socket opens again):
  // shown as it is; the page's undo history stays its own.
  follow(loaded) {
    const theirs = JSON.stringify({scene: loaded.scene, stage: loaded.stage});
    this.revision = loaded.revision;
    this.text = loaded.text;
    if (theirs === this.acceptedSnapshot && theirs === this.snapshot()) return;
    this.document = JSON.parse(theirs);
    this.acceptedSnapshot = theirs;
    if (!instanceIn(this.document, this.sceneMaterial)) {
      this.sceneMaterial = this.document.scene.material;
    }
    this.errors.clear();
    this.gesture = null;
    this.onRefresh();
    this.onAccepted();
  }

  // An edit made on a revision that another page's edit has replaced:
  // nothing of it applied, and the user chooses what stays.
  stale(current) {
    this.sync.discardPending();
    this.gesture = null;
    this.conflict = current;
    this.onConflict();
  }

  // What changed since the revision this page last had, on the server
  // (theirs) and on this page (mine), in the page's words.
  conflictSummary() {
    const base = JSON.parse(this.acceptedSnapshot);
    const theirs = {scene: this.conflict.scene, stage: this.conflict.stage};
    const places = (after) => changesBetween(base, after).map(({path}) => placeOf(path, after));
    return {revision: this.conflict.revision, theirs: places(theirs), mine: places(this.document)};
  }

  // This page's changes made again on the server's document.
  keepMine() {
    const current = this.conflict;
    const mine = changesBetween(JSON.parse(this.acceptedSnapshot), this.document);
    const theirs = {scene: current.scene, stage: current.stage};
    this.conflict = null;
    this.acceptedSnapshot = JSON.stringify(theirs);
    this.revision = current.revision;
    this.text = current.text;
    this.document = withChanges(theirs, mine);
    this.changed('conflict');
    this.onRefresh();
    this.onAccepted();
    this.onConflict();
  }

  // The server's document; this page's edits one undo step away.
  takeTheirs() {
    const current = this.conflict;
    this.conflict = null;
    this.history.record(this.snapshot());
    this.follow(current);
    this.onConflict();
  }

  accept(sent, answer) {
    const start = performance.now();
    this.acceptedSnapshot = sent;
    this.revision = answer.revision;
    this.text = answer.text;
    this.onAccepted();
    this.work.answer = performance.now() - start;
    this.onMeasured();
  }

  // The server keeps its last accepted document when it refuses one; the
  // page goes back to it too, with the message beside the control.
  refuse(error, origin) {
    this.errors.set(origin, plainMessage(error.message, error.field));
    this.history.forgetLast(this.acceptedSnapshot);
    this.document = JSON.parse(this.acceptedSnapshot);
    this.sync.discardPending();
    this.gesture = null;
    this.onRefresh();
  }

  // A fault of the page's own request for an edit, shown as the server's are.
  report(origin, message) {
    this.errors.set(origin, message);
    this.onRefresh();
  }

  // A field put back to its value (Esc) takes its message with it.
  clearError(origin) {
    if (this.errors.delete(origin)) this.onRefresh();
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

export function instanceIn(document, name) {
  return document.scene.instances.find((instance) => instance.name === name);
}
