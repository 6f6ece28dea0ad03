// The live look-development page: loads what the server offers and the
// current document, builds the panels, and keeps the ball, the swatch, the
// ramp bar, the text and the library's status in step with the edits.
import {getJson} from './api.js';
import {setUpBallView} from './ballView.js';
import {documentFollower} from './documentFollower.js';
import {tokenRefused} from './documentSync.js';
import {el} from './dom.js';
import {Editor} from './editor.js';
import {KeyList} from './keyList.js';
import {followingImage} from './liveImage.js';
import {refreshHelpers, refreshInstancePicker, refreshParameters, refreshStage} from './panels.js';
import {setUpProbe} from './probe.js';
import {RampEditor} from './rampEditor.js';
import {followRender} from './renderView.js';
import {setUpSnapshots} from './snapshots.js';
import {setUpTextPanel} from './textPanel.js';

const statusInterval = 2000;
const $ = (id) => document.getElementById(id);

// Left as it is when it says the same: every edit shows the banners again,
// and a text set anew lays out the page anew.
function showBanner(element, text) {
  if (element.textContent === (text || '') && element.hidden === !text) return;
  element.textContent = text || '';
  element.hidden = !text;
}

// Errors of edits without a control of their own (undo, a read text) and
// of controls that a redraw removed.
function showUnplacedErrors(editor) {
  const placed = new Set([...document.querySelectorAll('[data-error]')]
    .map((message) => message.origin ?? message.dataset.error));
  const unplaced = [...editor.errors.keys()].filter((origin) => !placed.has(origin));
  showBanner($('pageError'), unplaced.map((origin) => editor.messageAt(origin)).join('\n'));
}

// A field of the page's own (fieldInput.js) is no text box: it takes back
// its typed text itself and leaves the page's undo to the page.
function isTextField(element) {
  return element.tagName === 'TEXTAREA' ||
    (element.tagName === 'INPUT' && element.type === 'text' && !('field' in element.dataset));
}

// Ctrl+Z undoes, Ctrl+Shift+Z (or Ctrl+Y) redoes every edit of the page;
// a text box keeps its own undo, and a field with typed text takes that
// back first (fieldInput.js).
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

// The record of the last render's rays (--record-memory): how much of its
// budget it holds, in MiB, with a decimal while it is small.
function recordLine({bytes, budget}) {
  if (budget === 0) return 'record off';
  const mib = (n) => (n / 2 ** 20).toFixed(n < 10 * 2 ** 20 ? 1 : 0);
  return `record ${mib(bytes)} of ${mib(budget)} MiB`;
}

// The header names the library by its file; its folder, a machine's own,
// shows on hover only (and so in no picture of the page).
function describeStatus({library, reloadError, buildError, renderError, record}) {
  showBanner($('reloadError'), reloadError ? `library not reloaded: ${reloadError}` : '');
  showBanner($('buildError'), buildError || '');
  showBanner($('renderError'), renderError ? `not rendered: ${renderError}` : '');
  const header = $('library');
  const file = library.path.split('/').pop();
  header.textContent = `library ${file} · built ${library.modified} · version ${library.version}`;
  header.title = library.path;
  $('recordStatus').textContent = recordLine(record);
}

// The status changes by itself when the library is rebuilt: the swatch and
// the bar follow it. Whether it is answered tells whether the server is
// there.
async function followStatus(sync, onNewBuild) {
  let build = null;
  for (;;) {
    try {
      const status = await getJson('/api/status');
      describeStatus(status);
      sync.reachable();
      if (build !== null && build !== status.library.modified) onNewBuild();
      build = status.library.modified;
    } catch (error) {
      if (tokenRefused(error)) sync.refusedToken();
      else sync.unreachable();
    }
    await new Promise((resolve) => setTimeout(resolve, statusInterval));
  }
}

// "1 edit of this page waits", "3 edits of this page wait".
function editsOfThisPage(count, one, many) {
  return count === 1 ? `1 edit of this page ${one}` : `${count} edits of this page ${many}`;
}

// Whether the server is there, and what the page holds that it has not
// taken: while it is away the edits wait on the page, and a server started
// again without this session (a new token) is one to open anew.
function setUpConnection(editor) {
  const banner = $('connection');
  let ticking = null;
  const show = () => {
    const {presence, retryAt} = editor.sync.state();
    const unsent = editor.unsent();
    banner.dataset.state = presence;
    banner.dataset.unsent = String(unsent);
    clearTimeout(ticking);
    if (presence === 'connected') {
      showBanner(banner, '');
      return;
    }
    if (presence === 'away') {
      const seconds = Math.max(0, Math.ceil((retryAt - Date.now()) / 1000));
      const kept = unsent > 0 ? ' ' + editsOfThisPage(unsent,
        'waits here and goes once it answers.', 'wait here and go once it answers.') : '';
      showBanner(banner, `The server is not reachable.${kept} Next try in ${seconds} s.`);
      ticking = setTimeout(show, 1000);
      return;
    }
    const kept = unsent > 0 ? ' ' + editsOfThisPage(unsent,
      'did not reach it; it stays on this page while the page is open.',
      'did not reach it; they stay on this page while the page is open.') : '';
    showBanner(banner, 'The server was started again without this session: this address\'s ' +
      `token is no longer taken. Open the address nqpreview printed when it started.${kept}`);
  };
  editor.sync.connection = show;
  return show;
}

// An edit that came after another page's: what changed on each side, and
// the choice of keeping this page's (made again on the other's) or taking
// the other's.
function setUpConflict(editor) {
  const panel = $('conflict');
  $('keepMine').addEventListener('click', () => editor.keepMine());
  $('takeTheirs').addEventListener('click', () => editor.takeTheirs());
  editor.onConflict = () => {
    panel.hidden = editor.conflict === null;
    if (panel.hidden) return;
    const {revision, theirs, mine} = editor.conflictSummary();
    const list = (places) => places.join(', ') || 'nothing';
    const changed = `Another page changed the document (now revision ${revision})`;
    $('conflictText').textContent =
      `${changed}: ${list(theirs)}. Your edit, not applied: ${list(mine)}.`;
  };
}

// A scene file that does not read: the page opens on the default scene,
// with the file's text in the reading box, the cursor at its fault, until
// a text is read.
function showSceneFault(editor, fault) {
  const box = $('pasteText');
  box.value = fault.text;
  const lines = fault.text.split('\n');
  const before = lines.slice(0, Math.max(0, fault.line - 1)).join('\n').length;
  const at = fault.line > 0 ? before + (fault.line > 1 ? 1 : 0) + Math.max(0, fault.column - 1) : 0;
  box.setSelectionRange(at, at);
  const message = $('parseMessage');
  message.textContent = fault.error;
  message.classList.add('error');
  const banner = $('sceneFault');
  showBanner(banner, `${fault.file} does not read: ${fault.error}. The default scene is shown ` +
    'until the file\'s text, under "Read a .mi text", is mended and read.');
  const shownScene = JSON.stringify(editor.document.scene);
  return () => {
    if (JSON.stringify(editor.document.scene) !== shownScene) showBanner(banner, '');
  };
}

// The undo history, the edits not yet taken and the snapshots are kept for
// the tab's session, one of each per server session (its port and token,
// which a run that resumes the session keeps), so that a reload or a restart
// of the server keeps them and a fresh session starts afresh.
function sessionName() {
  const token = new URLSearchParams(location.search).get('token') ?? '';
  return `${location.port} ${token}`;
}

function storageNames() {
  const name = (what) => `nq_rampReflection ${what} ${sessionName()}`;
  return {history: name('history'), unsent: name('unsent')};
}

// Leaving the page keeps what it has not sent in the tab's storage, where
// a reload finds it; while the server is away the browser also asks before
// the page goes, since a tab closed takes that storage with it.
function keepUnsentEdits(editor) {
  addEventListener('pagehide', () => {
    editor.history.save();
    editor.keepUnsent();
  });
  addEventListener('beforeunload', (event) => {
    if (editor.unsent() === 0 || editor.sync.state().presence === 'connected') return;
    editor.keepUnsent();
    event.preventDefault();
    event.returnValue = '';
  });
}

// The swatch's bands, one per curve, named as the server names the curves.
function labelSwatch(curves) {
  $('swatchBands').replaceChildren(...curves.map((curve) => el('span', {textContent: curve})));
  $('swatch').alt = `The ramp swatch: one band per interpolation, ${curves.join(', ')}`;
}

// The page's own work for the last edit and for its answer, in
// milliseconds, for anyone measuring the page (docs/benchmarks.md: the page at 500 keys).
function showWork(editor) {
  document.body.dataset.editMs = editor.work.edit.toFixed(1);
  document.body.dataset.answerMs = editor.work.answer.toFixed(1);
}

async function start() {
  const [info, loaded] = await Promise.all([getJson('/api/info'), getJson('/api/document')]);
  labelSwatch(info.interpolations);
  const editor = new Editor(info, loaded, storageNames());
  keepUnsentEdits(editor);
  const ramp = new RampEditor($('rampEditor'), editor);
  const keyList = new KeyList($('keyList'), editor, ramp);
  ramp.onSelect = (index) => keyList.select(index);
  ramp.onDragStep = (name) => keyList.showPosition(name);
  const showText = setUpTextPanel(editor);
  const refreshSwatch =
    followingImage($('swatch'), () => `/api/swatch?revision=${editor.revision}`);

  editor.onRefresh = () => {
    refreshInstancePicker($('instancePicker'), editor);
    ramp.refresh();
    keyList.refresh();
    refreshParameters($('parameters'), editor);
    refreshHelpers($('helpers'), editor);
    refreshStage($('stage'), editor);
    showUnplacedErrors(editor);
  };
  const refreshPictures = () => {
    ramp.refreshBar();
    refreshSwatch();
  };
  const sceneMended = loaded.sceneFault ? showSceneFault(editor, loaded.sceneFault) : () => {};
  editor.onAccepted = () => {
    showText();
    refreshPictures();
    sceneMended();
  };
  const showConnection = setUpConnection(editor);
  // An edit made while the server is away adds to what the page holds,
  // which the tab's storage keeps.
  editor.onMeasured = () => {
    showWork(editor);
    if (editor.sync.state().presence === 'connected') return;
    showConnection();
    editor.keepUnsent();
  };
  editor.onNotice = () => showBanner($('notice'), editor.notice);

  editor.resume(loaded);
  editor.onRefresh();
  editor.onAccepted();
  handleUndoKeys(editor);
  setUpConflict(editor);
  const view = setUpBallView();
  setUpProbe(editor, ramp);
  const render = followRender($('ball'), $('renderStatus'), () => editor.revision,
    () => editor.sync.awaitedRevision(), documentFollower(editor),
    (open) => (open ? editor.sync.reachable() : editor.sync.unreachable()));
  editor.pictureShown = (revision) => render.shownFrom(revision);
  setUpSnapshots(editor, view, sessionName());
  editor.onGestureEnd = () => {
    render.handReleased();
    showText();
  };
  const catchUp = editor.onQuiet;
  editor.onQuiet = () => {
    render.release();
    catchUp();
  };
  followStatus(editor.sync, refreshPictures);
  document.body.dataset.ready = 'true';
}

start().catch((error) => showBanner($('pageError'), `The page could not start: ${error.message}`));
