#!/usr/bin/env bash
# The score server as tests/e2e/round.sh starts it (--port PORT --root DIR), but inside the
# server namespace named by ZIMBRIL_NAT_SERVER_NS: pyftpdlib on 198.51.100.2 with a passive port
# range and the build's default account. Prints "listening" once it takes connections; stops
# the server when it is stopped itself.
set -euo pipefail
port=21
root=
while [[ $# -gt 0 ]]; do
  case $1 in
  --port) port=$2; shift 2 ;;
  --root) root=$2; shift 2 ;;
  *) shift ;;
  esac
done
[[ -n "$root" && -n "${ZIMBRIL_NAT_SERVER_NS:-}" ]] || { echo "usage: needs --root and ZIMBRIL_NAT_SERVER_NS" >&2; exit 2; }
mkdir -p "$root"
log=$(mktemp)
ip netns exec "$ZIMBRIL_NAT_SERVER_NS" /usr/bin/python3 -I -m pyftpdlib -i 198.51.100.2 \
  -p "$port" -w -d "$root" -u zimbril -P qzuv -r 60000-60099 -D >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; cat "$log"; rm -f "$log"' EXIT
trap 'exit 0' TERM INT
for _ in $(seq 100); do
  grep -q "starting FTP server" "$log" && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
grep -q "starting FTP server" "$log" || { echo "score-server: pyftpdlib did not start" >&2; exit 1; }
echo "score-server: listening on 198.51.100.2:$port, list in $root"
wait "$server"
