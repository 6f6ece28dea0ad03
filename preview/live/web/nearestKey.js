// The key a place on the ramp picks (the facing ratio of a pixel of the
// ball): of the keys that take part in the ramp (a position from 0 to 1,
// not attached), the one whose position is nearest the place. Among keys
// as near, the later in the array, as of keys at one place (a tie) the
// later is the one whose color the tie gives.

// The key's index, null when no key takes part.
export function nearestKey(keys, place) {
  let nearest = null;
  keys.forEach((key, index) => {
    const position = key.position ?? 0;
    if (typeof position !== 'number' || !(position >= 0 && position <= 1)) return;
    const distance = Math.abs(position - place);
    if (nearest === null || distance <= nearest.distance) nearest = {index, distance};
  });
  return nearest?.index ?? null;
}
