// Sends the page's document to the server, coalescing edits: one request in
// flight at a time, at most one every minimumGap milliseconds, and always the
// latest document, so that a drag sends what the stop is at now rather than
// every place it passed. Each edit names the revision it was made on, so that
// the server refuses (409) one made before another page's edit.
import {sendJson} from './api.js';

const minimumGap = 30;

export class DocumentSync {
  // current() gives the document to send and revision() the revision it was
  // made on; accepted(document, answer), refused(error, origin) and
  // stale(error) report the server's verdict; idle() is told when the last
  // edit has been answered.
  constructor({current, revision, accepted, refused, stale, idle}) {
    this.current = current;
    this.revision = revision;
    this.accepted = accepted;
    this.refused = refused;
    this.stale = stale;
    this.whenIdle = idle;
    this.sending = false;
    this.pending = false;
    this.origin = null;
    this.lastSent = 0;
    this.idle = [];
  }

  // origin names the control that made the edit, for showing an error there.
  schedule(origin) {
    this.pending = true;
    this.origin = origin;
    if (!this.sending) this.sendSoon();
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

  sendSoon() {
    this.sending = true;
    const wait = Math.max(0, this.lastSent + minimumGap - performance.now());
    setTimeout(() => this.send(), wait);
  }

  async send() {
    if (!this.pending) return this.finish();
    this.pending = false;
    const origin = this.origin;
    const document = this.current();
    this.lastSent = performance.now();
    let answer = null;
    try {
      answer = await sendJson('PUT', '/api/document',
        {revision: this.revision(), ...JSON.parse(document)});
    } catch (error) {
      if (error.status === 409 && error.body.document) this.stale(error);
      else this.refused(error, origin);
    }
    if (answer) this.accepted(document, answer);
    if (this.pending) this.sendSoon();
    else this.finish();
  }

  finish() {
    this.sending = false;
    for (const resolve of this.idle.splice(0)) resolve();
    this.whenIdle();
  }
}
