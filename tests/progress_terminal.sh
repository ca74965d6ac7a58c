#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# quenlo-check's progress line on a real terminal: tmux runs the checker in
# a pane on two sealed files, a FIFO and the first file again, and the test
# reads the screen while the FIFO holds the check back (the run takes as long
# as the test wants) and after it. The screen must end up holding exactly
# the lines a run without the progress line writes.
# Usage: progress_terminal.sh QUENLO-CHECK QUENLO
set -euo pipefail
check=$(realpath "$1") seal=$(realpath "$2")

dir=$(mktemp -d)
tmux=(tmux -S "$dir/socket" -f /dev/null)
cleanup() {
  "${tmux[@]}" kill-server 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"

printf 123456789 >a
"$seal" a
head -c 2097152 /dev/urandom >stream
"$seal" stream
mkfifo f
# The server runs before the test opens the FIFO, so that no pane inherits
# the writer and the FIFO ends when the test closes it.
"${tmux[@]}" new-session -d -s idle -x 80 -y 5

fail() {
  echo "FAILED: $case: $*"
  echo "--- screen:"
  cat screen
  echo "---"
  exit 1
}

screen() { "${tmux[@]}" capture-pane -p -t "$case" >screen; }

# Whether the screen, its blank rows at the end aside, matches the extended
# regular expression $1 as a whole.
shows() { [[ "$(cat screen)" =~ $1 ]]; }

# Polls the screen until it shows $1, for up to a minute: the machine may
# be loaded.
await() {
  local deadline=$((SECONDS + 60))
  while screen; ! shows "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "never matched: $1"
    sleep 0.1
  done
}

ok='a: OK\na: OK\nf: OK\na: OK\nrc=0'
# Each case: its name, the pane's width, the checker's arguments, what the
# screen shows while the FIFO holds the check back (a regular expression
# for the whole screen), what it holds at the end, and the checker's TERM
# when not tmux's own.
progress80='2 of 4 files, 1\.0 MiB, [0-9.]+ (B|KiB|MiB)/s'
cases=(
  "progress;80;;^started\na: OK\na: OK\n${progress80}$;$ok"
  "progress, narrow terminal;30;;^started\na: OK\na: OK\n2 of 4 files, 1\.0 MiB$;$ok"
  "--no-progress;80;--no-progress;^started\na: OK\na: OK$;$ok"
  "-q;80;-q;^started$;rc=0"
  "standard error not a terminal;80;2>err;^started\na: OK\na: OK$;$ok"
  "a terminal that cannot erase a line;80;;^started\na: OK\na: OK$;$ok;dumb"
)
number=0
for entry in "${cases[@]}"; do
  IFS=';' read -r name width args during after term <<<"$entry"
  number=$((number + 1))
  case=case$number
  during=$(printf '%b' "$during") after=$(printf '%b' "$after")
  rm -f go err
  "${tmux[@]}" new-session -d -s "$case" -x "$width" -y 12 \
    "until [ -e go ]; do sleep 0.05; done; echo started; ${term:+TERM=$term }'$check' $args a a f a; echo rc=\$?; exec sleep 600"
  exec 7<>f
  touch go
  await $'^started(\n|$)'
  # The first half; the checker keeps the FIFO open for the rest.
  timeout 60 head -c 1048576 stream >&7 || fail "the checker did not read the FIFO"
  if [ "$name" = "${name#progress}" ]; then
    # What must not appear cannot be polled for: the line would have been
    # drawn a second into the run, and this is three.
    sleep 3
    screen
    shows "$during" || fail "while checking, expected $during"
  else
    await "$during"
  fi
  timeout 60 tail -c +1048577 stream >&7 || fail "the checker did not read the FIFO"
  exec 7>&-
  await $'\nrc=[0-9]+$'
  screen
  [ "$(cat screen)" = "$(printf 'started\n%s' "$after")" ] || fail "at the end, expected started and $after"
  if [ -e err ] && [ -s err ]; then fail "standard error: $(cat err)"; fi
  "${tmux[@]}" kill-session -t "$case"
  echo "ok: $name"
done
