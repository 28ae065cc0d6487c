#pragma once
// Coordinate formats of position messages, and the small atom helpers and
// parameter parsers several objects share. Stateless; any message thread.
#include "maxapi/MaxApi.h"

// Formats of position messages; the value is what the tables key on.
enum CoordinatesFormat : unsigned int {
    CoordinatesFormat_xyz = 0,
    CoordinatesFormat_xy = 1,
    CoordinatesFormat_xplusplus = 2,
    CoordinatesFormat_yplusplus = 3,
    CoordinatesFormat_zplusplus = 4,
    CoordinatesFormat_ade = 5,
    CoordinatesFormat_aed = 6,
    CoordinatesFormat_ae = 7,
    CoordinatesFormat_ad = 8,
    CoordinatesFormat_az = 9,
    CoordinatesFormat_azim = 10,
    CoordinatesFormat_azimplusplus = 11,
    CoordinatesFormat_elev = 12,
    CoordinatesFormat_elevplusplus = 13,
    CoordinatesFormat_dist = 14,
    CoordinatesFormat_distplusplus = 15,
    CoordinatesFormat_vorn3 = 16,
    CoordinatesFormat_wfs = 17,
    CoordinatesFormat_x = 18,
    CoordinatesFormat_y = 19,
    CoordinatesFormat_z = 20,
    CoordinatesFormat_count = 21
};

// Atoms per point of a format (0 for a value outside the table).
unsigned int GetCoordinatesFormatStride(CoordinatesFormat format);

// The format a symbol names; false (format unchanged) for any other symbol.
bool GetCoordinatesFormat(symbol* name, CoordinatesFormat& format);

// Maps a format symbol to its value, stride and canonical symbol; an unknown
// symbol gives "ade" (stride 3) with a warning on x.
void get_coordinates_format_and_stride(symbol* name, object* x, CoordinatesFormat& format, unsigned int& stride,
                                       symbol** formatName);
// The same for the atom of a "format" value: a number is no format name, and
// the warning says which number it was. False when the default was taken.
bool get_coordinates_format_and_stride(atom const* value, object* x, CoordinatesFormat& format, unsigned int& stride,
                                       symbol** formatName);

// Shelf message: "hlshelf"/"params" + 6 numbers, 6 numbers, "gains" + 4,
// "freqs" + 2, or one named value ("G0".."fh"; "g0".."gh" linear gains).
// Values are clamped (G0 -60..10 dB, Gl/Gm/Gh -30..30 dB, fl/fh 20..20000
// Hz); false, writing nothing, when the message does not fit.
bool atoms2hlshelf(float& G0, float& Gl, float& Gm, float& Gh, float& fl, float& fh, int argc, atom* argv);

// Reverberation message: "times" + 4 numbers (decay time and the three
// relative decays), "freqs" + 2 (crossover frequencies) or "gain" + 1. No
// clamping; other values kept; false for any other message.
bool atoms2reverb(float& gain, float& decayTime, float& relativeDecayLow, float& relativeDecayMedium,
                  float& relativeDecayHigh, float& crossoverFrequencyLow, float& crossoverFrequencyHigh, int argc,
                  atom* argv);

// The same on a record with those seven fields (the room model's
// reverberation parameters).
template <typename ReverbParameters>
bool atoms2reverb(ReverbParameters& p, int argc, atom* argv)
{
    return atoms2reverb(p.gain, p.decayTime, p.relativeDecayLow, p.relativeDecayMedium, p.relativeDecayHigh,
                        p.crossoverFrequencyLow, p.crossoverFrequencyHigh, argc, argv);
}

namespace tarnomax {

// One letter per atom: 'f' float, 'i'/'l' long, 's' symbol, 'n' number.
bool CheckAtomsFormat(char const* format, atom* atoms, unsigned int count);
float atom_getnumber(atom const* a, float defaultValue);
long atom_getbooleanlong(atom* a);

}  // namespace tarnomax
