#!/usr/bin/env bash
# What scripts/install-deps asks of the machine, on a machine where nothing is installed yet:
# the run kind installs none of the test FTP servers; the test kind installs them while a
# policy-rc.d refuses every service start, disables their services for boot (stops them too
# where systemd runs), switches off an inetd entry that starts one, and puts the machine's own
# policy-rc.d back afterwards, also when it is stopped in the middle.
# apt-get, dpkg-query, systemctl, update-rc.d and sudo are stand-ins that note what they were
# asked; the system folders the script touches lie under INSTALL_DEPS_ROOT.
# Usage: install-deps-keeps-servers-off.sh SOURCE_DIR
set -euo pipefail
install_deps=$1/scripts/install-deps
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/bin"
# Nothing is installed; the two servers' files are what their Debian packages hold.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/bash
case "$1" in
  -W) exit 1 ;;
  -L) case "$2" in
        vsftpd) printf '%s\n' /etc/init.d/vsftpd /lib/systemd/system/vsftpd.service /usr/sbin/vsftpd ;;
        ftp-proxy) printf '%s\n' /etc/init.d/ftp-proxy /usr/sbin/ftp-proxy ;;
      esac ;;
esac
EOF
# Each install notes its packages and what the policy in place answers to starting vsftpd.
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/bash
for a; do
  if [[ $a == install ]]; then
    verdict=none
    [[ -x $INSTALL_DEPS_ROOT/usr/sbin/policy-rc.d ]] &&
      { "$INSTALL_DEPS_ROOT/usr/sbin/policy-rc.d" vsftpd start; verdict=$?; }
    echo "install policy=$verdict $*" >>"$LOG"
    sleep "${APT_SLEEP:-0}"
  fi
done
exit 0
EOF
for tool in systemctl update-rc.d; do
  printf '#!/bin/bash\necho "%s $*" >>"$LOG"\n' "$tool" >"$work/bin/$tool"
done
printf '#!/bin/bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

# A fresh stand-in for "/", with the machine's own policy (which allows every start) and an
# inetd table that starts ftp-proxy.
new_root() {
  rm -rf "$work/root" "$work/log"
  mkdir -p "$work/root/usr/sbin" "$work/root/etc" "$work/root/run"
  printf '#!/bin/sh\nexit 0\n' >"$work/root/usr/sbin/policy-rc.d"
  chmod +x "$work/root/usr/sbin/policy-rc.d"
  printf 'ftp stream tcp nowait root /usr/sbin/ftp-proxy ftp-proxy -i\n' >"$work/root/etc/inetd.conf"
  touch "$work/log"
}
run() {
  env PATH="$work/bin:$PATH" LOG="$work/log" INSTALL_DEPS_ROOT="$work/root" "$install_deps" "$@" \
    >"$work/out" 2>&1
}
installs_of() { grep '^install ' "$work/log" || true; }
policy_is_the_machines() {
  [[ "$(cat "$work/root/usr/sbin/policy-rc.d")" == $'#!/bin/sh\nexit 0' ]] &&
    ! compgen -G "$work/root/usr/sbin/policy-rc.d.*" >/dev/null
}

# The run kind: no server package, no service held or changed.
new_root
run || fail "install-deps: $(cat "$work/out")"
if installs_of | grep -qwE 'vsftpd|ftp-proxy'; then
  fail "install-deps installs a test FTP server: $(installs_of)"
fi
installs_of | grep -qw python3-pyftpdlib || fail "install-deps leaves out the local score server: $(installs_of)"
if grep -qE '^(systemctl|update-rc.d) ' "$work/log"; then
  fail "install-deps changes services: $(grep -E '^(systemctl|update-rc.d) ' "$work/log")"
fi

# The test kind, where systemd does not run.
new_root
run --tests || fail "install-deps --tests: $(cat "$work/out")"
servers_line=$(installs_of | grep -wE 'vsftpd|ftp-proxy' || true)
if [[ $servers_line != "install policy=101 "* ]]; then
  fail "the FTP servers are not installed while every service start is refused: ${servers_line:-no install of them}"
fi
if installs_of | grep -v '^install policy=101 ' | grep -qwE 'vsftpd|ftp-proxy'; then
  fail "a server is installed beside packages that need no hold: $(installs_of)"
fi
for call in "systemctl disable --quiet vsftpd.service" "update-rc.d vsftpd disable" "update-rc.d ftp-proxy disable"; do
  grep -qxF "$call" "$work/log" || fail "not asked: $call (asked: $(grep -vE '^install ' "$work/log" | tr '\n' ';'))"
done
grep -q '^#<off># ftp stream tcp nowait root /usr/sbin/ftp-proxy' "$work/root/etc/inetd.conf" ||
  fail "the inetd entry that starts ftp-proxy stays on: $(cat "$work/root/etc/inetd.conf")"
policy_is_the_machines || fail "the machine's own policy-rc.d is not back as it was"

# Where systemd runs, the service is also stopped.
new_root
mkdir -p "$work/root/run/systemd/system"
run --tests || fail "install-deps --tests under systemd: $(cat "$work/out")"
grep -qxF "systemctl disable --now --quiet vsftpd.service" "$work/log" ||
  fail "under systemd vsftpd.service is not disabled and stopped: $(grep '^systemctl' "$work/log" || echo none)"

# A machine without a policy of its own has none afterwards.
new_root
rm "$work/root/usr/sbin/policy-rc.d"
run --tests || fail "install-deps --tests without a policy-rc.d: $(cat "$work/out")"
if compgen -G "$work/root/usr/sbin/policy-rc.d*" >/dev/null; then
  fail "a policy-rc.d is left behind: $(ls "$work/root/usr/sbin")"
fi

# Stopped while the servers install: the machine's own policy comes back.
new_root
# env becomes the script, so the stop reaches the script itself.
APT_SLEEP=3 env PATH="$work/bin:$PATH" LOG="$work/log" INSTALL_DEPS_ROOT="$work/root" \
  "$install_deps" --tests >"$work/out" 2>&1 &
script=$!
for _ in $(seq 100); do grep -q '^install policy=101 ' "$work/log" && break; sleep 0.05; done
kill -TERM "$script" 2>/dev/null || true
wait "$script" || true
policy_is_the_machines || fail "after a stop in the middle the machine's own policy-rc.d is not back"

exit $((failures > 0))
