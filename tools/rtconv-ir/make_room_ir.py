#!/usr/bin/python3
"""Writes examples/rtconv-room-ir.wav: a synthetic two-channel room impulse
response (0.4 s at 44100 Hz, 16-bit) for the real-time convolution example.

Each channel is a direct click followed by seeded white noise under an
exponential decay of 0.25 s (-60 dB), low-passed a little; the two channels
use different seeds so the result is decorrelated. Run from anywhere:
    /usr/bin/python3 tools/rtconv-ir/make_room_ir.py
"""
import os

import numpy as np
from scipy.io import wavfile
from scipy.signal import butter, lfilter

RATE = 44100
LENGTH = int(0.4 * RATE)
DECAY_S = 0.25


def channel(seed):
    rng = np.random.default_rng(seed)
    t = np.arange(LENGTH) / RATE
    tail = rng.uniform(-1.0, 1.0, LENGTH) * 10.0 ** (-3.0 * t / DECAY_S)
    b, a = butter(2, 6000.0 / (RATE / 2))
    tail = lfilter(b, a, tail) * 0.3
    tail[:int(0.004 * RATE)] = 0.0  # a short gap before the reflections
    tail[0] = 1.0
    return tail


def main():
    ir = np.stack([channel(1), channel(2)], axis=1)
    ir /= np.max(np.abs(ir)) * 1.01
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "..", "examples", "rtconv-room-ir.wav")
    wavfile.write(out, RATE, (ir * 32767.0).astype(np.int16))


if __name__ == "__main__":
    main()
