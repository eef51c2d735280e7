cmake_minimum_required(VERSION 3.25)
# The project's folders are layers, and an include of one of our own folders may only point to
# the folder itself or to one below it:
#   shell -> viewer -> art, sources -> core, platform
# Run as a script:
#   cmake -DROOT=<source folder> [-DSTAMP=<file written when all is well>] -P check_imports.cmake
#   cmake -DLAYER=<folder name> -DFILES=<file;...> -P check_imports.cmake   (those files only)
# Relative includes ("../shell/app.h") count as well. Stops with every offending line.
set(allowed_core core)
set(allowed_platform platform)
set(allowed_sources core platform sources)
set(allowed_art core platform art)
set(allowed_viewer core platform sources art viewer)
set(allowed_shell core platform sources art viewer shell)
set(layers core platform sources art viewer shell)

set(faults "")
function(check_file layer file)
  list(JOIN layers "|" alternatives)
  set(pattern "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\./)*(${alternatives})/")
  file(STRINGS "${file}" lines REGEX "${pattern}")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${pattern}" found "${line}")
    if(NOT CMAKE_MATCH_2 IN_LIST allowed_${layer})
      list(APPEND faults "${file}: ${layer}/ must not include ${CMAKE_MATCH_2}/: ${line}")
    endif()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

if(DEFINED LAYER)
  foreach(file IN LISTS FILES)
    check_file(${LAYER} "${file}")
  endforeach()
else()
  foreach(layer IN LISTS layers)
    file(GLOB_RECURSE files "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
    foreach(file IN LISTS files)
      check_file(${layer} "${file}")
    endforeach()
  endforeach()
endif()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Includes must point down the layers (shell -> viewer -> art, sources -> "
                      "core, platform):\n${text}")
endif()
if(DEFINED STAMP)
  file(TOUCH "${STAMP}")
endif()
