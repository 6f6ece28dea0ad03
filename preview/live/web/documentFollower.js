// The document as every page edits it: the server tells each open page the
// revision of each accepted edit (over the ball's socket); a page with no
// edit of its own on the way or in the hand fetches that document and shows
// it, so that its fields, text and ball show the revision the others show.
import {getJson} from './api.js';

export function documentFollower(editor) {
  let newest = editor.revision;
  let fetching = false;
  // A failed fetch is not tried again at once: the next revision told of,
  // or the socket opened again, asks again.
  const fetched = () => getJson('/api/document').catch(() => null);
  const catchUp = () => {
    if (fetching || newest <= editor.revision || !editor.quiet()) return;
    fetching = true;
    fetched().then((loaded) => {
      fetching = false;
      if (loaded === null) return;
      if (loaded.revision > editor.revision && editor.quiet()) editor.follow(loaded);
      catchUp();
    });
  };
  editor.onQuiet = catchUp;
  return (message) => {
    if (!Number.isInteger(message.document)) return;
    newest = Math.max(newest, message.document);
    catchUp();
  };
}
