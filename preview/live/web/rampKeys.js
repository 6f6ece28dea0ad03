// The keys of the ramp the page edits (the material's), and how a view
// holds on to one of them: by its id, not by its index, which changes as
// keys come and go on this page or another.

// The instance the document's material names.
function materialOf(document) {
  return document.scene.instances.find((instance) => instance.name === document.scene.material);
}

export function keysOf(document) {
  return materialOf(document).arguments.ramp ?? [];
}

// The keys for an edit: an unset ramp (empty) becomes an array to add to.
export function rampOf(document) {
  const args = materialOf(document).arguments;
  args.ramp ??= [];
  return args.ramp;
}

export function rampOrigin(document) {
  return `${document.scene.material}/ramp`;
}

// What a view calls a key: its id (an element without one, a whole key
// attached, by its index).
export function keyName(key, index) {
  return typeof key?.id === 'string' ? key.id : `#${index}`;
}

// A view's hold on a key: the view edits the key it was made for wherever
// it stands now, found by its name at every read and write (another page,
// an undo or a text read may have moved it); -1 once it is gone.
export class KeyHold {
  constructor(name, index) {
    this.name = name;
    this.at = index;
  }

  indexIn(document) {
    const keys = keysOf(document);
    if (keyName(keys[this.at], this.at) !== this.name) {
      this.at = keys.findIndex((key, index) => keyName(key, index) === this.name);
    }
    return this.at;
  }
}
