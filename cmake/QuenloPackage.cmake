# cpack turns the install rules into packages: a .deb and a .tar.gz on
# Linux, a .zip of the two programs on Windows.
set(QUENLO_PACKAGE_MAINTAINER "quenlo developers <quenlo@example.invalid>"
  CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME quenlo)
set(CPACK_PACKAGE_VENDOR quenlo)
set(CPACK_PACKAGE_CONTACT "${QUENLO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "seal files with a CRC-32 trailer and check sealed files")
set(CPACK_PACKAGE_DESCRIPTION [=[
quenlo appends the CRC-32/BZIP2 of a file to the file, most significant byte
first; quenlo-check tells whether sealed files are still intact. The CRC unit
comes along as a static C++ library with a CMake package (quenlo::crc).]=])
# Both archives unpack into one folder named after the package.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # Users on Windows get the programs; the library is for builds from source.
  # Only a component install leaves a component out, here into one archive.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL_IN_ONE_PACKAGE ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL Runtime)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUENLO_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The C and C++ runtime versions the programs were linked against.
  find_program(QUENLO_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(QUENLO_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()

include(CPack)
