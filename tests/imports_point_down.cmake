cmake_minimum_required(VERSION 3.25)
# The layering check at work: a viewer source that reaches for the application class, by path
# or by a relative path, and an engine source that reaches for a window are refused with their
# lines, and so are the HTTP client reaching for pictures, the pictures for the platform and a
# tool for a window; sources that include only downwards pass; two files of one room that
# include each other's unit, however far round, are refused; the project itself passes.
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
expect(platform "#include \"core/resultado.h\"\n" TRUE "")
expect(platform "#include \"core/settings.h\"\n" FALSE "platform/ takes nothing of core/ but")
expect(viewer "#include \"art/art_saver.h\"\n#include \"sources/partition.h\"\n" TRUE "")
expect(shell "#include \"viewer/visor_de_artes.h\"\n" TRUE "")
expect(net "#include \"picture/picture_check.h\"\n" FALSE "net/ must not include picture/")
expect(picture "#include \"platform/platform.h\"\n" FALSE "picture/ must not include platform/")
expect(tools "#include \"viewer/prompts.h\"\n" FALSE "tools/ must not include viewer/")
expect(art "#include \"net/http_get.h\"\n#include \"picture/picture_check.h\"\n" TRUE "")
expect(tools "#include \"art/art_saver.h\"\n#include \"sources/listing_workers.h\"\n" TRUE "")

# A loop inside one room: a.cpp includes b.h, b.cpp includes c.h, c.h includes a.h. A header
# and its source are one unit, so no single file includes itself back, yet the three units do.
set(tree "${WORK}/tree")
file(WRITE "${tree}/picture/a.h" "#pragma once\n")
file(WRITE "${tree}/picture/a.cpp" "#include \"picture/a.h\"\n#include \"picture/b.h\"\n")
file(WRITE "${tree}/picture/b.h" "#pragma once\n")
file(WRITE "${tree}/picture/b.cpp" "#include \"picture/b.h\"\n#include \"c.h\"\n")
file(WRITE "${tree}/picture/c.h" "#pragma once\n#include \"picture/a.h\"\n")
file(WRITE "${tree}/picture/d.cpp" "#include \"picture/a.h\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -P ${check}
                RESULT_VARIABLE result ERROR_VARIABLE output)
string(REGEX REPLACE "[ \t\n]+" " " output "${output}")
if(result EQUAL 0)
  message(FATAL_ERROR "a loop of three units passed")
endif()
foreach(text IN ITEMS "picture/a includes picture/b" "picture/b includes picture/c"
                      "picture/c includes picture/a")
  string(FIND "${output}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no \"${text}\" in:\n${output}")
  endif()
endforeach()
# d only leads into the loop: it is not part of it.
string(FIND "${output}" "picture/d" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "picture/d named as part of the loop:\n${output}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -P ${check}
                RESULT_VARIABLE result ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the project itself breaks the layering:\n${output}")
endif()
