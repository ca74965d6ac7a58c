#!/bin/sh
# SPDX-License-Identifier: MIT
# Every source file of the project names its licence near its top.
# Usage: licence_headers.sh SOURCE_DIR
cd "$1" || exit 1
missing=$(find . \( -path ./build -o -path ./.git -o -path ./.ci -o -path ./cmake/debian \) -prune -o \
  -type f \( -name '*.cc' -o -name '*.h' -o -name '*.c' -o -name '*.cmake' -o -name '*.in' \
  -o -name '*.map' -o -name '*.sh' -o -name '*.[13]' -o -name CMakeLists.txt \) -print |
  while read -r file; do
    head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT' || echo "$file"
  done)
if [ -n "$missing" ]; then
  echo "no SPDX-License-Identifier line in:"
  echo "$missing"
  exit 1
fi
echo "licence headers: all present"
