# The desktop road of scripts/demo (--desktop): the desktop program's own code,
# worked through its windows by tools/desktop_driver, against the simulators of
# the headless road. Sourced by scripts/demo after its simulators are up; uses
# its $work, $bin, $driver_pid, step, fail, the DNS checks and the topology's names.
#
# On the user's display when $DISPLAY works; otherwise under Xvfb. Screenshots
# of every step are kept in ./demo-shots (the rest of $work goes at the end).

desktop_demo() {
  local app="$work/app" shots="$root/demo-shots" display_pid=""
  step "5. the desktop program: its files beside it, its own XDG directories"
  mkdir -p "$app" "$work/home" "$shots"
  chmod 0700 "$work/home"
  cp "$bin/tools/desktop_driver/desktop_driver" "$bin/extension/VelmoraTunnel" "$app/"
  cp "$work/config.json" "$app/config.json"
  # The client namespace's own resolver file, which ip netns exec mounts over
  # /etc/resolv.conf: the DNS override must leave it exactly as it was.
  mkdir -p "/etc/netns/$TOPO_CL"
  printf '# the demo namespace'"'"'s own resolver\nnameserver 192.0.2.1\noptions edns0\n' \
    >"/etc/netns/$TOPO_CL/resolv.conf"
  cp "/etc/netns/$TOPO_CL/resolv.conf" "$work/resolv.before"

  if [ -n "${DISPLAY:-}" ] && [ -S "/tmp/.X11-unix/X${DISPLAY#*:}" ]; then
    echo "on your display $DISPLAY"
  else
    export DISPLAY=":$(( 90 + $$ % 9 ))"
    Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    display_pid=$!
    TOPO_PIDS+=("$display_pid")
    for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X${DISPLAY#*:}" ] && break; sleep 0.1; done
    echo "no display: Xvfb on $DISPLAY; screenshots in $shots"
  fi

  step "6. sign in, connect, ping $TOPO_NET_IP and resolve $DEMO_DNS_NAME through the tunnel, disconnect, log out"
  local status=0 held=no
  mkfifo "$work/desktop.in"
  ip netns exec "$TOPO_CL" env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_STATE_HOME="$work/home/.state" XDG_RUNTIME_DIR="$work/home" \
    VELMORA_TUNNEL="$app/VelmoraTunnel" VELMORA_TUNNEL_STATE_DIR="$work/home/tunnel-state" \
    DISPLAY="$DISPLAY" dbus-run-session -- "$app/desktop_driver" --account demo \
    --password-file "$work/password" --instance demo-instance --ping "$TOPO_NET_IP" \
    --resolve "$DEMO_DNS_NAME" --hold-connected \
    --shots "$shots" --timeout 60 >"$work/desktop.out" 2>"$work/desktop.err" <"$work/desktop.in" &
  driver_pid=$!
  exec 3>"$work/desktop.in"   # the driver's standard input: a line lets it go on
  for _ in $(seq 900); do
    grep -q '^desktop: holding the connection' "$work/desktop.out" && { held=yes; break; }
    kill -0 "$driver_pid" 2>/dev/null || break
    sleep 0.1
  done
  local shown
  shown=$(grep -c '^desktop: ' "$work/desktop.out" || true)
  grep '^desktop: ' "$work/desktop.out" | sed 's/^desktop: //'
  if [ "$held" = yes ]; then
    # While connected: the tunnel's routes, and the server no pushed route covers
    # asked around the tunnel.
    echo "the routes the helper added (proto 118):"
    ip -n "$TOPO_CL" route show proto 118 | sed 's/^/   /'
    demo_dns_routes
    ip netns exec "$TOPO_CL" "$bin/tools/dns_responder/dns_responder" ask "$DEMO_DNS_UNCOVERED" "$DEMO_DNS_NAME" ||
      status=1
  fi
  echo go >&3
  exec 3>&-
  wait "$driver_pid" || status=$?
  driver_pid=""
  grep '^desktop: ' "$work/desktop.out" | tail -n +$((shown + 1)) | sed 's/^desktop: //'
  [ "$held" = yes ] && [ "$status" -eq 0 ] ||
    { tail -20 "$work/desktop.err"; fail "the desktop road stopped (status $status)"; }
  # While connected the namespace's resolver file named the pushed servers
  # first, in their order, then its own.
  local named
  named=$(sed -n 's/^desktop: resolv.conf: nameserver //p' "$work/desktop.out" | tr '\n' ' ')
  [ "$named" = "$DEMO_DNS_SERVERS 192.0.2.1 " ] ||
    fail "while connected resolv.conf did not name the pushed DNS servers first (it named: ${named:-none})"
  echo "while connected resolv.conf named the pushed servers first: $named"
  grep -q "^desktop: resolved $DEMO_DNS_NAME while connected: $TOPO_NET_IP\$" "$work/desktop.out" ||
    fail "$DEMO_DNS_NAME was not resolved to $TOPO_NET_IP while connected"
  local answered
  answered=$(sed -n "s/^dns: \(.* answered $DEMO_DNS_NAME A .* to $TOPO_TUNNEL_IP\)\$/\1/p" "$work/dns.log")
  [ -n "$answered" ] || fail "no pushed DNS server answered $DEMO_DNS_NAME through the tunnel"
  echo "the pushed server that answered the program, through the tunnel:"
  printf '   %s\n' "$answered"
  demo_dns_answers

  step "7. what the run left: the resolver file byte for byte, no device, no routes"
  cmp "$work/resolv.before" "/etc/netns/$TOPO_CL/resolv.conf" || fail "resolv.conf was not restored"
  echo "resolv.conf of $TOPO_CL is as it was"
  if ip -n "$TOPO_CL" -br link show | grep -q '^velmora'; then fail "the tunnel device is still present"; fi
  if [ -n "$(ip -n "$TOPO_CL" route show proto 118)" ]; then fail "routes are left behind"; fi
  echo "no tunnel device, none of the helper's routes"
  rm -rf "/etc/netns/$TOPO_CL"
  step "done: the desktop road ran; screenshots in $shots"
}
