# as_root <name> <script> [args...]: returns when already root; otherwise re-runs
# the script through sudo (keeping the settings the scripts read from the
# environment) or, without sudo, says how to run it and exits. The command it
# gives names the script by its full path and keeps every argument, so it works
# from any folder.
# Root is needed for the network namespaces, veth pairs and tun devices.
as_root() {
  local name=$1 script=$2
  shift 2
  [ "$(id -u)" -eq 0 ] && return 0
  case $script in /*) ;; *) script="$PWD/$script" ;; esac
  local keep=() v
  for v in CI BUILD_DIR CMAKE_ARGS CTEST_ARGS DEMO_SKIP_BUILD FUZZ_SECONDS FUZZ_BUILD_DIR; do
    [ -n "${!v+x}" ] && keep+=("$v=${!v}")
  done
  if command -v sudo >/dev/null 2>&1; then
    echo "$name: needs root (network namespaces and tun devices); running it again through sudo" >&2
    exec sudo env "${keep[@]}" bash "$script" "$@"
  fi
  local command
  command=$(printf '%q ' ${keep[@]+env} ${keep[@]+"${keep[@]}"} bash "$script" "$@")
  command=${command% }
  # Quoted once more for su's own shell; single quotes read best where they can.
  case $command in
    *\'*) command=$(printf '%q' "$command") ;;
    *) command="'$command'" ;;
  esac
  echo "$name: needs root (network namespaces and tun devices) and sudo is not installed; run it as root, e.g. su -c $command" >&2
  exit 1
}
