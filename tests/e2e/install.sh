#!/usr/bin/env bash
# The installed game: `cmake --install` into a fresh prefix lays it out as Debian's games are,
# the installed game started from another folder under Xvfb finds its sounds beside its own
# binary, and `cpack -G DEB` packs that layout with its dependencies declared. Debian's checker
# (lintian) and the desktop's (appstreamcli, desktop-file-validate) find nothing wrong with the
# package.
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
program_dir=lib/games/zimbril-knocking
program=$prefix/$program_dir/zimbril-knocking
[[ -x "$program" ]] || fail "no program in $program_dir"
for sound in Ow.wav Oh.wav; do
  [[ -f "$prefix/$program_dir/$sound" ]] || fail "$sound is not beside the program"
done
[[ -L "$prefix/games/zimbril-knocking" ]] || fail "games/zimbril-knocking is not a link"
[[ "$(readlink -f "$prefix/games/zimbril-knocking")" == "$(readlink -f "$program")" ]] ||
  fail "games/zimbril-knocking does not lead to the program"
[[ ! -e "$prefix/bin" ]] || fail "a bin/ beside games/"
[[ -z "$(find "$prefix/games" -name '*.wav')" ]] || fail "sound files in games/"
[[ -f "$prefix/share/applications/zimbril-knocking.desktop" ]] || fail "no desktop entry"
[[ -f "$prefix/share/metainfo/de.quembrist.zimbril_knocking.metainfo.xml" ]] ||
  fail "no desktop metadata"
# Each icon has its size, and keeps the drawing's hard pixel edges: no colours blended in.
for size in 16 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x$size/apps/zimbril-knocking.png
  [[ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" == "${size}x$size" ]] ||
    fail "no ${size}x$size icon"
  colours=$(identify -format '%k' "$icon")
  (( colours <= 16 )) || fail "the ${size}x$size icon has $colours colours: blurred"
done
[[ -f "$prefix/share/man/man6/zimbril-knocking.6.gz" ]] || fail "no manual page"
manual=$(MANWIDTH=200 man -l "$prefix/share/man/man6/zimbril-knocking.6.gz" 2>/dev/null)
for topic in user.reg zimbril.add zimbril.tmp ProxyServer; do
  grep -qF "$topic" <<<"$manual" || fail "the manual page does not tell of $topic"
done

# Started through the link, from another folder: the sounds it opens are the installed ones.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
mkdir -m 700 "$work/runtime"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" SDL_AUDIODRIVER=dummy \
  XDG_RUNTIME_DIR="$work/runtime"
cd /
strace -f -qq -e trace=openat -o "$work/opened" "$prefix/games/zimbril-knocking" \
  >"$work/game.log" 2>&1 &
game_pid=$!
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Zimbril knocking$' >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Zimbril knocking$' >/dev/null || fail "no window"
sleep 0.5
for sound in Ow.wav Oh.wav; do
  grep -E "$program_dir/$sound\", O_RDONLY.* = [0-9]+$" "$work/opened" >/dev/null ||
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
for path in ./usr/$program_dir/zimbril-knocking ./usr/$program_dir/Ow.wav \
  ./usr/$program_dir/Oh.wav ./usr/games/zimbril-knocking \
  ./usr/share/applications/zimbril-knocking.desktop ./usr/share/doc/zimbril-knocking/copyright \
  ./usr/share/doc/zimbril-knocking/changelog.gz; do
  grep -qF " $path" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libsdl2 libjpeg62-turbo fonts-liberation; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
done

# One version: the package's is the one the program tells.
version=$(dpkg-deb -f "$deb" Version)
told=$("$program" --version)
[[ "$told" == "zimbril-knocking $version" ]] ||
  fail "the package is version $version, the program tells '$told'"

# The checkers, on what was packed: any error or warning fails (informational notes do not;
# appstreamcli fails on warnings itself).
lintian --fail-on error,warning --info "$deb" >"$work/lintian.log" 2>&1 ||
  fail "lintian: $(grep -v '^N:' "$work/lintian.log")"
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
appstreamcli validate --no-net "$work"/unpacked/usr/share/metainfo/*.metainfo.xml \
  >"$work/appstream.log" 2>&1 || fail "appstreamcli validate: $(cat "$work/appstream.log")"
appstreamcli validate-tree --no-net "$work/unpacked" >"$work/tree.log" 2>&1 ||
  fail "appstreamcli validate-tree: $(cat "$work/tree.log")"
desktop=$(desktop-file-validate "$work"/unpacked/usr/share/applications/*.desktop 2>&1) ||
  fail "desktop-file-validate: $desktop"
[[ -z "$desktop" ]] || fail "desktop-file-validate: $desktop"
echo "install: layout, sounds found from /, package $(basename "$deb") (version $version) clean" \
  "for lintian, appstreamcli and desktop-file-validate; depends on: $depends"
