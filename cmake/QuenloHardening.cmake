# SPDX-License-Identifier: MIT
# quenlo_harden(TARGET...): what a distribution's hardened build flags give,
# for the programs and the library on every target, whoever builds them.
# On Linux, as Debian's hardening=+all (and, for stack clash and branch
# protection, as its newer dpkg): a stack protector, fortified libc calls,
# stack clash probes, x86 CET or AArch64 PAC/BTI, PIE, RELRO and immediate
# binding. On Windows, what MinGW-w64 offers: the stack protector and
# fortified calls, from libssp linked in statically, so the programs still
# need no DLL beyond Windows' own; ASLR and DEP come from the linker's
# defaults. Only flags the compiler takes without a warning are used.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# Sanitizer and fuzzing builds keep only what cannot get in their way:
# fortified calls would reach libc's __*_chk checks, some of which
# AddressSanitizer does not intercept, so an overflow would end in the
# fortify abort instead of its report; and the stack protector only repeats,
# later and without a report, what the sanitizer's stack redzones catch.
if(QUENLO_FUZZ OR CMAKE_CXX_FLAGS MATCHES "sanitize")
  set(QUENLO_HARDENING_DEFAULT LINK)
else()
  set(QUENLO_HARDENING_DEFAULT ON)
endif()
set(QUENLO_HARDENING ${QUENLO_HARDENING_DEFAULT} CACHE STRING
  "Hardening flags: ON, LINK (PIE, RELRO and immediate binding only) or OFF")
set_property(CACHE QUENLO_HARDENING PROPERTY STRINGS ON LINK OFF)

add_library(quenlo_hardening INTERFACE)

if(QUENLO_HARDENING AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  if(NOT WIN32)
    check_pie_supported(LANGUAGES CXX)
    target_link_options(quenlo_hardening INTERFACE LINKER:-z,relro,-z,now)
  endif()

  if(NOT QUENLO_HARDENING STREQUAL "LINK")
    set(Flags -fstack-protector-strong)
    # Windows probes every large frame itself (___chkstk_ms); CET's shadow
    # stack would need an image flag this linker cannot set.
    if(NOT WIN32)
      list(APPEND Flags -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
    endif()
    foreach(Flag IN LISTS Flags)
      string(MAKE_C_IDENTIFIER "QUENLO_CXX_HAS${Flag}" Variable)
      check_cxx_compiler_flag(${Flag} ${Variable})
      if(${Variable})
        target_compile_options(quenlo_hardening INTERFACE ${Flag})
      endif()
    endforeach()
    # Level 2, as Debian 12 builds its packages. Only with optimisation,
    # without which glibc warns and fortifies nothing; a level the build's
    # own flags name is theirs to choose.
    if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
      set(Optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
      target_compile_options(quenlo_hardening INTERFACE
        $<${Optimised}:-U_FORTIFY_SOURCE> $<${Optimised}:-D_FORTIFY_SOURCE=2>)
    endif()
    if(WIN32)
      # The driver adds libssp for these flags only when it sees them at
      # the link too; -static (the toolchain file) takes its archive.
      target_link_options(quenlo_hardening INTERFACE -fstack-protector-strong)
    endif()
  endif()
endif()

function(quenlo_harden)
  foreach(Target IN LISTS ARGN)
    target_link_libraries(${Target} PRIVATE quenlo_hardening)
    if(QUENLO_HARDENING AND NOT WIN32)
      set_target_properties(${Target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
  endforeach()
endfunction()
