# cmake -DFOLDER=<dir> -DOUTPUT=<file.cpp> -P embedFiles.cmake
#
# Writes a C++ source that holds every file below FOLDER as bytes, for
# preview/serve/webFiles.h: webFiles() lists them by their path from FOLDER.
file(GLOB_RECURSE files RELATIVE ${FOLDER} ${FOLDER}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(name ${files})
  file(READ ${FOLDER}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # A trailing zero, so that an empty file still makes an array.
  string(APPEND arrays "const char kFile${index}[] = {${bytes}'\\0'};\n")
  string(APPEND entries "      {\"${name}\", {kFile${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Generated from ${FOLDER} by cmake/embedFiles.cmake.
#include \"preview/serve/webFiles.h\"

namespace nqp::serve {

namespace {

${arrays}
}  // namespace

const std::vector<WebFile>& webFiles() {
  static const std::vector<WebFile> files{
${entries}  };
  return files;
}

}  // namespace nqp::serve
")
# Only a changed source is compiled again.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
