#!/usr/bin/env bash
# Runs the install (by default both kinds of scripts/install-deps) and fails when it leaves a
# server behind: something that listens on port 21, or on any address but loopback, and did not
# before; or a test FTP server package that it installed and whose service starts at boot.
# Usage: tests/setup/install-opens-no-server.sh [COMMAND ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
[[ $# -gt 0 ]] || set -- bash -c 'scripts/install-deps && scripts/install-deps --tests'

# Every listening TCP socket as "address:port", one a line.
listeners() { ss -Hltn | awk '{ print $4 }' | sort -u; }
if ! command -v ss >/dev/null || ! ss -Hltn >/dev/null 2>&1; then
  echo "install-opens-no-server: skipped: ss (iproute2) cannot list this machine's listening sockets"
  "$@"
  exit 0
fi

mapfile -t servers < <(sed -nE 's/^test_servers=\((.*)\)$/\1/p' scripts/install-deps | tr ' ' '\n')
[[ ${#servers[@]} -gt 0 ]] || { echo "install-opens-no-server: no test_servers list in scripts/install-deps" >&2; exit 1; }
installed() { [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]; }
absent=()
for p in "${servers[@]}"; do installed "$p" || absent+=("$p"); done

before=$(listeners)
"$@"
# A service started by a package's postinst is up by now; give one that forks a moment.
sleep 1
after=$(listeners)

failures=0
while read -r socket; do
  [[ -n $socket ]] || continue
  address=${socket%:*} port=${socket##*:}
  case "$address" in
    127.* | \[::1\] | \[::ffff:127.*\] | *%lo) loopback=1 ;;
    *) loopback=0 ;;
  esac
  if [[ $port == 21 || $loopback == 0 ]]; then
    echo "install-opens-no-server: FAIL: $socket listens since the install:" >&2
    ss -Hltnp "sport = :$port" >&2 || true
    failures=$((failures + 1))
  fi
done < <(comm -13 <(echo "$before") <(echo "$after"))

# The services of a test server installed just now must not start at boot either.
for p in "${absent[@]}"; do
  installed "$p" || continue
  for service in $(dpkg-query -L "$p" | sed -nE 's#^(/usr)?/lib/systemd/system/([^/]+\.service)$#\2#p'); do
    if command -v systemctl >/dev/null && systemctl is-enabled --quiet "$service" 2>/dev/null; then
      echo "install-opens-no-server: FAIL: $p's $service is enabled" >&2
      failures=$((failures + 1))
    fi
  done
  for script in $(dpkg-query -L "$p" | sed -nE 's#^/etc/init\.d/([^/]+)$#\1#p'); do
    if compgen -G "/etc/rc[2345].d/S??$script" >/dev/null; then
      echo "install-opens-no-server: FAIL: $p's init script $script starts at boot:" \
        /etc/rc[2345].d/S??"$script" >&2
      failures=$((failures + 1))
    fi
  done
done

if [[ $failures -gt 0 ]]; then
  exit 1
fi
echo "install-opens-no-server: no new listener beyond loopback or on port 21;" \
  "installed now with their services off: ${absent[*]:-none (all were installed before)}"
