#!/usr/bin/env bash
# scripts/run on a machine without a display says so at once: it installs nothing and builds
# nothing first. The script runs from a copy of its folder whose install-deps, cmake and
# score server only note that they were called.
# Usage: run-without-display.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source_dir/scripts/run" "$source_dir/scripts/runtime-dir" "$work/tree/scripts/"
for stub in tree/scripts/install-deps tree/scripts/score-server bin/cmake; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\n' "$(basename "$stub")" "$work" >"$work/$stub"
  chmod +x "$work/$stub"
done

status=0
output=$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" timeout 20 \
  "$work/tree/scripts/run" 2>&1) || status=$?

failed=0
if [[ $status -eq 0 || $status -eq 124 ]]; then
  echo "FAIL: scripts/run without a display ended with status $status" >&2
  failed=1
fi
if [[ $output != *"run: no display"* ]]; then
  echo "FAIL: scripts/run without a display did not say so; it printed: $output" >&2
  failed=1
fi
if [[ -e $work/called ]]; then
  echo "FAIL: scripts/run without a display went on to: $(cat "$work/called")" >&2
  failed=1
fi
exit "$failed"
