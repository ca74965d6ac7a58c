# What `cmake --install` puts where: the two programs and their manual pages
# for users (component Runtime), the CRC unit as a static library with its
# header and a package configuration for find_package(quenlo) (component
# Development).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS quenlo quenlo-check
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

if(NOT WIN32)
  install(FILES
    ${PROJECT_SOURCE_DIR}/docs/quenlo.1 ${PROJECT_SOURCE_DIR}/docs/quenlo-check.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
endif()

# Consumers link quenlo::crc, the name the build tree's alias has too.
set_target_properties(quenlo_crc PROPERTIES EXPORT_NAME crc)
install(TARGETS quenlo_crc EXPORT quenloTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/include/quenlo/crc.h
  DESTINATION include/quenlo COMPONENT Development)

set(QUENLO_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quenlo)
install(EXPORT quenloTargets NAMESPACE quenlo::
  DESTINATION ${QUENLO_CONFIG_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quenloConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/quenloConfig.cmake
  INSTALL_DESTINATION ${QUENLO_CONFIG_DIR})
# A static library only fits builds for the same pointer size, which the
# version check enforces.
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/quenloConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/quenloConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/quenloConfigVersion.cmake
  DESTINATION ${QUENLO_CONFIG_DIR} COMPONENT Development)
