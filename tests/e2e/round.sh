#!/usr/bin/env bash
# One whole round with the real program under Xvfb: the playing field, the round's end with
# the results screen, "Upload Result" with a name typed to the score server the program was
# built for (a local one started here), the world list shown, Esc to the about screen, Enter
# to end the program.
# Usage: round.sh PATH-TO-zimbril-knocking SCORE-SERVER-SCRIPT SCORE-PORT [SHOT-FOLDER]
set -euo pipefail
game=$1
score_server=$2
score_port=$3
shots=${4:-}
work=$(mktemp -d)
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
game_pid=
server_pid=
cleanup() {
  [[ -n "$game_pid" ]] && kill "$game_pid" 2>/dev/null || true
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
mkdir -m 700 "$work/runtime"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" SDL_AUDIODRIVER=dummy \
  XDG_RUNTIME_DIR="$work/runtime"

fail() {
  echo "e2e: $*" >&2
  [[ -n "$shots" ]] && import -window root "$shots/failure.png" 2>/dev/null
  exit 1
}
# Waits for a visible window with exactly this title; prints its id.
window() {
  for _ in $(seq "${2:-100}"); do
    if id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) && [[ -n "$id" ]]; then
      echo "$id"; return 0
    fi
    sleep 0.1
  done
  return 1
}

"$score_server" --port "$score_port" --root "$work/server" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q listening "$work/server.log" && break; sleep 0.1; done
grep -q listening "$work/server.log" || fail "the score server did not start: $(cat "$work/server.log")"

"$game" >"$work/game.log" 2>&1 &
game_pid=$!

field=$(window "Zimbril knocking") || fail "no playing field window"
geometry=$(xdotool getwindowgeometry "$field" | awk '/Geometry/ {print $2}')
[[ "$geometry" == "650x179" ]] || fail "playing field is $geometry, not 650x179"
started=$(date +%s)

# Play a little: the hammer follows the pointer and presses strike.
eval "$(xdotool getwindowgeometry --shell "$field")"
for x in 100 250 400 550; do
  xdotool mousemove $((X + x)) $((Y + 100)) click 1
  sleep 0.2
done

results=$(window "Results" 700) || fail "no results screen after the round"
elapsed=$(( $(date +%s) - started ))
(( elapsed >= 59 && elapsed <= 66 )) || fail "the round lasted ${elapsed}s"
xdotool search --onlyvisible --name '^Zimbril knocking$' >/dev/null && fail "field still visible"

# Runs a check every 0.1 s until it holds, at most N times.
poll() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The score stands in big dark digits in the middle of the results screen, once it is drawn.
dark=
score_shown() {
  import -window "$results" "$work/results.png" 2>/dev/null || return 1
  dark=$(convert "$work/results.png" -crop 273x105+8+48 +repage -colorspace gray \
    -threshold 30% -negate -format '%[fx:mean]' info:)
  awk -v d="$dark" 'BEGIN { exit !(d > 0.02) }'
}
poll 50 score_shown || fail "no score on the results screen ($dark)"

# Upload: the name dialog, a name typed, Enter; then the list replaces the big score.
xdotool windowfocus --sync "$results"
eval "$(xdotool getwindowgeometry --shell "$results")"
xdotool mousemove $((X + 288 + 40)) $((Y + 48 + 12)) click 1
dialog=$(window "Zimbril" 50) || fail "no name dialog"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 20 "e2e player"
xdotool key Return
list=
for _ in $(seq 100); do
  # The list's lines end with CR LF.
  list=$(tr -d '\r' 2>/dev/null <"$work/server/zimbril.tmp" || true)
  [[ -n "$list" ]] && break
  sleep 0.1
done
[[ "$list" =~ ^[0-9]+\ e2e\ player$ ]] || fail "the server's list holds '$list'"
# The list box is white where the score was black on grey: most of that area is light once the
# downloaded list is shown.
light=
list_shown() {
  import -window "$results" "$work/list.png" 2>/dev/null || return 1
  light=$(convert "$work/list.png" -crop 273x105+8+48 +repage -colorspace gray \
    -threshold 90% -format '%[fx:mean]' info:)
  awk -v l="$light" 'BEGIN { exit !(l > 0.9) }'
}
poll 100 list_shown || fail "no list on the results screen ($light)"
[[ -n "$shots" ]] && cp "$work/results.png" "$work/list.png" "$shots/"

xdotool windowfocus --sync "$results"
xdotool key Escape
about=$(window "About" 50) || fail "Esc did not lead to the about screen"
xdotool search --onlyvisible --name '^Results$' >/dev/null && fail "results still visible"

xdotool windowfocus --sync "$about"
xdotool key Return
for _ in $(seq 50); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$game_pid" 2>/dev/null && fail "Enter on the about screen did not end the program"
status=0
wait "$game_pid" || status=$?
game_pid=
(( status == 0 )) || fail "the program ended with status $status"
echo "e2e: round of ${elapsed}s, results, upload ($list), about, exit 0"
