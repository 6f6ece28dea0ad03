# cmake -DCOMPILER=<c++> -DINCLUDES=<dir|dir|...> -DHEADER=<path> -DFOUND=<yes|no>
#       -DSCRATCH=<dir> -P checkInclude.cmake
#
# Preprocesses a file that includes HEADER with the include directories;
# fails unless the header and what it includes are found (FOUND yes), or
# unless HEADER itself is the header not found (FOUND no).
file(MAKE_DIRECTORY ${SCRATCH})
file(WRITE ${SCRATCH}/include.cpp "#include \"${HEADER}\"\n")
string(REPLACE "|" ";" directories "${INCLUDES}")
set(flags "")
list(REMOVE_DUPLICATES directories)
# The compiler's own folder stays where the compiler puts it.
list(REMOVE_ITEM directories /usr/include)
foreach(directory ${directories})
  list(APPEND flags -I${directory})
endforeach()
execute_process(
  COMMAND ${COMPILER} -std=c++17 -E ${flags} ${SCRATCH}/include.cpp -o ${SCRATCH}/include.i
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
if(FOUND)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HEADER} is not found, or includes what is not:\n${errors}")
  endif()
else()
  if(status EQUAL 0)
    message(FATAL_ERROR "${HEADER} is found, against the order of the layers")
  endif()
  string(REGEX MATCH "include\\.cpp:1:[0-9]+: fatal error: '?${HEADER}'?" refused "${errors}")
  if(NOT refused)
    message(FATAL_ERROR "expected ${HEADER} not to be found at the include, got:\n${errors}")
  endif()
endif()
