/*
 * Maps coordinate format names to enum values and strides, and reads shelf filter and reverb
 * settings from Max atom lists. One table, indexed by the format enum, serves the lookups in both
 * directions. The two settings readers try message shapes from the longest to the shortest and
 * write only the values a message names, leaving the caller's other values alone. Small helpers at
 * the end check atom types against a letter pattern and read single atoms with fallbacks.
 */
#include "maxintegration/TarnoMaxCoordinates.h"

#include "maxintegration/TarnoMaxCommonSymbols.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

struct FormatEntry {
    unsigned int stride;
    const char* name;
};

// Indexed directly by CoordinatesFormat, so the rows must stay in enum order. The stride is the
// number of atoms one point takes in that format.
const FormatEntry kFormats[CoordinatesFormat_count] = {
    {3, "xyz"}, {2, "xy"}, {1, "x++"}, {1, "y++"}, {1, "z++"}, {3, "ade"}, {3, "aed"},
    {2, "ae"}, {2, "ad"}, {1, "az"}, {1, "azim"}, {1, "azim++"}, {1, "elev"}, {1, "elev++"},
    {1, "dist"}, {1, "dist++"}, {3, "vorn3"}, {2, "wfs"}, {1, "x"}, {1, "y"}, {1, "z"}};

// Hlshelf limits (dB, Hz).
const float kMinGlobalGain = -60.f, kMaxGlobalGain = 10.f;
// Gains and frequencies outside these limits are clamped by atoms2hlshelf, not refused.
const float kMinGain = -30.f, kMaxGain = 30.f;
const float kMinFrequency = 20.f, kMaxFrequency = 20000.f;

bool IsNumber(atom const& a)
{
    return atom_gettype(&a) == A_LONG || atom_gettype(&a) == A_FLOAT;
}

// Tests for a minimum, not an exact length: extra atoms still match. Callers therefore have to try
// the longer shapes first, and a true result guarantees that argv[0] is a symbol when
// leadingSymbol is set.
bool Shape(int argc, atom* argv, bool leadingSymbol, int numbers)
{
    const int needed = numbers + (leadingSymbol ? 1 : 0);
    if (argc < needed || !argv) return false;
    if (leadingSymbol && atom_gettype(&argv[0]) != A_SYM) return false;
    for (int i = leadingSymbol ? 1 : 0; i < needed; ++i) {
        if (!IsNumber(argv[i])) return false;
    }
    return true;
}

float Num(atom const& a)
{
    return static_cast<float>(atom_getfloat(&a));
}

bool Is(atom const& a, const char* text)
{
    return std::strcmp(atom_getsym(&a)->s_name, text) == 0;
}

}  // namespace

unsigned int GetCoordinatesFormatStride(CoordinatesFormat format)
{
    // The 0 for a value outside the table lets callers such as atoms2coordinates refuse it.
    return format < CoordinatesFormat_count ? kFormats[format].stride : 0;
}

bool GetCoordinatesFormat(symbol* name, CoordinatesFormat& format)
{
    for (unsigned int i = 0; i < CoordinatesFormat_count; ++i) {
        // Pointer comparison is enough because gensym yields one symbol per text. A null name
        // matches nothing, and format is written only on a match.
        if (name && name == gensym(kFormats[i].name)) {
            format = static_cast<CoordinatesFormat>(i);
            return true;
        }
    }
    return false;
}

void get_coordinates_format_and_stride(symbol* name, object* x, CoordinatesFormat& format, unsigned int& stride,
                                       symbol** formatName)
{
    for (unsigned int i = 0; i < CoordinatesFormat_count; ++i) {
        if (name && name == gensym(kFormats[i].name)) {
            format = static_cast<CoordinatesFormat>(i);
            stride = kFormats[i].stride;
            if (formatName) *formatName = name;
            return;
        }
    }
    // The outputs are usable even for an unknown name: the caller gets a warning and ade with
    // stride 3.
    object_warn(x, "unknown coordinate type: %s. using default coordinate type (ade)", name ? name->s_name : "");
    format = CoordinatesFormat_ade;
    stride = 3;
    if (formatName) *formatName = gensym("ade");
}

bool get_coordinates_format_and_stride(atom const* value, object* x, CoordinatesFormat& format, unsigned int& stride,
                                       symbol** formatName)
{
    // A number in place of a name is turned into text for the warning and falls back to ade. A
    // null value goes on below as a null name, with the same fallback.
    if (value && atom_gettype(value) != A_SYM) {
        char text[64];
        if (atom_gettype(value) == A_LONG)
            std::snprintf(text, sizeof text, "%ld", static_cast<long>(atom_getlong(value)));
        else
            std::snprintf(text, sizeof text, "%g", atom_getfloat(value));
        object_warn(x, "unknown coordinate type: %s. using default coordinate type (ade)", text);
        format = CoordinatesFormat_ade;
        stride = 3;
        if (formatName) *formatName = gensym("ade");
        return false;
    }
    symbol* name = value ? atom_getsym(value) : nullptr;
    get_coordinates_format_and_stride(name, x, format, stride, formatName);
    // The second lookup supplies only the return value: false tells the caller that ade was a
    // fallback. As a failed lookup leaves format alone, the fallback set above survives.
    return GetCoordinatesFormat(name, format);
}

bool atoms2hlshelf(float& G0, float& Gl, float& Gm, float& Gh, float& fl, float& fh, int argc, atom* argv)
{
    auto gain = [](float v) { return std::clamp(v, kMinGain, kMaxGain); };
    auto global = [](float v) { return std::clamp(v, kMinGlobalGain, kMaxGlobalGain); };
    auto freq = [](float v) { return std::clamp(v, kMinFrequency, kMaxFrequency); };
    // Shapes run from long to short, and the first that fits decides: a wrong keyword returns
    // false instead of trying a shorter one. So "gains" with five numbers reads four of them,
    // while "gains" with six is refused here. No refusal changes an output.
    if (Shape(argc, argv, true, 6)) {
        if (!Is(argv[0], "hlshelf") && !Is(argv[0], "params")) return false;
        G0 = global(Num(argv[1])); Gl = gain(Num(argv[2])); Gm = gain(Num(argv[3]));
        Gh = gain(Num(argv[4])); fl = freq(Num(argv[5])); fh = freq(Num(argv[6]));
        return true;
    }
    if (Shape(argc, argv, false, 6)) {
        G0 = global(Num(argv[0])); Gl = gain(Num(argv[1])); Gm = gain(Num(argv[2]));
        Gh = gain(Num(argv[3])); fl = freq(Num(argv[4])); fh = freq(Num(argv[5]));
        return true;
    }
    if (Shape(argc, argv, true, 4)) {
        if (!Is(argv[0], "gains")) return false;
        G0 = global(Num(argv[1])); Gl = gain(Num(argv[2])); Gm = gain(Num(argv[3])); Gh = gain(Num(argv[4]));
        return true;
    }
    if (Shape(argc, argv, true, 2)) {
        if (!Is(argv[0], "freqs")) return false;
        fl = freq(Num(argv[1])); fh = freq(Num(argv[2]));
        return true;
    }
    if (Shape(argc, argv, true, 1)) {
        const float v = Num(argv[1]);
        const char* key = atom_getsym(&argv[0])->s_name;
        struct Named { const char* key; float* value; bool global; bool frequency; bool linear; };
        // Keys are case-sensitive: the upper-case gains are in dB, the lower-case ones linear. The
        // table points at the caller's variables, so a match writes straight into them.
        const Named named[] = {{"G0", &G0, true, false, false}, {"Gl", &Gl, false, false, false},
                               {"Gm", &Gm, false, false, false}, {"Gh", &Gh, false, false, false},
                               {"fl", &fl, false, true, false}, {"fh", &fh, false, true, false},
                               {"g0", &G0, true, false, true},  {"gl", &Gl, false, false, true},
                               {"gm", &Gm, false, false, true}, {"gh", &Gh, false, false, true}};
        for (const Named& n : named) {
            if (std::strcmp(n.key, key) != 0) continue;
            float value = v;
            if (n.linear) {
                // A logarithm needs a positive value; written this way the test also refuses NaN.
                if (!(v > 0.f)) return false;
                // Power ratio to dB: gl 0.5 becomes about -3 dB, and g0 100 becomes 20 dB, which
                // the global limit then cuts to 10.
                value = 10.f * std::log10(v);
            }
            *n.value = n.frequency ? freq(value) : n.global ? global(value) : gain(value);
            return true;
        }
        return false;
    }
    return false;
}

bool atoms2reverb(float& gain, float& decayTime, float& relativeDecayLow, float& relativeDecayMedium,
                  float& relativeDecayHigh, float& crossoverFrequencyLow, float& crossoverFrequencyHigh, int argc,
                  atom* argv)
{
    // The same order from long to short as in atoms2hlshelf, but the numbers are stored as they
    // come, without limits.
    if (Shape(argc, argv, true, 4)) {
        if (!Is(argv[0], "times")) return false;
        decayTime = Num(argv[1]);
        relativeDecayLow = Num(argv[2]);
        relativeDecayMedium = Num(argv[3]);
        relativeDecayHigh = Num(argv[4]);
        return true;
    }
    if (Shape(argc, argv, true, 2)) {
        if (!Is(argv[0], "freqs")) return false;
        crossoverFrequencyLow = Num(argv[1]);
        crossoverFrequencyHigh = Num(argv[2]);
        return true;
    }
    if (Shape(argc, argv, true, 1)) {
        if (!Is(argv[0], "gain")) return false;
        gain = Num(argv[1]);
        return true;
    }
    return false;
}

namespace tarnomax {

bool CheckAtomsFormat(char const* format, atom* atoms, unsigned int count)
{
    if (!format) return false;
    const size_t length = std::strlen(format);
    // One letter stands for one atom; more atoms than letters are allowed. An empty format passes
    // even with null atoms.
    if (count < length || (length > 0 && !atoms)) return false;
    for (size_t i = 0; i < length; ++i) {
        const long type = atom_gettype(&atoms[i]);
        switch (format[i]) {
        case 'f': if (type != A_FLOAT) return false; break;
        case 'i':
        case 'l': if (type != A_LONG) return false; break;
        case 's': if (type != A_SYM) return false; break;
        // The letter n takes either number type, so "sn" matches a symbol followed by an integer
        // or a float. An unlisted letter fails the whole check.
        case 'n': if (type != A_LONG && type != A_FLOAT) return false; break;
        default: return false;
        }
    }
    return true;
}

float atom_getnumber(atom const* a, float defaultValue)
{
    // A null pointer or a symbol gives defaultValue instead of a converted number.
    if (a && (atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT)) return static_cast<float>(atom_getfloat(a));
    return defaultValue;
}

long atom_getbooleanlong(atom* a)
{
    // Reduces any non-zero integer to 1, so -3 also gives 1.
    return atom_getlong(a) != 0 ? 1 : 0;
}

}  // namespace tarnomax
