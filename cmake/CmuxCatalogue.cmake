# The programs' message catalogues (po/<program>/<language>.po) compiled into
# the programs as C++ tables: nothing is looked up at run time, so the
# Windows program needs no libintl and an installed prefix can move.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(cmux_catalogue target program)
  file(GLOB catalogues CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/po/${program}/*.po)
  foreach(po IN LISTS catalogues)
    get_filename_component(language ${po} NAME_WE)
    set(table ${CMAKE_CURRENT_BINARY_DIR}/catalogue-${program}-${language}.cpp)
    add_custom_command(OUTPUT ${table}
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/catalogue.py compile ${po} ${table}
      DEPENDS ${po} ${PROJECT_SOURCE_DIR}/scripts/catalogue.py
      COMMENT "Compiling the ${language} catalogue of ${program}"
      VERBATIM)
    target_sources(${target} PRIVATE ${table})
  endforeach()
endfunction()

# cmake --build build --target update-po: the same as scripts/update-po.sh.
add_custom_target(update-po
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/catalogue.py update
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Gathering the programs' texts into po/"
  VERBATIM)
