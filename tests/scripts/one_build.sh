#!/usr/bin/env bash
# one_build.sh SOURCE_ROOT: scripts/test, scripts/demo and scripts/install
# configure the build folder with the same arguments, so whichever runs second
# rebuilds nothing. Each runs against a stand-in cmake that records its
# configure arguments and stops the script at the build step. Run as root (the
# scripts would otherwise run again through sudo).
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
