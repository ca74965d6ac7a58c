# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, in three components that become the
# Debian packages: Runtime (the programs, their manual pages and documents:
# quenlo), Library (libquenlo.so.1: libquenlo1) and Development (headers,
# libquenlo.a, the .so link, quenlo.pc, the CMake package, the library's
# manual page and firmware.md: libquenlo-dev). The programs link the static
# library, so they run from any prefix.
include(CMakePackageConfigHelpers)

install(TARGETS quenlo quenlo-check
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# --- The library ----------------------------------------------------------
install(TARGETS quenlo_crc EXPORT quenloTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
if(TARGET quenlo_crc_shared)
  install(TARGETS quenlo_crc_shared EXPORT quenloTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library
      NAMELINK_COMPONENT Development)
endif()
install(FILES
  ${PROJECT_SOURCE_DIR}/include/quenlo/crc.h
  ${PROJECT_SOURCE_DIR}/include/quenlo/crc32.h
  ${PROJECT_SOURCE_DIR}/include/quenlo/verify.h
  ${PROJECT_BINARY_DIR}/include/quenlo/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quenlo COMPONENT Development)

set(QUENLO_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quenlo)
install(EXPORT quenloTargets NAMESPACE quenlo::
  DESTINATION ${QUENLO_CONFIG_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quenloConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/quenloConfig.cmake
  INSTALL_DESTINATION ${QUENLO_CONFIG_DIR}
  PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_INCLUDEDIR)
# Any pointer size: a firmware build for a 32-bit core uses the seal
# component of a 64-bit host's installation. The configuration file refuses
# the libraries to a build they do not fit.
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/quenloConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/quenloConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/quenloConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/QuenloSeal.cmake
  DESTINATION ${QUENLO_CONFIG_DIR} COMPONENT Development)

# pkg-config: the prefix found from the .pc file's own place, so that the
# installed tree can be moved or installed with --prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "quenlo.pc needs CMAKE_INSTALL_LIBDIR relative to the prefix")
endif()
file(RELATIVE_PATH QUENLO_PC_UP /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
set(QUENLO_PC_PREFIX "\${pcfiledir}/${QUENLO_PC_UP}")
string(REGEX REPLACE "/$" "" QUENLO_PC_PREFIX "${QUENLO_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/quenlo.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/quenlo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quenlo.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# --- Documents ------------------------------------------------------------
include(${PROJECT_SOURCE_DIR}/cmake/QuenloDocs.cmake)
if(WIN32)
  # The zip's top folder: what it is, under which licence, and for Windows
  # users, who have neither man nor a Unix text viewer, the quick start and
  # the manual pages as text with CR LF line ends. The sources stay LF like
  # every other file of the tree; the ends are made here, so no git setting
  # of the clone can change the shipped bytes.
  set(QUENLO_WINDOWS_DOC ${PROJECT_BINARY_DIR}/doc)
  configure_file(${PROJECT_SOURCE_DIR}/docs/windows-quickstart.txt
    ${QUENLO_WINDOWS_DOC}/QUICKSTART.txt @ONLY NEWLINE_STYLE CRLF)
  find_program(QUENLO_GROFF groff REQUIRED)
  set(QUENLO_MAN_TEXTS)
  foreach(Page IN ITEMS quenlo quenlo-check)
    set(Output ${QUENLO_WINDOWS_DOC}/${Page}.txt)
    add_custom_command(OUTPUT ${Output}
      COMMAND ${CMAKE_COMMAND} -DGROFF=${QUENLO_GROFF}
        -DINPUT=${PROJECT_SOURCE_DIR}/docs/${Page}.1 -DOUTPUT=${Output}
        -P ${PROJECT_SOURCE_DIR}/cmake/QuenloManText.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/${Page}.1
        ${PROJECT_SOURCE_DIR}/cmake/QuenloManText.cmake
      VERBATIM)
    list(APPEND QUENLO_MAN_TEXTS ${Output})
  endforeach()
  add_custom_target(quenlo_docs ALL DEPENDS ${QUENLO_MAN_TEXTS})
  # The README with the documents it links to (errors.md, where the manual
  # pages send the reader, among them).
  install(FILES ${QUENLO_INSTALLED_DOCS} ${PROJECT_SOURCE_DIR}/LICENSE
    ${QUENLO_WINDOWS_DOC}/QUICKSTART.txt ${QUENLO_MAN_TEXTS}
    DESTINATION . COMPONENT Runtime)
  # firmware.md beside them in the zip; the MSIs, the programs alone, leave it out.
  install(FILES ${QUENLO_INSTALLED_DEV_DOCS} DESTINATION . COMPONENT Development)
  return()
endif()

# The licence as Debian's machine-readable copyright file.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE QUENLO_LICENSE_LINES)
set(QUENLO_LICENSE_TEXT "")
set(QUENLO_IN_GRANT FALSE)
foreach(Line IN LISTS QUENLO_LICENSE_LINES)
  if(Line MATCHES "^Permission is hereby granted")
    set(QUENLO_IN_GRANT TRUE)
  endif()
  if(QUENLO_IN_GRANT)
    if(Line STREQUAL "")
      string(APPEND QUENLO_LICENSE_TEXT " .\n")
    else()
      string(APPEND QUENLO_LICENSE_TEXT " ${Line}\n")
    endif()
  endif()
endforeach()
set(QUENLO_COPYRIGHT_FILE ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright)
file(WRITE ${QUENLO_COPYRIGHT_FILE}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: quenlo

Files: *
Copyright: 2026 the quenlo authors
License: Expat

License: Expat
${QUENLO_LICENSE_TEXT}")

# Manual pages and the changelog gzipped as Debian wants them: best
# compression, no name or time stamp, so that builds are reproducible.
find_program(QUENLO_GZIP gzip REQUIRED)
set(QUENLO_GZIPPED)
foreach(Source IN ITEMS
    docs/quenlo.1 docs/quenlo-check.1 docs/quenlo_crc32.3 docs/changelog)
  get_filename_component(Name ${Source} NAME)
  set(Output ${CMAKE_CURRENT_BINARY_DIR}/doc/${Name}.gz)
  add_custom_command(OUTPUT ${Output}
    COMMAND ${QUENLO_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/${Source} > ${Output}
    DEPENDS ${PROJECT_SOURCE_DIR}/${Source} VERBATIM)
  list(APPEND QUENLO_GZIPPED ${Output})
endforeach()
add_custom_target(quenlo_docs ALL DEPENDS ${QUENLO_GZIPPED})

set(QUENLO_DOC ${CMAKE_CURRENT_BINARY_DIR}/doc)
install(FILES ${QUENLO_DOC}/quenlo.1.gz ${QUENLO_DOC}/quenlo-check.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
install(FILES ${QUENLO_DOC}/quenlo_crc32.3.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT Development)
install(FILES ${QUENLO_INSTALLED_DOCS}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quenlo COMPONENT Runtime)
# firmware.md documents the development files and comes with them.
install(FILES ${QUENLO_INSTALLED_DEV_DOCS}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libquenlo-dev COMPONENT Development)
# Each package carries the licence and the changelog in a folder of its own.
foreach(Pair IN ITEMS quenlo:Runtime libquenlo${PROJECT_VERSION_MAJOR}:Library
                      libquenlo-dev:Development)
  string(REPLACE ":" ";" Pair ${Pair})
  list(GET Pair 0 Package)
  list(GET Pair 1 Component)
  install(FILES ${QUENLO_COPYRIGHT_FILE} ${QUENLO_DOC}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${Package} COMPONENT ${Component})
endforeach()
