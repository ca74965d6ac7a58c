#!/bin/sh
# SPDX-License-Identifier: MIT
# verify_null.c built with clang's UndefinedBehaviorSanitizer, which stops a
# C program at arithmetic on a null pointer (gcc's lets it pass), as C99 and
# as C++98, with each table size, and run: any report fails.
# Usage: verify_ubsan.sh CLANGXX INCLUDE_DIR SOURCE WORK_DIR
# Exits 77 (ctest's skip) when CLANGXX is empty: clang is not installed.
set -u
clang=$1 include=$2 source=$3 work=$4
if [ -z "$clang" ]; then
  echo "clang not found (Debian's clang and libclang-rt-14-dev): not run"
  exit 77
fi
mkdir -p "$work" || exit 1
status=0
for table in 0 16 256; do
  for language in c99 c++98; do
    program=$work/verify_null_${table}_$language
    case $language in
      c99) set -- -x c -std=c99 ;;
      *) set -- -x c++ -std=c++98 ;;
    esac
    # clang++ links both: -fsanitize=function needs the C++ run-time's type information.
    "$clang" "$@" -Wall -Wextra -pedantic -Werror -fsanitize=undefined -fno-sanitize-recover=all \
      -DQUENLO_VERIFY_TABLE="$table" -I "$include" "$source" -o "$program" || { status=1; continue; }
    if "$program"; then
      echo "table $table, $language: no undefined behaviour"
    else
      echo "FAIL: table $table, $language: exit $?"
      status=1
    fi
  done
done
exit $status
