#!/bin/sh
# SPDX-License-Identifier: MIT
# The built libraries as another project meets them: the shared one's
# SONAME, file names and exports; every name the static one defines carries
# the quenlo_ prefix or the quenlo namespace, and it needs no C++ run-time.
# Usage: library_symbols.sh NM READELF LIBDIR VERSION
set -u
nm=$1 readelf=$2 libdir=$3 version=$4
major=${version%%.*}
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# --- libquenlo.so -> libquenlo.so.1 -> libquenlo.so.1.x.y ---------------
[ "$(readlink "$libdir/libquenlo.so")" = "libquenlo.so.$major" ] ||
  fail "libquenlo.so does not point to libquenlo.so.$major"
[ "$(readlink "$libdir/libquenlo.so.$major")" = "libquenlo.so.$version" ] ||
  fail "libquenlo.so.$major does not point to libquenlo.so.$version"
soname=$("$readelf" -d "$libdir/libquenlo.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libquenlo.so.$major" ] || fail "SONAME is '$soname'"

# Exactly the public interface, under the version node QUENLO_<major>.
exports=$("$nm" -D --defined-only -C "$libdir/libquenlo.so.$version" |
  sed 's/^[0-9a-f]* //' | sort)
expected=$(sort <<END
A QUENLO_$major
T quenlo::Crc32Update(quenlo::TCrc32&, void const*, unsigned int)@@QUENLO_$major
T quenlo_crc32@@QUENLO_$major
T quenlo_crc32_combine@@QUENLO_$major
T quenlo_version@@QUENLO_$major
END
)
[ "$exports" = "$expected" ] || fail "libquenlo.so exports
$exports
where only these were expected:
$expected"

# --- libquenlo.a ----------------------------------------------------------
# Global definitions of every kind (weak and unique ones included).
unprefixed=$("$nm" -g --defined-only -C "$libdir/libquenlo.a" |
  sed -n 's/^[0-9a-f]* [A-Za-z] //p' | grep -v -e '^quenlo_' -e '^quenlo::')
[ -z "$unprefixed" ] || fail "libquenlo.a defines names outside quenlo:
$unprefixed"

defined=$("$nm" -g --defined-only "$libdir/libquenlo.a" | sed -n 's/^[0-9a-f]* [A-Za-z] //p' | sort -u)
runtime=$("$nm" -u "$libdir/libquenlo.a" | sed -n 's/^ *U //p' | sort -u |
  grep -v -x -F "$defined" | grep -e '^_Z' -e '^__cxa' -e '^__gxx' -e '^_Unwind')
[ -z "$runtime" ] || fail "libquenlo.a needs the C++ run-time:
$runtime"

[ $status -eq 0 ] && echo "library symbols: all checks passed"
exit $status
