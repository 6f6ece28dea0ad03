# nq_gzip_file(FILE OUTPUT): OUTPUT is FILE compressed as Debian wants its
# manual pages and changelogs: gzip -9n, the best compression and neither
# name nor time stamp in the header, so that one file gives one set of bytes.
# Made when the build is configured, and again whenever FILE changes.
find_program(NQ_GZIP gzip REQUIRED)

function(nq_gzip_file file output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  execute_process(COMMAND ${NQ_GZIP} -9n -c ${file} OUTPUT_FILE ${output}
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()
