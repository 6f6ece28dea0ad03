// The shader ball as it refines: each pass pushed over one WebSocket as it
// is done, shown with its status line, a pass of an edit the page has
// already replaced dropped unseen. A socket that closes is opened again.
// Text messages (the revision of each accepted edit) go to onText.
import {openSocket} from './api.js';
import {showImage} from './dom.js';

const retryAfterFault = 1000;
// The pass frame's header: revision (8 bytes), pass, samples and target (4
// each), Mrays/s (a 32-bit float), little-endian; the PNG after it.
const passHeaderBytes = 24;

function passOf(frame) {
  const view = new DataView(frame);
  return {
    revision: Number(view.getBigUint64(0, true)), pass: view.getUint32(8, true),
    samples: view.getUint32(12, true), target: view.getUint32(16, true),
    mrays: view.getFloat32(20, true),
  };
}

function statusLine({pass, samples, target, mrays}) {
  const done = samples >= target ? ' · done' : '';
  return `pass ${pass} · ${samples} / ${target} samples per pixel · ` +
    `${mrays.toFixed(1)} Mrays/s${done}`;
}

// Whether pass a comes after pass b (a later revision's passes all do).
function after(a, b) {
  return a.revision > b.revision || (a.revision === b.revision && a.pass > b.pass);
}

// currentRevision() is the newest revision the page knows the server
// accepted: passes of older ones are superseded. A pass is shown once, and
// never after a newer one (a socket opened again starts with the latest).
export function followRender(ball, status, currentRevision, onText,
  shown = {revision: -1, pass: 0}) {
  const socket = openSocket('/api/socket');
  socket.addEventListener('message', (event) => {
    if (typeof event.data === 'string') {
      onText(JSON.parse(event.data));
      return;
    }
    if (!(event.data instanceof ArrayBuffer) || event.data.byteLength < passHeaderBytes) return;
    const pass = passOf(event.data);
    if (pass.revision < currentRevision() || !after(pass, shown)) return;
    shown.revision = pass.revision;
    shown.pass = pass.pass;
    const picture = new Blob([event.data.slice(passHeaderBytes)], {type: 'image/png'});
    showImage(ball, URL.createObjectURL(picture));
    ball.dataset.revision = String(pass.revision);
    ball.dataset.pass = String(pass.pass);
    status.textContent = statusLine(pass);
    status.dataset.state = pass.samples >= pass.target ? 'done' : 'refining';
    status.classList.remove('error');
  });
  socket.addEventListener('close', () => {
    status.textContent = 'no picture: the server closed the connection';
    status.dataset.state = 'fault';
    status.classList.add('error');
    setTimeout(() => followRender(ball, status, currentRevision, onText, shown),
      retryAfterFault);
  });
}
