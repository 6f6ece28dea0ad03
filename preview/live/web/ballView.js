// How the ball is looked at: its zoom (fit, which is 1:1 whenever the ball
// fits, 1:1 and 2:1, in screen pixels whatever the display's pixel ratio),
// by button or key (F, 1, 2: toward the pointer when it is over the ball,
// else about the middle of the view), panned by a drag with space held or
// with the middle button; alpha over a checkerboard or the color alone
// (for the swatch too). The frames shown side by side are laid out at one
// zoom, each at its own picture's size: the live ball's, and a snapshot's
// when one is shown (snapshots.js).
import {takesKeys} from './dom.js';

const $ = (id) => document.getElementById(id);
const zoomKeys = {f: 'fit', 1: '1', 2: '2'};

// A frame's picture: its first canvas.
function pictureOf(frame) {
  return frame.querySelector('canvas');
}

// The scale of the frames' pictures at the zoom in the room given, null
// before any picture.
function scaleFor(zoom, frames, [roomWidth, roomHeight], gap) {
  const ratio = devicePixelRatio || 1;
  const sizes = frames.map((frame) => [pictureOf(frame).width / ratio,
    pictureOf(frame).height / ratio]);
  if (sizes.some(([width]) => width === 0)) return null;
  if (zoom !== 'fit') return Number(zoom);
  const width = sizes.reduce((sum, [w]) => sum + w, 0);
  const height = Math.max(...sizes.map(([, h]) => h));
  return Math.min(1, (roomWidth - gap * (frames.length - 1)) / width, roomHeight / height);
}

// Where a point of a frame is, as fractions of its width and height, held
// within the frame.
function placeIn(box, x, y) {
  const clamped = (value) => Math.min(Math.max(value, 0), 1);
  return [clamped((x - box.left) / box.width), clamped((y - box.top) / box.height)];
}

export function setUpBallView() {
  const area = $('ballArea');
  const frames = [...area.querySelectorAll('.ballFrame')];
  let zoom = 'fit';
  // The pointer over the view (null when it is elsewhere), for zooming
  // toward it and for panning with space held.
  let pointer = null;
  let spaceHeld = false;

  const shownFrames = () => frames.filter((frame) => !frame.hidden);
  const lay = () => {
    const shown = shownFrames();
    // The view's room as if it had no scroll bars: one that a frame shown
    // or hidden brings for a moment takes none of it.
    const room = [area.offsetWidth, area.offsetHeight];
    const gap = shown.length > 1 ? parseFloat(getComputedStyle(area).columnGap) || 0 : 0;
    const scale = shown.length ? scaleFor(zoom, shown, room, gap) : null;
    if (scale === null) return;
    const ratio = devicePixelRatio || 1;
    const sizes = shown.map((frame) => [Math.floor(pictureOf(frame).width / ratio * scale),
      Math.floor(pictureOf(frame).height / ratio * scale)]);
    const total = sizes.reduce((sum, [width]) => sum + width, 0) + gap * (shown.length - 1);
    // Centred on whole pixels, so that 1:1 is one pixel per pixel.
    const left = Math.max(0, Math.floor((room[0] - total) / 2));
    shown.forEach((frame, index) => {
      const [width, height] = sizes[index];
      frame.style.width = `${width}px`;
      frame.style.height = `${height}px`;
      frame.style.marginLeft = index === 0 ? `${left}px` : '';
      frame.style.marginTop = `${Math.max(0, Math.floor((room[1] - height) / 2))}px`;
      frame.dataset.scale = String(width / pictureOf(frame).width * ratio);
    });
  };

  // The frame under the point, or the first shown: the one a zoom keeps
  // in place.
  const frameAt = (x, y) => shownFrames().find((frame) => {
    const box = frame.getBoundingClientRect();
    return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
  }) ?? shownFrames()[0];
  const zoomButtons = [...document.querySelectorAll('[data-zoom]')];
  // The middle of the view, less its scroll bars.
  const middle = () => {
    const view = area.getBoundingClientRect();
    return [view.left + area.clientLeft + area.clientWidth / 2,
      view.top + area.clientTop + area.clientHeight / 2];
  };
  // The place of the picture under the point given stays there; with no
  // point, the place in the middle of the view stays in its middle (scroll
  // bars that come or go move the middle). As far as the view can scroll.
  const zoomTo = (chosen, at = null) => {
    const [x, y] = at ?? middle();
    const frame = frameAt(x, y);
    const place = frame ? placeIn(frame.getBoundingClientRect(), x, y) : null;
    zoom = chosen;
    for (const button of zoomButtons) {
      button.setAttribute('aria-pressed', String(button.dataset.zoom === zoom));
    }
    lay();
    if (!place) return;
    const [toX, toY] = at ?? middle();
    const box = frame.getBoundingClientRect();
    area.scrollLeft += box.left + place[0] * box.width - toX;
    area.scrollTop += box.top + place[1] * box.height - toY;
  };
  for (const button of zoomButtons) {
    button.addEventListener('click', () => zoomTo(button.dataset.zoom));
  }
  zoomTo(zoom);
  frames.forEach((frame) => pictureOf(frame).addEventListener('resize', lay));
  new ResizeObserver(lay).observe(area);

  area.addEventListener('pointermove', (event) => { pointer = [event.clientX, event.clientY]; });
  area.addEventListener('pointerleave', () => { pointer = null; });
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || takesKeys(event.target)) return;
    const chosen = zoomKeys[event.key.toLowerCase()];
    if (chosen !== undefined) {
      event.preventDefault();
      zoomTo(chosen, pointer);
    } else if (event.key === ' ' && pointer !== null) {
      // Over the view, space is the hand that pans, not a button's press.
      event.preventDefault();
      spaceHeld = true;
      area.classList.add('panning');
    }
  });
  const letGoOfSpace = () => {
    spaceHeld = false;
    area.classList.remove('panning');
  };
  document.addEventListener('keyup', (event) => {
    if (event.key !== ' ' || !spaceHeld) return;
    event.preventDefault();
    letGoOfSpace();
  });
  // A space let go in another window is let go here too.
  addEventListener('blur', letGoOfSpace);
  area.addEventListener('pointerdown', (event) => {
    if (!(event.button === 1 || (event.button === 0 && spaceHeld))) return;
    event.preventDefault();
    event.stopPropagation();
    const start = {x: event.clientX, y: event.clientY, left: area.scrollLeft,
                   top: area.scrollTop};
    area.setPointerCapture(event.pointerId);
    area.classList.add('grabbed');
    const move = (moveEvent) => {
      area.scrollLeft = start.left - (moveEvent.clientX - start.x);
      area.scrollTop = start.top - (moveEvent.clientY - start.y);
    };
    const end = () => {
      area.removeEventListener('pointermove', move);
      area.removeEventListener('pointerup', end);
      area.removeEventListener('pointercancel', end);
      area.classList.remove('grabbed');
    };
    area.addEventListener('pointermove', move);
    area.addEventListener('pointerup', end);
    area.addEventListener('pointercancel', end);
  });
  // The middle button's own click (a paste, an autoscroll) is not wanted.
  area.addEventListener('auxclick', (event) => event.preventDefault());

  $('colorOnly').addEventListener('change', (event) => {
    document.body.classList.toggle('colorOnly', event.target.checked);
  });
  return {lay};
}
