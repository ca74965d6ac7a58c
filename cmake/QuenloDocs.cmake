# SPDX-License-Identifier: MIT
# The README and the user's documents as installed: side by side in one
# folder (share/doc/quenlo, or the top of the zip), where the links written
# for the source tree would lead nowhere. Each link is made to work there:
# one to an installed document points at it; on Windows one to a manual page
# points at its text and LICENSE stays; on POSIX LICENSE becomes Debian's
# copyright file beside it and a manual page is left to man. A link to what
# only the source holds becomes text that names its place in the source.
# Written at configure time, again whenever a source document changes.

# What a user of the programs and the library reads, beside the README.
set(QUENLO_USER_DOCS errors.md library.md signing.md windows-names.md)
# What comes with the development files, in a folder of their own
# (QuenloInstall.cmake): a link from the README to one would lead nowhere
# where only the programs are installed (the quenlo package, the MSIs), so
# it becomes text that says where the document is.
set(QUENLO_DEV_DOCS firmware.md)
if(WIN32)
  set(QUENLO_DEV_DOCS_PLACE "in the zips, with the development files")
else()
  set(QUENLO_DEV_DOCS_PLACE "installed with the development files in share/doc/libquenlo-dev")
endif()

# quenlo_installed_doc(SOURCE OUTPUT): SOURCE (relative to the tree) with
# its links rewritten, as OUTPUT.
function(quenlo_installed_doc Source Output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/${Source})
  file(READ ${PROJECT_SOURCE_DIR}/${Source} Text)
  get_filename_component(SourceDir ${Source} DIRECTORY)
  # The text may run over lines; the target is one word.
  string(REGEX MATCHALL "\\[[^]]*\\]\\([^) \n]*\\)" Links "${Text}")
  list(REMOVE_DUPLICATES Links)
  foreach(Link IN LISTS Links)
    string(REGEX MATCH "^\\[([^]]*)\\]\\(([^)]*)\\)$" Parts "${Link}")
    set(Label "${CMAKE_MATCH_1}")
    set(Target "${CMAKE_MATCH_2}")
    set(Anchor "")
    string(FIND "${Target}" "#" Hash)
    if(Hash GREATER_EQUAL 0)
      string(SUBSTRING "${Target}" ${Hash} -1 Anchor)
      string(SUBSTRING "${Target}" 0 ${Hash} Target)
    endif()
    # Addresses with a scheme, and anchors in the same document, work anywhere.
    if(Target STREQUAL "" OR Target MATCHES "^[a-z][a-z0-9+.-]*:")
      continue()
    endif()
    set(Path ${Target})
    if(SourceDir)
      set(Path ${SourceDir}/${Target})
    endif()
    cmake_path(NORMAL_PATH Path)
    get_filename_component(Name ${Path} NAME)
    if(Path MATCHES "^docs/" AND Name IN_LIST QUENLO_USER_DOCS)
      if(Label STREQUAL Path)
        set(Label ${Name})
      endif()
      set(New "[${Label}](${Name}${Anchor})")
    elseif(Path MATCHES "^docs/" AND Name IN_LIST QUENLO_DEV_DOCS)
      if(Label STREQUAL Path OR Label STREQUAL Name)
        set(New "${Name}, ${QUENLO_DEV_DOCS_PLACE}")
      else()
        set(New "${Label} (${Name}, ${QUENLO_DEV_DOCS_PLACE})")
      endif()
    elseif(Path STREQUAL "LICENSE")
      if(WIN32)
        set(New "${Link}")
      else()
        set(New "[copyright](copyright)")
      endif()
    elseif(Path MATCHES "^docs/(quenlo|quenlo-check)\\.1$")
      if(WIN32)
        set(New "[${Label}](${CMAKE_MATCH_1}.txt)")
      else()
        set(New "${Label}")
      endif()
    elseif(Path MATCHES "^docs/quenlo_crc32\\.3$" AND NOT WIN32)
      set(New "${Label}")
    elseif(Label STREQUAL Path OR Label STREQUAL Name)
      set(New "${Path} in quenlo's source")
    else()
      set(New "${Label} (${Path} in quenlo's source)")
    endif()
    string(REPLACE "${Link}" "${New}" Text "${Text}")
  endforeach()
  # Rewritten only when it changed, so that an unchanged document keeps its time.
  file(WRITE ${Output}.new "${Text}")
  configure_file(${Output}.new ${Output} COPYONLY)
  file(REMOVE ${Output}.new)
endfunction()

set(QUENLO_INSTALLED_DOCS)
quenlo_installed_doc(README.md ${PROJECT_BINARY_DIR}/doc/README.md)
list(APPEND QUENLO_INSTALLED_DOCS ${PROJECT_BINARY_DIR}/doc/README.md)
foreach(Doc IN LISTS QUENLO_USER_DOCS)
  quenlo_installed_doc(docs/${Doc} ${PROJECT_BINARY_DIR}/doc/${Doc})
  list(APPEND QUENLO_INSTALLED_DOCS ${PROJECT_BINARY_DIR}/doc/${Doc})
endforeach()
set(QUENLO_INSTALLED_DEV_DOCS)
foreach(Doc IN LISTS QUENLO_DEV_DOCS)
  quenlo_installed_doc(docs/${Doc} ${PROJECT_BINARY_DIR}/doc/dev/${Doc})
  list(APPEND QUENLO_INSTALLED_DEV_DOCS ${PROJECT_BINARY_DIR}/doc/dev/${Doc})
endforeach()
