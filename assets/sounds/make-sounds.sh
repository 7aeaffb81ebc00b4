#!/bin/sh
# Makes the two knock sounds beside this folder: assets/Ow.wav and assets/Oh.wav.
# A squeaky spoken "Ow!" and a lower "Oh!": cut to the voice, pitched up, faded at both ends,
# normalised to -3 dB (so the two can play at once without clipping), mono 22050 Hz 16-bit.
# Needs espeak-ng and sox. Same tools, same files: sox runs in repeatable mode.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
assets=$(dirname "$here")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make WORD VOICE SPEAKING-PITCH CENTS-UP TARGET
make() {
    espeak-ng -v "$2" -p "$3" -s 150 -w "$work/spoken.wav" "$1"
    sox -R "$work/spoken.wav" -c 1 -b 16 "$5" \
        silence 1 0.005 0.5% reverse silence 1 0.005 0.5% \
        fade q 0.08 reverse fade q 0.005 \
        pitch "$4" tempo 1.1 rate 22050 norm -3
}

make "Ow!" en+f3 99 400 "$assets/Ow.wav"
make "Oh!" en+klatt3 80 300 "$assets/Oh.wav"

for f in "$assets/Ow.wav" "$assets/Oh.wav"; do
    printf '%s: %s s, ' "$(basename "$f")" "$(soxi -D "$f")"
    sox "$f" -n stats 2>&1 | awk '/^Pk lev dB/ {p=$4} /^RMS lev dB/ {r=$4}
        END {printf "peak %s dBFS, rms %s dBFS\n", p, r}'
done
