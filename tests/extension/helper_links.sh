#!/usr/bin/env bash
# The helper program links only what its data plane and loopback link use:
# no agent, no controller connection, no object-storage or log-service client, and none
# of the libraries only those need. Usage: helper_links.sh <VelmoraTunnel> <headless_driver>
set -euo pipefail
helper=$1 driver=$2
fail=0
needed=$(readelf -d "$helper" | awk '/NEEDED/ { gsub(/[][]/, "", $5); print $5 }')
for library in libcurl libprotobuf liblz4 libpugixml liblzma libssl; do
  if grep -q "^$library\." <<<"$needed"; then
    echo "VelmoraTunnel needs $library"
    fail=1
  fi
done
# Code of the left-out parts, named as the desktop side's program has it (so
# the names themselves are checked to exist there).
parts='mirel::kestoClient::|mirel::lumoClient::|mirel::makeControllerLink\('
driverSymbols=$(nm -C "$driver")
helperSymbols=$(nm -C "$helper")
grep -Eq "$parts" <<<"$driverSymbols" || { echo "the desktop side no longer has these names: $parts"; exit 1; }
if grep -E -m3 "$parts" <<<"$helperSymbols"; then
  echo "VelmoraTunnel carries code of the parts it never builds"
  fail=1
fi
# Its core is the loopback link, the record book and the data plane joined
# directly: no agent, no timer of Login or LoadVPN.
agent='mirel::mirelAgent::'
grep -q "$agent" <<<"$driverSymbols" || { echo "the desktop side no longer has $agent"; exit 1; }
if grep -m3 "$agent" <<<"$helperSymbols"; then
  echo "VelmoraTunnel carries the desktop program's agent"
  fail=1
fi
exit $fail
