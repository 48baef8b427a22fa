# Checks that every source file includes only the folders its layer may use,
# so that the layers described in HACKING.md stay true as the code grows: a
# lower layer that reaches up (the transform reading the text runtime, the
# converter using the core's connections) would tie together what is meant
# to be built, tested and replaced apart.  Every offending line is listed,
# then the script fails.
#
#   cmake -DSOURCE_DIR=<checkout>/src -P check_layers.cmake
#
# Quoted includes are spelled from src/ ("run/RunData.h"); one without a
# folder names a header beside the file and is let through, one with ".."
# could leave its layer unseen and is refused.  <...> includes are system and
# library headers and are not examined.  A file in a subfolder (run/tool/,
# convert/readers/) belongs to the layer of the longest folder the table
# below knows.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<checkout>/src -P check_layers.cmake (got '${SOURCE_DIR}')")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# The layers, lowest first.  Each may use the folders on its line; a new
# folder gets a line here before its first file is accepted.
set(layers common textio/codecs textio/runtime textio/statements waveform spectral output run convert engine python)
set(textio textio/codecs textio/runtime textio/statements)
set(may_use_common            common)
set(may_use_textio/codecs     common textio/codecs)
set(may_use_textio/runtime    common textio/codecs textio/runtime)
set(may_use_textio/statements common ${textio})
set(may_use_waveform          common ${textio} waveform)
# The transform works on arrays of numbers and needs no text.
set(may_use_spectral          common spectral)
set(may_use_output            common ${textio} spectral output)
set(may_use_run               common ${textio} waveform spectral output run)
# The converter is a program of its own: it shares only the system-call layer.
set(may_use_convert           common convert)
# The engine stands on the core's transform, its table layout and the converter's readers.
set(may_use_engine            common ${textio} spectral output convert engine)
# The Python module is a front end over everything.
set(may_use_python            common ${textio} waveform spectral output run convert engine python)

# Sets <out> to the layer of <path> (a path below src/): the longest folder
# of the table it lies in, or "" when it lies in none.
function(layer_of path out)
  set(found "")
  set(found_length 0)
  foreach(layer IN LISTS layers)
    string(LENGTH "${layer}" length)
    string(FIND "${path}" "${layer}/" position)
    if(position EQUAL 0 AND length GREATER found_length)
      set(found "${layer}")
      set(found_length ${length})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources LIST_DIRECTORIES false "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT sources)
list(LENGTH sources file_count)
if(file_count EQUAL 0)
  # A mistyped SOURCE_DIR must not pass for a tree that follows the layers.
  message(FATAL_ERROR "no .h or .cpp file under ${SOURCE_DIR}")
endif()

set(offences 0)
set(include_count 0)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
  layer_of("${relative}" layer)
  if(layer STREQUAL "")
    get_filename_component(folder "${relative}" DIRECTORY)
    message("${source}: the folder '${folder}' is in no layer: "
            "add it to the table in tests/layers/check_layers.cmake and to HACKING.md")
    math(EXPR offences "${offences} + 1")
    continue()
  endif()

  file(READ "${source}" text)
  if(NOT text MATCHES "#[ \t]*include[ \t]*\"")
    continue()
  endif()
  # One list element per line.  CMake lists split on ';' and group on
  # brackets, and a backslash escapes the next character: none of them can
  # be part of an include worth checking, so they become blanks and every
  # line keeps its number.
  string(REGEX REPLACE "[][;\\\\]" " " text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      continue()
    endif()
    set(included "${CMAKE_MATCH_1}")
    math(EXPR include_count "${include_count} + 1")
    if(NOT included MATCHES "/")
      continue()  # a header of the file's own folder
    endif()
    if(included MATCHES "(^|/)\\.\\.(/|$)")
      message("${source}:${number}: #include \"${included}\": "
              "spell the path from src/, without '..', so the layers can be checked")
      math(EXPR offences "${offences} + 1")
      continue()
    endif()
    layer_of("${included}" used)
    if(used STREQUAL "")
      get_filename_component(folder "${included}" DIRECTORY)
      message("${source}:${number}: #include \"${included}\": the folder '${folder}' is in no layer: "
              "add it to the table in tests/layers/check_layers.cmake and to HACKING.md "
              "(or include a header from outside src/ with <...>)")
      math(EXPR offences "${offences} + 1")
    elseif(NOT used IN_LIST may_use_${layer})
      list(JOIN may_use_${layer} ", " allowed)
      message("${source}:${number}: #include \"${included}\": ${layer} may use only ${allowed}")
      math(EXPR offences "${offences} + 1")
    endif()
  endforeach()
endforeach()

if(offences GREATER 0)
  message(FATAL_ERROR "the layers are broken: ${offences} finding(s) above, in ${file_count} files under ${SOURCE_DIR}")
endif()
message("${file_count} files, ${include_count} quoted includes: every one follows the layers")
