// Colors in the scene are linear; the browser's color picker and CSS speak
// 8-bit sRGB, as nqpreview's PNG pictures do. These convert between the two,
// clamping what a display cannot show (the numeric fields keep the truth),
// and give the other ways artists enter a color: HSV over the linear
// channels, and an exposure in whole stops for colors above 1.
function encodeSrgb(linear) {
  const c = Math.min(Math.max(linear, 0), 1);
  return c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055;
}

function decodeSrgb(encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : Math.pow((encoded + 0.055) / 1.055, 2.4);
}

function byteOf(linear) {
  // NaN (a number field left empty) shows as black.
  return Number.isFinite(linear) ? Math.round(encodeSrgb(linear) * 255) : 0;
}

// Four places keep the instance text readable; the picker's bytes are
// coarser than that anyway.
function readable(value) {
  return Math.round(value * 1e4) / 1e4;
}

export function hexOfLinear(rgb) {
  return '#' + rgb.slice(0, 3).map((c) => byteOf(c).toString(16).padStart(2, '0')).join('');
}

export function cssOfLinear(rgb) {
  return `rgb(${rgb.slice(0, 3).map(byteOf).join(', ')})`;
}

// "#rrggbb" (the picker's value, or typed with or without "#", or as
// "#rgb") as linear channels; null when it is no such text.
export function linearOfHex(hex) {
  const digits = hex.trim().replace(/^#/, '');
  const full = /^[0-9a-f]{3}$/i.test(digits) ? digits.replace(/./g, '$&$&') : digits;
  if (!/^[0-9a-f]{6}$/i.test(full)) return null;
  const channels = [0, 2, 4].map((at) => parseInt(full.slice(at, at + 2), 16) / 255);
  return channels.map((c) => readable(decodeSrgb(c)));
}

// Whole stops that bring the brightest channel to 1 or below: 0 for a
// color a display can show.
export function exposureOf(rgb) {
  const brightest = Math.max(...rgb.slice(0, 3));
  return brightest > 1 && Number.isFinite(brightest) ? Math.ceil(Math.log2(brightest)) : 0;
}

export function scaledBy(rgb, stops) {
  const factor = 2 ** stops;
  return rgb.slice(0, 3).map((c) => c * factor);
}

// Hue in degrees [0, 360), saturation [0, 1] and value (the largest
// channel, above 1 for a bright color) of the linear channels.
export function hsvOfLinear(rgb) {
  const [r, g, b] = rgb;
  const value = Math.max(r, g, b);
  const span = value - Math.min(r, g, b);
  const saturation = value > 0 ? span / value : 0;
  let hue = 0;
  if (span > 0) {
    if (value === r) hue = ((g - b) / span) % 6;
    else if (value === g) hue = (b - r) / span + 2;
    else hue = (r - g) / span + 4;
  }
  return [(hue * 60 + 360) % 360, saturation, value];
}

export function linearOfHsv([hue, saturation, value]) {
  const h = (((hue % 360) + 360) % 360) / 60;
  const channel = (n) => {
    const k = (n + h) % 6;
    return value - value * saturation * Math.max(0, Math.min(k, 4 - k, 1));
  };
  return [channel(5), channel(3), channel(1)].map(readable);
}

// A number as a field shows it: four significant digits (the document
// keeps the exact value).
export function fourDigits(value) {
  return Number.isFinite(value) ? String(Number(value.toPrecision(4))) : '';
}
