// The page's files (the folder preview/live/web/), compiled into the
// program at build time so that an installed nqpreview serves them from
// anywhere.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace nqp::serve {

struct WebFile {
  std::string_view name;  // relative to web/, with '/' between folders
  std::string_view bytes;
};

// In the order of their names.
const std::vector<WebFile>& webFiles();

// The Content-Type of a file by its extension.
const char* contentType(std::string_view name);

}  // namespace nqp::serve
