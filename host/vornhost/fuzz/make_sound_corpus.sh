#!/usr/bin/env bash
# Writes the seed sound files of soundfile_fuzzer: a few milliseconds of a tone
# in each container and sample format the hosts read (sox, from scripts/setup).
set -euo pipefail
out=${1:-$(dirname "$0")/sound-corpus}
mkdir -p "$out"
tone() { sox -n -r 8000 -c "$1" "${@:3}" "$out/$2" synth 0.005 sine 440 gain -6; }
tone 1 mono16.wav -b 16
tone 2 stereo-float.wav -e floating-point -b 32
tone 2 stereo24.flac -b 24
tone 1 mono16.flac -b 16
tone 2 stereo16.aiff -b 16
tone 1 mono-float.caf -e floating-point -b 32
tone 3 three8.wav -b 8 -e unsigned-integer
tone 1 mono.au -b 16
