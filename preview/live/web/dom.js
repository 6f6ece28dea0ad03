// A small element builder: el('input', {type: 'number', on: {change}}, children).
// Keys of props become properties, except dataset, on (event listeners) and
// attributes given by the attrs object.
export function el(tag, props = {}, children = []) {
  const element = document.createElement(tag);
  const {on = {}, dataset = {}, attrs = {}, ...properties} = props;
  Object.assign(element, properties);
  Object.assign(element.dataset, dataset);
  for (const [name, value] of Object.entries(attrs)) element.setAttribute(name, value);
  for (const [event, listener] of Object.entries(on)) element.addEventListener(event, listener);
  element.append(...[children].flat().filter((child) => child !== null && child !== undefined));
  return element;
}

// A redraw of a container that keeps its children in place, keyed by what
// they show: children whose key is new are made, those whose key went are
// removed, and the rest stay (each told to refresh() what it shows), so
// that the control under the focus or the pointer is never replaced. parts
// are [{key, make()}] in the order to show them.
export function keepChildren(container, parts) {
  const kept = new Map([...container.children].map((child) => [child.keptAs, child]));
  const wanted = parts.map(({key, make}) => {
    const child = kept.get(key);
    if (child !== undefined) {
      if (child.refresh) child.refresh();
      return child;
    }
    const made = make();
    made.keptAs = key;
    return made;
  });
  const staying = new Set(wanted);
  for (const child of [...container.children]) {
    if (!staying.has(child)) child.remove();
  }
  // Kept children keep their order, so only new ones are inserted.
  let next = container.firstElementChild;
  for (const child of wanted) {
    if (child === next) next = next.nextElementSibling;
    else container.insertBefore(child, next);
  }
}

// Swaps an image's object URL, releasing the one it showed before.
export function showImage(image, url) {
  const previous = image.dataset.objectUrl;
  image.src = url;
  image.dataset.objectUrl = url;
  if (previous) URL.revokeObjectURL(previous);
}

// Whether the keys pressed in the element are its own (a text box's text,
// a list's type-ahead): the page's shortcuts leave them be. The view's own
// lists (how a snapshot shows) have nothing to type: after a choice there
// the view's keys go on working.
export function takesKeys(element) {
  if (element.isContentEditable || element.tagName === 'TEXTAREA') return true;
  if (element.tagName === 'SELECT') return !element.closest('.viewTools');
  return element.tagName === 'INPUT' &&
    !['checkbox', 'radio', 'range', 'button', 'color', 'file'].includes(element.type);
}
