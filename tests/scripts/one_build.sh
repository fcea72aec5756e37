#!/usr/bin/env bash
# one_build.sh SOURCE_ROOT: scripts/test, scripts/demo and scripts/install
# configure the build folder with the same arguments, so whichever runs second
# rebuilds nothing. Each runs against a stand-in cmake that records its
# configure arguments and stops the script at the build step. Run as root (the
# scripts would otherwise run again through sudo). Two builds of one folder at
# once take turns, and another account cannot hold them up.
set -euo pipefail
root=$1
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || { [ "${CI:-}" = true ] && fail "needs root"; echo "SKIP: needs root"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
if [ "\$1" = --build ]; then exit 1; fi
printf '%s\n' "\$@" >"$work/configure.\$SCRIPT_NAME"
STUB
chmod 755 "$work/bin/cmake"
for script in test demo install; do
  # The build step fails on purpose: each script stops there.
  if (cd / && PATH="$work/bin:$PATH" SCRIPT_NAME=$script BUILD_DIR="$work/build" \
        bash "$root/scripts/$script" >"$work/out.$script" 2>&1); then
    fail "scripts/$script went on past a failed build"
  fi
  [ -f "$work/configure.$script" ] || { cat "$work/out.$script"; fail "scripts/$script did not configure"; }
done
cmp "$work/configure.test" "$work/configure.demo" || fail "test and demo configure differently"
cmp "$work/configure.test" "$work/configure.install" || fail "test and install configure differently"
echo "one build: test, demo and install configure alike: $(tr '\n' ' ' <"$work/configure.test")"

# Two builds of one folder at once (two installs started together) take turns:
# a stand-in build step that notes when another is running beside it.
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
[ "\$1" = --build ] || exit 0
mkdir "$work/building" 2>/dev/null || echo overlap >>"$work/overlaps"
sleep 0.5
rmdir "$work/building" 2>/dev/null || true
STUB
for n in 1 2 3; do
  (cd "$root" && . scripts/lib/build.sh && PATH="$work/bin:$PATH" velmora_build "$work/turns") 2>"$work/turns.$n" &
done
wait
[ ! -e "$work/overlaps" ] || fail "two builds of one folder ran at once"
grep -q "waiting for another build" "$work"/turns.* || fail "no build said it waited for another"
echo "one build: builds of one folder take turns"
# Another account holding the folder locked stops no build.
mkdir -p "$work/held"
chmod 0755 "$work" "$work/held"
setsid setpriv --reuid=65534 --regid=65534 --clear-groups flock -o "$work/held" sleep 60 >/dev/null 2>&1 &
holder=$!
for _ in $(seq 50); do grep -q "$(stat -c %i "$work/held")" /proc/locks && break; sleep 0.1; done
(cd "$root" && PATH="$work/bin:$PATH" timeout 10 bash -c '. scripts/lib/build.sh; velmora_build "$1"' _ "$work/held") ||
  { kill -- -"$holder"; fail "a build waited for another account's lock on its folder"; }
kill -- -"$holder"
wait "$holder" || true
[ "$(stat -c %a "$work/held/.build-lock")" = 600 ] || fail "the build lock is $(stat -c %a "$work/held/.build-lock")"
echo "one build: another account's lock on the folder stops no build"
# A build that fails or is stopped by Ctrl-C gives up its lock and says it
# failed, also in a shell without set -e (an interactive one): a lock kept in
# that shell made every later build wait for it to close.
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
[ "\$1" = --build ] || exit 0
case \$STUB_BUILD in fail) exit 2 ;; interrupt) kill -INT 0 ;; esac
STUB
for how in fail interrupt; do
  rm -rf "$work/stopped"
  out=$(cd "$root" && PATH="$work/bin:$PATH" STUB_BUILD=$how HISTFILE= timeout 20 env --default-signal=INT setsid -w \
    bash --norc -i -s "$work/stopped" 2>/dev/null <<'SHELL'
. scripts/lib/build.sh
velmora_build "$1" || echo "build failed"
flock -n "$1/.build-lock" true && echo "lock free"
SHELL
  ) || true
  grep -qx "lock free" <<<"$out" || fail "a build ended by '$how' kept its lock in the shell that ran it"
  [ "$how" != fail ] || grep -qx "build failed" <<<"$out" || fail "a failed build step gave status 0"
done
echo "one build: a failed or interrupted build gives up its lock and fails"
