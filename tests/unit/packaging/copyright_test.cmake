# The copyright file generator: every notice listed appears verbatim under its
# name, after the program's own header, in the order given and each once; a
# missing notice or a broken list stops the build instead of shipping without it.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch dir> -P copyright_test.cmake
set(fixtures "${SOURCE_DIR}/tests/fixtures/packaging")
set(generator "${SOURCE_DIR}/cmake/GenerateCopyright.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# expect("<if() condition>" "what is wrong when it does not hold")
function(expect condition message)
  cmake_language(EVAL CODE "if(NOT (${condition}))\n message(SEND_ERROR [==[copyright_test: ${message}]==])\nendif()")
endfunction()

function(generate out_result out_error output notices)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DHEADER=${fixtures}/header.txt" "-DNOTICES=${notices}"
                          "-DOUTPUT=${output}" -P "${generator}"
                  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_error} "${error}" PARENT_SCOPE)
endfunction()

# Two parts, the first registered twice (two targets of one library).
set(out "${WORK_DIR}/copyright")
generate(result error "${out}"
  "Part A|${fixtures}/notice-a.txt|Part B (with spaces)|${fixtures}/notice-b.txt|Part A|${fixtures}/notice-a.txt")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "copyright_test: the generator failed: ${error}")
endif()
file(READ "${out}" text)
file(READ "${fixtures}/header.txt" header)
file(READ "${fixtures}/notice-a.txt" a)
file(READ "${fixtures}/notice-b.txt" b)
string(STRIP "${a}" a)
string(STRIP "${b}" b)
string(FIND "${text}" "${header}" at_header)
string(FIND "${text}" "Part A\n" at_name_a)
string(FIND "${text}" "${a}" at_a)
string(FIND "${text}" "Part B (with spaces)\n" at_name_b)
string(FIND "${text}" "${b}" at_b)
string(FIND "${text}" "${a}" last_a REVERSE)
expect("at_header EQUAL 0" "the file does not start with the program's header")
expect("at_name_a GREATER at_header AND at_a GREATER at_name_a" "notice A is not verbatim under its name")
expect("at_name_b GREATER at_a AND at_b GREATER at_name_b" "notice B is not verbatim under its name, after A")
expect("last_a EQUAL at_a" "notice A appears twice")
expect("NOT EXISTS \"${out}.tmp\"" "the temporary file was left behind")

# Nothing registered: the header alone.
generate(result error "${WORK_DIR}/alone" "")
file(READ "${WORK_DIR}/alone" alone)
expect("result EQUAL 0" "an empty list failed: ${error}")
expect("alone STREQUAL header" "with no notices the file is not the header alone")

# A notice that is not there, and a list that is not in pairs, stop the build
# and leave no file.
generate(result error "${WORK_DIR}/missing" "Part A|${fixtures}/notice-a.txt|Gone|${fixtures}/no-such-notice.txt")
expect("NOT result EQUAL 0" "a missing notice did not fail")
string(FIND "${error}" "the notice of Gone is missing" at)
expect("at GREATER -1" "a missing notice's error does not name the part: ${error}")
expect("NOT EXISTS \"${WORK_DIR}/missing\"" "a missing notice still wrote a file")
generate(result error "${WORK_DIR}/odd" "Part A|${fixtures}/notice-a.txt|Orphan")
expect("NOT result EQUAL 0" "a list with a name and no path did not fail")
