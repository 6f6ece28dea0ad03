// Sends the page's document to the server, coalescing edits: one edit in
// flight at a time, from its request until the ball shows its picture, and
// always the latest document, so that a drag sends what the stop is at now
// rather than every place it passed, and the server renders each sent state
// to a picture instead of calling off one pass after another. Each edit
// names the revision it was made on, so that the server refuses (409) one
// made before another page's edit, and says whether it is a step of a drag
// still on, so that the server waits a moment for the next step before it
// refines.
import {sendJson} from './api.js';

// How long an accepted edit waits for its picture (one that cannot render,
// a socket down) before the next goes anyway.
const longestPictureWait = 1000;

export class DocumentSync {
  // current() gives the document to send, revision() the revision it was
  // made on and moving() whether a drag is still on; accepted(document,
  // answer), refused(error, origin) and stale(error) report the server's
  // verdict; shown(revision) resolves once a picture of the revision is
  // shown; idle() is told when the last edit has been answered.
  constructor({current, revision, moving, accepted, refused, stale, shown, idle}) {
    this.current = current;
    this.revision = revision;
    this.moving = moving;
    this.accepted = accepted;
    this.refused = refused;
    this.stale = stale;
    this.shown = shown;
    this.whenIdle = idle;
    this.sending = false;
    this.pending = false;
    this.origin = null;
    this.idle = [];
    this.awaited = 0;
  }

  // The revision whose picture is awaited, 0 when none: passes of older
  // revisions will not be shown. While an edit is unanswered, its revision
  // is not known yet but is newer than the one it was made on.
  awaitedRevision() {
    return this.awaited;
  }

  // origin names the control that made the edit, for showing an error there.
  schedule(origin) {
    this.pending = true;
    this.origin = origin;
    if (!this.sending) this.send();
  }

  busy() {
    return this.sending || this.pending;
  }

  // Resolves once every edit made so far has been answered.
  settled() {
    if (!this.sending && !this.pending) return Promise.resolve();
    return new Promise((resolve) => this.idle.push(resolve));
  }

  // Drops an edit not yet sent, after the page has reverted it.
  discardPending() {
    this.pending = false;
  }

  async send() {
    this.sending = true;
    this.pending = false;
    const origin = this.origin;
    const document = this.current();
    this.awaited = this.revision() + 1;
    let answer = null;
    try {
      answer = await sendJson('PUT', '/api/document',
        {revision: this.revision(), gesture: this.moving(), ...JSON.parse(document)});
    } catch (error) {
      if (error.status === 409 && error.body.document) this.stale(error);
      else this.refused(error, origin);
    }
    if (answer) {
      this.awaited = answer.revision;
      this.accepted(document, answer);
      await Promise.race([this.shown(answer.revision),
        new Promise((resolve) => setTimeout(resolve, longestPictureWait))]);
    }
    if (this.pending) this.send();
    else this.finish();
  }

  finish() {
    this.sending = false;
    this.awaited = 0;
    for (const resolve of this.idle.splice(0)) resolve();
    this.whenIdle();
  }
}
