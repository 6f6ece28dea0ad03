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

// Rebuilds a container's content, keeping the keyboard focus on the control
// with the same data-key, so that an edit that redraws a panel does not throw
// the user out of it.
export function replaceContent(container, children) {
  const focused = document.activeElement;
  const focusKey = container.contains(focused) ? focused.dataset.key : undefined;
  container.replaceChildren(...children);
  if (focusKey === undefined) return;
  const again = container.querySelector(`[data-key="${CSS.escape(focusKey)}"]`);
  if (again) again.focus({preventScroll: true});
}

// Swaps an image's object URL, releasing the one it showed before.
export function showImage(image, url) {
  const previous = image.dataset.objectUrl;
  image.src = url;
  image.dataset.objectUrl = url;
  if (previous) URL.revokeObjectURL(previous);
}
