# SPDX-License-Identifier: MIT
# Read by cpack (CPACK_PROJECT_CONFIG_FILE) in a cross build for Debian: the
# programs' run-time dependencies, which CPack's own dpkg-shlibdeps run
# cannot find there. The target's libraries are those of Debian's cross
# toolchain (libc6-arm64-cross and its kin, under /usr/<triplet>/lib); their
# shlibs files name the target's packages with an architecture qualifier
# (libc6:arm64) or under the cross package's name (libgcc-s1-arm64-cross),
# and both are turned back into the package names on the target.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(Work ${CPACK_QUENLO_BINARY_DIR}/debian/shlibdeps)
file(REMOVE_RECURSE ${Work})
file(MAKE_DIRECTORY ${Work}/debian)
file(WRITE ${Work}/debian/control "")
set(Programs)
foreach(Program IN LISTS CPACK_QUENLO_PROGRAMS)
  list(APPEND Programs -e${Program})
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
    ${CPACK_QUENLO_DPKG_SHLIBDEPS} -O -l${CPACK_QUENLO_CROSS_LIBDIR} ${Programs}
  WORKING_DIRECTORY ${Work}
  OUTPUT_VARIABLE Output ERROR_VARIABLE Errors RESULT_VARIABLE Result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE ${Work})
if(NOT Result EQUAL 0 OR NOT Output MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps on the ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} programs: ${Errors}")
endif()
string(REGEX REPLACE "(:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}|-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross)( |,|$)"
  "\\2" Depends "${CMAKE_MATCH_1}")
if(Depends MATCHES "-cross|:")
  message(FATAL_ERROR "Unexpected dependencies of the programs: ${Depends}")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${Depends}")
