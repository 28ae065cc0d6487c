/*
 * Checks the helpers that turn Max symbols and atom lists into coordinate formats, shelf filter
 * values, reverberation fields and plain numbers. The fixture makes a test object because the
 * format lookup posts its warnings to that object's console, which the tests then read back. The
 * shelf, reverberation and atom tests need no object and run from tables. Their rows start from
 * known distinct values, so a refused list that still changed something, or a number written to
 * the wrong place, shows up in the comparison.
 */
#include "TestObject.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class Coordinates : public ::testing::Test {
protected:
    void SetUp() override
    {
        itest::RegisterClasses();
        itest::Clear();
        // The console is emptied before the object is made, so the exact text comparisons in the
        // tests also cover anything posted for it during creation.
        x = itest::New("vorntest.ab");
    }
    void TearDown() override { maxhost::FreeObject(x); }
    t_object* x = nullptr;
};

TEST_F(Coordinates, FormatNamesMapToValueAndStride)
{
    // Names stand in the order of the enum, so the index is also the expected format value:
    // "vorn3" at index 16 must give format 16 and stride 3. The loop runs to the enum's count, so
    // a new format needs an entry at the same position in both arrays.
    const char* names[] = {"xyz", "xy", "x++", "y++", "z++", "ade", "aed", "ae", "ad", "az", "azim",
                           "azim++", "elev", "elev++", "dist", "dist++", "vorn3", "wfs", "x", "y", "z"};
    const unsigned strides[] = {3, 2, 1, 1, 1, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 3, 2, 1, 1, 1};
    for (unsigned i = 0; i < CoordinatesFormat_count; ++i) {
        CoordinatesFormat format = CoordinatesFormat_xyz;
        unsigned stride = 0;
        t_symbol* name = nullptr;
        get_coordinates_format_and_stride(gensym(names[i]), x, format, stride, &name);
        EXPECT_EQ(format, i) << names[i];
        EXPECT_EQ(stride, strides[i]) << names[i];
        EXPECT_EQ(name, gensym(names[i]));
        EXPECT_EQ(GetCoordinatesFormatStride(format), strides[i]);
    }
    EXPECT_TRUE(itest::Texts(x).empty());
}

TEST_F(Coordinates, UnknownFormatFallsBackToAdeWithAWarning)
{
    CoordinatesFormat format = CoordinatesFormat_xyz;
    unsigned stride = 0;
    t_symbol* name = nullptr;
    // The starting values xyz and 0 differ from the fallback, so a match on ade and 3 proves the
    // call wrote them. The returned name is also replaced by "ade" and does not echo "foo".
    get_coordinates_format_and_stride(gensym("foo"), x, format, stride, &name);
    EXPECT_EQ(format, CoordinatesFormat_ade);
    EXPECT_EQ(stride, 3u);
    EXPECT_EQ(name, gensym("ade"));
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"unknown coordinate type: foo. using default coordinate type (ade)"}));
}

struct ShelfCase {
    std::vector<t_atom> atoms;
    bool accepted;
    float expected[6];  // G0 Gl Gm Gh fl fh after the call, from 1 2 3 4 100 1000
};

TEST(Hlshelf, ShapesAreTriedInOrderAndValuesClamped)
{
    using maxhost::Float;
    using maxhost::Long;
    using maxhost::Sym;
    // A linear 0.5 given to "g0" is stored in decibels as 10 * log10(0.5), about -3.01. "Gl" in
    // upper case takes decibels directly.
    const float dB3 = 10.f * std::log10(0.5f);
    // Gains clamp to -30..30 (-40 becomes -30, 50 becomes 30), but G0 may go down to -60, as -70
    // shows. Frequencies clamp to 20..20000. A linear "g0" of 0 is refused, having no finite
    // logarithm. Six bare numbers are accepted like "params", yet the same six after an unknown
    // word are not.
    const ShelfCase cases[] = {
        {{Sym("gains"), Long(0), Long(-40), Long(0), Long(50)}, true, {0, -30, 0, 30, 100, 1000}},
        {{Sym("g0"), Float(0.5)}, true, {dB3, 2, 3, 4, 100, 1000}},
        {{Sym("g0"), Long(0)}, false, {1, 2, 3, 4, 100, 1000}},
        {{Sym("Gl"), Long(100)}, true, {1, 30, 3, 4, 100, 1000}},
        {{Sym("freqs"), Long(10), Long(30000)}, true, {1, 2, 3, 4, 20, 20000}},
        {{Sym("freqs"), Long(100), Long(5000), Long(1), Long(2)}, false, {1, 2, 3, 4, 100, 1000}},
        {{Sym("params"), Long(-70), Long(1), Long(1), Long(1), Long(50), Long(60)}, true, {-60, 1, 1, 1, 50, 60}},
        {{Long(5), Long(1), Long(1), Long(1), Long(50), Long(60)}, true, {5, 1, 1, 1, 50, 60}},
        {{Sym("other"), Long(1), Long(1), Long(1), Long(1), Long(50), Long(60)}, false, {1, 2, 3, 4, 100, 1000}},
        {{Sym("nope"), Long(1)}, false, {1, 2, 3, 4, 100, 1000}},
        {{Sym("gains"), Long(1)}, false, {1, 2, 3, 4, 100, 1000}},
        {{}, false, {1, 2, 3, 4, 100, 1000}},
    };
    for (const ShelfCase& c : cases) {
        // The call reads and writes these six in place, so they are reset for every row; a refused
        // row must leave them as they are here.
        float v[6] = {1, 2, 3, 4, 100, 1000};
        std::vector<t_atom> atoms = c.atoms;
        const bool ok = atoms2hlshelf(v[0], v[1], v[2], v[3], v[4], v[5], static_cast<int>(atoms.size()), atoms.data());
        EXPECT_EQ(ok, c.accepted) << maxhost::AtomsToText(static_cast<long>(atoms.size()), atoms.data());
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], c.expected[i], 1e-4) << i;
    }
}

// A record with the room model's reverberation fields.
struct Reverb {
    // The defaults count from 1 to 7 in declaration order, so a misplaced write is visible. The
    // parser reaches the fields by these names, so they have to match the ones it uses.
    float gain = 1, decayTime = 2, relativeDecayLow = 3, relativeDecayMedium = 4, relativeDecayHigh = 5,
          crossoverFrequencyLow = 6, crossoverFrequencyHigh = 7;
};

TEST(Reverb, ShapesDecideAndOtherFieldsStay)
{
    using maxhost::Long;
    using maxhost::Sym;
    struct Case { std::vector<t_atom> atoms; bool accepted; float expected[7]; };
    // The word and the number of values must both fit. Unlike the shelf parser, bare numbers
    // without a leading word are refused.
    const Case cases[] = {
        {{Sym("times"), Long(2), Long(1), Long(1), maxhost::Float(0.5)}, true, {1, 2, 1, 1, 0.5f, 6, 7}},
        {{Sym("freqs"), Long(100), Long(90000)}, true, {1, 2, 3, 4, 5, 100, 90000}},  // not clamped
        {{Sym("gain"), Long(-3)}, true, {-3, 2, 3, 4, 5, 6, 7}},
        {{Sym("gain"), Long(3), Long(4)}, false, {1, 2, 3, 4, 5, 6, 7}},  // the shape of "freqs"
        {{Sym("times"), Long(1)}, false, {1, 2, 3, 4, 5, 6, 7}},
        {{Long(1), Long(2)}, false, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        Reverb r;
        std::vector<t_atom> atoms = c.atoms;
        EXPECT_EQ(atoms2reverb(r, static_cast<int>(atoms.size()), atoms.data()), c.accepted);
        const float got[7] = {r.gain, r.decayTime, r.relativeDecayLow, r.relativeDecayMedium, r.relativeDecayHigh,
                              r.crossoverFrequencyLow, r.crossoverFrequencyHigh};
        for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << i;
    }
}

TEST(AtomHelpers, FormatChecksNumbersAndBooleans)
{
    using maxhost::Float;
    using maxhost::Long;
    using maxhost::Sym;
    t_atom atoms[3] = {Long(1), Float(2.5), Sym("s")};
    struct Case { const char* format; unsigned count; bool ok; };
    // The letters are matched one by one against the atoms, and the format length must equal the
    // count: "nn" fails against one atom. "n" takes an integer or a float, whereas "f" refuses the
    // integer 1. "inn" fails because the third atom is a symbol.
    const Case cases[] = {{"nn", 1, false}, {"f", 1, false}, {"n", 1, true}, {"lfs", 3, true}, {"inn", 3, false},
                          {"", 0, true}, {"x", 3, false}, {"nns", 3, true}};
    for (const Case& c : cases) EXPECT_EQ(tarnomax::CheckAtomsFormat(c.format, atoms, c.count), c.ok) << c.format;
    EXPECT_FLOAT_EQ(tarnomax::atom_getnumber(&atoms[1], -1), 2.5f);
    // The second argument is the fallback, returned here because a symbol holds no number.
    EXPECT_FLOAT_EQ(tarnomax::atom_getnumber(&atoms[2], -1), -1.f);
    t_atom two = Long(2), zero = Long(0), fraction = Float(0.5);
    EXPECT_EQ(tarnomax::atom_getbooleanlong(&two), 1);
    EXPECT_EQ(tarnomax::atom_getbooleanlong(&zero), 0);
    EXPECT_EQ(tarnomax::atom_getbooleanlong(&fraction), 0);  // truncated to 0 first
}

}  // namespace
