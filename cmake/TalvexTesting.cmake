# talvex_add_test(NAME <name> LABEL unit|integration|e2e SOURCES ... LIBS ... [QT_MAIN])
# Builds one GoogleTest executable and registers it with CTest under a label.
# Unit tests run again under the sanitizers in CI; integration and e2e tests run
# each in a headless desktop of their own (scripts/with-desktop.sh).
function(talvex_add_test)
  cmake_parse_arguments(T "QT_MAIN;GUI_MAIN" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(TALVEX_FUZZ)
    return()
  endif()
  if(TALVEX_UNIT_TESTS_ONLY AND NOT T_LABEL STREQUAL "unit")
    return()
  endif()
  if(T_GUI_MAIN)
    set(main ${CMAKE_SOURCE_DIR}/tests/support/gui_test_main.cpp)
  elseif(T_QT_MAIN)
    set(main ${CMAKE_SOURCE_DIR}/tests/support/qt_test_main.cpp)
  else()
    set(main "")
  endif()
  add_executable(${T_NAME} ${T_SOURCES} ${main})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/src)
  if(main)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Qt6::Widgets)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE TALVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                 TALVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_LABEL STREQUAL "unit")
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_property(GLOBAL APPEND PROPERTY TALVEX_UNIT_TEST_TARGETS ${T_NAME})
  else()
    # Each test that needs a desktop gets a private one of its own, so that
    # ctest can run several at once without sharing focus, clipboard or
    # microphone. The desktop stops the test a little before ctest would, so
    # that it can still stop its own processes.
    math(EXPR limit "${T_TIMEOUT} - 20")
    add_test(NAME ${T_NAME}
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-desktop.sh --timeout ${limit} $<TARGET_FILE:${T_NAME}>)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()

# talvex_add_benchmark(NAME <name> SOURCES ... LIBS ... [INCLUDES dirs] [DEFINES defs] [DEPENDS targets])
# A Google Benchmark figure (tests/bench); built with TALVEX_BENCH, never a test.
function(talvex_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS;INCLUDES;DEFINES;DEPENDS" ${ARGN})
  if(NOT TALVEX_BENCH OR TALVEX_FUZZ)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_include_directories(${B_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/support)
  foreach(dir ${B_INCLUDES})
    target_include_directories(${B_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/${dir})
  endforeach()
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  if(B_DEFINES)
    target_compile_definitions(${B_NAME} PRIVATE ${B_DEFINES})
  endif()
  if(B_DEPENDS)
    add_dependencies(${B_NAME} ${B_DEPENDS})
  endif()
endfunction()

# talvex_add_fuzz_target(NAME <name> SOURCE <file> CORPUS <dir> LIBS ...)
# With TALVEX_FUZZ (clang): the libFuzzer target <name>. Otherwise <name>_replay,
# the same entry point fed every file of the saved corpus, registered as a unit
# test so that CI replays the corpus (under the sanitizers when they are on).
function(talvex_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME;SOURCE;CORPUS" "LIBS" ${ARGN})
  if(TALVEX_FUZZ)
    add_executable(${F_NAME} ${F_SOURCE})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set(target ${F_NAME})
  else()
    set(target ${F_NAME}_replay)
    add_executable(${target} ${F_SOURCE} ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_replay_main.cpp)
    add_test(NAME ${target} COMMAND ${target} ${CMAKE_SOURCE_DIR}/${F_CORPUS})
    set_property(GLOBAL APPEND PROPERTY TALVEX_UNIT_TEST_TARGETS ${target})
    set_tests_properties(${target} PROPERTIES LABELS unit TIMEOUT 300)
  endif()
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/support)
endfunction()

# The layering check: a unit test that fails when a file under src/ includes a
# folder above its own, or a system library's header outside platform/linux/.
function(talvex_add_layering_test)
  if(TALVEX_FUZZ)
    return()
  endif()
  set(check ${CMAKE_SOURCE_DIR}/cmake/CheckLayering.cmake)
  add_test(NAME layering
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} "-DLAYERS=${TALVEX_LAYER_ORDER}" -P ${check})
  set_tests_properties(layering PROPERTIES LABELS unit TIMEOUT 120)
  # The check itself, on a small tree with one offence of each kind.
  set(fixture ${CMAKE_SOURCE_DIR}/tests/fixtures/layering)
  add_test(NAME layering_catches_offences
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${fixture} "-DLAYERS=${TALVEX_LAYER_ORDER}" -P ${check})
  set_tests_properties(layering_catches_offences PROPERTIES LABELS unit TIMEOUT 60
    PASS_REGULAR_EXPRESSION "Layering: 4 offence\\(s\\) in 6 files:.*src/config/Upward.h: includes pipeline/.*src/input/X11Leak.cpp: system library header outside.*src/meetings/Peer.cpp: includes commands/.*src/stray/File.h: not in a folder")
endfunction()

# The test desktop itself (scripts/with-desktop.sh): two of them side by side
# must not share a display or stop each other's processes. It starts its own
# two desktops (also when ctest itself runs inside one).
function(talvex_add_desktop_script_test)
  if(TALVEX_FUZZ OR TALVEX_UNIT_TESTS_ONLY)
    return()
  endif()
  add_test(NAME two_desktops
           COMMAND ${CMAKE_SOURCE_DIR}/tests/integration/desktop/two_desktops_test.sh
                   ${CMAKE_SOURCE_DIR}/scripts/with-desktop.sh)
  set_tests_properties(two_desktops PROPERTIES LABELS integration TIMEOUT 180)
endfunction()

# With TALVEX_UNIT_TESTS_ONLY (the sanitizer build) the programs that only the
# other tests use are not built: every executable that is not a unit test is
# left out of the default build, and built only when a unit test depends on it.
function(talvex_build_only_unit_tests)
  if(NOT TALVEX_UNIT_TESTS_ONLY)
    return()
  endif()
  get_property(unit_targets GLOBAL PROPERTY TALVEX_UNIT_TEST_TARGETS)
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT target IN_LIST unit_targets)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
endfunction()
