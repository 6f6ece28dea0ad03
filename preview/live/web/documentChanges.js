// What changed between two documents, as the values at their paths, so that
// an edit made on one revision can be told apart from another page's and
// applied again on the document as it is now. Arrays of the same length are
// compared item by item; an array whose length changed (a key added or
// removed) is one value, taken whole.
function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// [{path, value}] for every place where `after` differs from `before`; a
// value of undefined is a member removed.
export function changesBetween(before, after, path = []) {
  if (isObject(before) && isObject(after)) {
    const names = new Set([...Object.keys(before), ...Object.keys(after)]);
    return [...names].flatMap((name) => changesBetween(before[name], after[name], [...path, name]));
  }
  if (Array.isArray(before) && Array.isArray(after) && before.length === after.length) {
    return before.flatMap((item, index) => changesBetween(item, after[index], [...path, index]));
  }
  return JSON.stringify(before) === JSON.stringify(after) ? [] : [{path, value: after}];
}

// The changes made on `document` (a copy of it).
export function withChanges(document, changes) {
  const changed = structuredClone(document);
  for (const {path, value} of changes) {
    let parent = changed;
    for (const name of path.slice(0, -1)) {
      if (!isObject(parent[name]) && !Array.isArray(parent[name])) {
        parent[name] = typeof name === 'number' ? [] : {};
      }
      parent = parent[name];
    }
    const last = path.at(-1);
    if (value === undefined) delete parent[last];
    else parent[last] = structuredClone(value);
  }
  return changed;
}

// A change's place in the page's words: "default roughness",
// "default ramp[1].color", "stage width", "the scene's instances".
export function placeOf(path, document) {
  const [part, ...rest] = path;
  if (part === 'stage') return ['stage', rest.join('.')].filter(Boolean).join(' ');
  if (rest[0] === 'material') return 'the material';
  if (rest[0] !== 'instances' || rest.length < 2) return "the scene's instances";
  const instance = document.scene.instances[rest[1]];
  const member = rest.slice(2).filter((name) => name !== 'arguments')
    .map((name, index) => (typeof name === 'number' ? `[${name}]` : index ? `.${name}` : name))
    .join('');
  return `${instance?.name ?? `instance ${rest[1]}`} ${member || '(whole)'}`.trim();
}
