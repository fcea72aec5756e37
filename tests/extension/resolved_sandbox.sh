#!/usr/bin/env bash
# Runs COMMAND beside a real systemd-resolved of its own: a private mount and
# network namespace with its own system bus (dbus-daemon), polkitd, a member
# of the helper's group, and two veth links whose far ends sit in a peer
# namespace where the test's DNS servers listen.
#
#   resolved_sandbox.sh CACHE_DIR COMMAND [ARGS...]
#
# systemd-resolved comes from its Debian package, fetched with
# `apt-get download` into CACHE_DIR and unpacked there (never installed: as a
# package it takes over the machine's /etc/resolv.conf). Everything the
# sandbox makes lives on tmpfs inside the private mount namespace and goes with
# it; the daemons it started are stopped at the end. Needs root (exit 77, a
# skip, without it outside CI).
#
# COMMAND sees:
#   VELMORA_SANDBOX_RESOLVED   the systemd-resolved program (to restart it)
#   VELMORA_SANDBOX_RUN        a folder on tmpfs: resolved.pid, scratch space
#   VELMORA_SANDBOX_PEER       /proc/PID/ns/net of the peer namespace
#   VELMORA_SANDBOX_MEMBER     user name of a member of VELMORA_SANDBOX_GROUP
#   VELMORA_SANDBOX_SECOND_MEMBER  another member, of a higher uid
#   VELMORA_SANDBOX_GROUP      the helper's group
#   VELMORA_SANDBOX_PREFIX     a root-owned install prefix (tmpfs)
# Links: vphy0 10.199.53.1/24 (default route via 10.199.53.2) and
# vtun0 10.199.54.1/24; peers vphy1 10.199.53.2, .3 and .4, vtun1 10.199.54.2
# and .3. The peer answers for an address only on the link that holds it, as a
# tunnel's far end drops what is not for its routes.
# /etc/resolv.conf names 10.199.53.3, resolved's global server.
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
    cache=${1:?usage: resolved_sandbox.sh CACHE_DIR COMMAND [ARGS...]}
    shift
    if [[ $EUID -ne 0 ]]; then
        echo "resolved_sandbox: needs root" >&2
        [[ ${CI:-} == true ]] && exit 1
        exit 77  # skipped outside CI
    fi
    mkdir -p "$cache"
    root=$cache/systemd-resolved
    if [[ ! -x $root/lib/systemd/systemd-resolved ]]; then
        deb=$(ls "$cache"/systemd-resolved_*.deb 2>/dev/null | head -n1 || true)
        if [[ -z $deb ]]; then
            # A machine whose packages were all present never ran apt-get update:
            # its package lists may be missing or stale, so refresh them once.
            (cd "$cache" && apt-get download systemd-resolved >/dev/null 2>&1) ||
                { apt-get update -qq && (cd "$cache" && apt-get download systemd-resolved >/dev/null); } ||
                { echo "resolved_sandbox: apt-get download systemd-resolved failed" >&2; exit 1; }
            deb=$(ls "$cache"/systemd-resolved_*.deb | head -n1)
        fi
        rm -rf "$root.new"
        dpkg -x "$deb" "$root.new"
        mv "$root.new" "$root"
    fi
    exec unshare --mount --net --propagation private bash "$0" --inside "$root" "$@"
fi
shift
root=$1
shift

pids=()
peer_pid=
cleanup() {
    local pid
    [[ -f ${run:-/nonexistent}/resolved.pid ]] && pids+=("$(cat "$run/resolved.pid")")
    for pid in "${pids[@]}" $peer_pid; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}" $peer_pid; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

wait_for() {  # wait_for WHAT TEST...
    local what=$1
    shift
    for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
    echo "resolved_sandbox: $what did not come up" >&2
    return 1
}

# Private state: nothing below reaches the machine's own files.
mount -t tmpfs -o mode=0755 tmpfs /run/dbus 2>/dev/null || { mkdir -p /run/dbus && mount -t tmpfs -o mode=0755 tmpfs /run/dbus; }
mount -t tmpfs -o mode=0755 tmpfs /run/systemd
mount -t tmpfs -o mode=0755 tmpfs /opt
mount -t sysfs sysfs /sys  # this namespace's links under /sys/class/net
run=/run/systemd/velmora-sandbox
mkdir -p "$run/etc" /run/systemd/netif/links /run/systemd/resolved.conf.d
# A copy of /etc: users, groups, polkit rules and resolv.conf of our own, and
# resolv.conf a plain file in a root-owned folder, as on a machine.
# Another test's useradd may add and rename files meanwhile (passwd.PID, the
# new passwd replacing the old one whole): a copy that met a vanished file is
# made again.
for try in 1 2 3 4 5 6; do
  rm -rf "$run/etc" && mkdir -p "$run/etc"
  if [ "$try" -eq 6 ]; then cp -a /etc/. "$run/etc/"; break; fi
  cp -a /etc/. "$run/etc/" 2>/dev/null && break
  sleep 1
done
# A lock the host's user database had at the copy is no lock of this copy's.
rm -f "$run"/etc/{passwd,shadow,group,gshadow,subuid,subgid}.lock
mount --bind "$run/etc" /etc
# /var/lib seen through a layer on tmpfs: the install makes the helper's state folder there.
mkdir -p "$run/var-lib/upper" "$run/var-lib/work"
mount -t overlay overlay \
    -o "lowerdir=/var/lib,upperdir=$run/var-lib/upper,workdir=$run/var-lib/work" /var/lib
rm -f /etc/resolv.conf /etc/polkit-1/rules.d/*
mkdir -p /etc/polkit-1/rules.d
printf 'nameserver 10.199.53.3\n' >/etc/resolv.conf

# Users: resolved's own, two members of the helper's group and an outsider.
add_user() {  # add_user NAME UID
    getent passwd "$1" >/dev/null ||
        echo "$1:x:$2:$2::/nonexistent:/usr/sbin/nologin" >>/etc/passwd
    getent group "$1" >/dev/null || echo "$1:x:$2:" >>/etc/group
}
add_user systemd-resolve 64190
add_user velmora-member 64191
add_user velmora-outsider 64192
add_user velmora-member2 64194
echo "velmora-tunnel:x:64193:velmora-member,velmora-member2" >>/etc/group

# The system bus: the machine's configuration without syslog, fork or pid
# file, plus resolved's bus policy.
mkdir -p "$run/dbus.d"
cp /usr/share/dbus-1/system.d/*.conf "$run/dbus.d/" 2>/dev/null || true
cp "$root/usr/share/dbus-1/system.d/org.freedesktop.resolve1.conf" "$run/dbus.d/"
sed -e '/<syslog\/>/d' -e '/<fork\/>/d' -e '/<pidfile>/d' \
    -e "s|<includedir>system.d</includedir>|<includedir>$run/dbus.d</includedir>|" \
    /usr/share/dbus-1/system.conf >"$run/system.conf"
dbus-daemon --config-file="$run/system.conf" --nofork --nopidfile --nosyslog &
pids+=($!)
wait_for "the system bus" test -S /run/dbus/system_bus_socket

# polkit: the machine's actions and resolved's; rules as the install step writes them.
mkdir -p "$run/actions"
cp /usr/share/polkit-1/actions/*.policy "$run/actions/" 2>/dev/null || true
cp "$root/usr/share/polkit-1/actions/org.freedesktop.resolve1.policy" "$run/actions/"
mount --bind "$run/actions" /usr/share/polkit-1/actions
/usr/lib/polkit-1/polkitd --no-debug &
pids+=($!)
on_bus() {
    [[ $(busctl --system call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
        NameHasOwner s "$1" 2>/dev/null) == "b true" ]]
}
wait_for "polkitd" on_bus org.freedesktop.PolicyKit1

# Links: the far ends in a peer namespace held open by a sleeping process.
ip link set lo up
unshare --net sleep infinity &
peer_pid=$!
peer=/proc/$peer_pid/ns/net
peer_apart() { [[ $(readlink "$peer") != "$(readlink /proc/self/ns/net)" ]]; }
wait_for "the peer namespace" peer_apart
in_peer() { nsenter --net="$peer" "$@"; }
ip link add vphy0 type veth peer name vphy1
ip link add vtun0 type veth peer name vtun1
ip link set vphy1 netns "$peer_pid"
ip link set vtun1 netns "$peer_pid"
ip addr add 10.199.53.1/24 dev vphy0
ip addr add 10.199.54.1/24 dev vtun0
ip link set vphy0 up
ip link set vtun0 up
ip route add default via 10.199.53.2 dev vphy0
in_peer ip link set lo up
in_peer ip addr add 10.199.53.2/24 dev vphy1
in_peer ip addr add 10.199.53.3/24 dev vphy1
in_peer ip addr add 10.199.53.4/24 dev vphy1
in_peer sysctl -q -w net.ipv4.conf.all.arp_ignore=1
in_peer ip addr add 10.199.54.2/24 dev vtun1
in_peer ip addr add 10.199.54.3/24 dev vtun1
in_peer ip link set vphy1 up
in_peer ip link set vtun1 up

# resolved: no cache (the test counts the queries each server gets), no
# multicast name protocols; its global server from resolv.conf.
printf '[Resolve]\nCache=no\nLLMNR=no\nMulticastDNS=no\nDNSSEC=no\n' \
    >/run/systemd/resolved.conf.d/sandbox.conf
"$root/lib/systemd/systemd-resolved" &
echo $! >"$run/resolved.pid"
wait_for "systemd-resolved" on_bus org.freedesktop.resolve1

export VELMORA_SANDBOX_RESOLVED=$root/lib/systemd/systemd-resolved
export VELMORA_SANDBOX_RUN=$run
export VELMORA_SANDBOX_PEER=$peer
export VELMORA_SANDBOX_MEMBER=velmora-member
export VELMORA_SANDBOX_SECOND_MEMBER=velmora-member2
export VELMORA_SANDBOX_OUTSIDER=velmora-outsider
export VELMORA_SANDBOX_GROUP=velmora-tunnel
export VELMORA_SANDBOX_PREFIX=/opt/velmora
export PATH=$root/usr/bin:$PATH
"$@"
