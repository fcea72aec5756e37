# as_root <name> <script> [args...]: returns when already root; otherwise re-runs
# the script through sudo (keeping the settings the scripts read from the
# environment) or, without sudo, says how to run it and exits.
# Root is needed for the network namespaces, veth pairs and tun devices.
as_root() {
  local name=$1 script=$2
  shift 2
  [ "$(id -u)" -eq 0 ] && return 0
  if command -v sudo >/dev/null 2>&1; then
    echo "$name: needs root (network namespaces and tun devices); running it again through sudo" >&2
    local keep=() v
    for v in CI BUILD_DIR CMAKE_ARGS CTEST_ARGS DEMO_SKIP_BUILD FUZZ_SECONDS FUZZ_BUILD_DIR; do
      [ -n "${!v+x}" ] && keep+=("$v=${!v}")
    done
    exec sudo env "${keep[@]}" bash "$script" "$@"
  fi
  echo "$name: needs root (network namespaces and tun devices) and sudo is not installed; run it as root, e.g. su -c 'bash $script'" >&2
  exit 1
}
