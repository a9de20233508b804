# quillon_library(<target> [DEPS <libs...>] [EXTRA_SOURCES <files...>] [TEST_DEPS <libs...>])
#
# Declares the static library of the calling source directory from every *.cpp
# in it (tests, testutil*.cpp and a program's main.cpp excluded), and a test program <target>_test from every
# *_test.cpp, registered with CTest. Headers are included by their path under
# src/ ("support/error.h"), so every library exposes src/ as its include root.
function(quillon_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB testutil CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testutil*.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(testutil)
    list(REMOVE_ITEM sources ${testutil})
  endif()
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  add_library(${target} STATIC ${sources} ${ARG_EXTRA_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  target_compile_options(${target} PRIVATE ${QUILLON_WARNINGS})
  if(tests)
    add_executable(${target}_test ${tests} ${testutil})
    target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(${target}_test PRIVATE ${QUILLON_WARNINGS})
    gtest_discover_tests(${target}_test DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "QUILLON_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# quillon_program(<target> SOURCES <files...> DEPS <libs...>)
function(quillon_program target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_compile_options(${target} PRIVATE ${QUILLON_WARNINGS})
endfunction()

# quillon_benchmark(<target> SOURCES <files...> DEPS <libs...>)
function(quillon_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_options(${target} PRIVATE ${QUILLON_WARNINGS})
endfunction()
