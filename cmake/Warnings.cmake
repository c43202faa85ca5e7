# Warnings for every target of the project. Third-party headers stay quiet:
# Qt's come as system includes through its imported targets, GoogleTest's
# live in /usr/include.
option(QUORBEL_WARNINGS_AS_ERRORS "Fail the build on any compiler warning (CI turns this on)" OFF)

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
if(QUORBEL_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
