#!/usr/bin/env bash
# scripts/lib/as_root.sh seen by a user who is not root: with sudo on the path
# the script runs again through it, keeping the settings the scripts read;
# without sudo it says what is needed and stops. Run as root (it switches to
# the unprivileged user "nobody" for the cases).
set -euo pipefail
root=$1
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
# A path holding only what the library needs, so a real sudo cannot be found.
mkdir "$work/bin" "$work/sudo-bin"
for tool in bash id env cat; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
printf '#!%s\necho "sudo called with: $*"\n' "$(command -v bash)" > "$work/sudo-bin/sudo"
chmod 755 "$work/sudo-bin/sudo"
cat > "$work/probe" <<PROBE
. "$root/scripts/lib/as_root.sh"
as_root probe "$work/probe" "\$@"
echo "ran as root with: \$*"
PROBE
chmod 644 "$work/probe"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups env -i "$@"; }

fail() { echo "FAIL: $*"; exit 1; }

out=$(as_nobody PATH="$work/sudo-bin:$work/bin" CTEST_ARGS="-L core" UNRELATED=x \
      bash "$work/probe" one "two words" 2>&1) || fail "with sudo: exit status $? ($out)"
case "$out" in
  *"probe: needs root"*"sudo called with: env CTEST_ARGS=-L core bash $work/probe one two words") ;;
  *) fail "with sudo: $out" ;;
esac
case "$out" in *UNRELATED*) fail "passed an unrelated variable: $out" ;; esac

# Started by its relative path from the folder it lives in, with arguments.
if out=$(cd "$work" && as_nobody PATH="$work/bin" CTEST_ARGS="-L core" bash probe --desktop "it's two" 2>&1); then
  fail "without sudo it went on: $out"
fi
case "$out" in
  *"probe: needs root"*"sudo is not installed; run it as root, e.g. su -c "*) ;;
  *) fail "without sudo: $out" ;;
esac
case "$out" in *"ran as root"*) fail "without sudo the script went on" ;; esac
# The command it gives works as root from another folder and keeps the
# arguments and settings.
eval "set -- ${out##*su -c }"
given=$(cd / && bash -c "$1" 2>&1) || fail "the given command failed: $1: $given"
[ "$given" = "ran as root with: --desktop it's two" ] || fail "the given command ran: $given"
plain=$(as_nobody PATH="$work/bin" bash "$work/probe" --desktop 2>&1) && fail "without sudo it went on: $plain"
case "$plain" in
  *"su -c 'bash $work/probe --desktop'") ;;
  *) fail "without sudo, a plain command: $plain" ;;
esac

out=$(PATH="$work/bin" bash "$work/probe" 2>&1) || fail "as root: $out"
[ "$out" = "ran as root with: " ] || fail "as root: $out"
echo "as_root: all cases hold"
