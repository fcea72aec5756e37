# Shared by scripts/demo and bench/tunnel_throughput: two network namespaces
# joined by a veth pair, private test addresses only inside them.
#
#   gateway namespace  $TOPO_GW : veth 10.199.50.1/24, the access-server simulator,
#                                 its tun "assim0" 10.199.60.1/24 (the company network)
#   client namespace   $TOPO_CL : veth 10.199.50.2/24, controller simulator and
#                                 the cloud simulators (object store, log service)
#                                 on 127.0.0.1, the headless driver and VelmoraTunnel
# The controller gives the client the tunnel address 10.199.100.2 (the helper
# sets it as 10.199.100.2/32) and the one route 10.199.60.0/24; the gateway
# namespace sends 10.199.100.0/24 back into the access server's tun.
# Source it, then call topo_up; topo_down removes everything (use a trap).

TOPO_GW="velmora-gw-$$"
TOPO_CL="velmora-cl-$$"
TOPO_GW_IP=10.199.50.1
TOPO_CL_IP=10.199.50.2
TOPO_NET_IP=10.199.60.1          # an address behind the access server
TOPO_TUNNEL_IP=10.199.100.2      # the client's tunnel address
TOPO_PIDS=()

topo_up() {
  ip netns add "$TOPO_GW"
  ip netns add "$TOPO_CL"
  for ns in "$TOPO_GW" "$TOPO_CL"; do
    ip -n "$ns" link set lo up
    ip netns exec "$ns" sysctl -q -w net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0 \
      "net.ipv4.ping_group_range=0 2147483647"
  done
  ip -n "$TOPO_GW" link add veth-gw type veth peer name veth-cl netns "$TOPO_CL"
  ip -n "$TOPO_GW" addr add "$TOPO_GW_IP/24" dev veth-gw
  ip -n "$TOPO_CL" addr add "$TOPO_CL_IP/24" dev veth-cl
  ip -n "$TOPO_GW" link set veth-gw up
  ip -n "$TOPO_CL" link set veth-cl up
}

# Runs a program in the background inside a namespace; its pid joins TOPO_PIDS.
topo_spawn() {
  local ns=$1; shift
  ip netns exec "$ns" "$@" &
  TOPO_PIDS+=($!)
}

# The access server's tun, once the simulator has opened it.
topo_gateway_tun() {
  for _ in $(seq 50); do
    ip -n "$TOPO_GW" link show assim0 >/dev/null 2>&1 && break
    sleep 0.1
  done
  ip -n "$TOPO_GW" addr add "$TOPO_NET_IP/24" dev assim0
  ip -n "$TOPO_GW" link set assim0 up
  ip -n "$TOPO_GW" route add 10.199.100.0/24 dev assim0
  # No receive steering on the tun: the simulator's receive tasks open and
  # write in parallel, and a reply the kernel makes inside the write (a ping's)
  # is then already queued when the write returns, so the writer sends it at
  # once instead of waking another processor.
}

topo_down() {
  local pid
  for pid in "${TOPO_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${TOPO_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  TOPO_PIDS=()
  ip netns del "$TOPO_CL" 2>/dev/null || true
  ip netns del "$TOPO_GW" 2>/dev/null || true
}

# Writes the values of one run of the road to $1 (tools/road/road_values.h):
# the simulators read this one file, so the controller's conversation, the
# access server's tunnel parameters and the cloud side's credentials agree.
# Keys and credentials are made fresh for each run. Further arguments are the
# DNS servers the controller pushes (its own default ones without them).
topo_road_values() {
  local out=$1 keys="" dns="" i first server
  shift
  for server in "$@"; do dns+="${dns:+, }\"$server\""; done
  [ -z "$dns" ] || dns=", \"dnsServers\": [$dns]"
  first=$(( $(od -An -N2 -tu2 /dev/urandom) ))
  for i in 0 1 2 3 4; do
    keys+="{\"encKey\": \"$(openssl rand -hex 8)\", \"index\": $((first + i))}"
    [ "$i" -lt 4 ] && keys+=", "
  done
  cat >"$out" <<JSON
{"serverIp": "$TOPO_GW_IP", "serverPort": "7000", "tunnelIp": "$TOPO_TUNNEL_IP",
 "routes": ["10.199.60.0/24"], "tunnelId": $(( $(od -An -N4 -tu4 /dev/urandom) % 16777215 + 1 )),
 "challengeKey": "$(openssl rand -hex 8)", "keys": [$keys],
 "asKeyId": "STS.$(openssl rand -hex 8)", "asKeySecret": "$(openssl rand -hex 16)",
 "stsToken": "$(openssl rand -hex 24)"$dns}
JSON
}
