#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# quenlo-check's progress line on a real terminal: tmux runs the checker in
# a pane on two sealed files, a FIFO and the first file again, and the test
# reads the screen while the FIFO holds the check back (the run takes as long
# as the test wants) and after it. The screen must end up holding exactly
# the lines a run without the progress line writes, also after a terminal
# named as a FILE is typed on, the pane is made narrower, or a signal ends
# the check. The screen is read with the pane's history, which keeps what
# scrolled off the top. Last, job control in an interactive shell.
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

screen() { "${tmux[@]}" capture-pane -p -S - -t "$case" >screen; }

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

# The cases below run the checker from bash, which stays after a signal to
# print its exit status and says nothing else; the checker's pid goes to the
# file pid.
cat >pane.sh <<'SCRIPT'
trap : INT QUIT
ulimit -c 0
exec 3>&2 2>/dev/null
# Standard output to the file OUT, when given.
if [ -n "${OUT:-}" ]; then exec 4>"$OUT"; else exec 4>&1; fi
# The width the terminal tells, when it is to be other than the pane's.
[ -z "${COLS:-}" ] || stty cols "$COLS"
until [ -e go ]; do sleep 0.05; done
echo started
sh -c 'echo $$ >pid; exec "$@"' sh "$@" 2>&3 3>&- >&4 4>&-
echo rc=$?
exec sleep 600
SCRIPT

# A new pane $1 columns wide for the case named $2, running the checker on
# the remaining arguments once the file go is there.
start() {
  local width=$1
  name=$2
  shift 2
  number=$((number + 1))
  case=case$number
  rm -f go pid
  "${tmux[@]}" new-session -d -s "$case" -x "$width" -y 12 \
    "COLS=${cols:-} OUT=${out:-} bash pane.sh $(printf '%q ' "$check" "$@")"
}

finish() {
  "${tmux[@]}" kill-session -t "$case"
  echo "ok: $name"
}

# Holds the check back on the FIFO until release, once the screen shows
# the line ($1, a regular expression), by default as on 80 columns.
hold() {
  exec 7<>f
  touch go
  await $'^started(\n|$)'
  timeout 60 head -c 1048576 stream >&7 || fail "the checker did not read the FIFO"
  await "${1:-$held80}"
}
held80="^started"$'\n'"a: OK"$'\n'"a: OK"$'\n'"$progress80$"

release() {
  timeout 60 tail -c +1048577 stream >&7 || fail "the checker did not read the FIFO"
  exec 7>&-
}

# A FILE that is the terminal is read as "-" is: no line is drawn over what
# is typed, and none is left behind. Told by what is opened: a name through
# /proc (/dev/stdin) and the controlling terminal's own device (/dev/tty).
for file in /dev/stdin /dev/tty; do
  start 80 "the terminal named $file" a "$file"
  touch go
  await $'^started\na: OK$'
  # The line would be drawn a second into the run, and again four times a
  # second.
  sleep 1.5
  "${tmux[@]}" send-keys -t "$case" hello
  sleep 1
  screen
  shows $'^started\na: OK\nhello$' || fail "while typing, expected started, a: OK and hello"
  "${tmux[@]}" send-keys -t "$case" Enter C-d
  await $'\nrc=[0-9]+$'
  shows "^started"$'\n'"a: OK"$'\n'"hello"$'\n'"$file: FAILED \\(stored 0x[0-9A-F]{8}, computed 0x[0-9A-F]{8}\\)"$'\n'"quenlo-check: WARNING: 1 file FAILED the check"$'\n'"rc=1$" ||
    fail "at the end, expected the typed line's verdict"
  finish
done

# A terminal made narrower rewraps the line onto two rows: neither is left.
start 80 "the terminal made narrower" a a f a
hold
"${tmux[@]}" resize-window -t "$case" -x 20
# Drawn again at the new width meanwhile.
sleep 1
release
await $'\nrc=[0-9]+$'
# The rewrap may have pushed the first row into the history.
screen
[ "$(cat screen)" = "$(printf 'started\n%b' "$ok")" ] || fail "at the end, expected started and $ok"
finish

# With the lines in a file, the line is right below "started", and a rewrap
# pushes that into the history: the line is on the screen's top row. tmux
# takes a clear from there to the end of the screen for a clear of the whole
# screen, and moves what it held into the history first.
files=()
for _ in {1..200}; do files+=(a); done
out=out.txt
start 80 "the line narrowed onto the top row" "${files[@]}" f
out=
hold "^started"$'\n'"200 of 201 files, 1\\.0 MiB, [0-9.]+ (B|KiB|MiB)/s$"
"${tmux[@]}" resize-window -t "$case" -x 20
sleep 1
release
await $'\nrc=[0-9]+$'
[ "$(cat screen)" = $'started\nrc=0' ] || fail "at the end, expected started and rc=0"
[ "$(grep -c '^a: OK$' out.txt)" = 200 ] && [ "$(tail -n 1 out.txt)" = "f: OK" ] || fail "out.txt: $(cat out.txt)"
finish

# A line drawn for a width the terminal no longer has (it is resized while
# the line is on its way) is cut on its row, not wrapped with its first part
# left above the cursor. The pane's terminal tells 80 columns of its 20.
cols=80
start 20 "the terminal narrower than it tells" a a f a
cols=
hold $'\n2 of 4 files, 1\\.0 M'
sleep 1
release
await $'\nrc=[0-9]+$'
[ "$(cat screen)" = "$(printf 'started\n%b' "$ok")" ] || fail "at the end, expected started and $ok"
finish

# A signal erases the line, then ends the checker as it would have: the
# exit status bash sees is 128 and the signal's number.
# SIGQUIT's default action dumps core, where the limit allows.
for entry in INT:130:C-c:C TERM:143 HUP:129 QUIT:131:'C-\':'\\'; do
  IFS=: read -r signal status key echo <<<"$entry"
  start 80 "SIG$signal" a a f a
  hold
  if [ -n "$key" ]; then
    "${tmux[@]}" send-keys -t "$case" "$key"
  else
    kill -s "$signal" "$(cat pid)"
  fi
  await 'rc=[0-9]+$'
  exec 7>&-
  # The terminal echoes ^C where the cursor is, before or after the erase.
  shows $'^started\na: OK\na: OK\n'"(\\^$echo)?rc=$status$" || fail "expected started, a: OK twice and rc=$status"
  finish
done

# Job control, in an interactive shell with stty tostop, where a background
# job that writes to the terminal is stopped: a background job draws
# nothing and is not stopped; fg brings the line back, Ctrl-Z erases it
# before the job stops, bg hides it again, and Ctrl-\ erases it before the
# job quits. The shell prints the jobs' names, so the checker has a short one.
ln -s "$check" quenlo-check
cat >rc <<'SCRIPT'
PS1='$ '
unset HISTFILE PROMPT_COMMAND
ulimit -c 0
stty tostop
SCRIPT
number=$((number + 1))
case=case$number
name="the shell's jobs"
"${tmux[@]}" new-session -d -s "$case" -x 80 -y 24 "bash --noprofile --rcfile rc -i"
await '^\$$'
typein() { "${tmux[@]}" send-keys -t "$case" -l "$1"; }
# The checker's state (R, S, T for stopped...).
state() { local rest; read -r _ _ rest <"/proc/$pid/stat"; echo "${rest%% *}"; }

job='\./quenlo-check a a f a > out'
line='2 of 4 files, 1\.0 MiB, [0-9.]+ (B|KiB|MiB)/s'
exec 7<>f
typein './quenlo-check a a f a >out &'
"${tmux[@]}" send-keys -t "$case" Enter
await $'^\\$ \\./quenlo-check a a f a >out &\n\\[1\\] [0-9]+\n\\$$'
pid=$(sed -n 's/^\[1\] \([0-9]*\)$/\1/p' screen)
timeout 60 head -c 1048576 stream >&7 || fail "the checker did not read the FIFO"
# The line would be drawn a second into the run, and again four times a
# second; tostop would stop the job at the first draw.
sleep 1.5
typein typed
sleep 1
screen
shows $'^\\$ \\./quenlo-check a a f a >out &\n\\[1\\] [0-9]+\n\\$ typed$' || fail "in the background, expected the prompt and what was typed"
[ "$(state)" != T ] || fail "the background job was stopped"
"${tmux[@]}" send-keys -t "$case" C-u
typein fg
"${tmux[@]}" send-keys -t "$case" Enter
await $'\n\\$ fg\n'"$job"$'\n'"$line$"
"${tmux[@]}" send-keys -t "$case" C-z
await $'\n\\$$'
# The terminal echoes ^Z where the cursor is, before or after the erase.
shows $'\n\\$ fg\n'"$job"$'\n(\\^Z)?\n\\[1\\]\\+ +Stopped +'"$job"$'\n\\$$' || fail "after Ctrl-Z, expected the job stopped and no line"
typein bg
"${tmux[@]}" send-keys -t "$case" Enter
await $'\n\\$ bg\n\\[1\\]\\+ '"$job"$' &\n\\$$'
typein typed
sleep 1.5
screen
shows $'\n\\$ bg\n\\[1\\]\\+ '"$job"$' &\n\\$ typed$' || fail "in the background again, expected the prompt and what was typed"
[ "$(state)" != T ] || fail "the background job was stopped"
"${tmux[@]}" send-keys -t "$case" C-u
typein fg
"${tmux[@]}" send-keys -t "$case" Enter
await $'\n\\$ fg\n'"$job"$'\n'"$line$"
release
await $'\n\\$$'
typein 'echo rc=$?; cat out'
"${tmux[@]}" send-keys -t "$case" Enter
await $'\n\\$$'
shows $'^\\$ \\./quenlo-check a a f a >out &\n\\[1\\] [0-9]+\n\\$ fg\n'"$job"$'\n(\\^Z)?\n\\[1\\]\\+ +Stopped +'"$job"$'\n\\$ bg\n\\[1\\]\\+ '"$job"$' &\n\\$ fg\n'"$job"$'\n\\$ echo rc=\\$\\?; cat out\nrc=0\na: OK\na: OK\nf: OK\na: OK\n\\$$' ||
  fail "at the end, expected the jobs' lines, rc=0 and the checker's lines"

exec 7<>f
typein './quenlo-check a a f a >out'
"${tmux[@]}" send-keys -t "$case" Enter
timeout 60 head -c 1048576 stream >&7 || fail "the checker did not read the FIFO"
await $'\n\\$ \\./quenlo-check a a f a >out\n'"$line$"
"${tmux[@]}" send-keys -t "$case" 'C-\'
await $'\n\\$$'
exec 7>&-
# bash says Quit where the cursor is; the echoed ^\ may stand before it.
shows $'\n\\$ \\./quenlo-check a a f a >out\n(\\^\\\\)?Quit( \\(core dumped\\))?\n\\$$' || fail "after Ctrl-\\, expected Quit and no line"

# A signal that stops the job from outside erases the line first, as Ctrl-Z
# does; fg brings it back.
# The shell's child that runs the checker.
checker() {
  local shell stat
  shell=$("${tmux[@]}" display-message -p -t "$case" '#{pane_pid}')
  for stat in /proc/[0-9]*/stat; do
    read -r _ comm _ parent _ 2>/dev/null <"$stat" || continue
    if [ "$comm" = "(quenlo-check)" ] && [ "$parent" = "$shell" ]; then
      stat=${stat#/proc/}
      echo "${stat%/stat}"
    fi
  done
}
for signal in TSTP TTIN TTOU; do
  typein clear
  "${tmux[@]}" send-keys -t "$case" Enter
  await '^\$$'
  "${tmux[@]}" clear-history -t "$case"
  exec 7<>f
  typein './quenlo-check a a f a >out'
  "${tmux[@]}" send-keys -t "$case" Enter
  timeout 60 head -c 1048576 stream >&7 || fail "the checker did not read the FIFO"
  await $'^\\$ \\./quenlo-check a a f a >out\n'"$line$"
  pid=$(checker)
  kill -s "$signal" "$pid"
  await $'\n\\$$'
  shows $'^\\$ \\./quenlo-check a a f a >out\n\n\\[1\\]\\+ +Stopped +'"$job"$'\n\\$$' ||
    fail "after SIG$signal, expected the job stopped and no line"
  typein fg
  "${tmux[@]}" send-keys -t "$case" Enter
  await $'\n\\$ fg\n'"$job"$'\n'"$line$"
  release
  await $'\n\\$$'
  shows $'\n\\$ fg\n'"$job"$'\n\\$$' || fail "after SIG$signal and fg, expected no line"
done
finish
