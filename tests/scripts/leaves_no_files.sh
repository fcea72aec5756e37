#!/usr/bin/env bash
# leaves_no_files.sh PROGRAM [ARG]...: runs a test program with a temporary
# folder of its own (TEST_TMPDIR, TMPDIR) and fails when the program fails or
# leaves anything there.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TEST_TMPDIR="$tmp/" TMPDIR="$tmp" "$@"
if [ -n "$(find "$tmp" -mindepth 1 -maxdepth 1)" ]; then
  echo "left behind in the temporary folder:"
  find "$tmp" -mindepth 1 -exec ls -ld {} +
  exit 1
fi
echo "nothing left behind"
