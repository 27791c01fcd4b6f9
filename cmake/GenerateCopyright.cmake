# Writes the package's copyright file: Talvex's own notice, then the notice of
# every third-party part the program includes, each verbatim under its name.
#
#   cmake -DHEADER=<file> -DNOTICES=<name|path|name|path...> -DOUTPUT=<file> -P GenerateCopyright.cmake
#
# NOTICES uses "|" between items so that the list passes through a command
# line; names and paths must not contain it. A notice that cannot be read
# stops the build: a package must not ship without the notices it owes.
cmake_minimum_required(VERSION 3.25)

foreach(var HEADER OUTPUT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "GenerateCopyright: ${var} is required")
  endif()
endforeach()

file(READ "${HEADER}" text)
string(REPLACE "|" ";" items "${NOTICES}")
list(LENGTH items count)
math(EXPR odd "${count} % 2")
if(odd)
  message(FATAL_ERROR "GenerateCopyright: NOTICES must hold name|path pairs, got: ${NOTICES}")
endif()

set(rule "------------------------------------------------------------------------")
set(seen "")
set(index 0)
while(index LESS count)
  list(GET items ${index} name)
  math(EXPR next "${index} + 1")
  list(GET items ${next} path)
  math(EXPR index "${index} + 2")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "GenerateCopyright: the notice of ${name} is missing: ${path} is not a file. "
                        "Check the path given in TALVEX_THIRD_PARTY_NOTICES.")
  endif()
  # The same part registered twice (two targets of one library) is listed once.
  if("${name}" IN_LIST seen)
    continue()
  endif()
  list(APPEND seen "${name}")
  file(READ "${path}" notice)
  string(REGEX REPLACE "\n+$" "" notice "${notice}")
  string(APPEND text "\n${rule}\n${name}\n${rule}\n\n${notice}\n")
endwhile()

file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
