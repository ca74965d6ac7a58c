# SPDX-License-Identifier: MIT
# cpack turns the install rules into packages: on Linux three .deb packages
# (quenlo, libquenlo1, libquenlo-dev) and a .tar.gz holding everything in
# one tree; on Windows a .zip of the programs, the documents and the static
# library with its headers, for MinGW users.
set(QUENLO_PACKAGE_MAINTAINER "quenlo developers <quenlo@example.invalid>"
  CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME quenlo)
set(CPACK_PACKAGE_VENDOR quenlo)
set(CPACK_PACKAGE_CONTACT "${QUENLO_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Both archives unpack into one folder named after the package.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The Windows programs are linked stripped (-s); strip run again would write
# its own time into their PE headers.
if(NOT WIN32)
  set(CPACK_STRIP_FILES ON)
endif()
# Archives named by OS and processor: quenlo-1.0.0-linux-x86_64.tar.gz,
# quenlo-1.0.0-linux-aarch64.tar.gz; Windows keeps CPack's win32 and win64.
if(NOT WIN32)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  # libquenlo-dev depends on libquenlo1 of the same version.
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUENLO_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME quenlo)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION [=[
seal files with their CRC-32 and check sealed files
quenlo appends the CRC-32/BZIP2 of a file to the file, most significant
byte first, and leaves the file as it was when anything fails; quenlo-check
tells whether sealed files are still intact.]=])

  set(QUENLO_LIBRARY_PACKAGE libquenlo${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${QUENLO_LIBRARY_PACKAGE})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION [=[
CRC-32/BZIP2 library of quenlo
The checksum that quenlo seals files with, computed on the fastest kernel
the CPU supports (carry-less multiply folding or slicing-by-16).
.
This package holds the shared library.]=])

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquenlo-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Library)
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION [=[
CRC-32/BZIP2 library of quenlo (development files)
The checksum that quenlo seals files with, computed on the fastest kernel
the CPU supports (carry-less multiply folding or slicing-by-16).
.
This package holds the C and C++ headers, the static library, the
pkg-config and CMake package files and the manual page; for firmware, the
verifier header for bootloaders and the CMake step that seals an image,
with their document, firmware.md.]=])

  # The programs' C and C++ run-time versions. The library needs only libc
  # and gets no dpkg-shlibdeps run: that run would make CPack add postinst
  # and postrm scripts calling ldconfig, where Debian expects a trigger.
  find_program(QUENLO_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(QUENLO_DPKG_ARCHITECTURE dpkg-architecture)
  if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE AND QUENLO_DPKG_ARCHITECTURE)
    # The target's Debian architecture (arm64 for aarch64-linux-gnu), and
    # the programs' dependencies from the cross toolchain's libraries.
    execute_process(
      COMMAND ${QUENLO_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    if(QUENLO_DPKG_SHLIBDEPS)
      set(CPACK_QUENLO_DPKG_SHLIBDEPS ${QUENLO_DPKG_SHLIBDEPS})
      set(CPACK_QUENLO_CROSS_LIBDIR /usr/${CMAKE_LIBRARY_ARCHITECTURE}/lib)
      set(CPACK_QUENLO_BINARY_DIR ${PROJECT_BINARY_DIR})
      set(CPACK_QUENLO_PROGRAMS
        ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/quenlo ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/quenlo-check)
      set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/QuenloCrossDepends.cmake)
    endif()
  elseif(QUENLO_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS libc6)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/shlibs.in
    ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/debian/shlibs ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)

cpack_add_component(Runtime DISPLAY_NAME "quenlo and quenlo-check")
cpack_add_component(Library DISPLAY_NAME "libquenlo shared library")
cpack_add_component(Development DISPLAY_NAME "libquenlo development files"
  DEPENDS Library)
