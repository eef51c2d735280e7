# Runs at install time (MinGW builds), after the program and its plugins are installed: copies
# every DLL they load that is not part of Windows beside the program, then strips all of them.
# The list comes from the files themselves (objdump reads their import tables), so a library
# that Qt or the compiler starts to need later is shipped without anyone keeping a list.
#
# Set by packaging/package.cmake: VELMORA_DEPLOY_EXE, VELMORA_DEPLOY_PLUGINS (paths relative to
# the install folder), VELMORA_DEPLOY_DLL_DIRS, VELMORA_DEPLOY_SYSTEM_LIB_DIRS,
# VELMORA_DEPLOY_OBJDUMP, VELMORA_DEPLOY_STRIP, VELMORA_DEPLOY_WORK_DIR (a scratch folder).

set(velmora_dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(velmora_exe "${velmora_dest}/${VELMORA_DEPLOY_EXE}")
set(velmora_plugins "")
foreach(plugin IN LISTS VELMORA_DEPLOY_PLUGINS)
  list(APPEND velmora_plugins "${velmora_dest}/${plugin}")
endforeach()

# CMake looks Windows DLL names up in lower case (Windows ignores case); on a case-sensitive
# file system Qt6Core.dll is then not found. Give it folders of lower-case names that point at
# the real files, one per folder searched so that the search order stays, and install the real
# files they point at.
set(velmora_dll_dirs ${VELMORA_DEPLOY_DLL_DIRS})
if(NOT CMAKE_HOST_WIN32)
  set(velmora_dll_dirs "")
  file(REMOVE_RECURSE "${VELMORA_DEPLOY_WORK_DIR}")
  set(index 0)
  foreach(dir IN LISTS VELMORA_DEPLOY_DLL_DIRS)
    set(names_dir "${VELMORA_DEPLOY_WORK_DIR}/${index}")
    file(MAKE_DIRECTORY "${names_dir}")
    file(GLOB dlls LIST_DIRECTORIES false "${dir}/*.dll" "${dir}/*.DLL")
    foreach(dll IN LISTS dlls)
      get_filename_component(dll_name "${dll}" NAME)
      string(TOLOWER "${dll_name}" dll_name)
      file(CREATE_LINK "${dll}" "${names_dir}/${dll_name}" SYMBOLIC)
    endforeach()
    list(APPEND velmora_dll_dirs "${names_dir}")
    math(EXPR index "${index} + 1")
  endforeach()
endif()

# Read PE import tables with the cross objdump, also when installing on Linux.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL "objdump")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${VELMORA_DEPLOY_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${velmora_exe}"
  LIBRARIES ${velmora_plugins}
  DIRECTORIES ${velmora_dll_dirs}
  # API sets are names that Windows itself resolves; they are never files to ship.
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  RESOLVED_DEPENDENCIES_VAR velmora_found
  UNRESOLVED_DEPENDENCIES_VAR velmora_unresolved
  CONFLICTING_DEPENDENCIES_PREFIX velmora_conflict)

if(velmora_conflict_FILENAMES)
  message(FATAL_ERROR "More than one copy of ${velmora_conflict_FILENAMES} in "
                      "${VELMORA_DEPLOY_DLL_DIRS}: cannot tell which one to ship")
endif()

# What was not found must be Windows' own: mingw has an import library for each system DLL.
set(velmora_missing "")
foreach(dll IN LISTS velmora_unresolved)
  string(TOLOWER "${dll}" name)
  string(REGEX REPLACE "\\.(dll|drv)$" "" name "${name}")
  set(system_dll FALSE)
  foreach(dir IN LISTS VELMORA_DEPLOY_SYSTEM_LIB_DIRS)
    if(EXISTS "${dir}/lib${name}.a")
      set(system_dll TRUE)
    endif()
  endforeach()
  if(NOT system_dll)
    list(APPEND velmora_missing "${dll}")
  endif()
endforeach()
if(velmora_missing)
  message(FATAL_ERROR "The program or its plugins need ${velmora_missing}, found neither in "
                      "${VELMORA_DEPLOY_DLL_DIRS} nor among Windows' own libraries")
endif()

set(velmora_real_files "")
foreach(dll IN LISTS velmora_found)
  file(REAL_PATH "${dll}" real)
  list(APPEND velmora_real_files "${real}")
endforeach()
set(velmora_found ${velmora_real_files})
file(INSTALL ${velmora_found} DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE SHARED_LIBRARY)

# The compiler's runtime and Qt come with their symbols (libstdc++-6.dll weighs 24 MB before
# stripping, 2 MB after); nothing of that is needed to run.
set(velmora_to_strip "${velmora_exe}" ${velmora_plugins})
foreach(dll IN LISTS velmora_found)
  get_filename_component(name "${dll}" NAME)
  list(APPEND velmora_to_strip "${velmora_dest}/${name}")
endforeach()
foreach(file IN LISTS velmora_to_strip)
  execute_process(COMMAND "${VELMORA_DEPLOY_STRIP}" --strip-unneeded "${file}"
                  RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "Could not strip ${file}: ${why}")
  endif()
endforeach()
