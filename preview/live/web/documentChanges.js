// What changed between two documents, as changes addressed by what they
// change rather than where it was: a key by its id and an instance by its
// name, so that a change made on one revision applies on another where the
// key has another index, and finds out when its key is gone. Each change
// says what was there before it ({path, from, to}), so that it applies only
// where the document still holds that (an undo never writes over another
// page's edit) or, when asked, wherever its place still is (keep mine).
//
//   path      member names, array indices, {id} of a key, {name} of an
//             instance; a change at a key's own path adds or removes it,
//             `at` then telling where it stands among the others
//   from, to  the values before and after (undefined: absent)

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A key of an array: {id} for a ramp's key (any element with an id), {name}
// for an instance.
function keyOf(element) {
  if (!isObject(element)) return null;
  if (typeof element.id === 'string') return {id: element.id};
  if (typeof element.name === 'string' && typeof element.shader === 'string') {
    return {name: element.name};
  }
  return null;
}

function keyText(key) {
  return 'id' in key ? `id ${key.id}` : `name ${key.name}`;
}

export function isKey(segment) {
  return isObject(segment) && (typeof segment.id === 'string' || typeof segment.name === 'string');
}

function sameKey(a, b) {
  return a !== null && b !== null && a.id === b.id && a.name === b.name;
}

// Every element has a key, none twice (an empty array too).
function keyed(array) {
  const keys = array.map(keyOf);
  return keys.every((key) => key !== null) && new Set(keys.map(keyText)).size === keys.length;
}

// An element's key as text, null for one without.
function keyTextOf(element) {
  const key = keyOf(element);
  return key === null ? null : keyText(key);
}

// Both hold the same keys in the same order (what most edits leave), none
// twice.
function sameKeys(before, after) {
  if (before.length !== after.length || before.length === 0) return false;
  const seen = new Set();
  for (let index = 0; index < before.length; index += 1) {
    const text = keyTextOf(before[index]);
    if (text === null || text !== keyTextOf(after[index]) || seen.has(text)) return false;
    seen.add(text);
  }
  return true;
}

function indexOfKey(array, key) {
  return array.findIndex((element) => sameKey(keyOf(element), key));
}

// Values as the server holds them: numbers are 32-bit floats there, so a
// number the page wrote and the float the server sends back are the same;
// members compare in any order; an absent member is undefined.
export function sameValue(a, b) {
  if (typeof a === 'number' && typeof b === 'number') {
    return a === b || (!(Number.isInteger(a) && Number.isInteger(b)) &&
      Math.fround(a) === Math.fround(b));
  }
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((item, index) => sameValue(item, b[index]));
  }
  if (isObject(a) && isObject(b)) {
    const names = new Set([...Object.keys(a), ...Object.keys(b)]);
    return [...names].every((name) => sameValue(a[name], b[name]));
  }
  return a === b;
}

// Where an element stands among the others, to put it back there: after
// the key before it, else before the key after it (null: none), else at
// its index.
function placeIn(array, index) {
  return {after: index > 0 ? keyOf(array[index - 1]) : null,
          before: index + 1 < array.length ? keyOf(array[index + 1]) : null, index};
}

function keyedChanges(before, after, path) {
  const places = (array) =>
    new Map(array.map((element, index) => [keyText(keyOf(element)), index]));
  const [was, now] = [places(before), places(after)];
  const common = (array, other) => array.map((element) => keyText(keyOf(element)))
    .filter((key) => other.has(key));
  // Keys that changed their order among themselves: the array is one value.
  if (JSON.stringify(common(before, now)) !== JSON.stringify(common(after, was))) {
    return [{path, from: before, to: after}];
  }
  const changes = [];
  before.forEach((element, index) => {
    if (!now.has(keyText(keyOf(element)))) {
      changes.push({path: [...path, keyOf(element)], from: element, to: undefined,
                    at: placeIn(before, index)});
    }
  });
  after.forEach((element, index) => {
    const key = keyOf(element);
    const earlier = was.get(keyText(key));
    if (earlier === undefined) {
      changes.push({path: [...path, key], from: undefined, to: element, at: placeIn(after, index)});
    } else {
      changes.push(...changesBetween(before[earlier], element, [...path, key]));
    }
  });
  return changes;
}

// The changes that make `before` into `after`. Objects are compared member
// by member; arrays of keys key by key; other arrays of the same length
// item by item; any other difference is one value, taken whole.
export function changesBetween(before, after, path = []) {
  const changes = [];
  collectChanges(before, after, [...path], changes);
  return changes;
}

// changesBetween into `changes`, the path grown and shrunk in place as it
// goes (a document of 500 keys is compared at every edit), copied only
// into the changes found.
function collectChanges(before, after, path, changes) {
  if (before === after) return;
  const within = (segment, from, to) => {
    path.push(segment);
    collectChanges(from, to, path, changes);
    path.pop();
  };
  if (isObject(before) && isObject(after)) {
    for (const name of Object.keys(before)) within(name, before[name], after[name]);
    for (const name of Object.keys(after)) {
      if (!Object.hasOwn(before, name)) within(name, undefined, after[name]);
    }
    return;
  }
  if (Array.isArray(before) && Array.isArray(after)) {
    if (sameKeys(before, after)) {
      before.forEach((element, index) => within(keyOf(element), element, after[index]));
      return;
    }
    if (keyed(before) && keyed(after) && before.length + after.length > 0) {
      changes.push(...keyedChanges(before, after, [...path]));
      return;
    }
    if (before.length === after.length) {
      before.forEach((item, index) => within(index, item, after[index]));
      return;
    }
  }
  if (JSON.stringify(before) !== JSON.stringify(after)) {
    changes.push({path: [...path], from: before, to: after});
  }
}

// The changes that take `after` back to `before`, last first.
export function inverted(changes) {
  return changes.map(({from, to, ...rest}) => ({...rest, from: to, to: from})).reverse();
}

// The value at the path, undefined where there is none.
export function valueAt(document, path) {
  let value = document;
  for (const segment of path) {
    if (isKey(segment)) {
      value = Array.isArray(value) ? value[indexOfKey(value, segment)] : undefined;
    } else {
      value = value === null || typeof value !== 'object' ? undefined : value[segment];
    }
    if (value === undefined) return undefined;
  }
  return value;
}

// The container the path's last segment is in; null when a key on the way
// is gone. Missing members on the way are made, as the change needs them.
function containerOf(document, path) {
  let parent = document;
  for (let i = 0; i < path.length - 1; i += 1) {
    const segment = path[i];
    if (isKey(segment)) {
      parent = Array.isArray(parent) ? parent[indexOfKey(parent, segment)] : undefined;
      if (parent === undefined) return null;
      continue;
    }
    if (parent[segment] === null || typeof parent[segment] !== 'object') {
      const next = path[i + 1];
      parent[segment] = typeof next === 'number' || isKey(next) ? [] : {};
    }
    parent = parent[segment];
  }
  return parent;
}

function insertAt(array, element, at) {
  const after = at?.after ? indexOfKey(array, at.after) : -1;
  const before = at?.before ? indexOfKey(array, at.before) : -1;
  const index = after >= 0 ? after + 1 : before >= 0 ? before
    : at?.after === null ? 0 : Math.min(at?.index ?? array.length, array.length);
  array.splice(index, 0, structuredClone(element));
}

// One change on the document, in place: 'applied', 'gone' (its key is not
// there), or 'changed' (checked, and the document no longer holds what the
// change was made on). A change whose result is there already applies.
function applyOne(document, change, checked) {
  const {path, from, to, at} = change;
  const parent = containerOf(document, path);
  if (parent === null) return 'gone';
  const last = path.at(-1);
  const index = isKey(last) ? (Array.isArray(parent) ? indexOfKey(parent, last) : -1) : null;
  const current = isKey(last) ? parent[index] : parent[last];
  if (sameValue(current, to)) return 'applied';
  if (checked && !sameValue(current, from)) return 'changed';
  if (isKey(last)) {
    if (!Array.isArray(parent)) return 'gone';
    if (index >= 0) parent.splice(index, 1);
    if (to !== undefined) insertAt(parent, to, at);
  } else if (to === undefined) {
    delete parent[last];
  } else {
    parent[last] = structuredClone(to);
  }
  return 'applied';
}

// The changes made on a copy of the document: {document, applied, missed}
// with missed [{change, why}], why 'gone' or 'changed'. Checked, a change
// applies only where the document holds its `from`; unchecked, wherever
// its place is.
export function applyChanges(document, changes, {checked}) {
  const changed = structuredClone(document);
  const applied = [];
  const missed = [];
  for (const change of changes) {
    const outcome = applyOne(changed, change, checked);
    if (outcome === 'applied') applied.push(change);
    else missed.push({change, why: outcome});
  }
  return {document: changed, applied, missed};
}

// A new key's id: 64 random bits, as the server's are, so that no two
// pages make the same one and no removed key's id comes back.
export function newKeyId() {
  const bits = crypto.getRandomValues(new Uint32Array(2));
  return 'k' + [...bits].map((n) => n.toString(16).padStart(8, '0')).join('');
}

// Gives every key of the document's instances that has none (one the page
// just made, a text just read) an id of its own, in place.
export function identifyKeys(document) {
  const visit = (value) => {
    if (Array.isArray(value)) {
      // An array of numbers (a color) holds no keys.
      if (typeof value[0] === 'number') return;
      for (const element of value) {
        if (isObject(element) && !('attach' in element) && typeof element.id !== 'string') {
          element.id = newKeyId();
        }
        visit(element);
      }
    } else if (isObject(value)) {
      Object.values(value).forEach(visit);
    }
  };
  for (const instance of document.scene.instances) visit(instance.arguments ?? {});
  return document;
}
