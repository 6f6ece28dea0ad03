// What a field holds: the document's value as text (committed) and the
// user's typed text (the draft) until Enter, Tab or leaving the field takes
// it. A draft is taken once: a second Enter, the blur after it, or a redraw
// finds nothing to commit. A text that is no value stays in the field with
// the reason beside it; it never becomes another value.
import {readNumber} from './numberText.js';

// Twelve digits drop the float noise of a step (0.07 + 0.01 is
// 0.08000000000000002) and keep every digit a 32-bit float has.
function clean(value) {
  return Number(value.toPrecision(12));
}

function within(value, [low, high]) {
  return Math.min(Math.max(value, low), high);
}

// A number field's reading: readNumber, then what the field takes (whole
// numbers only, say), each refusal a message.
export function numberReader({whole = false, accepts = () => null} = {}) {
  return (text) => {
    const read = readNumber(text);
    if (read === null || 'error' in read) return read;
    if (whole && !Number.isInteger(read.value)) {
      return {error: `${read.value} is not a whole number`};
    }
    const refusal = accepts(read.value);
    return refusal === null ? read : {error: refusal};
  };
}

// A scrub (a drag on a field's label) moves the value one step per this
// many pixels of the hand's way.
export const scrubPixels = 4;

export class FieldState {
  // read(text) gives {value}, {error} or null (an empty text: nothing to
  // commit). step is what ↑ and ↓ add (null: no steps), range the place
  // steps stay within; whole: the field takes whole numbers only.
  constructor({read, step = null, range = [-Infinity, Infinity], whole = false}) {
    this.read = read;
    this.step = step;
    this.range = range;
    this.whole = whole;
    this.committed = '';
    this.value = null;
    this.draft = null;
    this.error = null;
  }

  // The text the field shows.
  text() {
    return this.draft ?? this.committed;
  }

  // The document's value (as it is, and as text): shown unless the user
  // has typed.
  show(committed, value = null) {
    this.committed = committed;
    this.value = value;
    if (this.draft === committed) this.draft = null;
  }

  // Typing back to the committed text leaves nothing to commit.
  type(text) {
    this.draft = text === this.committed ? null : text;
    this.error = null;
  }

  revert() {
    this.draft = null;
    this.error = null;
  }

  // Enter, Tab or leaving: {value} to commit (once), {error} for a text
  // that is no value (kept, with the reason), null for nothing to do.
  take() {
    if (this.draft === null) return null;
    const read = this.read(this.draft);
    if (read === null) {
      this.revert();
      return null;
    }
    if ('error' in read) {
      this.error = read.error;
      return read;
    }
    this.draft = null;
    this.error = null;
    return read;
  }

  // ↑ (+1) or ↓ (−1), ten steps with Shift: from the typed number, or the
  // document's value while the draft is none; within the range, as the
  // stops' nudges are (a value outside comes back to the nearer end).
  stepped(direction, large) {
    if (this.step === null) return null;
    const typed = this.draft === null ? null : readNumber(this.draft);
    const from = typed && 'value' in typed ? typed.value : this.value;
    if (!Number.isFinite(from)) return null;
    const value = within(clean(from + direction * this.step * (large ? 10 : 1)), this.range);
    this.draft = null;
    this.error = null;
    return {value};
  }

  // A scrub: the value `from` moved by the hand's way (pixels, signed), a
  // step for every whole scrubPixels; fine (Shift) a tenth of a step, or
  // for a field of whole numbers a step for ten times the way; coarse
  // (Ctrl) ten steps; within the range, as ↑ and ↓ are. null for a field
  // without steps.
  scrubbed(from, pixels, {fine = false, coarse = false} = {}) {
    if (this.step === null || !Number.isFinite(from)) return null;
    const slow = fine && this.whole;
    const steps = Math.trunc(pixels / (scrubPixels * (slow ? 10 : 1)));
    const step = this.step * (coarse ? 10 : fine && !slow ? 0.1 : 1);
    return within(clean(from + steps * step), this.range);
  }
}
