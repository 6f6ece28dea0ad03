// The ramp editor's stops drawn on one canvas, as laid out by stopLayout.js:
// a picture the browser composites as one element, so that a drag among
// 500 keys redraws a canvas rather than laying out and painting 500 stops.
// The stops' own elements (focus, keyboard, screen readers, automation)
// stand over it and draw nothing.
import {isAttached} from './attachment.js';
import {cssOfLinear} from './colors.js';
import {chipSize, chipTop, labelHeight, pointerHeight} from './stopLayout.js';

// The canvas reaches this far beyond each end of the bar: a stop at 0 or 1
// is drawn half outside it, and a mark beside it.
export const overhang = 16;
const markOffset = 7;  // the mark's left edge, right of the stop's middle
// Baselines of the texts below the chip's top, as the page's font sets
// them in its lines.
const labelBaseline = 20;
const markBaseline = 13;
// How far a stop's drawing reaches left and right of its place: a label of
// three digits, the mark beside the chip.
const reach = {left: 12, right: 18};

function spanOf({x}) {
  return [x - reach.left, x + reach.right];
}

// The spans (from, to) that cover the given ones, fewest, in order.
function merged(spans) {
  const sorted = [...spans].sort((a, b) => a[0] - b[0]);
  const result = [];
  for (const [from, to] of sorted) {
    const last = result.at(-1);
    if (last && from <= last[1]) last[1] = Math.max(last[1], to);
    else result.push([from, to]);
  }
  return result;
}

// The page's own colors (style.css), and the hatching of an attached color.
function paletteOf(canvas, context) {
  const style = getComputedStyle(canvas);
  const color = (name) => style.getPropertyValue(name).trim();
  const hatch = document.createElement('canvas');
  hatch.width = hatch.height = 6;
  const hatching = hatch.getContext('2d');
  hatching.fillStyle = '#555';
  hatching.fillRect(0, 0, 6, 6);
  hatching.strokeStyle = '#888';
  hatching.lineWidth = 2;
  for (const shift of [-6, 0, 6]) {
    hatching.beginPath();
    hatching.moveTo(shift, 6);
    hatching.lineTo(shift + 6, 0);
    hatching.stroke();
  }
  return {muted: color('--muted'), text: color('--text'), accent: color('--accent'),
          selected: '#fff', font: style.fontFamily,
          attached: context.createPattern(hatch, 'repeat')};
}

// A position outside [0, 1] sits at the bar's end with a mark; an attached
// one has no place on the bar and sits at the left, marked "=".
export function markOf(key) {
  if (isAttached(key.position)) return '=';
  const position = key.position ?? 0;
  return position < 0 ? '◂' : position > 1 ? '▸' : '';
}

// A stop's pointer and chip (labels and marks go over all chips after).
// The border's style is set only when it differs from the last stop's:
// setting a canvas's style reads its text each time.
function drawChip(context, palette, pen, key, {x, lane}, selected) {
  const top = chipTop(lane);
  const edge = selected ? palette.selected : palette.muted;
  context.fillStyle = edge;
  context.beginPath();
  context.moveTo(x, top - pointerHeight);
  context.lineTo(x + pointerHeight, top);
  context.lineTo(x - pointerHeight, top);
  context.fill();
  const left = x - chipSize / 2;
  context.fillStyle = isAttached(key.color) ? palette.attached
    : cssOfLinear(key.color ?? [0, 0, 0]);
  context.fillRect(left, top, chipSize, chipSize);
  const dashed = markOf(key) !== '';
  const stroke = dashed && !selected ? palette.accent : edge;
  if (pen.stroke !== stroke) context.strokeStyle = pen.stroke = stroke;
  if (pen.dashed !== dashed) {
    context.setLineDash(dashed ? [4, 2] : []);
    pen.dashed = dashed;
  }
  context.strokeRect(left + 1, top + 1, chipSize - 2, chipSize - 2);
}

// The stops given (indices, in the order to draw them): chips, then the
// index labels, then the marks of places outside [0, 1].
function drawStops(context, palette, keys, stops, order, selected) {
  const pen = {stroke: null, dashed: null};
  context.lineWidth = 2;
  for (const index of order) {
    drawChip(context, palette, pen, keys[index], stops[index], index === selected);
  }
  context.font = `${labelHeight}px ${palette.font}`;
  context.textAlign = 'center';
  for (const index of order) {
    if (!stops[index].labelled) continue;
    context.fillStyle = index === selected ? palette.text : palette.muted;
    context.fillText(String(index), stops[index].x, chipTop(stops[index].lane) + labelBaseline);
  }
  context.font = `11px ${palette.font}`;
  context.textAlign = 'left';
  context.fillStyle = palette.accent;
  for (const index of order) {
    const mark = markOf(keys[index]);
    if (mark) {
      context.fillText(mark, stops[index].x + markOffset,
        chipTop(stops[index].lane) + markBaseline);
    }
  }
}

export class StopsPicture {
  // redraw() is told when the canvas changes size (which clears it).
  constructor(canvas, redraw) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.palette = null;
    // Whether the canvas shows the stops as last drawn in full (or
    // redrawn in part since): false after a resize or a drag.
    this.current = false;
    // The stops that stand still while one is dragged, drawn once when the
    // drag starts: each step of it then draws this and the dragged stop,
    // not 500 stops (whose drawing the browser does at every frame).
    this.still = null;
    // The canvas's size in CSS and in device pixels, as the browser lays it
    // out: a bitmap of exactly its device pixels is shown unscaled, sharp.
    this.size = {width: 0, height: 0, pixelsWide: 0, pixelsHigh: 0};
    new ResizeObserver(([entry]) => {
      const [pixels] = entry.devicePixelContentBoxSize ?? [];
      const {width, height} = entry.contentRect;
      const ratio = devicePixelRatio || 1;
      this.size = {width, height, pixelsWide: pixels?.inlineSize ?? Math.round(width * ratio),
                   pixelsHigh: pixels?.blockSize ?? Math.round(height * ratio)};
      this.current = false;
      redraw();
    }).observe(canvas, {box: 'device-pixel-content-box'});
  }

  // The width of the stops' row in CSS pixels, the canvas less its overhang.
  rowWidth() {
    return Math.max(1, this.size.width - 2 * overhang);
  }

  // A context for drawing stops on the canvas (or on one of its size),
  // cleared; null before the canvas has a size.
  cleared(canvas) {
    const {width, height, pixelsWide, pixelsHigh} = this.size;
    if (pixelsWide === 0 || pixelsHigh === 0) return null;
    if (canvas.width !== pixelsWide || canvas.height !== pixelsHigh) {
      canvas.width = pixelsWide;
      canvas.height = pixelsHigh;
    }
    const context = canvas === this.canvas ? this.context : canvas.getContext('2d');
    this.palette ??= paletteOf(this.canvas, context);
    const [scaleX, scaleY] = [pixelsWide / width, pixelsHigh / height];
    context.setTransform(scaleX, 0, 0, scaleY, overhang * scaleX, 0);
    context.clearRect(-overhang, 0, width, height);
    context.textBaseline = 'alphabetic';
    return context;
  }

  // The stops of the keys, the selected one (an index, or null) on top.
  draw(keys, stops, selected) {
    this.still = null;
    const context = this.cleared(this.canvas);
    if (context === null) return;
    this.drawAll(context, keys, stops, () => true, selected, null);
    this.current = true;
  }

  // The same, drawn again only in the columns around the places given
  // ({x}: where stops that changed were and are), over a picture that is
  // current: an edit of one key of 500 draws the stops near it, not 500.
  redraw(keys, stops, selected, places) {
    if (!this.current) {
      this.draw(keys, stops, selected);
      return;
    }
    if (places.length === 0) return;
    const context = this.context;
    const spans = merged(places.map(spanOf));
    context.save();
    context.beginPath();
    for (const [from, to] of spans) context.rect(from, 0, to - from, this.size.height);
    context.clip();
    context.clearRect(-overhang, 0, this.size.width, this.size.height);
    const near = (stop) => {
      const [from, to] = spanOf(stop);
      return spans.some(([left, right]) => from < right && left < to);
    };
    this.drawAll(context, keys, stops, near, selected, null);
    context.restore();
  }

  // The same while the key at index `moving` is dragged: the others as the
  // drag found them.
  drawMoving(keys, stops, selected, moving) {
    this.current = false;
    if (this.still?.moving !== moving) {
      const canvas = new OffscreenCanvas(1, 1);
      const context = this.cleared(canvas);
      if (context === null) return;
      this.drawAll(context, keys, stops, () => true, selected, moving);
      this.still = {canvas, moving};
    }
    const context = this.cleared(this.canvas);
    if (context === null) return;
    context.save();
    context.resetTransform();
    context.drawImage(this.still.canvas, 0, 0);
    context.restore();
    drawStops(context, this.palette, keys, stops, [moving], selected);
  }

  // The stops that `wanted` takes, in array order, the selected one last
  // (on top), all but the one left out.
  drawAll(context, keys, stops, wanted, selected, left) {
    const order = [];
    stops.forEach((stop, index) => {
      if (index !== selected && index !== left && wanted(stop)) order.push(index);
    });
    if (selected !== null && selected !== left && wanted(stops[selected])) order.push(selected);
    drawStops(context, this.palette, keys, stops, order, selected);
  }
}
