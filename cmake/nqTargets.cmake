# How every target of this project is built, and which of its folders a
# target may include from.

# Warnings as errors, and float arithmetic exactly as written, with no fused
# multiply-add, whatever the compiler. Every target that compiles code calls
# this; nq_check_project_targets() fails the configuration if one does not.
function(nq_project_target target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror -ffp-contract=off)
  set_property(TARGET ${target} PROPERTY NQ_PROJECT_TARGET ON)
endfunction()

# nq_include_folders(<target> <PUBLIC|PRIVATE|INTERFACE> <folder or header>...)
#
# Lets <target> (and, unless PRIVATE, what links it) include the headers of
# the named source folders, spelled from the project root ("host/renderer.h"),
# and no other folder's; a header named alone is the only one of its folder
# found. The include directory is a folder of the build tree,
# include/<target>, holding one symbolic link per named folder or header back
# to the sources; a target therefore finds the headers of the layers it links
# and fails to compile on any other. Called once per target, since the folder
# is made afresh at every call (a folder taken off the list is gone).
function(nq_include_folders target scope)
  get_property(called TARGET ${target} PROPERTY NQ_INCLUDE_FOLDERS SET)
  if(called)
    message(FATAL_ERROR "${target}: nq_include_folders() called twice; name all folders at once")
  endif()
  set_property(TARGET ${target} PROPERTY NQ_INCLUDE_FOLDERS ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(folder ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "${target}: no source folder or header ${folder}")
    endif()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# nq_link_dependencies(<target> <PUBLIC|PRIVATE|INTERFACE> <dependency>...)
#
# Links third-party targets with their headers included as system headers,
# so that our warnings, errors among them, do not apply to their code.
function(nq_link_dependencies target scope)
  foreach(dependency ${ARGN})
    get_target_property(dirs ${dependency} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs)
      target_include_directories(${target} SYSTEM ${scope} ${dirs})
    endif()
  endforeach()
  target_link_libraries(${target} ${scope} ${ARGN})
endfunction()

# Fails the configuration on a target that compiles code without
# nq_project_target(), or that includes from the whole tree, which would let
# it reach every layer; for the targets of <directory> and below.
function(nq_check_project_targets directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(marked ${target} NQ_PROJECT_TARGET)
    if(NOT type MATCHES "^(INTERFACE_LIBRARY|UTILITY)$" AND NOT marked)
      message(FATAL_ERROR "${target}: built without the project's warnings and float flags; "
                          "call nq_project_target(${target})")
    endif()
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(directories ${target} ${property})
      if(PROJECT_SOURCE_DIR IN_LIST directories)
        message(FATAL_ERROR "${target}: includes from the whole source tree; "
                            "name the folders with nq_include_folders() or link their targets")
      endif()
    endforeach()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    nq_check_project_targets(${subdirectory})
  endforeach()
endfunction()

# nq_shader_library(<target> <source>)
#
# A shader library as the renderer loads it: no lib prefix, the two symbols
# of the export list, the renderer's functions left undefined, and no C++
# runtime, start files or static data of its own. The library and the test
# builds made from its source are built alike. -fno-math-errno lets sqrt
# compile to the instruction alone; it changes no result, only whether
# errno would be set, which nothing here reads.
function(nq_shader_library target source)
  add_library(${target} MODULE ${source})
  set(exports ${PROJECT_SOURCE_DIR}/shader/exports.map)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${exports})
  nq_project_target(${target})
  target_link_libraries(${target} PRIVATE nq_shader_headers)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-math-errno)
  target_link_options(${target} PRIVATE
    -nostdlib -Wl,--version-script=${exports} -Wl,-z,now -Wl,-z,relro -Wl,--as-needed)
endfunction()
