# Renders the manual page with every warning on; a warning or a failed
# rendering fails the test.  Where neither renderer is installed the test
# says so, and ctest counts it as skipped.
#
#   cmake -DPAGE=<page> -P check_manual_page.cmake

find_program(GROFF groff)
find_program(MANDOC mandoc)
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE warnings)
elseif(MANDOC)
  execute_process(COMMAND ${MANDOC} -T lint -W warning ${PAGE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE warnings)
else()
  message("manual page not checked: neither groff nor mandoc is installed")
  return()
endif()
if(NOT status EQUAL 0 OR NOT "${output}${warnings}" STREQUAL "")
  message(FATAL_ERROR "${PAGE} does not render cleanly (status ${status}):\n${output}${warnings}")
endif()
