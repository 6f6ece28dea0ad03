// The four running bests of a ramp scan: the brackets around S and the
// outermost keys, each a position with the color of the key that holds it.
#pragma once

// A position on the ramp with the color of the key that holds it. A tracker
// that no key reaches keeps black, so an empty ramp is black. During a scan
// of the block's own keys the color is held by its key's address.
template <typename Color>
struct RampTracker {
  float position;
  Color color;
};

// The brackets around S and the outermost keys, as one scan leaves them.
template <typename Color>
struct RampTrackers {
  RampTracker<Color> lower, upper, highest, lowest;

  // Strict tests keep the first of tied outermost keys; the bracket tests
  // admit ties, so the last key at the bracket's position gives its color.
  void take(float t, Color c, float s) {
    if (t > highest.position) highest = {t, c};
    if (t < lowest.position) lowest = {t, c};
    if (t <= s && t >= lower.position) lower = {t, c};
    if (t >= s && t <= upper.position) upper = {t, c};
  }
};

template <typename Color>
RampTrackers<Color> startingTrackers(Color black) {
  return {{0.0f, black}, {1.0f, black}, {0.0f, black}, {1.0f, black}};
}
