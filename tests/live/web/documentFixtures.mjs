// Documents as the server sends them, for the page's module tests: the
// default scene's instance with keys that carry ids, and what another page
// or this one does to it.
export function scene(keys, more = {}) {
  return {
    scene: {
      material: 'default',
      instances: [
        {name: 'cells', shader: 'nqp_checker', arguments: {low: 0, high: 0.5}},
        {name: 'default', shader: 'nq_rampReflection',
         arguments: {interpolation: 2, roughness: 0.08, ramp: keys, ...more}},
      ],
    },
    stage: {width: 640, height: 480},
  };
}

export function key(id, position, color = [1, 1, 1]) {
  return {position, color, id};
}

// The default scene's three keys.
export function threeKeys() {
  return scene([key('k0', 0, [1, 0.55, 0.25]), key('k1', 0.5, [0.55, 0.75, 1]),
    key('k2', 1, [0.35, 0.45, 0.7])]);
}

export function rampOf(document) {
  return document.scene.instances[1].arguments.ramp;
}

// A copy with the edit made on it.
export function edited(document, edit) {
  const copy = structuredClone(document);
  edit(copy);
  return copy;
}
