// The server names a refused value by its place in the JSON document
// ("scene.instances[0].arguments.samples must be at most 2147483647"); beside
// the field the place is plain: "samples: at most 2147483647".

// "scene.instances[0].arguments.ramp[1].position" → "key 1 position",
// "stage.width" → "width", "….arguments.samples" → "samples".
export function plainName(field) {
  const key = /\.ramp\[(\d+)\]\.(\w+)(?:\[\d+\])?$/.exec(field);
  if (key) return `key ${key[1]} ${key[2]}`;
  const last = field.split('.').at(-1);
  return last.replace(/\[(\d+)\]$/, ' $1');
}

export function plainMessage(message, field) {
  if (!field) return message;
  const name = plainName(field);
  if (message.startsWith(field + ' ')) {
    return `${name}: ${message.slice(field.length + 1).replace(/^must be /, '')}`;
  }
  return message.split(field).join(name);
}
