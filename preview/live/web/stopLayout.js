// Where the ramp editor's stops go under the bar, in pixels from the bar's
// left end, and which stop a press picks; no page is touched here. A stop
// is a chip at its key's place with a pointer above it and the key's index
// under it. Stops that would hide one another (ties above all, which the
// array order decides) go on lanes below the first.
import {isAttached} from './attachment.js';

export const chipSize = 12;     // pixels, border included
export const pointerHeight = 4; // the pointer above the chip
export const labelHeight = 10;
export const laneHeight = 22;
export const firstLaneTop = 6;  // room above the first lane's chips for their pointers
export const laneLimit = 3;     // more keys overlap in the last lane
const stopWidth = 16;           // pixels a stop keeps free around it on its lane
const digitWidth = 7;           // pixels of an index label's digit, with its margin
const sameSpot = 3;             // pixels within which a press is where the last one was

function clamped01(value) {
  return Math.min(Math.max(value, 0), 1);
}

// Where a key's stop sits along the bar, from 0 to 1: a position outside
// [0, 1] at the nearer end, an attached one at the left.
export function placeOf(key) {
  return isAttached(key.position) ? 0 : clamped01(key.position ?? 0);
}

export function chipTop(lane) {
  return firstLaneTop + lane * laneHeight;
}

// The height the stops take with the lanes they use.
export function stopsHeight(lanes) {
  return chipTop(Math.max(0, ...lanes)) + chipSize + labelHeight + 2;
}

// Pixel columns taken, one row of them per lane.
class Occupancy {
  constructor(width, lanes) {
    this.width = width;
    this.taken = Array.from({length: lanes}, () => new Uint8Array(width + 1));
  }

  free(lane, from, to) {
    const row = this.taken[lane];
    for (let x = Math.max(0, from); x <= Math.min(this.width, to); x += 1) {
      if (row[x]) return false;
    }
    return true;
  }

  take(lane, from, to) {
    this.taken[lane].fill(1, Math.max(0, from), Math.min(this.width, to) + 1);
  }
}

// The stops of the keys on a bar `width` pixels wide, one per key in array
// order: {x, lane, labelled}. Each takes the first lane that no earlier key
// near it has taken, the last lane when all are. An index label shows where
// no label drawn before it on that lane would be covered, the selected
// key's first, so that labels never overlap.
export function layoutOf(keys, width, selected) {
  const lanes = new Occupancy(width, laneLimit);
  const stops = keys.map((key) => {
    const x = Math.round(placeOf(key) * width);
    const [from, to] = [x - stopWidth / 2, x + stopWidth / 2];
    let lane = 0;
    while (lane < laneLimit - 1 && !lanes.free(lane, from, to)) lane += 1;
    lanes.take(lane, from, to);
    return {x, lane, labelled: false};
  });
  const labels = new Occupancy(width, laneLimit);
  const order = keys.map((key, index) => index);
  if (selected !== null && selected < keys.length) order.unshift(selected);
  for (const index of order) {
    const stop = stops[index];
    if (stop.labelled) continue;
    const half = Math.ceil((String(index).length * digitWidth) / 2);
    if (labels.free(stop.lane, stop.x - half, stop.x + half)) {
      labels.take(stop.lane, stop.x - half, stop.x + half);
      stop.labelled = true;
    }
  }
  return stops;
}

// The stops whose pointer, chip or label is at (x, y), nearest chip first,
// among equals the one drawn on top (the later key) first.
export function stopsAt(stops, x, y) {
  return stops.map((stop, index) => ({
    index,
    distance: Math.hypot(x - stop.x, y - (chipTop(stop.lane) + chipSize / 2)),
    under: Math.abs(x - stop.x) <= stopWidth / 2 && y >= chipTop(stop.lane) - pointerHeight &&
      y <= chipTop(stop.lane) + chipSize + labelHeight,
  })).filter(({under}) => under)
    .sort((a, b) => a.distance - b.distance || b.index - a.index);
}

// The stop a press at (x, y) picks: the one whose chip is nearest, so that
// a key among many is picked at its own place. Stops drawn at one place (a
// tie, or keys closer than a pixel) are picked in turn by pressing again
// where the last press picked one (last: {x, y, index}, or null). null
// where no stop is.
export function pickedStop(stops, x, y, last) {
  const ranked = stopsAt(stops, x, y);
  if (ranked.length === 0) return null;
  const nearest = ranked.filter(({distance}) => distance - ranked[0].distance < 1);
  const again = last !== null && Math.hypot(x - last.x, y - last.y) < sameSpot;
  const at = again ? nearest.findIndex(({index}) => index === last.index) : -1;
  return nearest[(at + 1) % nearest.length].index;
}
