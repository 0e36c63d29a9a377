# How the project's own libraries and programs are built: warnings and
# Debian's hardening per target rather than for the whole tree, and each
# library seen by the others only through its own headers.

# Warnings (errors with CMUX_WERROR), and the hardening Debian builds its
# own packages with (lintian looks for it); not beside the sanitizers or the
# fuzzer, which bring checks of their own.
function(cmux_target target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${CMUX_WERROR}>:-Werror>)
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"
     AND NOT CMUX_SANITIZE AND NOT CMUX_BUILD_FUZZ)
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
  endif()
endfunction()

# A library of one folder. Its headers (those named among its sources) are
# linked into an include folder of its own under the build tree, at the same
# path as in the sources ("link/SubUnit.h"), and that folder is all it offers
# the targets that link it. A lower layer that includes a header of a higher
# one therefore fails to build: it does not link that layer, so the header is
# not there for it.
function(cmux_library target)
  cmux_target(${target})
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(src IN LISTS sources)
    if(src MATCHES "\\.h$")
      if(IS_ABSOLUTE ${src})
        set(path ${src})
      else()
        set(path ${dir}/${src})
      endif()
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
      get_filename_component(parent ${root}/${rel} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${path} ${root}/${rel} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# The warnings of cmux_target for every target the project defines below a
# folder (the tests, the benchmarks, the fuzz targets), which are built with
# plain add_executable; targets of code from elsewhere (GoogleTest built from
# its sources for Windows) are left alone.
function(cmux_warn_targets_below dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    if(type MATCHES "EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY"
       AND source_dir MATCHES "^${PROJECT_SOURCE_DIR}/")
      target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${CMUX_WERROR}>:-Werror>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    cmux_warn_targets_below(${subdir})
  endforeach()
endfunction()
