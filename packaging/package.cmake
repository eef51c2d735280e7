# The Windows program as users get it. `cmake --install` fills a folder that runs on a Windows
# machine that has nothing else installed: the program, the Qt libraries and compiler runtime it
# loads, the Qt plugins it needs, Qt's Spanish texts, the resources and hdl_tools with its note.
# `cpack` then makes a ZIP of that folder and an NSIS installer (Spanish, Program Files,
# Start-menu entry, optional desktop shortcut, uninstaller listed in "Apps").
#
# Two ways to fill the folder:
# - MinGW (the cross-build made on Linux, and a MinGW Qt on Windows): the libraries are read
#   from the executable and the plugins themselves with objdump (file(GET_RUNTIME_DEPENDENCIES)),
#   looked up in the Qt and the compiler's own folders, copied and stripped.
# - MSVC: Qt's own deployment (qt_generate_deploy_app_script, which runs windeployqt).
if(NOT WIN32)
  return()
endif()

# The plugins the program loads at run time, by the folder Qt looks in beside the program:
# the Windows platform, the icon and the catalogue's JPEG and GIF pictures, the native look of
# the widgets, and TLS for the catalogue (Schannel; the certificate-only backend for
# QSslCertificate without a handshake).
set(velmora_qt_plugins
  platforms Qt6::QWindowsIntegrationPlugin
  imageformats Qt6::QICOPlugin
  imageformats Qt6::QJpegPlugin
  imageformats Qt6::QGifPlugin
  styles Qt6::QWindowsVistaStylePlugin
  tls Qt6::QSchannelBackendPlugin
  tls Qt6::QTlsBackendCertOnlyPlugin)

# Qt's own texts (message box buttons, the folder chooser) in Spanish. The file is the same on
# every platform; a Qt for Windows may lack it, Debian's qt6-translations-l10n has it.
get_filename_component(velmora_qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
find_file(VELMORA_QTBASE_ES_QM qtbase_es.qm
  PATHS "${velmora_qt_prefix}/translations" /usr/share/qt6/translations
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "Qt's Spanish translation shipped with the program")
if(VELMORA_QTBASE_ES_QM)
  install(FILES "${VELMORA_QTBASE_ES_QM}" DESTINATION translations)
else()
  message(WARNING "qtbase_es.qm not found (Debian: qt6-translations-l10n): the Windows package "
                  "goes without it and Qt's own buttons say \"OK\" and \"Cancel\"")
endif()

if(MSVC)
  # windeployqt copies the Qt libraries, the plugins, the compiler runtime and the translations
  # beside the program (the folder layout of the MinGW branch below) and writes qt.conf.
  qt_generate_deploy_app_script(TARGET velmora FILENAME_VARIABLE velmora_deploy_script
                                NO_UNSUPPORTED_PLATFORM_ERROR)
  install(CODE "set(QT_DEPLOY_BIN_DIR .)\nset(QT_DEPLOY_PLUGINS_DIR .)")
  install(SCRIPT "${velmora_deploy_script}")
elseif(MINGW)
  set(velmora_plugin_files "")
  list(LENGTH velmora_qt_plugins count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET velmora_qt_plugins ${i} folder)
    list(GET velmora_qt_plugins ${j} plugin)
    install(FILES "$<TARGET_FILE:${plugin}>" DESTINATION ${folder})
    list(APPEND velmora_plugin_files "${folder}/$<TARGET_FILE_NAME:${plugin}>")
  endforeach()
  # Plugins are found beside the program without this file; it keeps Qt from also looking in
  # the folder above the program, where another Qt's plugins could be.
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/windows/qt.conf" DESTINATION .)

  # Where the libraries are found: the Qt's DLLs and the compiler's library folders (the
  # runtime DLLs of libstdc++, libgcc and winpthreads live there).
  set(velmora_dll_dirs "${velmora_qt_prefix}/bin" ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
  # Windows' own DLLs are not shipped; mingw has an import library for each of them.
  set(velmora_system_lib_dirs ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
  install(CODE "
set(VELMORA_DEPLOY_EXE \"$<TARGET_FILE_NAME:velmora>\")
set(VELMORA_DEPLOY_PLUGINS \"${velmora_plugin_files}\")
set(VELMORA_DEPLOY_DLL_DIRS \"${velmora_dll_dirs}\")
set(VELMORA_DEPLOY_SYSTEM_LIB_DIRS \"${velmora_system_lib_dirs}\")
set(VELMORA_DEPLOY_OBJDUMP \"${CMAKE_OBJDUMP}\")
set(VELMORA_DEPLOY_STRIP \"${CMAKE_STRIP}\")
set(VELMORA_DEPLOY_WORK_DIR \"${CMAKE_CURRENT_BINARY_DIR}/deploy-dll-names\")")
  install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/windows/deploy_runtime.cmake")
endif()

# The packages. The program users download is the 32-bit one (it runs on 32- and 64-bit
# Windows); a 64-bit build packages the same way into Program Files proper.
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME "Velmora For PS2")
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Carátulas y artes para juegos de PS2 (OPL y OSDXMB)")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Velmora For PS2")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "VelmoraForPS2")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(velmora_arch win64)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_VELMORA_REGISTRY_VIEW 64)
else()
  set(velmora_arch win32)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
  set(CPACK_VELMORA_REGISTRY_VIEW 32)
endif()
set(CPACK_PACKAGE_FILE_NAME "VelmoraForPS2-${PROJECT_VERSION}-${velmora_arch}")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_NSIS_MUI_ICON "${CMAKE_CURRENT_SOURCE_DIR}/resources/icono.ico")
set(CPACK_NSIS_MUI_UNIICON "${CMAKE_CURRENT_SOURCE_DIR}/resources/icono.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME "velmora.exe")
set(CPACK_NSIS_DISPLAY_NAME "Velmora For PS2 ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "Velmora For PS2 ${PROJECT_VERSION}")
set(CPACK_NSIS_URL_INFO_ABOUT "${VELMORA_LINK_WEB}")
# Our own installer script (packaging/windows/NSIS.template.in): in Spanish only, with the
# desktop shortcut as a ticked option and a last page that says where HDL.EXE goes.
set(CPACK_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/windows")
include(CPack)
