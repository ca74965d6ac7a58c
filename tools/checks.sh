# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by the check scripts: a tally of named checks that carries on past
# a failure, so one run shows every fault. The caller sets $work (a scratch
# directory) and reports $passed and $failed at the end.
passed=0
failed=0
# check NAME COMMAND...: runs COMMAND, counts it, and carries on either way.
check() {
  local name=$1
  shift
  # shellcheck disable=SC2154 # $work is the caller's scratch directory
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    sed 's/^/     /' "$work/out"
  fi
}
