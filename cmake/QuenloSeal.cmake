# SPDX-License-Identifier: MIT
# The seal component of the quenlo CMake package, for firmware builds:
#   find_package(quenlo 1 REQUIRED COMPONENTS seal)
#   quenlo_seal_binary(TARGET app [OUTPUT app.bin])
#   target_link_libraries(bootloader PRIVATE quenlo::verify)
# After every link of the target, CMAKE_OBJCOPY writes the raw image and
# the host's quenlo seals it. The image is made anew each time, so it is
# sealed exactly once per link; it appears under its name only once sealed.
# The same file runs that step itself under cmake -P.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  # cmake -DOBJCOPY=... -DQUENLO=... -DINPUT=elf -DOUTPUT=bin -P QuenloSeal.cmake
  set(Unsealed "${OUTPUT}.part")
  file(REMOVE "${OUTPUT}" "${Unsealed}")
  get_filename_component(Folder "${OUTPUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${Folder}")
  execute_process(COMMAND "${OBJCOPY}" -O binary "${INPUT}" "${Unsealed}" RESULT_VARIABLE Status)
  if(Status EQUAL 0)
    execute_process(COMMAND "${QUENLO}" "${Unsealed}" RESULT_VARIABLE Status)
    set(Step "${QUENLO}")
  else()
    set(Step "${OBJCOPY}")
  endif()
  if(NOT Status EQUAL 0)
    # Ninja and Make both take the target as out of date after this, so
    # the next build links and seals again.
    file(REMOVE "${Unsealed}")
    message(FATAL_ERROR "quenlo_seal_binary: ${Step} failed (${Status}); ${OUTPUT} not written")
  endif()
  file(RENAME "${Unsealed}" "${OUTPUT}")
  return()
endif()

set(QUENLO_SEAL_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(quenlo_seal_binary)
  cmake_parse_arguments(PARSE_ARGV 0 Arg "" "TARGET;OUTPUT" "")
  if(NOT Arg_TARGET OR Arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "usage: quenlo_seal_binary(TARGET <executable target> [OUTPUT <file>])")
  endif()
  if(NOT TARGET ${Arg_TARGET})
    message(FATAL_ERROR "quenlo_seal_binary: no target ${Arg_TARGET}")
  endif()
  get_target_property(Type ${Arg_TARGET} TYPE)
  if(NOT Type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "quenlo_seal_binary: ${Arg_TARGET} is a ${Type}, not an executable")
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "quenlo_seal_binary: CMAKE_OBJCOPY is not set (the toolchain's objcopy)")
  endif()
  if(NOT Arg_OUTPUT)
    set(Output "$<TARGET_FILE_DIR:${Arg_TARGET}>/${Arg_TARGET}.bin")
  elseif(IS_ABSOLUTE "${Arg_OUTPUT}")
    set(Output "${Arg_OUTPUT}")
  else()
    set(Output "${CMAKE_CURRENT_BINARY_DIR}/${Arg_OUTPUT}")
  endif()
  add_custom_command(TARGET ${Arg_TARGET} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DOBJCOPY=${CMAKE_OBJCOPY}" "-DQUENLO=${QUENLO_PROGRAM}"
      "-DINPUT=$<TARGET_FILE:${Arg_TARGET}>" "-DOUTPUT=${Output}" -P "${QUENLO_SEAL_SCRIPT}"
    COMMENT "Sealing ${Arg_TARGET}'s image with quenlo"
    VERBATIM)
endfunction()
