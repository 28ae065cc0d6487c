// The committed KEMAR tables (made by tools/kemar_tables/make_kemar_tables.py) and
// the built-in sets built from them.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "hrtf/VornHRTF.h"
#include "hrtf/VornMaxMSPCollFileParser.h"
#include "hrtf/VornTransauralDataLoader.h"

namespace tables {
#include "hrtf/VornHRTFKemarTable.inc"
#include "hrtf/VornTransauralKemarColl.inc"
}  // namespace tables

namespace {

using namespace Vorn;

unsigned const kRingCounts[14] = {56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1};

struct RingIndex {
    unsigned offset, count, j;
};

RingIndex ringOf(unsigned k)
{
    unsigned offset = 0;
    for (unsigned count : kRingCounts) {
        if (k < offset + count)
            return {offset, count, k - offset};
        offset += count;
    }
    return {0, 0, 0};
}

unsigned mirrorOf(unsigned k)
{
    RingIndex const r = ringOf(k);
    return r.offset + (r.count - r.j) % r.count;
}

// Both poles of 1 + a1 z^-1 + a2 z^-2 strictly inside the unit circle.
bool stableCell(double a1, double a2)
{
    return std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2;
}

TEST(KemarTable, KeepsTheGivenRows)
{
    struct Full {
        unsigned row;
        float values[26];
    } const full[] = {
        {0, {1, 0.695123f, -0.212201f, 0.929357f, -0.434221f, 0.289656f, -1.15666f, 0.912914f, -0.817671f,
             0.701164f, 0.842688f, 0.77625f, 0.69321f, 0.797608f, -1.79371f, 0.932659f, -1.77495f, 0.916417f,
             -1.96378f, 0.966632f, -1.93895f, 0.941902f, -1.72487f, 0.969188f, -1.71645f, 0.96177f}},
        {260, {1, 0.881109f, -0.760996f, 0.854612f, -0.500832f, -0.000605f, 0.74246f, 0.403935f, 0.671141f,
               0.694576f, -1.71744f, 0.870072f, -1.60933f, 0.792904f, 0.023922f, 0.760937f, -0.069385f, 0.794253f,
               -1.85054f, 0.894213f, -1.80282f, 0.867075f, -1.53623f, 0.915451f, -1.52605f, 0.898456f}},
        {709, {1, 0.65894f, -1.52747f, 0.612343f, -1.52357f, 0.583832f, -0.218519f, 0.423843f, -0.334845f,
               0.643151f, -1.10915f, 0.726714f, -1.2621f, 0.793753f, -1.46927f, 0.910673f, -1.44989f, 0.85474f,
               -1.74565f, 0.947883f, -1.73336f, 0.937547f, -1.95488f, 0.960382f, -1.93585f, 0.940849f}},
    };
    for (auto const& f : full)
        for (unsigned i = 0; i < 26; ++i)
            EXPECT_EQ(tables::hrtf_2b_KEMAR_44100[f.row][i], f.values[i]) << "row " << f.row << " value " << i;

    struct DelayGain {
        unsigned row;
        float delay, gain;
    } const partial[] = {{1, 0.978714f, 0.791516f}, {55, 1.02129f, 0.593455f}, {278, 0.658456f, 1.24471f},
                         {314, 1.34154f, 0.155762f}};
    for (auto const& p : partial) {
        EXPECT_EQ(tables::hrtf_2b_KEMAR_44100[p.row][0], p.delay) << p.row;
        EXPECT_EQ(tables::hrtf_2b_KEMAR_44100[p.row][1], p.gain) << p.row;
    }
}

TEST(KemarTable, DelaysFollowTheMirrorRuleAndStayInRange)
{
    for (unsigned k = 0; k < 710; ++k) {
        float const delay = tables::hrtf_2b_KEMAR_44100[k][0];
        unsigned const m = mirrorOf(k);
        EXPECT_GE(delay, 0.638472f) << k;
        EXPECT_LE(delay, 1.36153f) << k;
        // Left ear of a direction plus left ear of its mirror: 1 ms +- half the ITD each.
        EXPECT_NEAR(delay + tables::hrtf_2b_KEMAR_44100[m][0], 2.0f, 1e-5f) << k << " and " << m;
        RingIndex const r = ringOf(k);
        bool const ahead = r.j == 0;
        bool const behind = r.count % 2 == 0 && r.j == r.count / 2;
        if (ahead || behind || k == 709) {
            EXPECT_EQ(delay, 1.0f) << k;
        }
    }
    EXPECT_EQ(mirrorOf(1), 55u);
    EXPECT_EQ(mirrorOf(278), 314u);
}

TEST(KemarTable, EveryCellIsStableAndGainsArePositive)
{
    for (unsigned k = 0; k < 710; ++k) {
        EXPECT_GT(tables::hrtf_2b_KEMAR_44100[k][1], 0.0f) << k;
        for (unsigned c = 0; c < 6; ++c)
            EXPECT_TRUE(stableCell(tables::hrtf_2b_KEMAR_44100[k][4 + 4 * c], tables::hrtf_2b_KEMAR_44100[k][5 + 4 * c]))
                << "row " << k << " cell " << c;
    }
}

TEST(KemarTransauralText, LayoutGivenValuesAndStableCells)
{
    std::string const text = tables::hrtf_2bt_KEMAR_44100_coll;
    EXPECT_EQ(text.rfind("1, 0.000000 0.452175 -1.527532 0.812195 -1.309838 0.639823 ", 0), 0u);
    EXPECT_NE(text.find("\n2, 0.000000 0.519291 -1.539807 0.848788 -1.461507 0.790633 "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 40), " -1.800356 0.983996 -1.799095 0.983329;\n");

    std::istringstream lines(text);
    std::string line;
    int key = 0;
    while (std::getline(lines, line)) {
        ++key;
        ASSERT_EQ(line.rfind(std::to_string(key) + ", ", 0), 0u) << line;
        ASSERT_EQ(line.back(), ';');
        std::istringstream values(line.substr(line.find(", ") + 2));
        std::string token;
        std::vector<double> v;
        while (values >> token) {
            if (token.back() == ';')
                token.pop_back();
            // Six decimals, single spaces.
            ASSERT_EQ(token.size() - token.find('.') - 1, 6u) << token;
            v.push_back(std::stod(token));
        }
        ASSERT_EQ(v.size(), 26u) << key;
        EXPECT_EQ(v[0], 0.0);
        EXPECT_GT(v[1], 0.0);
        for (unsigned c = 0; c < 6; ++c)
            EXPECT_TRUE(stableCell(v[4 + 4 * c], v[5 + 4 * c])) << "row " << key << " cell " << c;
    }
    EXPECT_EQ(key, 34);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 34);
}

TEST(BuiltInHrtf, AnyOtherNameGivesTheKemarSet)
{
    for (char const* name : {"kemar", "KEMAR", "", "foo.wav"}) {
        Hrtf set(name);
        HrtfHeaderInfos const& h = set.GetHrtfHeaderInfos();
        EXPECT_EQ(set.GetNumPoints(), 710u) << name;
        EXPECT_EQ(set.GetNumChannels(), 2u);
        EXPECT_EQ(set.GetNumCoefficients(), 25u);
        EXPECT_EQ(set.GetSamplingRate(), 44100u);
        EXPECT_EQ(h.hrtfType, Binaural);
        EXPECT_EQ(h.filterType, BiquadCells);
        EXPECT_EQ(h.owner, "MIT");
        EXPECT_EQ(h.subject, "KEMAR");
        EXPECT_EQ(h.copyright, "MIT");
        EXPECT_EQ(h.originalMeasurementSet, "unknown");
        EXPECT_EQ(h.interpolationSet, "none");
        EXPECT_EQ(h.date, "");
        EXPECT_EQ(set.GetFlagItdExtracted(), ItdNotExtracted);
        EXPECT_EQ(set.GetFlagInterp(), DataNotInterpolated);
    }
}

TEST(BuiltInHrtf, PointsComeFromTheirRowAndTheirMirror)
{
    Hrtf set("kemar");
    for (unsigned k = 0; k < 710; ++k) {
        HrtfPoint const& p = set.GetHrtfPoint(k);
        unsigned const m = mirrorOf(k);
        ASSERT_EQ(p.index, k);
        ASSERT_EQ(p.filterLength, 25u);
        ASSERT_EQ(p.numChannels, 2u);
        ASSERT_EQ(p.coefficients.size(), 50u);
        EXPECT_FLOAT_EQ(p.itd, tables::hrtf_2b_KEMAR_44100[k][0] - tables::hrtf_2b_KEMAR_44100[m][0]);
        for (unsigned i = 0; i < 25; ++i) {
            ASSERT_EQ(p.coefficients[i], tables::hrtf_2b_KEMAR_44100[k][1 + i]);
            ASSERT_EQ(p.coefficients[25 + i], tables::hrtf_2b_KEMAR_44100[m][1 + i]);
        }
        EXPECT_NEAR(p.position.radius(), 1.0f, 1e-5f);
    }
    struct Where {
        unsigned k;
        float x, y, z, itd;
    } const where[] = {
        {0, 0.f, 0.766044f, -0.642788f, 0.f},
        {278, -1.f, 0.f, 0.f, 0.658456f - 1.34154f},
        {314, 1.f, 0.f, 0.f, 1.34154f - 0.658456f},
        {1, -0.766044f * std::sin(6.4285714f * 0.017453292f), 0.766044f * std::cos(6.4285714f * 0.017453292f),
         -0.642788f, 0.978714f - 1.02129f},
        {709, 0.f, 0.f, 1.f, 0.f},
    };
    for (auto const& w : where) {
        HrtfPoint const& p = set.GetHrtfPoint(w.k);
        EXPECT_NEAR(p.position.x, w.x, 1e-5f) << w.k;
        EXPECT_NEAR(p.position.y, w.y, 1e-5f) << w.k;
        EXPECT_NEAR(p.position.z, w.z, 1e-5f) << w.k;
        EXPECT_NEAR(p.itd, w.itd, 1e-5f) << w.k;
    }
    // Self-mirroring directions: both ears the same filter.
    for (unsigned k : {0u, 260u, 296u, 709u}) {
        HrtfPoint const& p = set.GetHrtfPoint(k);
        EXPECT_EQ(p.itd, 0.f) << k;
        EXPECT_TRUE(std::equal(p.coefficients.begin(), p.coefficients.begin() + 25, p.coefficients.begin() + 25));
    }
    EXPECT_EQ(set.GetNearestHrtfPoint({1, 0, 0}).index, 314u);
    EXPECT_EQ(set.GetNearestHrtfPoint({0, 0, 5}).index, 709u);
    EXPECT_EQ(set.GetNearestHrtfPoint({-10, 0, 0}).index, 278u);
}

TEST(BuiltInTransaural, SeventeenPointsFromTheText)
{
    for (char const* name : {"", "kemar", "KEMAR", "pairs.txt"}) {
        SymmetricTransauralDataLoader set(name);
        HrtfHeaderInfos const& h = set.GetHrtfHeaderInfos();
        EXPECT_EQ(set.GetNumPoints(), 17u);
        EXPECT_EQ(set.GetSamplingRate(), 44100u);
        EXPECT_EQ(h.owner, "MIT");
        EXPECT_EQ(h.subject, "KEMAR");
        EXPECT_EQ(h.originalMeasurementSet, "MIT");
        EXPECT_EQ(h.hrtfType, BinauralToTransauralShufflerSymmetric);
        EXPECT_EQ(set.GetNumCoefficients(), 25u);
        EXPECT_EQ(set.GetNumChannels(), 2u);
    }
    SymmetricTransauralDataLoader set("");
    HrtfPoint const& first = set.GetHrtfPoint(0);
    EXPECT_NEAR(first.position.x, -std::sin(10.0f * 0.017453292f), 1e-6f);
    EXPECT_NEAR(first.position.y, std::cos(10.0f * 0.017453292f), 1e-6f);
    EXPECT_NEAR(set.GetHrtfPoint(16).position.x, -0.1736f, 1e-4f);
    EXPECT_NEAR(set.GetHrtfPoint(16).position.y, -0.9848f, 1e-4f);
    EXPECT_FLOAT_EQ(first.coefficients[0], 0.452175f);
    EXPECT_FLOAT_EQ(first.coefficients[25], 0.519291f);
    EXPECT_FLOAT_EQ(set.GetHrtfPoint(16).coefficients[49], 0.983329f);
    CartesianVector const left30(-std::sin(30.0f * 0.017453292f), std::cos(30.0f * 0.017453292f), 0.f);
    EXPECT_EQ(set.GetNearestHrtfPoint(left30).index, 2u);
    EXPECT_EQ(set.GetNearestHrtfPoint(left30 * 2.0f).index, 2u);
}

}  // namespace
