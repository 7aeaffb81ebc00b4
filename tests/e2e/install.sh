#!/usr/bin/env bash
# The installed game: `cmake --install` into a fresh prefix lays it out as desktop programs
# are, the installed game started from another folder under Xvfb finds its sounds beside its
# own binary, and `cpack -G DEB` packs that layout with its dependencies declared.
# Usage: install.sh BUILD-FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
game_pid=
cleanup() {
  [[ -n "$game_pid" ]] && kill "$game_pid" 2>/dev/null || true
  [[ -n "${xvfb:-}" ]] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
program=$prefix/lib/zimbril-knocking/zimbril-knocking
[[ -x "$program" ]] || fail "no program in lib/zimbril-knocking"
for sound in Ow.wav Oh.wav; do
  [[ -f "$prefix/lib/zimbril-knocking/$sound" ]] || fail "$sound is not beside the program"
done
[[ -L "$prefix/bin/zimbril-knocking" ]] || fail "bin/zimbril-knocking is not a link"
[[ "$(readlink -f "$prefix/bin/zimbril-knocking")" == "$(readlink -f "$program")" ]] ||
  fail "bin/zimbril-knocking does not lead to the program"
[[ -z "$(find "$prefix/bin" -name '*.wav')" ]] || fail "sound files in bin/"
[[ -f "$prefix/share/applications/zimbril-knocking.desktop" ]] || fail "no desktop entry"
[[ -f "$prefix/share/icons/hicolor/32x32/apps/zimbril-knocking.png" ]] || fail "no icon"

# Started through the link, from another folder: the sounds it opens are the installed ones.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" SDL_AUDIODRIVER=dummy
cd /
strace -f -qq -e trace=openat -o "$work/opened" "$prefix/bin/zimbril-knocking" \
  >"$work/game.log" 2>&1 &
game_pid=$!
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Zimbril knocking$' >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Zimbril knocking$' >/dev/null || fail "no window"
sleep 0.5
for sound in Ow.wav Oh.wav; do
  grep -E "lib/zimbril-knocking/$sound\", O_RDONLY.* = [0-9]+$" "$work/opened" >/dev/null ||
    fail "the installed game did not open its $sound: $(grep -F "$sound" "$work/opened")"
done
# The game itself (strace's child) ends on SIGTERM (by the signal); strace then ends alike.
game=$(pgrep -P "$game_pid" | head -n1)
[[ -n "$game" ]] || fail "no game process under strace"
kill -TERM "$game"
status=0
wait "$game_pid" || status=$?
game_pid=
(( status == 0 || status == 128 + 15 )) || fail "the game ended with status $status on SIGTERM"

# The Debian package: the same layout under /usr, and what it needs to run.
cd "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(tail -5 "$work/cpack.log")"
deb=$(ls "$work"/package/*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/lib/zimbril-knocking/zimbril-knocking ./usr/lib/zimbril-knocking/Ow.wav \
  ./usr/lib/zimbril-knocking/Oh.wav ./usr/bin/zimbril-knocking \
  ./usr/share/applications/zimbril-knocking.desktop; do
  grep -qF " $path" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libsdl2 libjpeg62-turbo fonts-liberation; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
done
echo "install: layout, sounds found from /, package $(basename "$deb") depends on: $depends"
