#!/usr/bin/env bash
# Builds and removes the small networks of the NAT tests, each of network namespaces named
# PREFIX-player, PREFIX-router, PREFIX-edge, PREFIX-server. Addresses are private ones and the
# documentation networks, which no router forwards: nothing here reaches beyond the machine.
#
#   netns.sh up PREFIX nat|nat-helper|lan|server-nat|firewall
#   netns.sh down PREFIX
#   netns.sh sweep BASE   removes the namespaces BASE<pid>-* whose test process <pid> is gone
#
# nat         player 10.77.0.2 behind a router that masquerades (no FTP helper) as 198.51.100.1;
#             server 198.51.100.2
# nat-helper  the same, with the kernel's FTP helper on the router for port 21
# lan         player 192.0.2.2 and server 192.0.2.3 on one network, no router between (test
#             builds connect to nothing private, so the one network is a documentation one)
# server-nat  as nat, but 198.51.100.2 is the server's own router, which forwards port 21 and
#             60000-60099 to the server at 10.88.0.2
# firewall    player on the public-looking 203.0.113.2 behind a router that routes without NAT
#             and drops every connection towards the player; server 198.51.100.2
set -euo pipefail

ns() { ip netns exec "$1" "${@:2}"; }

link() { # link NS-A IF-A ADDR-A NS-B IF-B ADDR-B
  ip -n "$1" link add "$2" type veth peer name "$5" netns "$4"
  ip -n "$1" addr add "$3" dev "$2"
  ip -n "$4" addr add "$6" dev "$5"
  ip -n "$1" link set "$2" up
  ip -n "$4" link set "$5" up
}

make() {
  for n in "$@"; do
    ip netns add "$prefix-$n"
    ip -n "$prefix-$n" link set lo up
  done
}

up() {
  local p=$prefix-player r=$prefix-router e=$prefix-edge s=$prefix-server
  case $scenario in
  nat | nat-helper)
    make player router server
    link "$p" lan0 10.77.0.2/24 "$r" lan1 10.77.0.1/24
    link "$r" wan0 198.51.100.1/24 "$s" wan1 198.51.100.2/24
    ip -n "$p" route add default via 10.77.0.1
    ns "$r" sysctl -qw net.ipv4.ip_forward=1
    ns "$r" nft -f - <<'NFT'
table ip home {
  chain post { type nat hook postrouting priority srcnat; oifname "wan0" masquerade; }
}
NFT
    if [[ $scenario == nat-helper ]]; then
      ns "$r" nft -f - <<'NFT' || { echo "netns.sh: the kernel's FTP helper is not available" >&2; exit 3; }
table ip helper {
  ct helper ftp-standard { type "ftp" protocol tcp; }
  chain pre { type filter hook prerouting priority filter; tcp dport 21 ct helper set "ftp-standard"; }
}
NFT
    fi
    ;;
  lan)
    make player server
    link "$p" lan0 192.0.2.2/24 "$s" lan1 192.0.2.3/24
    ;;
  server-nat)
    make player router edge server
    link "$p" lan0 10.77.0.2/24 "$r" lan1 10.77.0.1/24
    link "$r" wan0 198.51.100.1/24 "$e" wan1 198.51.100.2/24
    link "$e" dmz0 10.88.0.1/24 "$s" dmz1 10.88.0.2/24
    ip -n "$p" route add default via 10.77.0.1
    ip -n "$s" route add default via 10.88.0.1
    ns "$r" sysctl -qw net.ipv4.ip_forward=1
    ns "$e" sysctl -qw net.ipv4.ip_forward=1
    ns "$r" nft -f - <<'NFT'
table ip home {
  chain post { type nat hook postrouting priority srcnat; oifname "wan0" masquerade; }
}
NFT
    ns "$e" nft -f - <<'NFT'
table ip edge {
  chain pre {
    type nat hook prerouting priority dstnat;
    iifname "wan1" tcp dport { 21, 60000-60099 } dnat to 10.88.0.2;
  }
}
NFT
    ;;
  firewall)
    make player router server
    link "$p" lan0 203.0.113.2/24 "$r" lan1 203.0.113.1/24
    link "$r" wan0 198.51.100.1/24 "$s" wan1 198.51.100.2/24
    ip -n "$p" route add default via 203.0.113.1
    ip -n "$s" route add default via 198.51.100.1
    ns "$r" sysctl -qw net.ipv4.ip_forward=1
    ns "$r" nft -f - <<'NFT'
table ip wall {
  chain inward { type filter hook forward priority filter; oifname "lan1" ct state new drop; }
}
NFT
    ;;
  *)
    echo "netns.sh: unknown scenario $scenario" >&2
    exit 2
    ;;
  esac
}

down() {
  local n
  for n in $(ip netns list | awk '{print $1}' | grep -E "^$prefix-(player|router|edge|server)\$" || true); do
    ip netns pids "$n" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$n" 2>/dev/null || true
  done
}

sweep() {
  local n pid
  for n in $(ip netns list | awk '{print $1}' | grep -E "^$base[0-9]+-" || true); do
    pid=${n#"$base"}
    pid=${pid%%-*}
    if ! kill -0 "$pid" 2>/dev/null; then
      prefix=$base$pid
      down
    fi
  done
}

command=${1:-}
case $command in
up)
  prefix=$2 scenario=$3
  trap 'down' ERR
  up
  ;;
down)
  prefix=$2
  down
  ;;
sweep)
  base=$2
  sweep
  ;;
*)
  echo "usage: netns.sh up PREFIX SCENARIO | down PREFIX | sweep BASE" >&2
  exit 2
  ;;
esac
