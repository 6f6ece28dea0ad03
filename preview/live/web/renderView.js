// The shader ball as it refines: a long poll for the next pass, each answer
// shown with its status line, a pass of an edit the page has already
// replaced dropped unseen.
import {getImage} from './api.js';
import {showImage} from './dom.js';

const retryAfterFault = 1000;

function sleep(milliseconds) {
  return new Promise((resolve) => setTimeout(resolve, milliseconds));
}

function passOf(headers) {
  const number = (name) => Number(headers.get(name));
  return {
    revision: number('X-NQ-Revision'), pass: number('X-NQ-Pass'), samples: number('X-NQ-Samples'),
    target: number('X-NQ-Target'), mrays: number('X-NQ-Mrays'),
  };
}

function statusLine({pass, samples, target, mrays}) {
  const done = samples >= target ? ' · done' : '';
  return `pass ${pass} · ${samples} / ${target} samples per pixel · ` +
    `${mrays.toFixed(1)} Mrays/s${done}`;
}

// currentRevision() is the newest revision the page knows the server
// accepted: passes of older ones are superseded.
export async function followRender(ball, status, currentRevision) {
  let after = null;
  for (;;) {
    try {
      const answer = await getImage(after === null ? '/api/render' : `/api/render?after=${after}`);
      if (answer === null) continue;
      const pass = passOf(answer.headers);
      after = `${pass.revision}.${pass.pass}`;
      if (pass.revision < currentRevision()) {
        URL.revokeObjectURL(answer.url);
        continue;
      }
      showImage(ball, answer.url);
      ball.dataset.revision = String(pass.revision);
      ball.dataset.pass = String(pass.pass);
      status.textContent = statusLine(pass);
      status.dataset.state = pass.samples >= pass.target ? 'done' : 'refining';
      status.classList.remove('error');
    } catch (error) {
      status.textContent = `no picture: ${error.message}`;
      status.dataset.state = 'fault';
      status.classList.add('error');
      await sleep(retryAfterFault);
    }
  }
}
