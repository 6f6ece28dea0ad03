// Sends the page's document to the server, coalescing edits: one edit in
// flight at a time, from its request until the ball shows its picture, and
// always the latest document, so that a drag sends what the stop is at now
// rather than every place it passed, and the server renders each sent state
// to a picture instead of calling off one pass after another. Each edit
// names the revision it was made on, so that the server refuses (409) one
// made before another page's edit, and says whether it is a step of a drag
// still on, so that the server waits a moment for the next step before it
// refines.
//
// While the server is away (a request that gets no answer, or a gateway's
// 502 to 504), edits are kept, not dropped: the page asks for the document
// again after 0.5 s, then twice as long each time up to 8 s, and once the
// server answers it takes the document it then has (rejoined) and sends
// what the page holds on it. A server that refuses the page's token has
// been started again without this session: nothing is sent to it.
import {getJson, sendJsonText} from './api.js';

// How long an accepted edit waits for its picture (one that cannot render,
// a socket down) before the next goes anyway.
const longestPictureWait = 1000;
const firstRetry = 500;
const longestRetry = 8000;

// The server is not there to answer: the request failed as a whole, or a
// proxy in front of it says it cannot reach it.
function unanswered(error) {
  return error.status === undefined || (error.status >= 502 && error.status <= 504);
}

// An edit's body: the document's own text (an object's) with the revision
// and the gesture put before its members, so that a document of 500 keys
// is not read and written again for each edit.
function editBody(document, revision, gesture) {
  return `{"revision":${JSON.stringify(revision)},"gesture":${JSON.stringify(gesture)},` +
    document.slice(1);
}

export function tokenRefused(error) {
  return error.status === 403 && error.message === 'missing or wrong token';
}

export class DocumentSync {
  // current() gives the document to send, revision() the revision it was
  // made on and moving() whether a drag is still on; sent() is told as an
  // edit goes; accepted(document, answer), refused(error, origin) and
  // stale(error) report the server's verdict; shown(revision) resolves once
  // a picture of the revision is shown; rejoined(document) is given the
  // server's document when it answers again after it was away; idle() is
  // told when the last edit has been answered; connection() of each change
  // of state().
  constructor({current, revision, moving, sent = () => {}, accepted, refused, stale, shown,
    rejoined = () => {}, idle, connection = () => {}}) {
    this.current = current;
    this.revision = revision;
    this.moving = moving;
    this.sent = sent;
    this.accepted = accepted;
    this.refused = refused;
    this.stale = stale;
    this.shown = shown;
    this.rejoined = rejoined;
    this.whenIdle = idle;
    this.connection = connection;
    this.sending = false;
    this.pending = false;
    this.origin = null;
    // The document of the edit sent last that got no answer (the server
    // went away meanwhile, and may have taken it first), null once one came.
    this.unanswered = null;
    this.idle = [];
    this.awaited = 0;
    // 'connected', 'away' (retrying, next at retryAt) or 'token'.
    this.presence = 'connected';
    this.retryDelay = firstRetry;
    this.retryAt = 0;
    this.retryTimer = null;
  }

  state() {
    return {presence: this.presence, retryAt: this.retryAt};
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
    if (!this.sending && this.presence === 'connected') this.send();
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

  unansweredDocument() {
    return this.unanswered;
  }

  // The page found out what became of the edit that got no answer.
  answered() {
    this.unanswered = null;
  }

  async send() {
    this.sending = true;
    this.pending = false;
    const origin = this.origin;
    const document = this.current();
    this.awaited = this.revision() + 1;
    this.sent();
    this.unanswered = document;
    let answer = null;
    try {
      answer = await sendJsonText('PUT', '/api/document',
        editBody(document, this.revision(), this.moving()));
    } catch (error) {
      if (unanswered(error) || tokenRefused(error)) {
        // Kept: the page still holds it, and sends it when it can.
        this.pending = true;
        this.sending = false;
        this.awaited = 0;
        if (tokenRefused(error)) this.refusedToken();
        else this.unreachable();
        return;
      }
      this.unanswered = null;
      if (error.status === 409 && error.body.document) this.stale(error);
      else this.refused(error, origin);
    }
    if (answer) {
      this.unanswered = null;
      this.awaited = answer.revision;
      this.accepted(document, answer);
      await Promise.race([this.shown(answer.revision),
        new Promise((resolve) => setTimeout(resolve, longestPictureWait))]);
    }
    if (this.pending && this.presence === 'connected') this.send();
    else this.finish();
  }

  finish() {
    this.sending = false;
    this.awaited = 0;
    if (this.pending) return;
    for (const resolve of this.idle.splice(0)) resolve();
    this.whenIdle();
  }

  // Anything of the page's that could not reach the server says so here
  // (the socket closed, the status not answered, an edit unanswered).
  unreachable() {
    if (this.presence !== 'connected') return;
    this.presence = 'away';
    this.retryDelay = firstRetry;
    this.retryLater();
  }

  // The server answered something of the page's: a retry waiting goes now.
  reachable() {
    if (this.presence === 'away') this.retryNow();
  }

  refusedToken() {
    clearTimeout(this.retryTimer);
    this.presence = 'token';
    this.retryAt = 0;
    this.connection();
  }

  retryLater() {
    clearTimeout(this.retryTimer);
    this.retryAt = Date.now() + this.retryDelay;
    this.retryTimer = setTimeout(() => this.retryNow(), this.retryDelay);
    this.retryDelay = Math.min(2 * this.retryDelay, longestRetry);
    this.connection();
  }

  async retryNow() {
    clearTimeout(this.retryTimer);
    this.retryTimer = null;
    let loaded = null;
    try {
      loaded = await getJson('/api/document');
    } catch (error) {
      if (tokenRefused(error)) this.refusedToken();
      else if (this.presence === 'away' && this.retryTimer === null) this.retryLater();
      return;
    }
    if (this.presence !== 'away') return;
    this.presence = 'connected';
    this.retryAt = 0;
    this.rejoined(loaded);
    this.connection();
    if (this.pending && !this.sending) this.send();
  }
}
