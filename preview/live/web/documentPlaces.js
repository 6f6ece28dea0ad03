// Where a change is, in the page's words: "default roughness", "default
// ramp[1].color", "stage width", "instance cells", with a key's index as a
// document has it, and what became of a change that could not be made.
import {isKey, valueAt} from './documentChanges.js';

// The index of the key in the array at the path's segment i, -1 when the
// document has no such key.
function keyIndex(path, i, document) {
  const array = valueAt(document, path.slice(0, i));
  if (!Array.isArray(array)) return -1;
  return array.findIndex((element) => element !== null && typeof element === 'object' &&
    element.id === path[i].id);
}

// The path in words, with each key at its index in the first of the
// documents that holds it ("?" where none does).
export function placeOf(path, ...documents) {
  const [part, ...rest] = path;
  if (part === 'stage') return ['stage', rest.join('.')].filter(Boolean).join(' ');
  if (rest[0] === 'material') return 'the material';
  if (rest[0] !== 'instances' || rest.length < 2) return "the scene's instances";
  const name = rest[1].name ?? `instance ${rest[1]}`;
  if (rest.length === 2) return `instance ${name}`;
  const words = rest.slice(2).map((segment, i) => {
    if (segment === 'arguments') return '';
    if (typeof segment === 'number') return `[${segment}]`;
    if (isKey(segment)) {
      const at = i + 3;  // the segment's place in the whole path
      const index = documents.map((document) => keyIndex(path, at, document))
        .find((found) => found >= 0);
      return `[${index ?? '?'}]`;
    }
    return `.${segment}`;
  }).join('').replace(/^\./, '');
  return `${name} ${words || '(whole)'}`;
}

// Whether each key on the path is in the document at the index it has in
// `shown`: null when it is, else where it is there ("ramp[0]"), or
// "removed" when it is not there.
export function keyMoved(path, shown, document) {
  for (let i = 0; i < path.length; i += 1) {
    if (!isKey(path[i]) || !('id' in path[i])) continue;
    const [here, there] = [keyIndex(path, i, shown), keyIndex(path, i, document)];
    if (there < 0) return 'removed';
    if (here !== there) return `${String(path[i - 1])}[${there}]`;
  }
  return null;
}

// The place as the page showed it when the change was made, for telling
// later that it could not be made again: with the key's position, which
// names the key after its index has changed or it is gone.
export function labelOf(path, before, after) {
  const shown = valueAt(after, path.slice(0, lastKey(path) + 1)) !== undefined ? after : before;
  const key = lastKey(path) >= 0 ? valueAt(shown, path.slice(0, lastKey(path) + 1)) : undefined;
  const position = key?.position;
  const at = typeof position === 'number' ? ` (the key at ${position})`
    : position?.attach ? ` (the key at = ${position.attach})` : '';
  return placeOf(path, shown) + at;
}

function lastKey(path) {
  return path.findLastIndex((segment) => isKey(segment) && 'id' in segment);
}

// Why a change was not made, after its label.
export function missedText({change, why}) {
  const where = change.where ?? placeOf(change.path);
  if (why === 'changed') return `${where}: changed on another page since, left as it is`;
  const instance = change.path.find((segment) => isKey(segment) && 'name' in segment);
  return lastKey(change.path) >= 0 ? `${where}: another page removed the key`
    : `${where}: another page removed instance ${instance?.name ?? ''}`.trim();
}
