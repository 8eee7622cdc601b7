# Writes a manual page from a template and the program's own --help text, so that the page
# and the program never disagree.
# cmake -DPROGRAM=... -DTEMPLATE=... -DOUTPUT=... -DVERSION=... -DPROGRAM_DIR=...
#       -P MakeManPage.cmake (writes OUTPUT and OUTPUT.gz)
execute_process(COMMAND ${PROGRAM} --help
                OUTPUT_VARIABLE usage RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR usage STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --help failed (${status}): ${errors}")
endif()
# The page has a synopsis and a description of its own: it takes the list that follows
# "commands:" or "options:".
foreach(heading commands options)
    string(FIND "${usage}" "\n${heading}:\n" at)
    if(at GREATER_EQUAL 0)
        string(LENGTH "\n${heading}:\n" skip)
        math(EXPR at "${at} + ${skip}")
        string(SUBSTRING "${usage}" ${at} -1 usage)
        break()
    endif()
endforeach()
string(REGEX REPLACE "\n+$" "" usage "${usage}")
# Shown as written: backslashes and minus signs escaped, no line taken as a request.
string(REPLACE "\\" "\\e" usage "${usage}")
string(REPLACE "-" "\\-" usage "${usage}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" usage "${usage}")
set(USAGE "${usage}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
# Installed compressed, as Debian keeps manual pages; -n leaves out name and time.
execute_process(COMMAND gzip -9nf -k ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${OUTPUT} failed")
endif()
