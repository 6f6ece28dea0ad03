// The live look-development page: loads what the server offers and the
// current document, builds the panels, and keeps the ball, the swatch, the
// ramp bar, the text and the library's status in step with the edits.
import {getJson} from './api.js';
import {Editor} from './editor.js';
import {followingImage} from './liveImage.js';
import {refreshHelpers, refreshInstancePicker, refreshParameters, refreshStage} from './panels.js';
import {RampEditor} from './rampEditor.js';
import {followRender} from './renderView.js';
import {setUpTextPanel} from './textPanel.js';

const statusInterval = 2000;
const $ = (id) => document.getElementById(id);

function showBanner(element, text) {
  element.textContent = text || '';
  element.hidden = !text;
}

// Errors of edits without a control of their own (undo, a read text) and
// of controls that a redraw removed.
function showUnplacedErrors(editor) {
  const unplaced = [...editor.errors].filter(([key]) =>
    !document.querySelector(`[data-error="${CSS.escape(key)}"]`));
  showBanner($('pageError'), unplaced.map(([, message]) => message).join('\n'));
}

function isTextField(element) {
  return element.tagName === 'TEXTAREA' || (element.tagName === 'INPUT' && element.type === 'text');
}

// Ctrl+Z undoes, Ctrl+Shift+Z (or Ctrl+Y) redoes every edit of the page;
// a text box keeps its own undo.
function handleUndoKeys(editor) {
  document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || isTextField(event.target)) return;
    const key = event.key.toLowerCase();
    if (key === 'z') {
      event.preventDefault();
      if (event.shiftKey) editor.redo();
      else editor.undo();
    } else if (key === 'y') {
      event.preventDefault();
      editor.redo();
    }
  });
}

// The header names the library by its file; its folder, a machine's own,
// shows on hover only (and so in no picture of the page).
function describeStatus({library, reloadError, renderError}) {
  showBanner($('reloadError'), reloadError ? `library not reloaded: ${reloadError}` : '');
  showBanner($('renderError'), renderError ? `not rendered: ${renderError}` : '');
  const header = $('library');
  const file = library.path.split('/').pop();
  header.textContent = `library ${file} · built ${library.modified} · version ${library.version}`;
  header.title = library.path;
}

// The status changes by itself when the library is rebuilt: the swatch and
// the bar follow it.
async function followStatus(onNewBuild) {
  let build = null;
  for (;;) {
    try {
      const status = await getJson('/api/status');
      describeStatus(status);
      if (build !== null && build !== status.library.modified) onNewBuild();
      build = status.library.modified;
    } catch (error) {
      $('library').textContent = `server not reachable: ${error.message}`;
    }
    await new Promise((resolve) => setTimeout(resolve, statusInterval));
  }
}

async function start() {
  const [info, loaded] = await Promise.all([getJson('/api/info'), getJson('/api/document')]);
  const editor = new Editor(info, loaded);
  const ramp = new RampEditor($('rampEditor'), editor);
  const showText = setUpTextPanel(editor);
  const refreshSwatch =
    followingImage($('swatch'), () => `/api/swatch?revision=${editor.revision}`);

  editor.onRefresh = () => {
    refreshInstancePicker($('instancePicker'), editor);
    ramp.refresh();
    refreshParameters($('parameters'), editor);
    refreshHelpers($('helpers'), editor);
    refreshStage($('stage'), editor);
    showUnplacedErrors(editor);
  };
  const refreshPictures = () => {
    ramp.refreshBar();
    refreshSwatch();
  };
  editor.onAccepted = () => {
    showText();
    refreshPictures();
  };

  editor.onRefresh();
  editor.onAccepted();
  handleUndoKeys(editor);
  followRender($('ball'), $('renderStatus'), () => editor.revision);
  followStatus(refreshPictures);
  document.body.dataset.ready = 'true';
}

start().catch((error) => showBanner($('pageError'), `The page could not start: ${error.message}`));
