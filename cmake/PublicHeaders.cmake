# quorbel_public_headers(<library>)
# Call it in the library's own CMakeLists.txt, right after add_library: the
# headers of that folder, and no others, become visible as "<folder>/<file>.h"
# to the library and to everything that links it. Any other header of the
# tree is out of reach until its library is linked.
#
# It works through <build>/include/<library>/<folder>, a symbolic link to the
# library's source folder, and that include directory made PUBLIC.
function(quorbel_public_headers library)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${PROJECT_BINARY_DIR}/include/${library}")
  set(link "${root}/${folder}")
  get_filename_component(parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${link}" SYMBOLIC)
  target_include_directories(${library} PUBLIC "${root}")
endfunction()
