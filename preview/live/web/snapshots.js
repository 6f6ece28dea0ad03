// Snapshots A, B and C of the ball, to hold the live ball against. Each
// keeps a picture of the ball and the document it shows: keeping one waits
// until the ball shows the document the page holds (every edit answered),
// then takes that revision's picture, and takes it again as the revision
// refines, until it is done or another revision is shown. A (B, C) or its
// button shows the snapshot and, again, the live ball; on an empty slot it
// keeps the ball, and with Shift it keeps it anew. A snapshot is shown in
// place of the live ball, split with it by a line, side by side with it, or
// as the difference of the two (absolute, scaled, with a legend); "restore
// this snapshot's document" makes its document the page's again, as one
// undo step. The snapshots outlive a reload (snapshotStore.js).
import {takesKeys} from './dom.js';
import {differenceScales, fittingScale, pictureDifference,
  scaleDifference} from './pictureDifference.js';
import {SnapshotStore} from './snapshotStore.js';

const $ = (id) => document.getElementById(id);
const slots = ['A', 'B', 'C'];
// How often a snapshot waiting for the ball looks again, beside each pass.
const keepPoll = 200;

// The pixels a canvas shows, 8-bit RGBA, whatever draws it.
function pixelsOf(canvas) {
  const copy = new OffscreenCanvas(canvas.width, canvas.height);
  const context = copy.getContext('2d', {willReadFrequently: true});
  context.drawImage(canvas, 0, 0);
  return context.getImageData(0, 0, canvas.width, canvas.height).data;
}

function drawPixels(canvas, width, height, pixels) {
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
    canvas.dispatchEvent(new Event('resize'));
  }
  canvas.getContext('2d').putImageData(new ImageData(pixels, width, height), 0, 0);
}

function described(slot, snapshot) {
  const state = snapshot.done ? 'done' : 'the refinement not done';
  return `${slot}: revision ${snapshot.revision}, pass ${snapshot.pass} (${state}), ` +
    `${snapshot.width} × ${snapshot.height}. Click or ${slot}: show it, or the live ball again; ` +
    `Shift+click or Shift+${slot}: keep the ball as ${slot} anew`;
}

// A snapshot as kept: a picture of its size and a document.
function whole(record) {
  const {slot, width, height, pixels, document} = record ?? {};
  return slots.includes(slot) && Number.isInteger(width) && Number.isInteger(height) &&
    width > 0 && pixels instanceof Uint8ClampedArray && pixels.length === 4 * width * height &&
    typeof document?.scene === 'object' && typeof document?.stage === 'object';
}

export function setUpSnapshots(editor, view, sessionName) {
  const ball = $('ball');
  const status = $('renderStatus');
  const area = $('ballArea');
  const ballFrame = $('ballFrame');
  const snapshotFrame = $('snapshotFrame');
  const picture = $('snapshotPicture');
  const compare = $('comparePicture');
  const splitLine = $('splitLine');
  const mode = $('compareMode');
  const split = $('split');
  const scale = $('differenceScale');
  const legend = $('differenceLegend');
  const restore = $('restoreSnapshot');
  const buttons = [...document.querySelectorAll('[data-slot]')];
  scale.append(...['fit', ...differenceScales].map((value) => new Option(
    value === 'fit' ? 'fit' : `×${value}`, String(value))));

  // slot → {width, height, pixels, document, revision, pass, done}
  const kept = {};
  const keeping = new Set();
  let shown = null;
  // The snapshot taken again while the ball refines its revision.
  let following = null;
  let storeError = null;
  const store = new SnapshotStore(sessionName);
  const shownRevision = () => Number(ball.dataset.revision ?? -1);

  const save = (slot) => {
    store.save(slot, kept[slot]).catch((error) => {
      storeError = error.message;
      showSlots();
    });
  };

  const showSlots = () => {
    for (const button of buttons) {
      const slot = button.dataset.slot;
      const snapshot = kept[slot];
      button.dataset.state = keeping.has(slot) ? 'keeping' : snapshot ? 'kept' : 'empty';
      button.dataset.revision = snapshot ? String(snapshot.revision) : '';
      button.setAttribute('aria-pressed', String(shown === slot));
      const lost = storeError ? ` (not kept across a reload: ${storeError})` : '';
      button.title = (keeping.has(slot) ? `${slot}: waiting for the ball to show the document`
        : snapshot ? described(slot, snapshot)
          : `keep the ball and its document as ${slot} (or press ${slot})`) + lost;
    }
    restore.disabled = shown === null;
  };

  // The difference of the live ball with the snapshot shown, and its legend.
  const showDifference = (snapshot) => {
    const {pixels, largest} = pictureDifference(snapshot.pixels, pixelsOf(ball));
    const factor = scale.value === 'fit' ? fittingScale(largest) : Number(scale.value);
    drawPixels(compare, ball.width, ball.height, scaleDifference(pixels, factor));
    legend.dataset.largest = String(largest);
    legend.dataset.scale = String(factor);
    legend.lastChild.textContent = `|${shown} − live| × ${factor}: white is ` +
      `${Math.ceil(255 / factor)} of 255 or more · largest ${largest} of 255`;
  };

  // The view the slot shown and the mode call for.
  const apply = () => {
    const snapshot = shown === null ? null : kept[shown];
    const how = mode.value;
    const sameSize = snapshot !== null && snapshot.width === ball.width &&
      snapshot.height === ball.height;
    // A split or a difference needs pictures of one size; others are side by side.
    const over = sameSize && (how === 'split' || how === 'difference');
    const beside = snapshot !== null && !over;
    area.dataset.showing = shown ?? '';
    snapshotFrame.hidden = !beside;
    ballFrame.hidden = beside && how === 'alone';
    compare.hidden = !over;
    splitLine.hidden = !(over && how === 'split');
    split.hidden = how !== 'split';
    scale.hidden = how !== 'difference';
    ball.style.clipPath = over && how === 'split' ? `inset(0 0 0 ${split.value}%)` : '';
    compare.style.clipPath = over && how === 'split' ? `inset(0 ${100 - split.value}% 0 0)` : '';
    splitLine.style.left = `${split.value}%`;
    if (beside) drawPixels(picture, snapshot.width, snapshot.height, snapshot.pixels);
    if (over && how === 'split') drawPixels(compare, ball.width, ball.height, snapshot.pixels);
    if (over && how === 'difference') showDifference(snapshot);
    const differing = snapshot !== null && !sameSize && how !== 'alone' && how !== 'side';
    legend.hidden = !((over && how === 'difference') || differing);
    if (differing) {
      legend.dataset.largest = '';
      legend.lastChild.textContent = `${shown} is ${snapshot.width} × ${snapshot.height}, the ` +
        `ball ${ball.width} × ${ball.height}: side by side`;
    }
    view.lay();
    showSlots();
  };

  const capture = (slot) => {
    const snapshot = kept[slot];
    snapshot.width = ball.width;
    snapshot.height = ball.height;
    snapshot.pixels = pixelsOf(ball);
    snapshot.pass = Number(ball.dataset.pass);
    snapshot.done = status.dataset.state === 'done';
  };

  // Resolves once the ball shows the document the page holds: no edit on
  // its way or in the hand, and the ball at its revision.
  const pictureOfDocument = async () => {
    while (!(editor.quiet() && shownRevision() === editor.revision)) {
      if (editor.conflict !== null) {
        throw new Error('another page\'s edit came first: keep mine or take theirs first');
      }
      await new Promise((resolve) => setTimeout(resolve, keepPoll));
    }
  };

  const keep = async (slot) => {
    if (keeping.has(slot)) return;
    keeping.add(slot);
    showSlots();
    try {
      await pictureOfDocument();
      kept[slot] = {document: JSON.parse(editor.snapshot()), revision: editor.revision};
      capture(slot);
      following = kept[slot].done ? null : {slot, revision: editor.revision};
      save(slot);
      editor.clearError('snapshot');
    } catch (error) {
      editor.report('snapshot', `${slot} not kept: ${error.message}`);
    } finally {
      keeping.delete(slot);
      if (shown === slot) apply();
      else showSlots();
    }
  };

  const toggle = (slot) => {
    if (!kept[slot]) {
      keep(slot);
      return;
    }
    shown = shown === slot ? null : slot;
    apply();
  };

  // Each pass the ball shows: the snapshot following its revision takes it
  // (kept once it is done or another revision is shown), the difference
  // is made again.
  new MutationObserver(() => {
    let redraw = shown !== null && mode.value === 'difference';
    if (following !== null) {
      const {slot, revision} = following;
      if (shownRevision() === revision) capture(slot);
      if (shownRevision() !== revision || kept[slot].done) {
        following = null;
        save(slot);
      }
      redraw ||= slot === shown;
      showSlots();
    }
    if (redraw) apply();
  }).observe(ball, {attributeFilter: ['data-revision', 'data-pass']});

  for (const button of buttons) {
    button.addEventListener('click', (event) => {
      if (event.shiftKey) keep(button.dataset.slot);
      else toggle(button.dataset.slot);
    });
  }
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || takesKeys(event.target)) return;
    const slot = event.key.toUpperCase();
    if (!slots.includes(slot)) return;
    event.preventDefault();
    if (event.shiftKey) keep(slot);
    else toggle(slot);
  });
  mode.addEventListener('change', apply);
  split.addEventListener('input', apply);
  scale.addEventListener('change', apply);
  restore.addEventListener('click', () => {
    const snapshot = kept[shown];
    if (!snapshot) return;
    editor.commit('snapshot', (document) => {
      document.scene = structuredClone(snapshot.document.scene);
      document.stage = structuredClone(snapshot.document.stage);
    });
  });

  // The snapshots kept before a reload fill the slots not kept since; a
  // damaged record is no snapshot.
  store.load().then((records) => {
    for (const record of records.filter(whole)) {
      if (!kept[record.slot]) kept[record.slot] = record;
    }
    showSlots();
  }, (error) => {
    storeError = error.message;
    showSlots();
  });
  showSlots();
  apply();
}
