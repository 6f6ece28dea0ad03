# Read by cpack before each package (CPACK_PROJECT_CONFIG_FILE): the .deb's
# Depends, found by dpkg-shlibdeps from the libraries nqpreview needs.
#
# CPack's own dpkg-shlibdeps step (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) also adds
# postinst and postrm scripts that run ldconfig for any shared object under
# usr/lib/, the shader library in its folder of its own among them; a
# plug-in loaded by path is no library ldconfig should know. So the step is
# run here instead, the way CPack runs it, on the built executables
# (CPACK_NQ_EXECUTABLES), whose needed libraries stripping does not change.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT CPACK_NQ_EXECUTABLES)
  return()
endif()
find_program(NQ_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
# dpkg-shlibdeps reads debian/control from its working folder.
set(folder ${CPACK_PACKAGE_DIRECTORY}/debianDepends)
file(REMOVE_RECURSE ${folder})
file(WRITE ${folder}/debian/control "")
execute_process(
  COMMAND ${NQ_DPKG_SHLIBDEPS} --ignore-missing-info -O ${CPACK_NQ_EXECUTABLES}
  WORKING_DIRECTORY ${folder}
  OUTPUT_VARIABLE substitutions
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
file(REMOVE_RECURSE ${folder})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${warnings}")
endif()
string(REGEX MATCH "shlibs:Depends=([^\n]*)" found "${substitutions}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
