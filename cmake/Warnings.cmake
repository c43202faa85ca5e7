# Warnings for every target of the project. Third-party headers stay quiet:
# Qt's come as system includes through its imported targets, GoogleTest's
# live in /usr/include.
option(QUORBEL_WARNINGS_AS_ERRORS "Fail the build on any compiler warning (CI turns this on)" OFF)

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
if(QUORBEL_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
# gcc 12 with optimisation reports overlapping copies inside libstdc++'s own
# std::string concatenation ("\"" + text), a false report fixed in gcc 13: it
# stays a warning there, so that the release build with -Werror goes through.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-error=restrict)
endif()
