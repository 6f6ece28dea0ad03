// The difference of two pictures of one size, as the snapshots' difference
// view shows it: per pixel, the absolute difference of each channel as
// stored (8-bit red, green and blue; a difference of alpha shows in all
// three, so that a pixel whose alpha alone changed is not black), opaque;
// scaled for the eye and clipped at white. Pictures that are the same give
// black at any scale.

// The scales offered besides the one that fits.
export const differenceScales = [1, 4, 16, 64];

// {pixels (RGBA), largest}: largest is the greatest difference of any
// channel, 0 to 255.
export function pictureDifference(a, b) {
  if (a.length !== b.length) throw new Error('pictures of different sizes');
  const pixels = new Uint8ClampedArray(a.length);
  let largest = 0;
  for (let i = 0; i < a.length; i += 4) {
    const alpha = Math.abs(a[i + 3] - b[i + 3]);
    for (let c = 0; c < 3; c += 1) {
      const difference = Math.max(Math.abs(a[i + c] - b[i + c]), alpha);
      if (difference > largest) largest = difference;
      pixels[i + c] = difference;
    }
    pixels[i + 3] = 255;
  }
  return {pixels, largest};
}

// The difference's pixels times the scale, clipped at white, in place.
export function scaleDifference(pixels, scale) {
  for (let i = 0; i < pixels.length; i += 4) {
    pixels[i] *= scale;
    pixels[i + 1] *= scale;
    pixels[i + 2] *= scale;
  }
  return pixels;
}

// The largest power of two that keeps the largest difference at or below
// white (1 for none; 128 for a difference of 1): the scale that shows most
// and clips no pixel.
export function fittingScale(largest) {
  if (!(largest > 0)) return 1;
  return 2 ** Math.floor(Math.log2(255 / largest));
}
