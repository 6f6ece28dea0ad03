// A text input bound to its FieldState and to the editor: typing makes a
// draft; Enter, Tab or leaving the field commits it, once; Esc puts the
// document's value back; ↑ and ↓ step (Shift: ten steps); Ctrl+Z takes
// typed text back first, as a text box does, and only a field at the
// document's value lets the page undo. The wheel is the panel's: it
// scrolls and changes no field. The input is never rebuilt by a redraw:
// the function returned shows the document's value in it.
//
// commit(value) makes the edit, refuse(message) shows why a text is no
// value, clear() takes that message away.
export function bindInput(input, state, {commit, refuse, clear}) {
  const showState = () => {
    const text = state.text();
    if (input.value !== text) input.value = text;
    // Read by the page's follower: typed text not yet committed is the
    // user's, and holds off another page's document.
    if (input.dataset.committed !== state.committed) input.dataset.committed = state.committed;
    input.classList.toggle('invalid', state.error !== null);
  };
  const take = () => {
    const taken = state.take();
    showState();
    if (taken === null) return;
    if ('error' in taken) refuse(taken.error);
    else commit(taken.value);
  };
  input.dataset.field = '';
  input.addEventListener('input', () => {
    const refused = state.error !== null;
    state.type(input.value);
    showState();
    if (refused) clear();
  });
  input.addEventListener('blur', take);
  input.addEventListener('keydown', (event) => {
    const key = event.key.toLowerCase();
    const undoKey = (key === 'z' || key === 'y') && (event.ctrlKey || event.metaKey);
    const direction = {arrowup: 1, arrowdown: -1}[key];
    if (event.key === 'Enter') {
      event.preventDefault();
      take();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      state.revert();
      showState();
      clear();
    } else if (direction !== undefined && state.step !== null) {
      event.preventDefault();
      const stepped = state.stepped(direction, event.shiftKey);
      showState();
      if (stepped) commit(stepped.value);
    } else if (undoKey && state.draft !== null) {
      // The typed text is the field's own to take back; the page's undo
      // waits until the field is back at what the document holds.
      event.preventDefault();
      event.stopPropagation();
      if (key === 'z' && !event.shiftKey) {
        state.revert();
        showState();
        clear();
      }
    }
  });
  return (committed, value) => {
    state.show(committed, value);
    showState();
  };
}
