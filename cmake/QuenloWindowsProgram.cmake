# SPDX-License-Identifier: MIT
# quenlo_windows_program(TARGET DESCRIPTION): on Windows, gives the program
# an application manifest, an icon and a version resource, compiled by
# windres, and links it without symbols. Nothing elsewhere.
function(quenlo_windows_program Target Description)
  if(NOT WIN32)
    return()
  endif()
  set(QUENLO_RC_NAME ${Target})
  set(QUENLO_RC_DESCRIPTION "${Description}")
  set(QUENLO_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(QUENLO_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(QUENLO_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${Target}.manifest)
  set(QUENLO_RC_ICON ${PROJECT_SOURCE_DIR}/cmake/windows/quenlo.ico)
  set(Resources ${CMAKE_CURRENT_BINARY_DIR}/${Target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.manifest.in ${QUENLO_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${Resources} @ONLY)
  set_source_files_properties(${Resources} PROPERTIES OBJECT_DEPENDS "${QUENLO_RC_MANIFEST};${QUENLO_RC_ICON}")
  target_sources(${Target} PRIVATE ${Resources})
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${Target} PRIVATE -s)
  endif()
endfunction()
