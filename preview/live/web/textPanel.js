// The instance as text (as the server writes it after each accepted edit),
// Copy and Download, and the box that reads a pasted or opened .mi text
// through the server's reader. A text with a fault changes nothing.
import {ApiError, postText} from './api.js';

const $ = (id) => document.getElementById(id);

function say(element, text, isError) {
  element.textContent = text;
  element.classList.toggle('error', isError);
}

// The clipboard API exists only in secure contexts (a page served on
// 127.0.0.1 or localhost); elsewhere (--bind) the selection is copied.
async function copyToClipboard(text, fallbackElement) {
  if (navigator.clipboard) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const range = document.createRange();
  range.selectNodeContents(fallbackElement);
  getSelection().removeAllRanges();
  getSelection().addRange(range);
  if (!document.execCommand('copy')) throw new Error('the browser refused to copy');
}

function download(name, text) {
  const url = URL.createObjectURL(new Blob([text], {type: 'text/plain'}));
  const link = Object.assign(document.createElement('a'), {href: url, download: `${name}.mi`});
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

async function readText(editor, text, message) {
  try {
    const parsed = await postText('/api/parse', text);
    editor.sceneMaterial = parsed.scene.material;
    editor.commit('paste', (d) => { d.scene = parsed.scene; });
    const count = parsed.scene.instances.length;
    const instances = `${count} instance${count === 1 ? '' : 's'}`;
    say(message, `read ${instances}; editing "${parsed.scene.material}"`, false);
  } catch (error) {
    // The reader's fault comes as "line:column: message".
    say(message, error instanceof ApiError ? error.message : `not read: ${error.message}`, true);
  }
}

export function setUpTextPanel(editor) {
  const copyStatus = $('copyStatus');
  const message = $('parseMessage');
  $('copyText').addEventListener('click', async () => {
    try {
      await copyToClipboard(editor.text, $('instanceText'));
      say(copyStatus, 'copied', false);
    } catch (error) {
      say(copyStatus, `not copied: ${error.message}`, true);
    }
  });
  $('downloadText').addEventListener('click',
    () => download(editor.document.scene.material, editor.text));
  $('readText').addEventListener('click', () => readText(editor, $('pasteText').value, message));
  $('openFile').addEventListener('change', async (event) => {
    const input = event.target;
    const [file] = input.files;
    if (!file) return;
    $('pasteText').value = await file.text();
    input.value = '';
    await readText(editor, $('pasteText').value, message);
  });
  // The text of the accepted document, written once a drag or a slider is
  // let go: laying out the text of 500 keys at every step of a drag costs
  // the page more than the picture does.
  let shown = null;
  return () => {
    if (editor.gesture !== null || editor.text === shown) return;
    shown = editor.text;
    $('instanceText').textContent = shown;
  };
}
