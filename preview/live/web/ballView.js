// How the ball is looked at: its zoom (fit, which is 1:1 whenever the ball
// fits, 1:1 and 2:1, in screen pixels whatever the display's pixel ratio),
// alpha over a checkerboard or the color alone (for the swatch too), and a
// snapshot to compare the live ball with, split by a slider.
const $ = (id) => document.getElementById(id);

function sizeFor(zoom, image, area) {
  const ratio = devicePixelRatio || 1;
  const [width, height] = [image.width / ratio, image.height / ratio];
  if (width === 0) return null;
  const scale = zoom === 'fit'
    ? Math.min(1, area.clientWidth / width, area.clientHeight / height) : Number(zoom);
  return [Math.floor(width * scale), Math.floor(height * scale)];
}

export function setUpBallView() {
  const ball = $('ball');
  const area = $('ballArea');
  const frame = $('ballFrame');
  const snapshot = $('snapshotPicture');
  const compare = $('compare');
  const split = $('split');
  const splitLine = $('splitLine');
  let zoom = 'fit';

  const lay = () => {
    const size = sizeFor(zoom, ball, area);
    if (size === null) return;
    frame.style.width = `${size[0]}px`;
    frame.style.height = `${size[1]}px`;
    // Centred on whole pixels, so that 1:1 is one pixel per pixel.
    frame.style.marginLeft = `${Math.max(0, Math.floor((area.clientWidth - size[0]) / 2))}px`;
    frame.style.marginTop = `${Math.max(0, Math.floor((area.clientHeight - size[1]) / 2))}px`;
    frame.dataset.scale = String(size[0] / ball.width * (devicePixelRatio || 1));
  };
  const zoomButtons = [...document.querySelectorAll('[data-zoom]')];
  const zoomTo = (chosen) => {
    zoom = chosen;
    for (const button of zoomButtons) {
      button.setAttribute('aria-pressed', String(button.dataset.zoom === zoom));
    }
    lay();
  };
  for (const button of zoomButtons) {
    button.addEventListener('click', () => zoomTo(button.dataset.zoom));
  }
  zoomTo(zoom);
  ball.addEventListener('resize', lay);
  new ResizeObserver(lay).observe(area);

  $('colorOnly').addEventListener('change', (event) => {
    document.body.classList.toggle('colorOnly', event.target.checked);
  });

  const showSplit = () => {
    const on = compare.checked;
    snapshot.hidden = !on;
    splitLine.hidden = !on;
    split.disabled = !on;
    snapshot.style.clipPath = `inset(0 ${100 - Number(split.value)}% 0 0)`;
    splitLine.style.left = `${split.value}%`;
  };
  $('snapshot').addEventListener('click', () => {
    if (!ball.width) return;
    snapshot.width = ball.width;
    snapshot.height = ball.height;
    const context = snapshot.getContext('2d');
    context.clearRect(0, 0, snapshot.width, snapshot.height);
    context.drawImage(ball, 0, 0);
    snapshot.dataset.revision = ball.dataset.revision ?? '';
    compare.disabled = false;
    compare.checked = true;
    showSplit();
  });
  compare.addEventListener('change', showSplit);
  split.addEventListener('input', showSplit);
}
