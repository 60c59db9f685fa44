# Shared build helpers: warnings, sanitizers, tools and tests.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(orvane_warnings INTERFACE)
target_compile_options(orvane_warnings INTERFACE -Wall -Wextra)

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(orvane_fuzzers)
endif()

# orvane_add_fuzzer(NAME name SOURCES ... LIBS ... [SEEDS dir] [ARGS ...])
# A libFuzzer program (ORVANE_FUZZ builds only) and a ctest test, label fuzz,
# that runs it for ORVANE_FUZZ_SECONDS from the seeds.
function(orvane_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SEEDS" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT ORVANE_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE orvane_warnings ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(orvane_fuzzers ${F_NAME})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${F_NAME}
    COMMAND ${F_NAME} -max_total_time=${ORVANE_FUZZ_SECONDS} -rss_limit_mb=2048 ${F_ARGS} ${corpus} ${F_SEEDS})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# orvane_add_tool(NAME name SOURCES ... LIBS ... [NO_INSTALL])
# A program of the suite, installed into bin/; NO_INSTALL for development tools (the simulator,
# benchmarks) that the packages do not ship.
function(orvane_add_tool)
  cmake_parse_arguments(T "NO_INSTALL" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE orvane_warnings ${T_LIBS})
  if(NOT T_NO_INSTALL)
    install(TARGETS ${T_NAME} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# orvane_add_gtest(NAME name SOURCES ... LIBS ... LABELS unit|integration|gui [ENVIRONMENT k=v ...])
# The simulator's path reaches every test as ORVANE_SIM, the source tree as ORVANE_SOURCE_DIR.
function(orvane_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE orvane_warnings GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  set(env "ORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "ORVANE_BINARY_DIR=${PROJECT_BINARY_DIR}" ${T_ENVIRONMENT})
  if(TARGET orvane-sim)
    list(APPEND env "ORVANE_SIM=$<TARGET_FILE:orvane-sim>")
    add_dependencies(${T_NAME} orvane-sim)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${T_NAME}_TESTS
    NO_PRETTY_VALUES
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
  # The discovered tests' script quotes each list element on its own, which
  # breaks a multi-valued ENVIRONMENT; set it from a script that runs after.
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_env.cmake)
  file(GENERATE OUTPUT ${env_script} CONTENT
    "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES ENVIRONMENT \"${env}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
endfunction()
