# Each slot of a QtTest program as its own ctest entry, so that the slow ones
# run side by side and one failing slot is named by ctest.
#
# The slots are asked of the program itself after each build (`-functions`,
# which QtTest answers without running anything), much as gtest_discover_tests
# asks a GoogleTest program; the entries are written into a file that ctest
# reads when it starts. Each entry runs `program slot`, so initTestCase and
# cleanupTestCase run around it as they do for the whole program.
#
# cmux_discover_qt_tests(<target> [LAUNCHER <command...>] [ENVIRONMENT <k=v;...>]
#                        [TIMEOUT <seconds>])

set(_cmux_qt_test_script "${CMAKE_CURRENT_LIST_DIR}/CmuxQtTestDiscover.cmake")

function(cmux_discover_qt_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;PREFIX" "LAUNCHER;ENVIRONMENT")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  if(NOT arg_PREFIX)
    set(arg_PREFIX "${target}")
  endif()
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${arg_PREFIX}_slots.cmake")
  # The environment is a list, which a command line would split: it goes
  # to the script in a file of its own.
  set(environment_file "${CMAKE_CURRENT_BINARY_DIR}/${arg_PREFIX}_environment.cmake")
  file(CONFIGURE OUTPUT "${environment_file}"
       CONTENT "set(ENVIRONMENT [==[${arg_ENVIRONMENT}]==])\n" @ONLY)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -D "PROGRAM=$<TARGET_FILE:${target}>"
            -D "PREFIX=${arg_PREFIX}"
            -D "LAUNCHER=${arg_LAUNCHER}"
            -D "ENVIRONMENT_FILE=${environment_file}"
            -D "TIMEOUT=${arg_TIMEOUT}"
            -D "OUTPUT=${list_file}"
            -P "${_cmux_qt_test_script}"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  # Until the program is built there are no slots to list; ctest then says so.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${arg_PREFIX}_include.cmake")
  file(CONFIGURE OUTPUT "${include_file}" CONTENT [==[
if(EXISTS "@list_file@")
  include("@list_file@")
else()
  add_test(@arg_PREFIX@_NOT_BUILT @arg_PREFIX@_NOT_BUILT)
endif()
]==] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
