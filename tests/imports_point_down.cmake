cmake_minimum_required(VERSION 3.25)
# The layering check at work: a viewer source that reaches for the application class, by path
# or by a relative path, and an engine source that reaches for a window are refused with their
# lines; sources that include only downwards pass, and so does the project itself.
#   cmake -DROOT=<source folder> -DWORK=<scratch folder> -P imports_point_down.cmake
set(check "${ROOT}/cmake/check_imports.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(expect layer content should_pass expected)
  set(file "${WORK}/probe_${layer}.cpp")
  file(WRITE "${file}" "${content}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DFILES=${file} -P ${check}
                  RESULT_VARIABLE result ERROR_VARIABLE output)
  if(should_pass AND NOT result EQUAL 0)
    message(FATAL_ERROR "refused, though it includes downwards (${layer}):\n${output}")
  elseif(NOT should_pass AND result EQUAL 0)
    message(FATAL_ERROR "passed, though it includes upwards (${layer}):\n${content}")
  endif()
  # CMake folds long messages at any blank.
  string(REGEX REPLACE "[ \t\n]+" " " output "${output}")
  foreach(text IN LISTS expected)
    string(FIND "${output}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "no \"${text}\" in:\n${output}")
    endif()
  endforeach()
endfunction()

string(CONCAT up_by_path "#include \"viewer/art_frame.h\"\n" "#include \"" "shell" "/app.h\"\n")
expect(viewer "${up_by_path}" FALSE "viewer/ must not include shell/")
string(CONCAT up_relative "#include \"../" "shell" "/game_table.h\"\n")
expect(viewer "${up_relative}" FALSE "viewer/ must not include shell/")
expect(art "#include <QString>\n  #  include \"viewer/prompts.h\"\n" FALSE
       "art/ must not include viewer/")
expect(core "#include \"platform/platform.h\"\n" FALSE "core/ must not include platform/")
expect(viewer "#include \"art/art_saver.h\"\n#include \"sources/partition.h\"\n" TRUE "")
expect(shell "#include \"viewer/visor_de_artes.h\"\n" TRUE "")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -P ${check}
                RESULT_VARIABLE result ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the project itself breaks the layering:\n${output}")
endif()
