#!/usr/bin/env bash
# install_stopped.sh SOURCE_ROOT BUILD_DIR: installs that do not finish, and
# prefixes and groups that an administrator changes, are undone by the next
# uninstall, which fails rather than report success with anything left.
# - an install into a prefix too small for it fails, and the uninstall removes
#   all it made; with room again an install and an uninstall leave nothing;
# - an install killed right after each command that changes the machine
#   (cmake, mkdir, mv, chmod, install, groupadd, setcap, ...), among them
#   between the polkit rule's .new file and its rename, then the uninstall:
#   the machine as before, with no staging folder left in $TMPDIR; the same
#   with a good install between the two; a staging folder that a running
#   install holds stays; a TMPDIR in another account's folder, or through a
#   link that account keeps re-pointing, holds no staging folder, so that
#   account puts nothing on the record;
# - a prefix through a link, installed and uninstalled by the link or by its
#   target, also with a record that names the files by the link; a record
#   line outside the prefix, or with . or .. folders, is named and stays;
# - a made group that became an account's primary group: the uninstall
#   refuses, saying what to do, and removes it once the account has another;
#   with two made groups, where the second cannot go, no file with capabilities
#   is left owned by the group that went.
set -euo pipefail
. "$(dirname "$0")/install_sandbox.sh"
root=$1 build=$2
home=$(mktemp -d)
group=Velmora-Stop.$$
other_group=Velmora-Next.$$
account=velmora-p$$
cleanup() {
  [ -n "${flipper:-}" ] && kill "$flipper" 2>/dev/null
  getent passwd "$account" >/dev/null && { userdel "$account" || true; }
  for name in "$group" "$other_group"; do
    getent group "$name" >/dev/null && { groupdel "$name" || true; }
  done
  rm -rf "$home"
  sandbox_cleanup
}
trap cleanup EXIT
mkdir "$home/tmp"
# The rule's folder, on a machine without polkit too (in the sandbox's copy of
# /etc), so that every install writes the rule and is killed around it.
if [ ! -d "${rule%/*}" ]; then
  mkdir -p "${rule%/*}"
  mount -t tmpfs tmpfs "${rule%/*}"
fi
install_build() {  # install_build ARG...: scripts/install of the existing build
  INSTALL_SKIP_BUILD=1 BUILD_DIR=$build TMPDIR=$home/tmp bash "$root/scripts/install" "$@" \
    </dev/null >"$home/install.out" 2>&1
}
install_ok() {  # install_ok ARG...
  install_build "$@" || { cat "$home/install.out"; fail "scripts/install $* failed"; }
}
uninstall() {  # uninstall PREFIX: scripts/uninstall, its status in $status
  status=0
  TMPDIR=$home/tmp bash "$root/scripts/uninstall" --prefix "$1" </dev/null >"$home/uninstall.out" 2>&1 || status=$?
}
uninstall_ok() {  # uninstall_ok PREFIX
  uninstall "$1"
  [ "$status" -eq 0 ] || { cat "$home/uninstall.out"; fail "scripts/uninstall --prefix $1 ended with $status"; }
}
# What an install may change: the folders and files under $parent, the
# helper's state folder, the polkit rules' folder, the groups, and the
# temporary folder it is given.
state() {
  find "$parent" -printf '%p %y %u %g %m\n' | sort
  ls -ld /var/lib/velmora-tunnel 2>/dev/null || true
  find "${rule%/*}" "$home/tmp" -mindepth 1 -printf '%p %y %u %g %m\n' 2>/dev/null | sort
  getent group "$group" "$other_group" || true
}
as_before() {  # as_before WHAT: the machine as $before
  [ "$(state)" = "$before" ] || fail "$1: $(diff <(echo "$before") <(state))"
}

# A prefix too small for the install.
mkdir -m 0755 "$parent/pf"
mount -t tmpfs -o size=2m,mode=0755 small "$parent/pf"
before=$(state)
if install_build --prefix "$parent/pf" --group "$group"; then
  fail "scripts/install into 2 MiB went through"
fi
grep -q "removes what it added" "$home/install.out" || fail "the stopped install did not say what to do: $(cat "$home/install.out")"
uninstall_ok "$parent/pf"
as_before "after the install that ran out of room and the uninstall"
install_build --prefix "$parent/pf" --group "$group" && fail "scripts/install into 2 MiB went through"
mount -o remount,size=1g "$parent/pf"
install_ok --prefix "$parent/pf" --group "$group"
uninstall_ok "$parent/pf"
as_before "after a stopped install, a good one and the uninstall"
umount "$parent/pf"
rmdir "$parent/pf"

# Kills: each command that changes the machine stands for itself, and at the
# call the round names kills the whole install right after it ran, as a kill
# -9 or a power cut would.
wrap=$home/wrap
mkdir "$wrap"
cat >"$wrap/.run" <<'EOF'
#!/bin/bash
name=${0##*/}
PATH=${PATH#*:}
n=$(($(cat "$KILL_COUNT") + 1))
echo "$n" >"$KILL_COUNT"
echo "$n $name $*" >>"$KILL_LOG"
status=0
"$name" "$@" || status=$?
[ "$n" != "$KILL_AT" ] || kill -KILL 0
exit "$status"
EOF
chmod 0755 "$wrap/.run"
for name in cmake mkdir mv chmod install groupadd setcap; do
  ln -s .run "$wrap/$name"
done
killed_install() {  # killed_install N PREFIX: scripts/install killed after the Nth command; false when it ends first
  echo 0 >"$home/count"
  : >"$home/kills"
  local status=0 count
  # In a subshell of its own, whose stderr takes the shell's word of the kill.
  (KILL_AT=$1 KILL_COUNT=$home/count KILL_LOG=$home/kills PATH=$wrap:$PATH \
    setsid -w bash -c 'INSTALL_SKIP_BUILD=1 BUILD_DIR=$1 TMPDIR=$2 bash "$3/scripts/install" --prefix "$4" --group "$5"' \
    sh "$build" "$home/tmp" "$root" "$2" "$group" </dev/null >"$home/install.out" 2>&1 || exit) 2>/dev/null ||
    status=$?
  [ "$status" -ne 0 ] || return 1
  count=$(cat "$home/count")
  [ "$count" = "$1" ] || { cat "$home/install.out"; fail "the install before kill $1 ended with $status"; }
}
# The uninstall after a kill leaves nothing the install made; where the install
# had made nothing yet, it says that nothing is recorded.
undone() {  # undone WHAT PREFIX
  local unchanged=no
  [ "$(state)" = "$before" ] && unchanged=yes
  uninstall "$2"
  if [ "$status" -ne 0 ]; then
    [ "$unchanged" = yes ] && grep -q "nothing recorded" "$home/uninstall.out" ||
      { cat "$home/uninstall.out"; fail "$1: scripts/uninstall ended with $status"; }
  fi
  as_before "$1"
}
prefix=$parent/opt/velmora
before=$(state)
rounds=0
rule_kill=no
for n in $(seq 60); do
  if ! killed_install "$n" "$prefix"; then
    undone "an install that ran to its end" "$prefix"
    break
  fi
  rounds=$n
  what=$(tail -n1 "$home/kills")
  case $what in *" chmod 0644 $rule.new") rule_kill=yes ;; esac
  undone "killed after $what" "$prefix"
  # Again with a good install between the stopped one and the uninstall, which
  # keeps on its record what the stopped one made: after the files are staged
  # and copied, the group made, the capabilities set and the rule's new file
  # written.
  case "$(grep -c " cmake " "$home/kills") ${what#* }" in
    "1 cmake"*|"2 cmake"*|*" groupadd"*|*" setcap"*|*" $rule.new")
      killed_install "$n" "$prefix"
      install_ok --prefix "$prefix" --group "$group"
      undone "killed after $what, installed, uninstalled" "$prefix" ;;
  esac
done
[ "$rounds" -ge 10 ] || fail "the install ran to its end after $rounds commands: $(cat "$home/kills")"
[ "$rounds" -lt 60 ] || fail "the install was still not at its end after 60 commands"
grep -q groupadd "$home/kills" && grep -q setcap "$home/kills" || fail "no groupadd or setcap among: $(cat "$home/kills")"
[ "$rule_kill" = yes ] || fail "no kill between the rule's new file and its rename among: $(cat "$home/kills")"
# A staging folder that a running install holds (its lock), or that is not
# root's, stays; one of root's that no install holds goes.
stale=$home/tmp/velmora-install-staging.held
others=$home/tmp/velmora-install-staging.nobody
mkdir -m 0700 "$stale" "$others"
touch "$stale/file" "$others/file"
chown -R nobody "$others"
exec {held}<"$stale"
flock "$held"
uninstall "$parent/none"
[ -e "$stale/file" ] || fail "the uninstall removed the staging folder of an install that runs"
exec {held}<&-
uninstall_ok "$parent/none"
[ ! -e "$stale" ] || fail "the uninstall left the staging folder that no install holds: $(cat "$home/uninstall.out")"
grep -qF "removed $stale" "$home/uninstall.out" || fail "the uninstall did not name $stale: $(cat "$home/uninstall.out")"
[ -e "$others/file" ] || fail "the uninstall removed a staging folder of another account's"
rm -r "$others"
as_before "staging folders left by stopped installs, one held, one not root's"

# A TMPDIR in another account's folder: that account could swap the staging
# folder for one of its own right after cmake filled it, and so put files of
# root's that the install did not add on the record, which the uninstall then
# removes. The install stages where only root can change it, and makes nothing
# in that folder.
theirs=$parent/theirs
mkdir -m 0755 "$theirs"
chown nobody "$theirs"
swap=$home/swap
mkdir "$swap"
cat >"$swap/cmake" <<'EOF'
#!/bin/bash
PATH=${PATH#*:}
status=0
cmake "$@" || status=$?
# As the account that owns the folder, once the staging folder is filled.
case ${DESTDIR-} in
  "$THEIRS"/*)
    setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c \
      'mv "$1" "$1.moved" && mkdir -p "$1$2" && touch "$1$2/victim"' sh "$DESTDIR" "$VICTIM_DIR" ;;
esac
exit "$status"
EOF
chmod 0755 "$swap/cmake"
prefix=$parent/t
mkdir -p -m 0755 "$prefix/bin"
touch "$prefix/bin/victim"
before=$(state)
THEIRS=$theirs VICTIM_DIR=$prefix/bin PATH=$swap:$PATH INSTALL_SKIP_BUILD=1 BUILD_DIR=$build \
  TMPDIR=$theirs bash "$root/scripts/install" --prefix "$prefix" --group "$group" \
  </dev/null >"$home/install.out" 2>&1 || { cat "$home/install.out"; fail "the install with TMPDIR=$theirs failed"; }
[ -z "$(ls -A "$theirs")" ] || fail "the install staged in another account's folder: $(ls -la "$theirs")"
! grep -q victim "$prefix/share/velmoraclient/installed-files" ||
  fail "the record names a file the install did not add: $(grep victim "$prefix/share/velmoraclient/installed-files")"
TMPDIR=$theirs uninstall_ok "$prefix"
[ -e "$prefix/bin/victim" ] || fail "the uninstall removed a file the install did not add"
as_before "an install with TMPDIR in another account's folder, uninstalled"
# The same TMPDIR through a link in a folder of that account's, which it keeps
# re-pointing between a folder of root's and its own: TMPDIR is judged where
# it led once, and the staging folder goes there, never into that account's
# folder, in 10 choices that took the link (at most 200 tries, 60 s).
links=$parent/links
mkdir -m 0755 "$links"
chown nobody "$links"
setpriv --reuid=nobody --regid=nogroup --clear-groups perl -e 'chdir $ARGV[0] or die;
  for (1 .. 200000) { for my $to (@ARGV[1, 2]) { symlink $to, "t.new" and rename "t.new", "tmp" or die;
    select undef, undef, undef, 0.0005 } }' "$links" "$home/tmp" "$theirs" &
flipper=$!
for _ in $(seq 100); do [ -L "$links/tmp" ] && break; sleep 0.05; done
. "$root/scripts/lib/install_checks.sh"
kept=$(realpath "$home/tmp")
taken=0 tries=0 start=$SECONDS
while ((taken < 10 && tries < 200 && SECONDS - start < 60)); do
  tries=$((tries + 1))
  template=$(TMPDIR=$links/tmp velmora_stage_template install 2>/dev/null) || continue
  case $template in
    "$theirs"/*) fail "try $tries: the staging folder went into another account's folder: $template" ;;
    "$kept"/*) taken=$((taken + 1)) ;;
  esac
done
kill "$flipper" 2>/dev/null || true
wait "$flipper" || true
flipper=""
((taken > 0)) || fail "the link was never taken where it led to root's folder, in $tries tries"
rm -rf "$theirs" "$prefix" "$links"

# A prefix through a link: one form, the link's target, in the record and in
# what the install says; an uninstall by either name removes everything.
mkdir -m 0755 "$parent/p"
ln -s p "$parent/plink"
before=$(state)
record=$parent/p/share/velmoraclient/installed-files
for by in p plink; do
  install_ok --prefix "$parent/plink" --group "$group"
  grep -q "installed $parent/p/bin/VelmoraTunnel" "$home/install.out" ||
    fail "the install through a link said: $(cat "$home/install.out")"
  ! grep -q plink "$record" || fail "the record names the link: $(cat "$record")"
  uninstall_ok "$parent/$by"
  as_before "installed by the link, uninstalled by $by"
done
# A record that names the files by the link (as an install that kept the
# prefix's spelling wrote it) is undone by the target too.
install_ok --prefix "$parent/p" --group "$group"
sed -i "s|$parent/p/|$parent/plink/|" "$record"
uninstall_ok "$parent/p"
as_before "a record through the link, uninstalled by the target"
# One that names files outside the prefix in every form fails, and says so;
# so does one whose path holds . or .. folders (which name another folder
# than the text shows once a link is on the way), whether or not the folders
# it passes through exist.
mkdir -m 0755 "$parent/elsewhere"
for line in "file $parent/elsewhere/file" "file $parent/p/../elsewhere/file" \
  "file $parent/q/../elsewhere/file" "dir $parent/p/share/./../../elsewhere"; do
  install_ok --prefix "$parent/p" --group "$group"
  touch "$parent/elsewhere/file"
  echo "$line" >>"$record"
  uninstall "$parent/p"
  [ "$status" -ne 0 ] || fail "the uninstall reported success with \"$line\" on its record"
  grep -qF "${line#* }" "$home/uninstall.out" || fail "the uninstall did not name \"$line\": $(cat "$home/uninstall.out")"
  grep -qF "outside $parent/p" "$home/uninstall.out" || fail "the uninstall did not say \"$line\" is outside: $(cat "$home/uninstall.out")"
  [ -f "$parent/elsewhere/file" ] || fail "the uninstall removed $parent/elsewhere/file for \"$line\""
  rm "$parent/elsewhere/file"
done
rmdir "$parent/elsewhere"
as_before "a record naming paths outside the prefix"

# A made group that became an account's primary group: the uninstall refuses,
# saying which and what to do, and everything stays until the account has
# another; then the uninstall removes it all.
prefix=$parent/g
before=$(state)
install_ok --prefix "$prefix" --group "$group"
useradd --system --no-create-home --shell /usr/sbin/nologin --gid "$group" "$account"
uninstall "$prefix"
[ "$status" -ne 0 ] || { cat "$home/uninstall.out"; fail "the uninstall reported success with the group $group kept"; }
for said in "the group $group" "primary group" "usermod -g"; do
  grep -qF "$said" "$home/uninstall.out" || fail "the uninstall did not say \"$said\": $(cat "$home/uninstall.out")"
done
for f in bin/VelmoraClient share/velmoraclient/installed-files; do
  [ -e "$prefix/$f" ] || fail "the refused uninstall removed $f"
done
getent group "$group" >/dev/null || fail "the refused uninstall removed the group"
usermod -g nogroup "$account"
uninstall_ok "$prefix"
userdel "$account"
as_before "the uninstall once the account has another primary group"
# A second install into the prefix with another new group: both groups were
# made, and both go.
install_ok --prefix "$prefix" --group "$group"
install_ok --prefix "$prefix" --group "$other_group"
uninstall_ok "$prefix"
as_before "installs with two new groups, uninstalled"
# The same, where the first made group became an account's primary group: the
# helper's group (removed first) is gone or stays, but no file with
# capabilities is left with a gid that a later groupadd hands to another group.
install_ok --prefix "$prefix" --group "$group"
install_ok --prefix "$prefix" --group "$other_group"
useradd --system --no-create-home --shell /usr/sbin/nologin --gid "$group" "$account"
uninstall "$prefix"
[ "$status" -ne 0 ] || { cat "$home/uninstall.out"; fail "the uninstall reported success with the group $group kept"; }
grep -qF "primary group" "$home/uninstall.out" || fail "the uninstall did not name the primary group: $(cat "$home/uninstall.out")"
while read -r file _; do
  gid=$(stat -c %g -- "$file")
  getent group "$gid" >/dev/null ||
    fail "the stopped uninstall left $file with capabilities, owned by the freed gid $gid: $(cat "$home/uninstall.out")"
done < <(getcap -r "$parent" 2>/dev/null)
[ ! -e "$prefix/bin/VelmoraTunnel" ] || fail "the stopped uninstall left the helper: $(ls -l "$prefix/bin")"
usermod -g nogroup "$account"
uninstall_ok "$prefix"
userdel "$account"
as_before "two new groups, the first an account's primary group, uninstalled"
echo "stopped installs, links and primary groups: all checks hold ($rounds kill points)"
