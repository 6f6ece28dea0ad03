// Colors in the scene are linear; the browser's color picker and CSS speak
// 8-bit sRGB, as nqpreview's PNG pictures do. These convert between the two,
// clamping what a display cannot show (the numeric fields keep the truth).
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

export function hexOfLinear(rgb) {
  return '#' + rgb.slice(0, 3).map((c) => byteOf(c).toString(16).padStart(2, '0')).join('');
}

export function cssOfLinear(rgb) {
  return `rgb(${rgb.slice(0, 3).map(byteOf).join(', ')})`;
}

// The picker's value as linear channels, rounded to four places so that the
// instance text stays readable.
export function linearOfHex(hex) {
  const channels = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16) / 255);
  return channels.map((c) => Math.round(decodeSrgb(c) * 1e4) / 1e4);
}
