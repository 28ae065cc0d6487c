#!/usr/bin/python3
"""Writes the HRTF SDIF sets the vorn.hrtf.infos tests load, with the one SDIF
set writer of the HRTF module tests (libvorn/src/hrtf/tests/make_hrtf_fixtures.py).
Run from anywhere; files go to data/ beside this script.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "libvorn", "src", "hrtf", "tests"))
import make_hrtf_fixtures as m  # noqa: E402

DATA = os.path.join(HERE, "data")


def two_point_set(channels=2, length=25, **pairs):
    frames = [m.hrtf_frame(1, aed=[[0.0, 0.0, 1.0]], itd=-0.25, iir=m.filters(1.0, channels, length)),
              m.hrtf_frame(2, aed=[[90.0, 0.0, 1.0]], itd=0.5, iir=m.filters(2.0, channels, length))]
    header = m.header_pairs(NumChannels=str(channels), FiltersLength=str(length), **pairs)
    return m.sdif_file(frames, header)


def main():
    os.makedirs(DATA, exist_ok=True)
    sets = {
        "biquads6.hrtf": two_point_set(),
        "three_channels.hrtf": two_point_set(channels=3),
        "transaural_type.hrtf": two_point_set(DataType="BinauralToTransauralShufflerSymmetric"),
        "coefficients26.hrtf": two_point_set(length=26),
        "gain_only.hrtf": two_point_set(length=1),
        "biquads25.hrtf": two_point_set(length=101),
        "rate_beyond_long.hrtf": two_point_set(SamplingRate="4294967295"),
    }
    for name, data in sets.items():
        with open(os.path.join(DATA, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
