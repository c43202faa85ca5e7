# quorbel_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <seconds>])
# One GoogleTest executable registered with CTest as a single test.
# Label "concurrency" marks tests that also run under ThreadSanitizer;
# label "gui" marks tests that need Qt (run with the offscreen platform).
# TIMEOUT is how long CTest lets the program run before it counts as hung:
# QUORBEL_TEST_TIMEOUT unless the program is slow on purpose and says so.
#
# Target quorbel_tests builds every test program, quorbel_concurrency_tests
# those labelled "concurrency" (with what they run), so that a build made for
# one kind of run compiles nothing else.

# The test programs end within seconds, under a sanitizer or Wine, and within
# half a minute on a machine whose cores are all taken by other work: a
# program still running after a minute and a half is hung, and waiting longer
# only delays the verdict.
set(QUORBEL_TEST_TIMEOUT 90)

function(quorbel_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${QUORBEL_TEST_TIMEOUT})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set(environment "QT_QPA_PLATFORM=offscreen")
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${environment}" TIMEOUT ${ARG_TIMEOUT})
  quorbel_test_target(quorbel_tests)
  add_dependencies(quorbel_tests ${name})
  if("concurrency" IN_LIST ARG_LABELS)
    quorbel_test_target(quorbel_concurrency_tests)
    add_dependencies(quorbel_concurrency_tests ${name})
  endif()
endfunction()

function(quorbel_test_target name)
  if(NOT TARGET ${name})
    add_custom_target(${name})
  endif()
endfunction()
