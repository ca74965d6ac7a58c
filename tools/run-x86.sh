#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a 32-bit Windows program under Wine on an x86-64 Linux machine:
#
#   tools/run-x86.sh PROGRAM.exe ARGS...
#
# The program's standard streams and exit code pass through; the windows-x86
# build uses this as its CMAKE_CROSSCOMPILING_EMULATOR. The first run prepares
# the machine (as root or through sudo), under a lock so that parallel runs
# wait for one set-up:
#  - Debian's wine32:i386 beside wine64, and a 64-bit (WoW64) Wine prefix of
#    its own: only the 32-bit program and its children are 32-bit code, Wine's
#    services are 64-bit. (A 32-bit-only prefix never finishes setting up.)
#  - Where the kernel runs no 32-bit code, qemu's user-mode i386 emulator from
#    the distribution's backports suite (bookworm's qemu 7.2 ignores
#    MAP_FIXED_NOREPLACE and spends about a minute probing the address space
#    at each 32-bit Wine start), handed every i386 ELF file by binfmt_misc.
#    The handler is registered in a private user and mount namespace of each
#    run (kernel 6.7 on), so the rest of the machine, the 64-bit Wine's own
#    32-bit helpers included, never sees it. Only older kernels get it
#    machine-wide.
#  - A wineserver for the prefix that stays up, with Wine's services started
#    once and their output sent to /dev/null: otherwise each run pays for the
#    start, and services started by a run inherit its standard output (a
#    ctest waits for them).
# Its state lives in QUENLO_X86_WINE (default build/windows-x86/wine).
# QUENLO_X86_MODE (native, namespace or machine) skips the choice, to try a
# fallback.
# `tools/run-x86.sh --setup` only prepares; `--stop` ends the wineserver.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 PROGRAM.exe [ARGS...] | --setup | --stop" >&2; exit 2; }

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
state=${QUENLO_X86_WINE:-$root/build/windows-x86/wine}
mkdir -p "$state"
state=$(cd "$state" && pwd)

wine_dir=/usr/lib/wine
export WINEPREFIX=$state/prefix WINEDEBUG=-all WINESERVER=$wine_dir/wineserver64
# Debian's Wine puts the server's socket in a directory under TMPDIR, so
# every run must see the same TMPDIR. The state's own is safe from clean-ups
# of /tmp; a socket's path has room for about 100 bytes.
TMPDIR=$state/tmp
[ ${#TMPDIR} -le 60 ] || TMPDIR=/tmp
mkdir -p "$TMPDIR"
export TMPDIR
# The i386 ELF magic and mask, as qemu registers them.
elf_i386='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
elf_i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\xfc\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
binfmt_name=quenlo-i386

sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo

# Whether the wineserver we started for the prefix is up.
server_running() {
  local pid
  pid=$(cat "$state/wineserver.pid" 2>/dev/null) || return 1
  server_of_prefix "$pid"
}

server_of_prefix() {
  [ -n "$1" ] && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = wineserver64 ] &&
    tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"
}

# The command prefix that runs an i386 file the way this machine can.
runner() {
  runner=()
  [ "$(cat "$state/mode")" = namespace ] || return 0
  # F: the kernel opens the emulator at registration, so the program's own
  # view of the file system does not matter.
  runner=(unshare --user --map-root-user --mount -- /bin/sh -c '
    if ! mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
       ! printf "%s" "$1" >/proc/sys/fs/binfmt_misc/register; then
      echo "run-x86.sh: cannot register qemu-i386 in a private namespace" >&2
      exit 125
    fi
    shift
    exec "$@"' sh ":$binfmt_name:M::$elf_i386:$elf_i386_mask:$state/qemu-i386:F")
}

if [ "$1" = --stop ]; then
  if server_running; then "$WINESERVER" -k 2>/dev/null || true; fi
  rm -f "$state/wineserver.pid"
  exit 0
fi

log=$state/setup.log
# The set-up's own lines in its log, with the seconds since it began.
say() { echo "run-x86.sh: [${SECONDS} s] $*" >&2; }

install_wine32() {
  if [ "$(dpkg-query -W -f='${db:Status-Status}' wine32:i386 2>/dev/null)" = installed ] &&
     [ "$(dpkg-query -W -f='${db:Status-Status}' wine64 2>/dev/null)" = installed ]; then
    return
  fi
  say "installing wine64 and wine32:i386"
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  # update waits for no lock of its own: another apt may hold the lists.
  local tries=0
  until $sudo apt-get update -qq; do
    tries=$((tries + 1))
    [ $tries -lt 60 ] || return 1
    sleep 10
  done
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends wine64 wine32:i386
}

# The first URI that serves the machine's own Debian release.
debian_mirror() {
  local codename files=()
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  shopt -s nullglob
  files+=(/etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  shopt -u nullglob
  [ -n "$codename" ] && [ ${#files[@]} -gt 0 ] || return 1
  awk -v want="$codename" '
    function stanza(   n, i, s, u) {
      if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no") {
        n = split(suites, s, /[ \t]+/)
        for (i = 1; i <= n; i++)
          if (s[i] == want) { split(uris, u, /[ \t]+/); print u[1]; found = 1; exit }
      }
      types = uris = suites = enabled = ""
    }
    FNR == 1 && NR > 1 { stanza() }
    /^[ \t]*#/ { next }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { stanza(); next }
      key = tolower($1); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (key == "types:") types = value
      else if (key == "uris:") uris = value
      else if (key == "suites:") suites = value
      else if (key == "enabled:") enabled = tolower(value)
      next
    }
    $1 == "deb" {
      line = $0; gsub(/\[[^]]*\]/, "", line); split(line, f, /[ \t]+/)
      if (f[3] == want) { print f[2]; found = 1; exit }
    }
    END { if (!found) stanza() }' "${files[@]}"
}

# qemu-i386 from the backports suite, fetched with apt through a sources
# list and package lists of our own: the machine's apt set-up stays as it is.
fetch_qemu() {
  [ -x "$state/qemu-i386" ] && return
  local mirror codename apt_dir opts
  mirror=$(debian_mirror) || true
  [ -n "$mirror" ] || { echo "run-x86.sh: no Debian mirror found in /etc/apt" >&2; return 1; }
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  say "fetching qemu-user from $codename-backports"
  apt_dir=$state/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache" "$apt_dir/parts" "$apt_dir/deb"
  echo "deb [arch=$(dpkg --print-architecture)] $mirror $codename-backports main" \
    >"$apt_dir/sources.list"
  opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
        -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -qq
  (cd "$apt_dir/deb" && apt-get "${opts[@]}" download qemu-user)
  # Of the package's emulators, only this one.
  dpkg-deb --fsys-tarfile "$apt_dir"/deb/qemu-user_*.deb |
    tar -x -O ./usr/bin/qemu-i386 >"$state/qemu-i386.part"
  chmod 755 "$state/qemu-i386.part"
  say "$("$state/qemu-i386.part" --version | head -n 1)"
  mv "$state/qemu-i386.part" "$state/qemu-i386"
  rm -rf "$apt_dir"
}

# How this machine executes i386 files: itself, or through qemu in a private
# namespace, or through qemu machine-wide.
choose_mode() {
  [ -f "$state/mode" ] && return
  local mode=${QUENLO_X86_MODE:-}
  if [ -z "$mode" ]; then
    if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
      mode=native
    elif unshare --user --map-root-user --mount -- \
           mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
      mode=namespace
    else
      say "this kernel has binfmt_misc machine-wide only: registering there"
      mode=machine
    fi
  fi
  [ "$mode" = native ] || fetch_qemu
  echo "$mode" >"$state/mode"
  say "32-bit code runs: $mode"
}

# Lasts until the machine restarts.
register_machine_wide() {
  local dir=/proc/sys/fs/binfmt_misc
  [ -f "$dir/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$dir"
  [ -f "$dir/$binfmt_name" ] ||
    printf '%s' ":$binfmt_name:M::$elf_i386:$elf_i386_mask:$state/qemu-i386:F" |
      $sudo tee "$dir/register" >/dev/null
}

start_server() {
  server_running && return
  mkdir -p "$WINEPREFIX"
  # Persistent (-p). It returns once the server listens, 2 if one already
  # does; either way that one is found by its prefix.
  local status=0 pid
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || status=$?
  if [ $status -ne 0 ] && [ $status -ne 2 ]; then
    echo "run-x86.sh: wineserver did not start (exit code $status)" >&2
    return 1
  fi
  for pid in $(pgrep -x wineserver64); do
    server_of_prefix "$pid" && echo "$pid" >"$state/wineserver.pid"
  done
  server_running || { echo "run-x86.sh: no wineserver for $WINEPREFIX" >&2; return 1; }
  runner
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "making the Wine prefix $WINEPREFIX"
    # No Mono or Gecko: nothing here needs them, and their installers ask.
    WINEDLLOVERRIDES="mscoree,mshtml=" "${runner[@]}" "$wine_dir/wine64" wineboot --init
  fi
  # Starts the services, the way a run will, and checks that a 32-bit
  # program runs and its exit code comes back. They stay with the server.
  say "starting Wine's services"
  status=0
  "${runner[@]}" "$wine_dir/wine" cmd /c exit 7 || status=$?
  if [ $status -ne 7 ]; then
    echo "run-x86.sh: a 32-bit program does not run (exit code $status)" >&2
    return 1
  fi
  say "ready"
}

setup() {
  set -e
  install_wine32
  choose_mode
  [ "$(cat "$state/mode")" != machine ] || register_machine_wide
  start_server
}

ready() {
  [ -f "$state/mode" ] && server_running &&
    { [ "$(cat "$state/mode")" != machine ] || [ -f "/proc/sys/fs/binfmt_misc/$binfmt_name" ]; }
}

# The set-up runs on its own, detached, holding the lock that it inherits
# on fd 9: a run killed while it waits (a test's time-out) leaves apt and
# the rest to finish, and the next run waits for them. What the set-up
# starts gets neither the lock nor a run's standard streams.
if [ "$1" = --detached-setup ]; then
  set +e
  (setup) 9>&- </dev/null >>"$log" 2>&1
  echo $? >"$state/setup.status"
  exit 0
fi

if ! ready; then
  exec 9>"$state/lock"
  flock 9
  if ! ready; then
    rm -f "$state/setup.status"
    log_start=$(($(stat -c %s "$log" 2>/dev/null || echo 0) + 1))
    setsid -f bash "${BASH_SOURCE[0]}" --detached-setup </dev/null >/dev/null 2>&1
    exec 9>&-
    exec 9>"$state/lock"
    flock 9
    status=$(cat "$state/setup.status" 2>/dev/null) || status=
    if [ "$status" != 0 ]; then
      echo "run-x86.sh: set-up failed${status:+ (exit code $status)}; the end of $log:" >&2
      tail -n 40 "$log" >&2
      exit 125
    fi
    [ "$1" != --setup ] || tail -c "+$log_start" "$log" | grep '^run-x86.sh: ' || true
  fi
  exec 9>&-
fi
[ "$1" != --setup ] || exit 0

runner
exec "${runner[@]}" "$wine_dir/wine" "$@"
