# A cross build cannot link the machine's own GoogleTest, so it builds it
# from the sources Debian ships in /usr/src/googletest, under the same names
# find_package(GTest) gives.
set(QUORBEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree, for cross builds")
if(NOT EXISTS "${QUORBEL_GOOGLETEST_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in ${QUORBEL_GOOGLETEST_SOURCE} (Debian: googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${QUORBEL_GOOGLETEST_SOURCE}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
foreach(library gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()
