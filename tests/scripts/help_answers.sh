#!/usr/bin/env bash
# help_answers.sh SOURCE_ROOT PROGRAM...: every program given and every script
# in scripts/ (but install-helper, which answers for itself) answers --help with
# its usage on standard output and exit status 0, doing nothing else; and the
# capabilities that scripts/install and VelmoraTunnel name are those the helper
# is installed with and keeps.
set -euo pipefail
root=$1
shift
failed=0
check() {  # check NAME COMMAND...
  local name=$1 out status=0
  shift
  out=$(cd / && timeout 20 "$@" --help 2>/dev/null </dev/null) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $name --help ended with status $status"; failed=1
  elif [[ $out != usage:* ]]; then
    echo "FAIL: $name --help printed no usage: ${out:0:200}"; failed=1
  else
    echo "ok: $name"
  fi
}
for program in "$@"; do check "${program##*/}" "$program"; done
for script in "$root"/scripts/* "$root"/bench/tunnel_throughput; do
  [ -f "$script" ] || continue
  [ "${script##*/}" = install-helper ] && continue
  check "${script#"$root"/}" bash "$script"
done
# The capabilities the texts name are those the helper is installed with and keeps.
capabilities=$(grep -o 'setcap "[^"]*"' "$root/scripts/install-helper" | cut -d'"' -f2)
[ -n "$capabilities" ] || { echo "FAIL: no setcap in scripts/install-helper"; failed=1; }
install_help=$(bash "$root/scripts/install" --help | tr -s ' \n' '  ')
case $install_help in
  *"$capabilities"*) echo "ok: scripts/install --help names $capabilities" ;;
  *) echo "FAIL: scripts/install --help does not name $capabilities: $install_help"; failed=1 ;;
esac
for program in "$@"; do
  [ "${program##*/}" = VelmoraTunnel ] || continue
  helper_help=$("$program" --help | tr -s ' \n' '  ')
  for capability in $(grep -oE 'kHelper(Capabilities|PermittedOnly) = \{[^}]*\}' \
                        "$root/extension/helper_privileges.h" | grep -oE 'CAP_[A-Z_]+'); do
    case $helper_help in
      *"$capability"*) echo "ok: VelmoraTunnel --help names $capability" ;;
      *) echo "FAIL: VelmoraTunnel --help does not name $capability, which it keeps"; failed=1 ;;
    esac
  done
  case $helper_help in
    *"capability alone"*) echo "FAIL: VelmoraTunnel --help says it keeps one capability alone"; failed=1 ;;
  esac
done
exit "$failed"
