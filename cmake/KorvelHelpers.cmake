# Warnings on the project's own code only (never on system headers). They are errors where CI
# and developers ask for it (KORVEL_WERROR=ON), never in a user's or packager's build.
option(KORVEL_WERROR "Treat warnings in the project's own code as errors" OFF)
function(korvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(KORVEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# korvel_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [SIMULATOR] [OWN_MAIN])
# A GoogleTest executable registered with CTest as one test. SIMULATOR marks suites that run the
# simulated camera; it asks for nothing more, since the data semaphore is private to each process
# and such suites run side by side like any other. OWN_MAIN: the sources bring their own main()
# (the GUI suites make their QApplication there).
function(korvel_add_test name)
  if(NOT KORVEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SIMULATOR;OWN_MAIN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  korvel_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# korvel_add_fuzzer(NAME SOURCES ... LIBS ...): a libFuzzer target, built only with KORVEL_FUZZ,
# and a CTest test that runs it for a short fixed time.
set(KORVEL_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under CTest")
function(korvel_add_fuzzer name)
  if(NOT KORVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # SEEDS: a folder of example inputs to start from. The fuzzer adds what it finds to the first
  # corpus folder, so that one lives in the build tree and the seeds stay as they are.
  set(corpus)
  if(F_SEEDS)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus ${F_SEEDS})
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  endif()
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${KORVEL_FUZZ_SECONDS} -rss_limit_mb=4096 -print_final_stats=1
                   ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
