// The facing-ratio probe. Hovering over the ball marks on the ramp bar the
// facing ratio that pixel looks up, with the ramp's color there; hovering
// over the bar lights up the pixels of the ball that look up a place near
// it. The ratios are the library's own (GET /api/facing: its entry point at
// each pixel's centre with an identity ramp), never computed here.
import {getBytes, getJson} from './api.js';
import {cssOfLinear} from './colors.js';
import {el} from './dom.js';

const $ = (id) => document.getElementById(id);
// Pixel i of the ramp's colors is the ramp at i / 1000.
const colorsWidth = 1001;
// The bar lights up the pixels within this much of the place under the hand.
const near = 0.01;
const lit = [255, 160, 64, 210];

// What fetch() gives for the key keyNow() has now, fetched once per key
// (a failed fetch is tried again at the next call).
function cachedBy(keyNow, fetch) {
  let cached = {key: undefined, value: null};
  return () => {
    const key = keyNow();
    if (cached.key !== key) {
      const value = fetch();
      cached = {key, value};
      value.catch(() => {
        if (cached.value === value) cached = {key: undefined, value: null};
      });
    }
    return cached.value;
  };
}

// The ratios of the stage the page shows.
async function facingNow() {
  const {bytes, headers} = await getBytes('/api/facing');
  return {
    width: Number(headers.get('X-NQ-Width')),
    height: Number(headers.get('X-NQ-Height')),
    ratios: new Float32Array(bytes),
  };
}

async function colorsNow() {
  return (await getJson(`/api/ramp?width=${colorsWidth}&format=json`)).colors;
}

export function setUpProbe(editor, ramp) {
  const frame = $('ballFrame');
  const pixels = $('probePixels');
  const chip = el('span', {className: 'probeChip'});
  const label = el('span', {className: 'probeLabel'});
  const mark = el('div', {id: 'probeMark', className: 'probeMark', hidden: true}, [label, chip]);
  ramp.bar.append(mark);
  const facing = cachedBy(() => JSON.stringify(editor.document.stage), facingNow);
  // The ramp's colors of the revision the page shows.
  const colors = cachedBy(() => editor.revision, colorsNow);

  const markPixel = async (event) => {
    const box = frame.getBoundingClientRect();
    const {width, height, ratios} = await facing();
    const x = Math.floor((event.clientX - box.left) / box.width * width);
    const y = Math.floor((event.clientY - box.top) / box.height * height);
    const ratio = x >= 0 && y >= 0 && x < width && y < height ? ratios[y * width + x] : NaN;
    if (Number.isNaN(ratio)) {
      mark.hidden = true;
      return;
    }
    const color = (await colors())[Math.round(Math.min(Math.max(ratio, 0), 1) * (colorsWidth - 1))];
    mark.style.left = `${Math.min(Math.max(ratio, 0), 1) * 100}%`;
    chip.style.background = cssOfLinear(color);
    label.textContent = ratio.toFixed(3);
    mark.title = `pixel ${x}, ${y}: facing ratio ${ratio.toPrecision(4)}, ramp color ` +
      color.slice(0, 3).map((c) => Number(c.toPrecision(4))).join(' ');
    mark.dataset.ratio = String(ratio);
    mark.dataset.pixel = `${x},${y}`;
    mark.hidden = false;
  };

  const lightPixels = async (event) => {
    const place = ramp.positionAt(event.clientX);
    const {width, height, ratios} = await facing();
    pixels.width = width;
    pixels.height = height;
    const context = pixels.getContext('2d');
    const image = context.createImageData(width, height);
    let count = 0;
    ratios.forEach((ratio, index) => {
      if (!(Math.abs(ratio - place) <= near)) return;
      image.data.set(lit, index * 4);
      count += 1;
    });
    context.putImageData(image, 0, 0);
    pixels.dataset.near = String(place);
    pixels.dataset.lit = String(count);
    pixels.hidden = false;
  };

  const quietly = (probe) => (event) => probe(event).catch((error) => {
    mark.title = `no probe: ${error.message}`;
  });
  frame.addEventListener('mousemove', quietly(markPixel));
  frame.addEventListener('mouseleave', () => { mark.hidden = true; });
  ramp.bar.addEventListener('mousemove', quietly(lightPixels));
  ramp.bar.addEventListener('mouseleave', () => { pixels.hidden = true; });
}
