#!/usr/bin/env bash
# On a machine where scripts/install-deps has run, a second run must do
# nothing: no apt-get, no sudo, no network. It runs here in a network namespace
# of its own (no interface but a down loopback) with apt-get and sudo replaced
# by stand-ins that record any call and fail. A package name apt resolves to
# another package is never reported installed by dpkg, so it would make this
# run call apt-get and fail.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$tool" "$work" > "$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
out=$(PATH="$work/bin:$PATH" unshare --net bash "$root/scripts/install-deps" 2>&1) || {
  echo "install-deps failed on a second run without network:"; echo "$out"
  [ -f "$work/calls" ] && { echo "calls:"; cat "$work/calls"; }
  exit 1
}
if [ -f "$work/calls" ]; then
  echo "install-deps called package tools on a second run:"; cat "$work/calls"; exit 1
fi
case "$out" in
  "install-deps: all "*" packages present") echo "$out" ;;
  *) echo "unexpected output: $out"; exit 1 ;;
esac
