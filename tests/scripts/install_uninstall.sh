#!/usr/bin/env bash
# install_uninstall.sh SOURCE_ROOT BUILD_DIR APP_ID: what a new user meets.
# scripts/install into a fresh prefix (the existing build, a group of the
# test's own), the files a desktop needs with a valid desktop entry, the
# installed program answering --help and starting offscreen with its own
# config.json, then scripts/uninstall: nothing the install added is left.
# Needs root (the helper's owner, group and capability).
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || { [ "${CI:-}" = true ] && fail "needs root"; echo "SKIP: needs root"; exit 0; }
# The install makes the helper's state folder in /var/lib and its polkit rule,
# and the uninstall removes them: both on layers of this test's own (a private
# mount namespace), never under a helper or an install of another test.
if [ "${1:-}" != --inside ]; then
  exec unshare --mount --propagation private bash "$0" --inside "$@"
fi
shift
root=$1 build=$2 id=$3
layer=$(mktemp -d)
mount -t tmpfs tmpfs "$layer"
mkdir "$layer/upper" "$layer/work"
mount -t overlay overlay -o "lowerdir=/var/lib,upperdir=$layer/upper,workdir=$layer/work" /var/lib
# The polkit rule too goes to a folder of this test's own.
[ -d /etc/polkit-1/rules.d ] && mount -t tmpfs tmpfs /etc/polkit-1/rules.d

# A prefix whose parents only root may change, as the helper's install asks.
prefix=$(mktemp -d /run/velmora-install-test.XXXXXX)
chmod 0755 "$prefix"
home=$(mktemp -d)
group=velmora-it-$$
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$prefix" "$home"
  getent group "$group" >/dev/null && groupdel "$group"
  [ -d /etc/polkit-1/rules.d ] && umount /etc/polkit-1/rules.d
  umount /var/lib && umount "$layer" && rmdir "$layer"
  return 0
}
trap cleanup EXIT

INSTALL_SKIP_BUILD=1 BUILD_DIR=$build bash "$root/scripts/install" --prefix "$prefix" --group "$group" \
  >"$home/install.out" 2>&1 || { cat "$home/install.out"; fail "scripts/install failed"; }

for f in bin/VelmoraClient bin/VelmoraTunnel share/velmoraclient/config.json \
         "share/applications/$id.desktop" "share/icons/hicolor/scalable/apps/$id.svg"; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ "$(stat -c '%U:%G %a' "$prefix/bin/VelmoraTunnel")" = "root:$group 750" ] ||
  fail "the helper is $(stat -c '%U:%G %a' "$prefix/bin/VelmoraTunnel")"
# The helper's state, out of its members' reach.
[ "$(stat -c '%F %U:%G %a' /var/lib/velmora-tunnel)" = "directory root:root 700" ] ||
  fail "the helper's state folder is $(stat -c '%F %U:%G %a' /var/lib/velmora-tunnel)"
# Each PNG is square and of the size its folder names (width and height of the IHDR chunk).
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || fail "no ${size}px icon"
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4, $7*256+$8}')
  [ "$w $h" = "$size $size" ] || fail "the ${size}px icon is ${w}x${h}"
done

entry=$prefix/share/applications/$id.desktop
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
elif [ "${CI:-}" = true ]; then
  fail "desktop-file-validate missing (package desktop-file-utils)"
fi
grep -qx "Exec=$prefix/bin/VelmoraClient" "$entry" || fail "Exec does not name the installed program: $(grep Exec "$entry")"
grep -qx "Icon=$id" "$entry" || fail "Icon is not the application id"

out=$("$prefix/bin/VelmoraClient" --help) || fail "VelmoraClient --help failed"
case $out in "usage: VelmoraClient"*) ;; *) fail "VelmoraClient --help: $out" ;; esac

# The installed program starts on its own files: config.json from share, the
# helper beside it, settings and logs under the user's folders.
mkdir -m 0700 "$home/config" "$home/state" "$home/runtime" "$home/tmp"
# A session bus of its own (notifications, secrets), ended with the test.
bus_out=$(dbus-daemon --session --fork --nosyslog --address="unix:path=$home/bus" --print-address=1 --print-pid=1)
bus_pid=${bus_out##*$'\n'}
bus_address=${bus_out%%$'\n'*}
HOME=$home XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime \
  TMPDIR=$home/tmp VELMORA_TUNNEL_STATE_DIR=$home/tunnel-state QT_QPA_PLATFORM=offscreen \
  DBUS_SESSION_BUS_ADDRESS=$bus_address "$prefix/bin/VelmoraClient" >"$home/app.out" 2>&1 &
app_pid=$!
for _ in $(seq 100); do
  [ -f "$home/config/$id.ini" ] && [ -d "$home/state/$id" ] && break
  sleep 0.1
done
[ -f "$home/config/$id.ini" ] || { cat "$home/app.out"; fail "no settings file $id.ini"; }
[ -d "$home/state/$id" ] || { cat "$home/app.out"; fail "no state folder $id"; }
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || { cat "$home/app.out"; fail "VelmoraClient ended with status $status on SIGTERM"; }
if grep -q "config.json is not installed" "$home/app.out"; then cat "$home/app.out"; fail "config.json not found"; fi

bash "$root/scripts/uninstall" --prefix "$prefix" >"$home/uninstall.out" 2>&1 ||
  { cat "$home/uninstall.out"; fail "scripts/uninstall failed"; }
left=$(find "$prefix" -mindepth 1)
[ -z "$left" ] || fail "left after uninstall: $left"
[ ! -e /var/lib/velmora-tunnel ] || fail "left after uninstall: /var/lib/velmora-tunnel"
echo "install and uninstall: all checks hold"
