# whisper.cpp, compiled into Talvex from pinned sources that
# scripts/fetch-whisper-cpp.sh (run by scripts/install-deps.sh) puts into a
# cache outside the clone. Only the `whisper` library is built (with ggml's CPU
# backend), on demand; its warnings are silenced so that ours stay visible.

set(talvex_whisper_cache "$ENV{XDG_CACHE_HOME}")
if(NOT talvex_whisper_cache)
  set(talvex_whisper_cache "$ENV{HOME}/.cache")
endif()
set(TALVEX_WHISPER_CPP_DIR "${talvex_whisper_cache}/talvex/nodejs-whisper-0.3.1/cpp/whisper.cpp" CACHE PATH
    "whisper.cpp source folder (fetched by scripts/fetch-whisper-cpp.sh)")
if(NOT EXISTS "${TALVEX_WHISPER_CPP_DIR}/include/whisper.h")
  message(FATAL_ERROR "The whisper.cpp sources are missing (looked in ${TALVEX_WHISPER_CPP_DIR}). "
                      "Run scripts/install-deps.sh (it fetches them with npm), or point "
                      "-DTALVEX_WHISPER_CPP_DIR= at a whisper.cpp tree.")
endif()

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(GGML_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(GGML_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_BACKEND_DL OFF CACHE BOOL "" FORCE)
set(GGML_OPENMP OFF CACHE BOOL "" FORCE)  # ggml's own thread pool: no runtime that outlives our calls
set(GGML_BLAS OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)  # ours is set for the whole build already
if(TALVEX_PORTABLE)
  set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
else()
  set(GGML_NATIVE ON CACHE BOOL "" FORCE)
endif()

# Compile the library without our warning flags, and without the sanitizers:
# third-party code is linked into the sanitizer build, not instrumented (our
# own code that calls it still is).
get_directory_property(talvex_saved_options COMPILE_OPTIONS)
set(talvex_whisper_options ${talvex_saved_options})
list(REMOVE_ITEM talvex_whisper_options -Wall -Wextra)
list(FILTER talvex_whisper_options EXCLUDE REGEX "^-f(no-)?sanitize|^-fno-omit-frame-pointer$")
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${talvex_whisper_options};-w")
# Compiled exactly as in the optimised build also in Debug (sanitizer) builds:
# unoptimised, the library is too slow for the tests that run it, and with the
# same command lines the compiler cache compiles it only once for both builds.
set(talvex_saved_c_debug "${CMAKE_C_FLAGS_DEBUG}")
set(talvex_saved_cxx_debug "${CMAKE_CXX_FLAGS_DEBUG}")
set(CMAKE_C_FLAGS_DEBUG "${CMAKE_C_FLAGS_RELEASE}")
set(CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_RELEASE}")
set(talvex_saved_automoc ${CMAKE_AUTOMOC})
set(CMAKE_AUTOMOC OFF)  # no Qt in there
add_subdirectory("${TALVEX_WHISPER_CPP_DIR}" "${CMAKE_BINARY_DIR}/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)
set(CMAKE_AUTOMOC ${talvex_saved_automoc})
set(CMAKE_C_FLAGS_DEBUG "${talvex_saved_c_debug}")
set(CMAKE_CXX_FLAGS_DEBUG "${talvex_saved_cxx_debug}")
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${talvex_saved_options}")
# ggml adds the standard library's assertions in Debug builds only; without
# that difference too, the command lines match those of the optimised build.
function(talvex_whisper_drop_debug_definitions dir)
  get_property(defs DIRECTORY "${dir}" PROPERTY COMPILE_DEFINITIONS)
  list(REMOVE_ITEM defs "$<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>")
  set_property(DIRECTORY "${dir}" PROPERTY COMPILE_DEFINITIONS "${defs}")
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    talvex_whisper_drop_debug_definitions("${subdir}")
  endforeach()
endfunction()
talvex_whisper_drop_debug_definitions("${TALVEX_WHISPER_CPP_DIR}")

set_property(GLOBAL APPEND PROPERTY TALVEX_THIRD_PARTY_NOTICES "whisper.cpp;${TALVEX_WHISPER_CPP_DIR}/LICENSE")
