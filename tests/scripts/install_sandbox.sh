# Sourced first by the install tests, with their arguments: the script runs
# again in a private mount namespace, where the helper's state folder in
# /var/lib, the groups and users in /etc, the polkit rule and /var/log are on
# layers of its own, never under a helper or an install of another test. Gives $parent, a
# fresh folder whose parents only root may change (as the helper's install
# asks), and sandbox_cleanup, which the test's own cleanup calls last.
# Needs root (the helper's owner, group and capability).
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || { [ "${CI:-}" = true ] && fail "needs root"; echo "SKIP: needs root"; exit 0; }
if [ "${1:-}" != --inside ]; then
  exec unshare --mount --propagation private bash "$0" --inside "$@"
fi
shift
layer=$(mktemp -d)
mount -t tmpfs tmpfs "$layer"
mkdir "$layer/upper" "$layer/work"
mount -t overlay overlay -o "lowerdir=/var/lib,upperdir=$layer/upper,workdir=$layer/work" /var/lib
# A copy of /etc, not a layer over it: the locks that another program's
# groupadd takes on the machine's user database are none of this copy's.
mkdir "$layer/etc"
cp -a /etc/. "$layer/etc/"
rm -f "$layer"/etc/{passwd,shadow,group,gshadow,subuid,subgid}.lock
mount --bind "$layer/etc" /etc
[ -d /etc/polkit-1/rules.d ] && mount -t tmpfs tmpfs /etc/polkit-1/rules.d
# An empty /var/log: what the installs and uninstalls leave there shows.
mount -t tmpfs tmpfs /var/log
rule=/etc/polkit-1/rules.d/50-velmora-tunnel.rules
parent=$(mktemp -d /run/velmora-install-test.XXXXXX)
chmod 0755 "$parent"
sandbox_cleanup() {
  # Mounts the test made below $parent go with it.
  awk -v below="$parent/" 'index($2, below) == 1 { print $2 }' /proc/self/mounts | sort -r | xargs -r -n1 umount
  rm -rf "$parent"
  [ -d /etc/polkit-1/rules.d ] && umount /etc/polkit-1/rules.d
  umount /var/log && umount /etc && umount /var/lib && umount "$layer" && rmdir "$layer"
  return 0
}
