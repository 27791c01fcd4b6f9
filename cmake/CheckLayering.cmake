# cmake -DSOURCE_DIR=<dir> -DLAYERS=<order> -P CheckLayering.cmake
# Reads every source file under <dir>/src and fails, listing each offence, when
#  - a file includes a folder that is not below its own in the layer order
#    (LAYERS, bottom first; folders joined by ":" are peers and may not include
#    each other), or
#  - a window-system, accessibility, sound-server, secret-store or media
#    library's header appears outside src/platform/linux/ (the PocketSphinx
#    engine file excepted).
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<dir> -DLAYERS=<order> -P CheckLayering.cmake")
endif()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(rank 0)
set(folders "")
foreach(group ${LAYERS})
  string(REPLACE ":" ";" members "${group}")
  foreach(folder ${members})
    set(rank_of_${folder} ${rank})
    list(APPEND folders ${folder})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(system_headers "X11/|xcb/|atspi/|pulse/|libsecret/|libavformat/|libavcodec/|libavutil/|libswresample/|pocketsphinx|sphinxbase/")
set(system_header_exceptions "src/backends/speech/PocketSphinxRecognizer.cpp"
                              "src/backends/speech/KeywordSpotter.cpp")

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp
     ${SOURCE_DIR}/src/*.c ${SOURCE_DIR}/src/*.cc)
list(SORT files)
string(JOIN " " folder_names ${folders})
set(offences "")
foreach(file ${files})
  string(REGEX MATCH "^src/([^/]+)/" _ "${file}")
  set(own "${CMAKE_MATCH_1}")
  if(NOT own OR NOT DEFINED rank_of_${own})
    list(APPEND offences "${file}: not in a folder of the layer order (${folder_names})")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${lines})
    if(line MATCHES "#[ \t]*include[ \t]*\"([^/\"]+)/")
      set(target "${CMAKE_MATCH_1}")
      if(DEFINED rank_of_${target} AND NOT target STREQUAL own
         AND NOT rank_of_${target} LESS rank_of_${own})
        list(APPEND offences "${file}: includes ${target}/, which is not below ${own}/ (${line})")
      endif()
    endif()
    if(line MATCHES "#[ \t]*include[ \t]*<(${system_headers})"
       AND NOT file MATCHES "^src/platform/linux/"
       AND NOT file IN_LIST system_header_exceptions)
      list(APPEND offences "${file}: system library header outside src/platform/linux/ (${line})")
    endif()
  endforeach()
endforeach()

list(LENGTH files count)
if(offences)
  list(LENGTH offences n)
  string(REPLACE ";" "\n  " text "${offences}")
  message(FATAL_ERROR "Layering: ${n} offence(s) in ${count} files:\n  ${text}")
endif()
message(STATUS "Layering: ${count} files follow the layer order")
