#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every shell script of the project passes shellcheck at the warning level:
# each file named *.sh and each other file whose #! line names sh or bash,
# found afresh on every run so that new scripts are covered. A deliberate
# exception is marked where it stands: # shellcheck disable=SCxxxx # why.
# Usage: shell_lint.sh SHELLCHECK SOURCE_DIR
set -euo pipefail
shellcheck=$1
cd "$2"
scripts=()
while IFS= read -r -d '' file; do
  case $file in
    *.sh) scripts+=("$file") ;;
    *) head -n 1 "$file" | grep -qE '^#! */([a-z/]*/)?(env +)?(ba|da)?sh( |$)' && scripts+=("$file") ;;
  esac
done < <(find . \( -path ./build -o -path ./.git \) -prune -o -type f -print0)
[ ${#scripts[@]} -gt 0 ] || { echo "no shell scripts found"; exit 1; }
# From the top of the tree, so that "source tools/checks.sh" is followed.
"$shellcheck" --norc -x -S warning "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts, no warning"
