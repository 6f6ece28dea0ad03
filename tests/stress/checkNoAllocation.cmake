# Fails when the library LIBRARY has an undefined reference to a function
# that allocates or frees memory.
#   cmake -DNM=nm -DLIBRARY=nq_rampReflection.so -P checkNoAllocation.cmake
execute_process(COMMAND "${NM}" -D --undefined-only "${LIBRARY}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(allocating "")
foreach(line IN LISTS lines)
  if(line MATCHES "U ([^ @]+)")
    set(symbol "${CMAKE_MATCH_1}")
    message(STATUS "undefined: ${symbol}")
    if(symbol MATCHES "^(malloc|calloc|realloc|reallocarray|free|aligned_alloc|posix_memalign|memalign|valloc|pvalloc|strdup|strndup|mmap|mmap64|sbrk|brk|__cxa_allocate_exception)$"
       OR symbol MATCHES "^_Zn[wa]" OR symbol MATCHES "^_Zd[la]")
      list(APPEND allocating "${symbol}")
    endif()
  endif()
endforeach()
if(allocating)
  message(FATAL_ERROR "${LIBRARY} refers to allocation functions: ${allocating}")
endif()
