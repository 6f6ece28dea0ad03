// Sends the page's document to the server, coalescing edits: one request in
// flight at a time, at most one every minimumGap milliseconds, and always the
// latest document, so that a drag sends what the stop is at now rather than
// every place it passed.
import {sendJson} from './api.js';

const minimumGap = 30;

export class DocumentSync {
  // current() gives the document to send; accepted(document, answer) and
  // refused(error, origin) report the server's verdict.
  constructor({current, accepted, refused}) {
    this.current = current;
    this.accepted = accepted;
    this.refused = refused;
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
      answer = await sendJson('PUT', '/api/document', JSON.parse(document));
    } catch (error) {
      this.refused(error, origin);
    }
    if (answer) this.accepted(document, answer);
    if (this.pending) this.sendSoon();
    else this.finish();
  }

  finish() {
    this.sending = false;
    for (const resolve of this.idle.splice(0)) resolve();
  }
}
