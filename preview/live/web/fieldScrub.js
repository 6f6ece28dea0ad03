// Scrubbing: a drag on a number field's label changes its value live, a
// step of the field's own for every few pixels of the hand's way, within
// its range (fieldState.js scrubbed): Shift finer, Ctrl coarser, either
// pressed or let go midway going on from where the value is. The drag is
// one gesture: one undo step, its steps sent to the server marked as a
// drag, as a slider's are; Esc puts the value back and leaves no step, and
// any other edit meanwhile ends it where it is. A label scrubs the one
// number field of its row (none: an attached value, several: a color).

const dragThreshold = 3;

function soleNumberField(container) {
  const fields = container.querySelectorAll('input.number');
  return fields.length === 1 && fields[0].scrub ? fields[0] : null;
}

export function scrubbing(label, container, editor) {
  // The hand shows a scrub only where there is a field to scrub.
  label.addEventListener('pointerenter', () => {
    label.classList.toggle('scrub', soleNumberField(container) !== null);
  });
  let clickAfterDrag = false;
  label.addEventListener('click', (event) => {
    // A scrub's release is no click on the label (which would focus the
    // field it holds).
    if (!clickAfterDrag) return;
    event.preventDefault();
    clickAfterDrag = false;
  }, true);
  label.addEventListener('pointerdown', (event) => {
    const field = soleNumberField(container);
    // A press in the field itself (a label may hold it) is the field's.
    if (event.button !== 0 || field === null || event.target.closest('input, select')) return;
    const {state, origin, write} = field.scrub;
    label.setPointerCapture(event.pointerId);
    const scrub = {startX: event.clientX, moving: false, began: false, fine: event.shiftKey,
                   coarse: event.ctrlKey, anchorX: event.clientX, from: null, value: null,
                   lastX: event.clientX};
    // Another edit closed the gesture (Ctrl+Z, a field committed): the
    // scrub moves nothing more.
    const ours = () => editor.gesture === origin;
    const move = (moveEvent) => {
      if (!scrub.moving) {
        if (Math.abs(moveEvent.clientX - scrub.startX) < dragThreshold) return;
        // Typed text in the field gives way to the value the hand sets.
        state.revert();
        scrub.moving = true;
        scrub.from = state.value;
        scrub.value = state.value;
        label.classList.add('scrubbing');
      } else if (scrub.began && !ours()) {
        end();
        return;
      }
      if (moveEvent.shiftKey !== scrub.fine || moveEvent.ctrlKey !== scrub.coarse) {
        scrub.fine = moveEvent.shiftKey;
        scrub.coarse = moveEvent.ctrlKey;
        scrub.anchorX = scrub.lastX;
        scrub.from = scrub.value;
      }
      scrub.lastX = moveEvent.clientX;
      const value = state.scrubbed(scrub.from, moveEvent.clientX - scrub.anchorX,
        {fine: scrub.fine, coarse: scrub.coarse});
      if (value === null || value === scrub.value) return;
      scrub.value = value;
      scrub.began = true;
      editor.live(origin, (document) => write(document, value));
      // Every control kept in place shows the value as it goes.
      editor.onRefresh();
    };
    const stop = () => {
      label.removeEventListener('pointermove', move);
      label.removeEventListener('pointerup', end);
      label.removeEventListener('pointercancel', end);
      document.removeEventListener('keydown', escape, true);
      if (label.hasPointerCapture(event.pointerId)) label.releasePointerCapture(event.pointerId);
      label.classList.remove('scrubbing');
      clickAfterDrag = scrub.moving;
      setTimeout(() => { clickAfterDrag = false; });
    };
    const end = () => {
      stop();
      if (scrub.began && ours()) editor.endGesture();
    };
    const escape = (keyEvent) => {
      if (keyEvent.key !== 'Escape') return;
      keyEvent.preventDefault();
      keyEvent.stopPropagation();
      stop();
      if (scrub.began && ours()) editor.cancelGesture();
    };
    label.addEventListener('pointermove', move);
    label.addEventListener('pointerup', end);
    label.addEventListener('pointercancel', end);
    document.addEventListener('keydown', escape, true);
  });
}
