// A red, green and blue triple: key colors as the ramp uses them and the
// ramp color itself, which has no alpha.
#pragma once

struct Rgb {
  float r, g, b;
};
