#!/usr/bin/env bash
# help_answers.sh SOURCE_ROOT PROGRAM...: every program given and every script
# in scripts/ (but install-helper, which answers for itself) answers --help with
# its usage on standard output and exit status 0, doing nothing else.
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
exit "$failed"
