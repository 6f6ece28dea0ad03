// What the fuzz targets share: a property that fails ends the run with its
// name, so that libFuzzer keeps the input, and the targets' own files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace fuzzing {

[[noreturn]] inline void violated(const char* property, const std::string& detail) {
  std::fprintf(stderr, "property violated: %s (%s)\n", property, detail.c_str());
  std::abort();
}

inline std::string fileText(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) violated("the fuzz target's own files are readable", path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace fuzzing
