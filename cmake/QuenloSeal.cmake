# SPDX-License-Identifier: MIT
# The seal component of the quenlo CMake package, for firmware builds:
#   find_package(quenlo 1 REQUIRED COMPONENTS seal)
#   quenlo_seal_binary(TARGET app [OUTPUT app.bin] [PAD_TO <bytes>] [FILL <byte>])
#   target_link_libraries(bootloader PRIVATE quenlo::verify)
# The image is a build output of its own, made from the target's file by
# CMAKE_OBJCOPY, padded with FILL up to PAD_TO less the trailer when PAD_TO is
# given, and sealed by the host's quenlo; it appears under its name only once
# sealed. The same file runs that step itself under cmake -P.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  # cmake -DOBJCOPY=... -DQUENLO=... -DTARGET=name -DINPUT=elf -DOUTPUT=bin
  #   [-DPAD_TO=bytes -DFILL=byte] -P QuenloSeal.cmake
  # cmake -DFORGET=ON -DINPUT=elf -DOUTPUT=bin -P QuenloSeal.cmake, after each
  #   link: the image of the program before goes.
  set(Unsealed "${OUTPUT}.part")
  file(REMOVE "${Unsealed}")
  if(IS_DIRECTORY "${OUTPUT}")
    if(FORGET)
      return()
    endif()
    message(FATAL_ERROR "quenlo_seal_binary: ${OUTPUT}, ${TARGET}'s image, is a folder")
  endif()
  if(EXISTS "${OUTPUT}" OR IS_SYMLINK "${OUTPUT}")
    set(HadProgram FALSE)
    if(EXISTS "${INPUT}")
      set(HadProgram TRUE)
    endif()
    # Moved aside first: were it the program under another name (a link, a
    # name that differs only in case), the program would go with it.
    file(RENAME "${OUTPUT}" "${Unsealed}" RESULT Moved)
    if(NOT Moved EQUAL 0)
      if(FORGET)
        message(WARNING "quenlo_seal_binary: ${OUTPUT}, the image of the program before, could "
          "not be removed: ${Moved}")
        return()
      endif()
      message(FATAL_ERROR "quenlo_seal_binary: ${OUTPUT}, the image of an earlier build, could "
        "not be removed (${Moved}); it is still there and is not ${TARGET}'s image")
    endif()
    if(HadProgram AND NOT EXISTS "${INPUT}")
      file(RENAME "${Unsealed}" "${OUTPUT}")
      if(FORGET)
        return()
      endif()
      message(FATAL_ERROR "quenlo_seal_binary: ${TARGET}'s own file is ${INPUT}, which is also "
        "its image ${OUTPUT}: the image would replace the program. Give OUTPUT another name.")
    endif()
    file(REMOVE "${Unsealed}")
  endif()
  if(FORGET)
    return()
  endif()
  get_filename_component(Folder "${OUTPUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${Folder}")
  set(Step "${OBJCOPY}")
  execute_process(COMMAND "${OBJCOPY}" -O binary "${INPUT}" "${Unsealed}" RESULT_VARIABLE Status)
  if(Status EQUAL 0)
    set(Size 0)
    if(EXISTS "${Unsealed}")
      file(SIZE "${Unsealed}" Size)
    endif()
    if(Size EQUAL 0)
      file(REMOVE "${Unsealed}")
      message(FATAL_ERROR "quenlo_seal_binary: ${TARGET}'s image is empty: no section of "
        "${INPUT} is loaded into memory; ${OUTPUT} not written")
    endif()
  endif()
  if(Status EQUAL 0 AND PAD_TO)
    math(EXPR Unpadded "${PAD_TO} - 4")
    if(Size GREATER Unpadded)
      file(REMOVE "${Unsealed}")
      math(EXPR Sealed "${Size} + 4")
      message(FATAL_ERROR "quenlo_seal_binary: ${TARGET}'s image and its trailer are ${Sealed} "
        "bytes (${Size} + 4), more than PAD_TO ${PAD_TO}; ${OUTPUT} not written")
    endif()
    if(Size LESS Unpadded)
      # objcopy reads the raw image as data at address 0 and fills up to the address given.
      execute_process(COMMAND "${OBJCOPY}" -I binary -O binary --pad-to=${Unpadded}
        --gap-fill=${FILL} "${Unsealed}" RESULT_VARIABLE Status)
    endif()
  endif()
  if(Status EQUAL 0)
    set(Step "${QUENLO}")
    execute_process(COMMAND "${QUENLO}" "${Unsealed}" RESULT_VARIABLE Status)
  endif()
  if(NOT Status EQUAL 0)
    # No image is left, so the next build runs this step again.
    file(REMOVE "${Unsealed}")
    message(FATAL_ERROR "quenlo_seal_binary: ${Step} failed (${Status}); ${OUTPUT} not written")
  endif()
  file(RENAME "${Unsealed}" "${OUTPUT}" RESULT Status)
  if(NOT Status EQUAL 0)
    file(REMOVE "${Unsealed}")
    message(FATAL_ERROR "quenlo_seal_binary: ${Unsealed} could not be renamed (${Status}); "
      "${OUTPUT} not written")
  endif()
  return()
endif()

# Every call is kept in global properties, QUENLO_SEAL_<n>_<Name>, one value
# each: a path may hold brackets or other text that a list would not keep.
# The rules are made at the end of the top folder's configuration, when every
# target's folder and name are final and every image is known.
function(quenlo_seal_binary)
  set(Usage "usage: quenlo_seal_binary(TARGET <executable target> [OUTPUT <file>] [PAD_TO <bytes>] [FILL <byte>])")
  cmake_parse_arguments(PARSE_ARGV 0 Arg "" "TARGET;OUTPUT;PAD_TO;FILL" "")
  if(NOT Arg_TARGET OR Arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${Usage}")
  endif()
  # An empty value, as from a variable that is not set, counts as none.
  foreach(Keyword IN ITEMS OUTPUT PAD_TO FILL)
    list(FIND ARGV ${Keyword} Index)
    if(Index GREATER -1 AND NOT DEFINED Arg_${Keyword})
      message(FATAL_ERROR "quenlo_seal_binary: ${Keyword} with no value\n${Usage}")
    endif()
  endforeach()
  if(NOT TARGET ${Arg_TARGET})
    message(FATAL_ERROR "quenlo_seal_binary: no target ${Arg_TARGET}")
  endif()
  # An ALIAS stands for its target: the image is named after the program.
  set(Target ${Arg_TARGET})
  get_target_property(Aliased ${Target} ALIASED_TARGET)
  if(NOT Aliased MATCHES "-NOTFOUND$")
    set(Target ${Aliased})
  endif()
  get_target_property(Type ${Target} TYPE)
  if(NOT Type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "quenlo_seal_binary: ${Arg_TARGET} is a ${Type}, not an executable")
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "quenlo_seal_binary: CMAKE_OBJCOPY is not set (the toolchain's objcopy)")
  endif()
  # The rule's output must be known while configuring, where CMake allows no
  # target's generator expression.
  if(Arg_OUTPUT MATCHES "\\$<")
    message(FATAL_ERROR "quenlo_seal_binary: OUTPUT ${Arg_OUTPUT}: a generator expression is "
      "not taken; give a path, absolute or relative to ${CMAKE_CURRENT_BINARY_DIR}, or no "
      "OUTPUT for ${Target}.bin beside ${Target}'s own file")
  endif()
  set(PadTo "")
  set(Fill 255)
  if(DEFINED Arg_PAD_TO)
    # Up to 0xFFFFFFFF, the longest image a 32-bit bootloader can name;
    # objcopy writes every byte of the padding.
    _quenlo_seal_number("${Arg_PAD_TO}" 4294967295 PadTo)
    # Room for the trailer and at least one byte of program.
    if(PadTo LESS 5)
      message(FATAL_ERROR "quenlo_seal_binary: PAD_TO ${Arg_PAD_TO} is not a size in bytes "
        "larger than the trailer's 4 and at most 0xFFFFFFFF (decimal, or hexadecimal after 0x)")
    endif()
  endif()
  if(DEFINED Arg_FILL)
    if(NOT DEFINED Arg_PAD_TO)
      message(FATAL_ERROR "quenlo_seal_binary: FILL needs PAD_TO, the size to fill up to")
    endif()
    _quenlo_seal_number("${Arg_FILL}" 255 Fill)
    if(Fill LESS 0)
      message(FATAL_ERROR "quenlo_seal_binary: FILL ${Arg_FILL} is not a byte, 0 to 255 "
        "(decimal, or hexadecimal after 0x)")
    endif()
  endif()
  # A name such as OFF or 0 is a name: DEFINED, as if() would read it false.
  set(Output "")
  if(DEFINED Arg_OUTPUT)
    get_filename_component(Output "${Arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    if(Arg_OUTPUT MATCHES "[/\\]$" OR IS_DIRECTORY "${Output}")
      message(FATAL_ERROR "quenlo_seal_binary: OUTPUT ${Arg_OUTPUT} is a folder; give the "
        "image's file name")
    endif()
    _quenlo_seal_check_name("${Output}")
  endif()

  get_property(Count GLOBAL PROPERTY QUENLO_SEAL_COUNT)
  if(NOT Count)
    set(Count 0)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _quenlo_seal_images)
  endif()
  math(EXPR Count "${Count} + 1")
  set_property(GLOBAL PROPERTY QUENLO_SEAL_COUNT ${Count})
  set(Objcopy "${CMAKE_OBJCOPY}")
  set(Program "${QUENLO_PROGRAM}")
  foreach(Name IN ITEMS Target Output PadTo Fill Objcopy Program)
    set_property(GLOBAL PROPERTY QUENLO_SEAL_${Count}_${Name} "${${Name}}")
  endforeach()

  # After each link the program's image before it goes, so that building the
  # program alone, or a build stopped between the link and the seal, leaves
  # no image of an older program. The image's name is known only at the end
  # (_quenlo_seal_images sets the property). CMake adds a step to a link only
  # from the program's own folder, while that folder is being configured.
  get_target_property(Imported ${Target} IMPORTED)
  get_target_property(Folder ${Target} SOURCE_DIR)
  if(Imported)
    return()
  endif()
  set(Open "${CMAKE_CURRENT_SOURCE_DIR}")
  while(Open AND NOT Open STREQUAL Folder)
    get_directory_property(Open DIRECTORY "${Open}" PARENT_DIRECTORY)
  endwhile()
  if(Open)
    set_property(GLOBAL PROPERTY QUENLO_SEAL_${Count}_Script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY \"\${Folder}\" CALL _quenlo_seal_forget ${Count})")
  endif()
endfunction()

# _quenlo_seal_number(<text> <largest> <variable>): the value of a decimal or
# 0x number no larger than <largest>, else -1.
function(_quenlo_seal_number Text Largest Variable)
  set(${Variable} -1 PARENT_SCOPE)
  if(Text MATCHES "^0[xX]0*([0-9a-fA-F]+)$")
    set(Digits "0x${CMAKE_MATCH_1}")
    string(LENGTH "${CMAKE_MATCH_1}" Length)
    set(Longest 8)
  elseif(Text MATCHES "^0*([0-9]+)$")
    set(Digits "${CMAKE_MATCH_1}")
    string(LENGTH "${CMAKE_MATCH_1}" Length)
    set(Longest 10)
  else()
    return()
  endif()
  # math() counts in 64 bits: more digits than the largest value has are
  # refused before it sees them.
  if(Length GREATER Longest)
    return()
  endif()
  math(EXPR Value "${Digits}")
  if(Value GREATER Largest)
    return()
  endif()
  set(${Variable} ${Value} PARENT_SCOPE)
endfunction()

# _quenlo_seal_check_name(<path>): CMake allows no "#", "<" or ">" in a build
# rule's output, takes ";" as a list's separator, and a line break would end
# the build file's line. The files named after the image, its target's
# folder under Make (seal-<name>.dir, or seal-<name>-<n>.dir where names are
# shared) and the unsealed <name>.part, must fit the 255 bytes of a name.
function(_quenlo_seal_check_name Path)
  get_filename_component(Name "${Path}" NAME)
  string(LENGTH "${Name}" Length)
  if(Length GREATER 242)
    message(FATAL_ERROR "quenlo_seal_binary: the image's name ${Name} is ${Length} bytes long; "
      "the files named after it need up to 13 more, within the 255 of a file's name: give "
      "OUTPUT a name of at most 242 bytes")
  endif()
  if(Path MATCHES "([#<>;])")
    message(FATAL_ERROR "quenlo_seal_binary: the image ${Path} holds \"${CMAKE_MATCH_1}\", "
      "which CMake allows in no build rule's output; give OUTPUT another path")
  endif()
  string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30
    31 127 Controls)
  if(Path MATCHES "[${Controls}]")
    message(FATAL_ERROR "quenlo_seal_binary: the image ${Path} holds a control character; give "
      "OUTPUT another path")
  endif()
endfunction()

# _quenlo_seal_forget(<n>): in the program's folder, the step after its link.
function(_quenlo_seal_forget Index)
  get_property(Target GLOBAL PROPERTY QUENLO_SEAL_${Index}_Target)
  get_property(Script GLOBAL PROPERTY QUENLO_SEAL_${Index}_Script)
  add_custom_command(TARGET ${Target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -DFORGET=ON "-DINPUT=$<TARGET_FILE:${Target}>"
      "-DOUTPUT=$<TARGET_GENEX_EVAL:${Target},$<TARGET_PROPERTY:${Target},QUENLO_SEAL_IMAGE_${Index}>>"
      -P "${Script}"
    VERBATIM)
endfunction()

# _quenlo_seal_same(<path> <path> <variable>): whether the two name one file,
# as far as the names tell: Windows' and macOS's file systems ignore case.
function(_quenlo_seal_same One Two Variable)
  if(CMAKE_HOST_WIN32 OR CMAKE_HOST_APPLE)
    string(TOLOWER "${One}" One)
    string(TOLOWER "${Two}" Two)
  endif()
  if(One STREQUAL Two)
    set(${Variable} TRUE PARENT_SCOPE)
  else()
    set(${Variable} FALSE PARENT_SCOPE)
  endif()
endfunction()

# _quenlo_seal_property(<target> <property> <variable>): the property's value,
# empty when it is not set (if() would take a name such as 0 for false).
function(_quenlo_seal_property Target Property Variable)
  get_target_property(Value ${Target} ${Property})
  if(Value MATCHES "-NOTFOUND$")
    set(Value "")
  endif()
  set(${Variable} "${Value}" PARENT_SCOPE)
endfunction()

# _quenlo_seal_program_folder(<target> <config> <multi-config> <variable>):
# the folder of the target's file in that configuration, as CMake places it.
function(_quenlo_seal_program_folder Target Config Multi Variable)
  string(TOUPPER "${Config}" Upper)
  get_target_property(BinaryDir ${Target} BINARY_DIR)
  set(Folder "")
  if(NOT Upper STREQUAL "")
    _quenlo_seal_property(${Target} RUNTIME_OUTPUT_DIRECTORY_${Upper} Folder)
  endif()
  if(Folder STREQUAL "")
    _quenlo_seal_property(${Target} RUNTIME_OUTPUT_DIRECTORY Folder)
    if(Folder STREQUAL "")
      set(Folder "${BinaryDir}")
    endif()
    # Multi-configuration generators add the configuration's folder where no
    # generator expression chooses one.
    if(Multi AND NOT Folder MATCHES "\\$<")
      string(APPEND Folder "/${Config}")
    endif()
  endif()
  if(Folder MATCHES "\\$<")
    set(Folder "$<PATH:ABSOLUTE_PATH,NORMALIZE,${Folder},${BinaryDir}>")
  else()
    get_filename_component(Folder "${Folder}" ABSOLUTE BASE_DIR "${BinaryDir}")
  endif()
  set(${Variable} "${Folder}" PARENT_SCOPE)
endfunction()

# _quenlo_seal_is_program(<target> <config> <multi-config> <path> <variable>):
# whether <path> is the target's own file in that configuration: an imported
# target's IMPORTED_LOCATION. With no SUFFIX of its own a target takes the
# suffix of the language it links with, or CMAKE_EXECUTABLE_SUFFIX: each one
# it may take is tried.
function(_quenlo_seal_is_program Target Config Multi Path Variable)
  set(${Variable} FALSE PARENT_SCOPE)
  get_target_property(Imported ${Target} IMPORTED)
  if(Imported)
    string(TOUPPER "${Config}" Upper)
    _quenlo_seal_property(${Target} IMPORTED_LOCATION_${Upper} File)
    if(File STREQUAL "")
      _quenlo_seal_property(${Target} IMPORTED_LOCATION File)
    endif()
    _quenlo_seal_same("${File}" "${Path}" Same)
    set(${Variable} ${Same} PARENT_SCOPE)
    return()
  endif()
  _quenlo_seal_program_folder(${Target} "${Config}" "${Multi}" Folder)
  string(TOUPPER "${Config}" Upper)
  set(Name "")
  if(NOT Upper STREQUAL "")
    _quenlo_seal_property(${Target} OUTPUT_NAME_${Upper} Name)
  endif()
  if(Name STREQUAL "")
    _quenlo_seal_property(${Target} OUTPUT_NAME Name)
  endif()
  if(Name STREQUAL "")
    set(Name ${Target})
  endif()
  _quenlo_seal_property(${Target} PREFIX Prefix)
  get_target_property(Suffix ${Target} SUFFIX)
  if(NOT Suffix MATCHES "-NOTFOUND$")
    set(Suffixes Suffix)
  else()
    set(Suffixes CMAKE_EXECUTABLE_SUFFIX)
    _quenlo_seal_property(${Target} LINKER_LANGUAGE Language)
    if(Language STREQUAL "")
      get_property(Language GLOBAL PROPERTY ENABLED_LANGUAGES)
    endif()
    foreach(Each IN LISTS Language)
      if(DEFINED CMAKE_EXECUTABLE_SUFFIX_${Each})
        list(APPEND Suffixes CMAKE_EXECUTABLE_SUFFIX_${Each})
      endif()
    endforeach()
  endif()
  foreach(Each IN LISTS Suffixes)
    _quenlo_seal_same("${Folder}/${Prefix}${Name}${${Each}}" "${Path}" Same)
    if(Same)
      set(${Variable} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# _quenlo_seal_executables(<folder> <variable>): the executables made in the
# folder and those below it.
function(_quenlo_seal_executables Folder Variable)
  set(Found "")
  get_directory_property(Targets DIRECTORY "${Folder}" BUILDSYSTEM_TARGETS)
  foreach(Each IN LISTS Targets)
    get_target_property(Type ${Each} TYPE)
    if(Type STREQUAL "EXECUTABLE")
      list(APPEND Found ${Each})
    endif()
  endforeach()
  get_directory_property(Below DIRECTORY "${Folder}" SUBDIRECTORIES)
  foreach(Each IN LISTS Below)
    _quenlo_seal_executables("${Each}" More)
    list(APPEND Found ${More})
  endforeach()
  set(${Variable} ${Found} PARENT_SCOPE)
endfunction()

# _quenlo_seal_images(): the end of the top folder's configuration, every
# call known. Each image gets its rule; each image name a target, seal- and
# the name, that builds every image of that name.
function(_quenlo_seal_images)
  get_property(Multi GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(Multi)
    set(Configs ${CMAKE_CONFIGURATION_TYPES})
  else()
    # One pass, for CMAKE_BUILD_TYPE, which may be empty.
    set(Configs one)
  endif()
  _quenlo_seal_executables("${CMAKE_SOURCE_DIR}" Programs)
  get_property(Count GLOBAL PROPERTY QUENLO_SEAL_COUNT)
  set(Script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  set(Names "")
  foreach(Index RANGE 1 ${Count})
    foreach(Name IN ITEMS Target Output PadTo Fill Objcopy Program)
      get_property(${Name} GLOBAL PROPERTY QUENLO_SEAL_${Index}_${Name})
    endforeach()
    # The rules are made here, in the top folder.
    if(NOT TARGET ${Target})
      message(FATAL_ERROR "quenlo_seal_binary: ${Target} is an imported target that only its "
        "own folder sees; declare it IMPORTED GLOBAL")
    endif()
    # The image: OUTPUT, or beside the program's file in each configuration.
    if(NOT Output STREQUAL "")
      set(Image "${Output}")
      set(Parts "${Output}.part")
      get_filename_component(Name "${Output}" NAME)
    else()
      set(Image "")
      set(Parts "")
      set(Name "${Target}.bin")
    endif()
    foreach(Config IN LISTS Configs)
      if(NOT Multi)
        set(Config "${CMAKE_BUILD_TYPE}")
      endif()
      if(NOT Output STREQUAL "")
        set(Beside "${Output}")
      else()
        _quenlo_seal_program_folder(${Target} "${Config}" "${Multi}" Folder)
        set(Beside "${Folder}/${Name}")
        if(Multi)
          string(APPEND Image "$<$<CONFIG:${Config}>:${Beside}>")
          string(APPEND Parts "$<$<CONFIG:${Config}>:${Beside}.part>")
        else()
          set(Image "${Beside}")
          set(Parts "${Beside}.part")
        endif()
        if(NOT Folder MATCHES "\\$<")
          _quenlo_seal_check_name("${Beside}")
        endif()
      endif()
      _quenlo_seal_is_program(${Target} "${Config}" "${Multi}" "${Beside}" Same)
      if(Same)
        message(FATAL_ERROR "quenlo_seal_binary: ${Target}'s own file is ${Beside}, which is "
          "also the image's name: the image would replace the program. Give OUTPUT another name.")
      endif()
      foreach(Each IN LISTS Programs)
        _quenlo_seal_is_program(${Each} "${Config}" "${Multi}" "${Beside}" Same)
        if(Same)
          message(FATAL_ERROR "quenlo_seal_binary: ${Target}'s image ${Beside} is ${Each}'s "
            "own file: the image would replace that program. Give OUTPUT another name.")
        endif()
      endforeach()
      # Two rules may not make one file.
      set(Other 1)
      while(Other LESS Index)
        _quenlo_seal_same("${Beside}" "${Made_${Other}_${Config}}" Same)
        if(Same)
          message(FATAL_ERROR "quenlo_seal_binary: two calls seal to ${Beside} "
            "(${Target_${Other}} and ${Target}); give each image a name of its own")
        endif()
        math(EXPR Other "${Other} + 1")
      endwhile()
      set(Made_${Index}_${Config} "${Beside}")
    endforeach()
    set(Target_${Index} ${Target})
    set_property(TARGET ${Target} PROPERTY QUENLO_SEAL_IMAGE_${Index} "${Image}")

    set(Padding "")
    if(PadTo)
      set(Padding "-DPAD_TO=${PadTo}" "-DFILL=${Fill}")
    endif()
    add_custom_command(OUTPUT "${Image}"
      COMMAND "${CMAKE_COMMAND}" "-DOBJCOPY=${Objcopy}" "-DQUENLO=${Program}" "-DTARGET=${Target}"
        "-DINPUT=$<TARGET_FILE:${Target}>" "-DOUTPUT=${Image}" ${Padding} -P "${Script}"
      DEPENDS ${Target} "${Script}"
      COMMENT "Sealing ${Target}'s image with quenlo"
      VERBATIM)
    # Built by default, and by its own name: seal-app.bin. A target of the
    # image's very name would clash with the file in Ninja and Make.
    string(REGEX REPLACE "[^A-Za-z0-9_.+-]" "_" Name "seal-${Name}")
    if(NOT DEFINED Images_${Name})
      list(APPEND Names ${Name})
      set(Images_${Name} "")
    endif()
    list(APPEND Images_${Name} ${Index})
    set(Image_${Index} "${Image}")
    set(Parts_${Index} "${Parts}")
  endforeach()

  foreach(Name IN LISTS Names)
    list(LENGTH Images_${Name} Several)
    if(Several EQUAL 1)
      _quenlo_seal_target(${Name} ALL ${Images_${Name}})
    else()
      # CMake joins a target's images into one list, where a name holding
      # "[" would swallow the next: each image gets a target of its own,
      # seal-img.bin-1, -2, ..., and seal-img.bin builds them all.
      _quenlo_seal_target(${Name} ALL 0)
      set(Each 0)
      foreach(Index IN LISTS Images_${Name})
        math(EXPR Each "${Each} + 1")
        _quenlo_seal_target(${Name}-${Each} "" ${Index})
        add_dependencies(${Name} ${Name}-${Each})
      endforeach()
    endif()
  endforeach()
endfunction()

# _quenlo_seal_target(<name> <ALL or nothing> <image's number, or 0>), called
# from _quenlo_seal_images, whose Image_<n> and Parts_<n> it reads.
function(_quenlo_seal_target Name All Index)
  if(TARGET ${Name})
    message(FATAL_ERROR "quenlo_seal_binary: the project has a target ${Name} already, the "
      "name of the target that builds an image; give OUTPUT another name")
  endif()
  if(Index)
    add_custom_target(${Name} ${All} DEPENDS "${Image_${Index}}")
    # The unsealed file, left by a build that was stopped, goes with clean.
    set_property(TARGET ${Name} PROPERTY ADDITIONAL_CLEAN_FILES "${Parts_${Index}}")
  else()
    add_custom_target(${Name} ${All})
  endif()
endfunction()
