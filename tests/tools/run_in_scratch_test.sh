#!/usr/bin/env bash
# The scratch space every test runs in (tests/testing/run_in_scratch): its own HOME, TMPDIR and
# runtime directory, gone afterwards; the test's status passes through; files left in TMPDIR fail.
set -u
unset MERVANE_SCRATCH_PARENT  # the cases below say where the scratch space goes
runner=$1
outer=$(mktemp -d "${TMPDIR:-/tmp}/scratch-test.XXXXXX")
trap 'rm -rf "$outer"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# case: what the test program does | expected status | text the runner's output must hold
cases=(
  'exit 0|0|'
  'exit 3|3|'
  'touch "$HOME/kept-in-home"; mkdir -p "$XDG_RUNTIME_DIR/x"|0|'
  'touch "$TMPDIR/left-behind"|1|$TMPDIR/left-behind'
  'mkdir "$TMPDIR/dir"; touch "$TMPDIR/dir/file"; exit 4|4|$TMPDIR/dir'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r script expected text <<<"$entry"
  output=$(HOME=$outer/home TMPDIR=$outer XDG_CONFIG_HOME=$outer/config "$runner" bash -c "$script" 2>&1)
  status=$?
  [ "$status" -eq "$expected" ] || fail "'$script': status $status, expected $expected ($output)"
  if [ -n "$text" ] && [[ "$output" != *"$text"* ]]; then
    fail "'$script': output does not name '$text': $output"
  fi
  left=$(find "$outer" -mindepth 1)
  [ -z "$left" ] || { fail "'$script' left $left"; rm -rf "${outer:?}"/*; }
done

# The program sees fresh directories inside one scratch root, none of the caller's.
seen=$(HOME=$outer/home TMPDIR=$outer XDG_CONFIG_HOME=$outer/config "$runner" \
  bash -c 'echo "$HOME|$TMPDIR|$XDG_RUNTIME_DIR|${XDG_CONFIG_HOME-unset}|$MERVANE_TEST_SCRATCH"; ls -A "$HOME" "$TMPDIR" | grep -v : | grep -c .')
IFS='|' read -r home tmp run config root <<<"$(head -1 <<<"$seen")"
[ "$home" = "$root/h" ] && [ "$tmp" = "$root/t" ] && [ "$run" = "$root/r" ] ||
  fail "directories not in the scratch root: $seen"
[[ "$root" == "$outer"/mt.* ]] || fail "scratch root $root is not in the caller's TMPDIR"
[ "$config" = unset ] || fail "XDG_CONFIG_HOME of the caller reached the test: $config"
[ "$(tail -1 <<<"$seen")" = 0 ] || fail "the scratch directories were not empty: $seen"
[ ! -e "$root" ] || fail "the scratch root $root was left behind"

# MERVANE_SCRATCH_PARENT, when set, holds the scratch space instead of TMPDIR.
mkdir "$outer/parent"
root=$(TMPDIR=$outer MERVANE_SCRATCH_PARENT=$outer/parent "$runner" bash -c 'echo "$MERVANE_TEST_SCRATCH"')
[[ "$root" == "$outer"/parent/mt.* ]] || fail "scratch root $root is not in MERVANE_SCRATCH_PARENT"
rmdir "$outer/parent"

[ "$failures" -eq 0 ] && echo "run_in_scratch: all cases passed"
exit $((failures > 0))
