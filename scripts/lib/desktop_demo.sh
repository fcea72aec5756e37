# The desktop road of scripts/demo (--desktop): the desktop program's own code,
# worked through its windows by tools/desktop_driver, against the simulators of
# the headless road. Sourced by scripts/demo after its simulators are up; uses
# its $work, $bin, step, fail and the topology's names.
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
  local status=0
  ip netns exec "$TOPO_CL" env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_STATE_HOME="$work/home/.state" XDG_RUNTIME_DIR="$work/home" \
    VELMORA_TUNNEL="$app/VelmoraTunnel" VELMORA_TUNNEL_STATE_DIR="$work/home/tunnel-state" \
    DISPLAY="$DISPLAY" dbus-run-session -- "$app/desktop_driver" --account demo \
    --password-file "$work/password" --instance demo-instance --ping "$TOPO_NET_IP" \
    --resolve "$DEMO_DNS_NAME" \
    --shots "$shots" --timeout 60 >"$work/desktop.out" 2>"$work/desktop.err" || status=$?
  grep '^desktop: ' "$work/desktop.out" | sed 's/^desktop: //'
  [ "$status" -eq 0 ] || { tail -20 "$work/desktop.err"; fail "the desktop road stopped (status $status)"; }
  # While connected the namespace's resolver file named the pushed servers
  # (the controller simulator's 10.8.0.53 and 10.8.0.54) first, then its own.
  local named
  named=$(sed -n 's/^desktop: resolv.conf: nameserver //p' "$work/desktop.out" | tr '\n' ' ')
  [ "$named" = "10.8.0.53 10.8.0.54 192.0.2.1 " ] ||
    fail "while connected resolv.conf did not name the pushed DNS servers first (it named: ${named:-none})"
  echo "while connected resolv.conf named the pushed servers first: $named"
  grep -q "^desktop: resolved $DEMO_DNS_NAME while connected: $TOPO_NET_IP\$" "$work/desktop.out" ||
    fail "$DEMO_DNS_NAME was not resolved to $TOPO_NET_IP while connected"
  local answered
  answered=$(sed -n "s/^dns: \(.* answered $DEMO_DNS_NAME A .*\)/\1/p" "$work/dns.log")
  [ -n "$answered" ] || fail "no pushed DNS server answered $DEMO_DNS_NAME"
  echo "the pushed server that answered, through the tunnel:"
  printf '   %s\n' "$answered"

  step "7. what the run left: the resolver file byte for byte, no device, no routes"
  cmp "$work/resolv.before" "/etc/netns/$TOPO_CL/resolv.conf" || fail "resolv.conf was not restored"
  echo "resolv.conf of $TOPO_CL is as it was"
  if ip -n "$TOPO_CL" -br link show | grep -q '^velmora'; then fail "the tunnel device is still present"; fi
  rm -rf "/etc/netns/$TOPO_CL"
  step "done: the desktop road ran; screenshots in $shots"
}
