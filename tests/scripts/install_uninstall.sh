#!/usr/bin/env bash
# install_uninstall.sh SOURCE_ROOT BUILD_DIR APP_ID: what a new user meets.
# Installs refused for their arguments change nothing (no file, folder, group,
# rule or state folder); an install stopped at the helper's step, then a good
# one and one more into the same fresh prefix (the existing build, a group of
# the test's own), the files a desktop needs with a valid desktop entry, the
# installed program answering --help and starting offscreen with its own
# config.json, then scripts/uninstall: nothing the installs added is left, the
# prefix folder included; a prefix folder that was there before stays. An
# install stopped by a failing setcap is undone by the uninstall right after;
# an uninstall removes only a group an install made and no other install
# names, takes its prefix in one form, and refuses a record that another user
# could have written. Two installs into two prefixes at once, and an install
# during an uninstall, keep the list of installs and the polkit rule whole,
# and the uninstalls after leave nothing.
# Needs root (the helper's owner, group and capability).
set -euo pipefail
. "$(dirname "$0")/install_sandbox.sh"
root=$1 build=$2 id=$3

# A fresh prefix, two folders below the sandbox's folder.
prefix=$parent/opt/velmora
home=$(mktemp -d)
# Capitals and a dot: a name that groupadd takes, and so does the install.
group=Velmora-It.$$
# The administrator's own group, with a member, and one an install makes.
own_group=Velmora-Own.$$
made_group=Velmora-New.$$
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null
  [ -n "${squatter:-}" ] && kill -- -"$squatter" 2>/dev/null || true
  rm -rf "$home"
  for name in "$group" "$own_group" "$made_group"; do
    getent group "$name" >/dev/null && { groupdel "$name" || true; }
  done
  sandbox_cleanup
}
trap cleanup EXIT
install_build() {  # install_build ARG...: scripts/install of the existing build
  INSTALL_SKIP_BUILD=1 BUILD_DIR=$build bash "$root/scripts/install" "$@" </dev/null
}

# What the refused installs could have changed: the folders under $parent, the
# helper's state folder and the polkit rule.
changes() {
  find "$parent" -printf '%p %u %m\n' | sort
  ls -ld /var/lib/velmora-tunnel "$rule" 2>/dev/null || true
}
mkdir -m 0755 "$parent/open" "$parent/owned"
chmod 1777 "$parent/open"
chown nobody "$parent/owned"
ln -s open "$parent/link"
touch "$parent/file"
long=g$(printf 'x%.0s' {1..32})
helper=$build/extension/VelmoraTunnel
before=$(changes)
refused() {  # refused TEXT GROUP SCRIPT ARG...: refused, saying TEXT, with nothing changed and no GROUP
  local text=$1 name=$2 script=$3 out
  shift 3
  status=0
  out=$(INSTALL_SKIP_BUILD=1 BUILD_DIR=$build bash "$root/scripts/$script" "$@" 2>&1 </dev/null) ||
    status=$?
  [ "$status" -ne 0 ] || fail "$script $(printf '%q ' "$@")was taken: $out"
  [[ $out == *"$text"* ]] || fail "$script $(printf '%q ' "$@")did not say \"$text\": $out"
  [ "$(changes)" = "$before" ] || fail "refused, $script $(printf '%q ' "$@")changed: $(diff <(echo "$before") <(changes))"
  ! getent group -- "$name" >/dev/null || fail "refused, $script $(printf '%q ' "$@")made the group $name"
}
for name in 'Staff VPN' 'staff"vpn' 'staff\vpn' "staff'vpn" 'staff$' -staff 1234 .staff "$long"; do
  refused "not a group name" "$name" install --prefix "$prefix" --group "$name"
  refused "not a group name" "$name" install-helper --prefix "$parent" --group "$name" "$build/extension/VelmoraTunnel"
done
refused "not a group name" "" install --prefix "$prefix" --group ""
refused "needs a name" "$group" install --prefix "$prefix" --group
refused "needs a directory" "$group" install --group "$group" --prefix
refused "unknown argument --bogus" "$group" install --prefix "$prefix" --group "$group" --bogus
refused "unknown option --bogus" "$group" install-helper --prefix "$parent" --group "$group" --bogus
# A missing or empty value, or a second helper program: the usage, exit status 2.
usage_refused() {  # usage_refused ARG...: install-helper ARG... gives the usage, changing nothing
  refused "[--prefix DIR] [--group NAME] [HELPER]" "$group" install-helper "$@"
  [ "$status" -eq 2 ] || fail "install-helper $(printf '%q ' "$@")ended with status $status"
}
usage_refused --prefix "$parent" --group
usage_refused --prefix "$parent" --group ""
usage_refused --group "$group" --prefix
usage_refused --group "$group" --prefix ""
usage_refused --prefix "$parent" --group "$group" "$helper" "$helper"
# The prefix in the one form that scripts/install takes, a helper program that is a file.
refused "absolute path" "$group" install-helper --prefix opt/velmora --group "$group" "$helper"
for dir in owned/.. . owned/./p; do
  refused ". or .. folders" "$group" install-helper --prefix "$parent/$dir" --group "$group" "$helper"
done
refused "no helper program" "$group" install-helper --prefix "$parent" --group "$group" "$parent/owned"
refused "absolute path" "$group" install --prefix opt/velmora --group "$group"
refused "line break" "$group" install --prefix "$parent/a"$'\n'"b" --group "$group"
refused ". or .. folders" "$group" install --prefix "$parent/a/../b" --group "$group"
refused "tab or a line break" "$group" install --prefix "$parent/a"$'\t'"b" --group "$group"
for dir in open/p owned/p link/p; do
  refused "must belong to root" "$group" install --prefix "$parent/$dir" --group "$group"
done
refused "is not a folder" "$group" install --prefix "$parent/file/p" --group "$group"

uninstall_ok() {  # uninstall_ok PREFIX: scripts/uninstall --prefix PREFIX succeeds
  bash "$root/scripts/uninstall" --prefix "$1" >"$home/uninstall.out" 2>&1 ||
    { cat "$home/uninstall.out"; fail "scripts/uninstall --prefix $1 failed"; }
}
uninstall_leaves() {  # uninstall_leaves PREFIX: the uninstall leaves nothing of the install
  uninstall_ok "$1"
  # The uninstall's restore as root writes no log: /var/log stays as it was.
  for left in /var/lib/velmora-tunnel "$rule" /var/log/velmora-tunnel; do
    [ ! -e "$left" ] || fail "left after uninstall: $left"
  done
  ! getent group "$group" >/dev/null || fail "left after uninstall: the group $group"
}
# A setcap that fails, as on a file system without extended attributes.
mkdir "$home/failing"
printf '#!/bin/sh\necho "setcap: no extended attributes here" >&2\nexit 1\n' >"$home/failing/setcap"
chmod 0755 "$home/failing/setcap"
stopped_install() {  # stopped_install PREFIX: scripts/install stopped by setcap
  PATH=$home/failing:$PATH install_build --prefix "$1" --group "$group" >"$home/install.out" 2>&1 &&
    fail "scripts/install went on past a failing setcap"
  getent group "$group" >/dev/null || { cat "$home/install.out"; fail "the stopped install made no group"; }
}

# An install stopped by a failing setcap, after it made the group and its
# folders, is undone by the uninstall right after.
stopped_install "$parent/stopped/velmora"
uninstall_leaves "$parent/stopped/velmora"
[ ! -e "$parent/stopped" ] || fail "left after uninstall: $(find "$parent/stopped")"

# An install that stops at the helper's step (its state folder is a link, or
# setcap fails after the group is made) is undone by the uninstall of a later
# good one; so is each folder made.
ln -s /nonexistent /var/lib/velmora-tunnel
install_build --prefix "$prefix" --group "$group" >"$home/install.out" 2>&1 &&
  fail "scripts/install took a link for the helper's state folder"
rm /var/lib/velmora-tunnel
[ -d "$prefix/bin" ] || { cat "$home/install.out"; fail "the stopped install made no $prefix/bin"; }
stopped_install "$prefix"
[ ! -e "$prefix/bin/VelmoraTunnel.new" ] || fail "the stopped install left $prefix/bin/VelmoraTunnel.new"
for round in first again; do
  install_build --prefix "$prefix" --group "$group" >"$home/install.out" 2>&1 ||
    { cat "$home/install.out"; fail "scripts/install ($round) failed"; }
done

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
# Two installs of the one build at once, into two prefixes, each write the entry
# that names their own program (a shared file once gave one the other's).
for round in $(seq 100); do
  pids=()
  for n in 1 2; do
    DESTDIR=$home/at-once.$n cmake --install "$build" --prefix "/opt/p$n" >/dev/null 2>&1 &
    pids+=($!)
  done
  wait "${pids[0]}" && wait "${pids[1]}" || fail "two installs of one build at once failed in round $round"
  for n in 1 2; do
    grep -qx "Exec=/opt/p$n/bin/VelmoraClient" "$home/at-once.$n/opt/p$n/share/applications/$id.desktop" ||
      fail "round $round: the entry installed into /opt/p$n names another program"
  done
  rm -rf "$home"/at-once.*
done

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

grep -qF "\"$group\"" "$rule" || fail "the polkit rule does not name $group: $(cat "$rule")"

# The prefix in one form: one with a . folder is refused, changing nothing;
# repeated and trailing slashes name the same prefix.
before=$(changes)
refused ". or .. folders" "$made_group" uninstall --prefix "$prefix/."
getent group "$group" >/dev/null || fail "the refused uninstall removed the group $group"
uninstall_leaves "${prefix%/*}//${prefix##*/}/"
# The prefix and the folder above it, both made by the install, go too.
[ ! -e "$parent/opt" ] || fail "left after uninstall: $(find "$parent/opt")"

# A prefix folder that was there before stays, empty.
mkdir -m 0755 "$parent/kept"
install_build --prefix "$parent/kept" --group "$group" >"$home/install.out" 2>&1 ||
  { cat "$home/install.out"; fail "scripts/install into $parent/kept failed"; }
uninstall_leaves "$parent/kept"
[ -d "$parent/kept" ] || fail "the uninstall removed the prefix folder that was there before"
left=$(find "$parent/kept" -mindepth 1)
[ -z "$left" ] || fail "left after uninstall: $left"

# An uninstall removes only a group that an install made and that no other
# install names: never the administrator's own group, and its members stay.
groupadd "$own_group"
usermod -aG "$own_group" nobody
members_of_own() { getent group "$own_group" | cut -d: -f4; }
installs() {  # installs PREFIX GROUP ...: scripts/install of each pair in turn
  while (($#)); do
    install_build --prefix "$1" --group "$2" >"$home/install.out" 2>&1 ||
      { cat "$home/install.out"; fail "scripts/install --prefix $1 --group $2 failed"; }
    shift 2
  done
}
groups_left() {  # groups_left OWN MADE: whether each of the two groups is there
  local name want=("$@") i=0
  for name in "$own_group" "$made_group"; do
    if getent group "$name" >/dev/null; then have=yes; else have=no; fi
    [ "$have" = "${want[i]}" ] || { cat "$home/uninstall.out"; fail "the group $name there: $have, not ${want[i]}"; }
    i=$((i + 1))
  done
  [ "$(members_of_own)" = nobody ] || fail "the members of $own_group are now: $(members_of_own)"
}
# Into one prefix, first with a group the install makes, then with the administrator's.
installs "$parent/g" "$made_group" "$parent/g" "$own_group"
uninstall_ok "$parent/g"
groups_left yes no
# A second install still names the group made: it goes with the last install naming it.
installs "$parent/g" "$made_group" "$parent/h" "$made_group" "$parent/g" "$own_group"
uninstall_ok "$parent/g"
groups_left yes yes
uninstall_ok "$parent/h"
groups_left yes no

# Two at once share the list of installs and the polkit rule: two installs
# into two prefixes, and an install during the uninstall of another. The test
# holds the lock that install-helper takes on the list until both wait for
# it, then lets them go together: neither loses the other's line or group, and
# the uninstalls after leave nothing. Meanwhile another account holds what it
# can lock near the list (/var/lib, the state folder's parent): no install
# waits for it.
list=/var/lib/velmora-tunnel/installed-helpers
# In a process group of its own: flock and its sleep end together.
setsid setpriv --reuid=65534 --regid=65534 --clear-groups flock -o /var/lib sleep 900 >/dev/null 2>&1 &
squatter=$!
at_once() {  # at_once 'SCRIPT ARG...' 'SCRIPT ARG...': both, let go together; both succeed
  local i held cmds=("$@") pids=() ended=""
  exec {held}>>/run/velmora-tunnel-install.lock
  flock "$held"
  for i in 0 1; do
    # Each command line split into its words: none holds a blank. Without the
    # held lock's descriptor, which would hold the lock on their behalf.
    # shellcheck disable=SC2086
    INSTALL_SKIP_BUILD=1 BUILD_DIR=$build bash "$root/scripts/"${cmds[i]} </dev/null >"$home/at_once.$i" 2>&1 {held}<&- &
    pids+=($!)
  done
  for _ in $(seq 600); do
    [ "$(grep -l "waiting for another install" "$home"/at_once.[01] | wc -l)" -eq 2 ] && break
    for i in 0 1; do
      kill -0 "${pids[i]}" 2>/dev/null || ended=${ended:-$i}
    done
    [ -z "$ended" ] || break
    sleep 0.1
  done
  exec {held}<&-
  if [ -n "$ended" ]; then
    wait "${pids[@]}" || true
    cat "$home/at_once.$ended"
    fail "${cmds[ended]} ran to its end while the list of installs was locked"
  fi
  for i in 0 1; do
    wait "${pids[i]}" || { cat "$home/at_once.$i"; fail "${cmds[i]} failed beside another"; }
  done
}
listed() {  # listed PREFIX...: the list of installs names exactly the helpers of these prefixes
  local want
  want=$(printf '%s/bin/VelmoraTunnel\n' "$@" | sort)
  [ "$(cut -f1 "$list" | sort)" = "$want" ] || fail "the list of installs is: $(cat "$list")"
}
left_nothing() {  # left_nothing WHAT
  for left in /var/lib/velmora-tunnel "$rule" "$parent/one" "$parent/two"; do
    [ ! -e "$left" ] || fail "$1: left $left"
  done
  for name in "$group" "$made_group"; do
    ! getent group "$name" >/dev/null || fail "$1: left the group $name"
  done
}
at_once "install --prefix $parent/one --group $group" "install --prefix $parent/two --group $made_group"
listed "$parent/one" "$parent/two"
grep -qF "[\"$group\", \"$made_group\"]" "$rule" || grep -qF "[\"$made_group\", \"$group\"]" "$rule" ||
  fail "the rule does not name both groups: $(cat "$rule")"
at_once "uninstall --prefix $parent/one" "uninstall --prefix $parent/two"
left_nothing "two installs at once, two uninstalls at once"
installs "$parent/one" "$group"
at_once "uninstall --prefix $parent/one" "install --prefix $parent/two --group $made_group"
listed "$parent/two"
grep -qF "[\"$made_group\"]" "$rule" || fail "the rule names not only $made_group: $(cat "$rule")"
uninstall_ok "$parent/two"
left_nothing "an install during an uninstall, then its uninstall"
kill -0 "$squatter" || fail "the account holding /var/lib locked ended before the installs did"
kill -- -"$squatter"
wait "$squatter" || true
[ "$(stat -c '%U %a' /run/velmora-tunnel-install.lock)" = "root 600" ] ||
  fail "the install lock is $(stat -c '%U %a' /run/velmora-tunnel-install.lock)"

# The uninstall takes its record only where no one but root can write, and
# removes nothing through a folder another user could change.
mkdir -p "$parent/rec/velmora/share"
# A folder of the prefix that another user may write (as some admins leave one).
mkdir -m 0777 "$parent/rec/velmora/share/icons"
installs "$parent/rec/velmora" "$group"
mkdir -m 0755 "$parent/victim" "$parent/victim/16x16" "$parent/victim/16x16/apps"
touch "$parent/victim/kept" "$parent/victim/16x16/apps/$id.png"
share=$parent/rec/velmora/share
# A user who may write share/ puts a record of his own in place.
chown nobody "$share"
setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'cd "$1" && mv velmoraclient mine && mkdir velmoraclient &&
  ln -s "$2" evil && printf "file %s\n" "$PWD/evil/kept" >velmoraclient/installed-files' \
  sh "$share" "$parent/victim"
before=$(changes)
refused "another user could change the record" "$made_group" uninstall --prefix "$parent/rec/velmora"
[ -f "$parent/victim/kept" ] || fail "the uninstall removed $parent/victim/kept through a record another user wrote"
rm -r "$share/velmoraclient" "$share/evil"
mv "$share/mine" "$share/velmoraclient"
chown root "$share"
# A user who may write share/icons points hicolor elsewhere: the files there stay.
setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'cd "$1" && mv hicolor hicolor.root && ln -s "$2" hicolor' \
  sh "$share/icons" "$parent/victim"
uninstall_ok "$parent/rec/velmora"
[ -f "$parent/victim/16x16/apps/$id.png" ] ||
  fail "the uninstall removed $parent/victim/16x16/apps/$id.png through a link another user made"
grep -q "another user could have pointed it elsewhere" "$home/uninstall.out" ||
  fail "the uninstall did not say why a file stays: $(cat "$home/uninstall.out")"
echo "install and uninstall: all checks hold"
