# Windows resources of the launcher: the icon group "APP" made from the logo
# at build time, the version information and the application manifest.
enable_language(RC)

set(YD_RES_DIR ${CMAKE_CURRENT_LIST_DIR})
set(YD_LOGO ${PROJECT_SOURCE_DIR}/ui/logo.jpg)
set(YD_ICON ${CMAKE_BINARY_DIR}/res/app.ico)
find_program(YD_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_custom_command(
  OUTPUT ${YD_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/res
  COMMAND /usr/bin/python3 ${YD_RES_DIR}/make_icon.py ${YD_LOGO} ${YD_ICON}
  DEPENDS ${YD_LOGO} ${YD_RES_DIR}/make_icon.py
  VERBATIM)
add_custom_target(yd_icon DEPENDS ${YD_ICON})
configure_file(${YD_RES_DIR}/version.h.in ${CMAKE_BINARY_DIR}/res/version.h @ONLY)

# yd_windows_resources(target): compiles the resources into `target` and
# makes it a GUI-subsystem program (no console window).
function(yd_windows_resources target)
  target_sources(${target} PRIVATE ${YD_RES_DIR}/launcher.rc)
  set_source_files_properties(${YD_RES_DIR}/launcher.rc PROPERTIES
    OBJECT_DEPENDS "${YD_ICON};${YD_RES_DIR}/launcher.manifest;${CMAKE_BINARY_DIR}/res/version.h")
  # The script is UTF-8; the icon is found in the build tree, the manifest beside the script.
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:--codepage=65001 -I${CMAKE_BINARY_DIR}/res -I${YD_RES_DIR}>)
  add_dependencies(${target} yd_icon)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
endfunction()
