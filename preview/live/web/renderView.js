// The shader ball as it refines: each pass pushed over one WebSocket as it
// is done, its pixels put straight into the canvas (a coarse pass drawn
// scaled up), shown with its status line, a pass of an edit the page has
// already replaced dropped unseen. The last picture stays until a newer one
// replaces it. A socket that closes is opened again. Text messages (the
// revision of each accepted edit) go to onText; onSocket(open) is told of
// each opening and closing.
import {openSocket} from './api.js';

const retryAfterFault = 1000;
// The pass frame's header: revision (8 bytes), pass, samples and target (4
// each), Mrays/s (a 32-bit float), the picture's width and height and its
// flags (bit 0: coarse), 4 each, little-endian; 8-bit RGBA pixels after it.
const passHeaderBytes = 36;
// A coarse pass is a quarter of the stage each way.
const coarseScale = 4;

function passOf(frame) {
  const view = new DataView(frame);
  return {
    revision: Number(view.getBigUint64(0, true)), pass: view.getUint32(8, true),
    samples: view.getUint32(12, true), target: view.getUint32(16, true),
    mrays: view.getFloat32(20, true), width: view.getUint32(24, true),
    height: view.getUint32(28, true), coarse: (view.getUint32(32, true) & 1) !== 0,
  };
}

function statusLine({pass, samples, target, mrays, coarse}) {
  const done = samples >= target ? ' · done' : '';
  const rough = coarse ? ' · coarse' : '';
  return `pass ${pass}${rough} · ${samples} / ${target} samples per pixel · ` +
    `${mrays.toFixed(1)} Mrays/s${done}`;
}

// Whether pass a comes after pass b (a later revision's passes all do).
function after(a, b) {
  return a.revision > b.revision || (a.revision === b.revision && a.pass > b.pass);
}

// Sizes the canvas for the picture: a coarse one keeps the stage's size
// when the canvas has it already.
function fit(ball, pass) {
  let [width, height] = [pass.width, pass.height];
  if (pass.coarse) {
    const fits = (side, small) => side > coarseScale * (small - 1) && side <= coarseScale * small;
    if (fits(ball.width, pass.width) && fits(ball.height, pass.height)) return;
    [width, height] = [coarseScale * pass.width, coarseScale * pass.height];
  }
  if (ball.width === width && ball.height === height) return;
  ball.width = width;
  ball.height = height;
  ball.dispatchEvent(new Event('resize'));
}

function draw(ball, pass, frame) {
  const pixels = new ImageData(
    new Uint8ClampedArray(frame, passHeaderBytes, 4 * pass.width * pass.height),
    pass.width, pass.height);
  fit(ball, pass);
  const context = ball.getContext('2d');
  if (!pass.coarse) {
    context.putImageData(pixels, 0, 0);
    return;
  }
  const small = new OffscreenCanvas(pass.width, pass.height);
  small.getContext('2d').putImageData(pixels, 0, 0);
  context.clearRect(0, 0, ball.width, ball.height);
  context.drawImage(small, 0, 0, ball.width, ball.height);
}

// Runs the task once the current one and its promises are done, ahead of
// timers where the browser can: a page busy with pointer moves runs
// timeouts tens of milliseconds late.
function soon(task) {
  if (window.scheduler?.postTask) {
    window.scheduler.postTask(task, {priority: 'user-blocking'});
  } else {
    setTimeout(task, 0);
  }
}

// currentRevision() is the newest revision the page knows the server
// accepted: passes of older ones are superseded. A pass is shown once, and
// never after a newer one (a socket opened again starts with the latest).
// What it returns tells when a revision's first picture is shown.
// awaitedRevision() is the revision whose picture an edit awaits, 0 when
// none: each pass taken tells the server to hold back passes older than it.
export function followRender(ball, status, currentRevision, awaitedRevision, onText,
  onSocket = () => {}, shown = {revision: -1, pass: 0}, watchers = []) {
  const socket = openSocket('/api/socket');
  socket.addEventListener('open', () => onSocket(true));
  const tell = (message) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  };
  // The server sends the next pass only once the last is taken, so that
  // none waits in the browser's buffers ahead of a newer revision's; told
  // after the edit a picture lets go has been sent, as soon as the page is
  // free.
  const taken = () => soon(() => tell({taken: true, before: awaitedRevision()}));
  socket.addEventListener('message', (event) => {
    if (typeof event.data === 'string') {
      onText(JSON.parse(event.data));
      return;
    }
    taken();
    if (!(event.data instanceof ArrayBuffer) || event.data.byteLength < passHeaderBytes) return;
    const pass = passOf(event.data);
    if (pass.revision < currentRevision() || !after(pass, shown)) return;
    if (event.data.byteLength < passHeaderBytes + 4 * pass.width * pass.height) return;
    shown.revision = pass.revision;
    shown.pass = pass.pass;
    draw(ball, pass, event.data);
    // The page's intake of the frame, from the socket's message to the
    // canvas: measured, for scripts.
    ball.dataset.intakeMs = (performance.now() - event.timeStamp).toFixed(1);
    ball.dataset.revision = String(pass.revision);
    ball.dataset.pass = String(pass.pass);
    ball.dataset.coarse = String(pass.coarse);
    status.textContent = statusLine(pass);
    status.dataset.state = pass.samples >= pass.target ? 'done' : 'refining';
    status.classList.remove('error');
    for (const watcher of watchers.splice(0)) {
      if (watcher.revision <= pass.revision) watcher.resolve();
      else watchers.push(watcher);
    }
  });
  socket.addEventListener('close', () => {
    status.textContent = 'no picture: the server closed the connection';
    status.dataset.state = 'fault';
    status.classList.add('error');
    onSocket(false);
    setTimeout(() => followRender(ball, status, currentRevision, awaitedRevision, onText, onSocket,
      shown, watchers),
      retryAfterFault);
  });
  return {
    // No edit awaits a picture any more: passes held back may come.
    release: taken,
    // The hand let go of a drag: the server refines its last revision now
    // rather than wait for another edit.
    handReleased: () => tell({released: true}),
    // Resolves once a picture of the revision (or a later one) is shown.
    shownFrom(revision) {
      if (shown.revision >= revision) return Promise.resolve();
      return new Promise((resolve) => watchers.push({revision, resolve}));
    },
  };
}
