# Build time: precompiled headers for the libraries and the test programs, and
# test programs compiled without optimisation.
#
# The headers most translation units parse (the standard library's, Qt Core's,
# nlohmann-json's and, in tests, GoogleTest's) are compiled once per target
# instead of once per file. A target with fewer than three C++ files gains
# nothing from it (compiling the header costs about as much as one file) and
# keeps the ordinary build.
#
# The program's own code keeps the build type's optimisation; the test
# programs' own files (fixtures, assertions, helpers) are compiled with -O0 in
# optimised builds, which roughly halves their compile time and changes nothing
# about the code under test.

set(TALVEX_PCH_COMMON
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <thread> <vector>
  <nlohmann/json.hpp>
  <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant>)
set(TALVEX_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h>)

function(talvex_cxx_source_count target out)
  get_target_property(sources ${target} SOURCES)
  set(count 0)
  foreach(source ${sources})
    if(source MATCHES "\\.cpp$")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  set(${out} ${count} PARENT_SCOPE)
endfunction()

function(talvex_speed_up_build)
  if(TALVEX_FUZZ)
    return()
  endif()
  get_property(tests GLOBAL PROPERTY TALVEX_TEST_TARGETS)
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    set(is_test OFF)
    if(target IN_LIST tests)
      set(is_test ON)
      if(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
        target_compile_options(${target} PRIVATE -O0)
      endif()
    elseif(NOT target MATCHES "^talvex_")
      continue()
    endif()
    talvex_cxx_source_count(${target} count)
    if(count LESS 3)
      continue()
    endif()
    if(is_test)
      target_precompile_headers(${target} PRIVATE ${TALVEX_PCH_COMMON} ${TALVEX_PCH_TESTS})
    else()
      target_precompile_headers(${target} PRIVATE ${TALVEX_PCH_COMMON})
    endif()
  endforeach()
endfunction()
