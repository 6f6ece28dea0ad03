// The document as every page edits it: the server tells each open page the
// revision of each accepted edit (over the ball's socket); a page with no
// edit of its own on the way or in the hand fetches that document and shows
// it, so that its fields, text and ball show the revision the others show.
// A field with typed text not yet committed is left alone: the page
// catches up once the text is committed, or the field is left.
import {getJson} from './api.js';

function typing() {
  const field = document.activeElement;
  return field?.tagName === 'INPUT' && 'committed' in field.dataset &&
    field.value !== field.dataset.committed;
}

export function documentFollower(editor) {
  let newest = editor.revision;
  let fetching = false;
  // A failed fetch is not tried again at once: the next revision told of,
  // or the socket opened again, asks again.
  const fetched = () => getJson('/api/document').catch(() => null);
  const catchUp = () => {
    if (fetching || newest <= editor.revision || !editor.quiet() || typing()) return;
    fetching = true;
    fetched().then((loaded) => {
      fetching = false;
      if (loaded === null) return;
      if (loaded.revision > editor.revision && editor.quiet() && !typing()) editor.follow(loaded);
      catchUp();
    });
  };
  editor.onQuiet = catchUp;
  for (const event of ['focusout', 'keyup']) {
    document.addEventListener(event, () => setTimeout(catchUp));
  }
  return (message) => {
    if (!Number.isInteger(message.document)) return;
    newest = Math.max(newest, message.document);
    catchUp();
  };
}
