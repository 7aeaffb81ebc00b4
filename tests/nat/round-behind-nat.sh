#!/usr/bin/env bash
# The end-to-end round (tests/e2e/round.sh) with the player behind a NAT router without FTP
# helper and the score server on 198.51.100.2: the real program, under Xvfb, all inside the
# player's network namespace. The program must be built for that server:
#   cmake -S . -B build/e2e-nat -G Ninja -DZIMBRIL_LOOPBACK_ONLY=ON -DZIMBRIL_BUILD_TESTS=ON \
#     -DZIMBRIL_SCORE_HOST=198.51.100.2 -DZIMBRIL_SCORE_PORT=21 -DZIMBRIL_SCORE_PROXY=
#   cmake --build build/e2e-nat --target zimbril-knocking
#   tests/nat/round-behind-nat.sh build/e2e-nat/src/zimbril-knocking
# Exits 77 (skipped) where network namespaces cannot be built.
# Usage: round-behind-nat.sh PATH-TO-zimbril-knocking [SHOT-FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
game=$(realpath "$1")
if [[ $(id -u) -ne 0 ]]; then
  echo "round-behind-nat: skipped: building network namespaces needs root"
  exit 77
fi
prefix=zke$$
"$here/netns.sh" sweep zke
trap '"$here/netns.sh" down "$prefix"' EXIT
if ! "$here/netns.sh" up "$prefix" nat; then
  echo "round-behind-nat: skipped: no network namespaces here"
  exit 77
fi
export ZIMBRIL_NAT_SERVER_NS=$prefix-server
ip netns exec "$prefix-player" "$here/../e2e/round.sh" "$game" "$here/namespace-score-server.sh" \
  21 "${2:-}"
