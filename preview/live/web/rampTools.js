// Edits of the ramp as a whole. They move keys, never reorder them: the
// array order decides ties in the shader, and it stays the user's. Keys
// whose position is attached to a helper have no place to move and are
// left alone.
import {isAttached} from './attachment.js';

// Twelve digits drop the float noise of 1 - p (1 - 0.7 is 0.30000000000000004)
// and keep every digit a 32-bit position has.
function clean(value) {
  return Number(value.toPrecision(12));
}

function placed(keys) {
  return keys.map((key, index) => ({key, index}))
    .filter(({key}) => !isAttached(key.position));
}

// Each key goes to 1 − its position. The array order stays, so keys at one
// place keep their order, and the later key of a tie still gives the tie's
// color from below and above alike: a tie is not mirrored.
export function flipKeys(keys) {
  for (const {key} of placed(keys)) key.position = clean(1 - (key.position ?? 0));
}

// The keys, taken in the order of their positions (keys at one place in
// array order), go to 0, 1/(n−1), …, 1; a single key goes to 0.5. The array
// order stays, so ties come apart in the order the array gives them.
export function distributeKeys(keys) {
  const order = placed(keys).sort((a, b) =>
    (a.key.position ?? 0) - (b.key.position ?? 0) || a.index - b.index);
  order.forEach(({key}, rank) => {
    key.position = order.length === 1 ? 0.5 : clean(rank / (order.length - 1));
  });
}

// Where the add button puts a key: the middle of the widest gap between
// the keys (and the ends 0 and 1), rounded to the bar's 0.001.
export function placeForNewKey(keys) {
  const places = [0, 1, ...placed(keys).map(({key}) => key.position ?? 0)
    .filter((p) => p >= 0 && p <= 1)].sort((a, b) => a - b);
  let best = {gap: -1, middle: 0.5};
  for (let i = 1; i < places.length; i += 1) {
    const gap = places[i] - places[i - 1];
    if (gap > best.gap) best = {gap, middle: (places[i] + places[i - 1]) / 2};
  }
  return Math.round(best.middle * 1000) / 1000;
}
