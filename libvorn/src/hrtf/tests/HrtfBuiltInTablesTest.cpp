// The committed KEMAR tables (made by tools/kemar_tables/make_kemar_tables.py) and
// the built-in sets built from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "hrtf/VornHRTF.h"
#include "hrtf/VornMaxMSPCollFileParser.h"
#include "hrtf/VornTransauralDataLoader.h"
#include "TarnoDspException.h"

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

// Gain and six cells (b1, b2, a1, a2) of one row, in double.
using CascadeRow = std::vector<double>;

std::vector<CascadeRow> hrtfCascades()
{
    std::vector<CascadeRow> rows;
    for (auto const& r : tables::hrtf_2b_KEMAR_44100)
        rows.emplace_back(r + 1, r + 26);
    return rows;
}

std::vector<CascadeRow> transauralCascades()
{
    std::vector<CascadeRow> rows;
    std::istringstream lines(tables::hrtf_2bt_KEMAR_44100_coll);
    std::string line;
    while (std::getline(lines, line)) {
        std::replace(line.begin(), line.end(), ';', ' ');
        std::istringstream values(line.substr(line.find(", ") + 2));
        CascadeRow v;
        double x;
        while (values >> x)
            v.push_back(x);
        rows.emplace_back(v.begin() + 1, v.end());  // value 0 is the unused delay
    }
    return rows;
}

double cascadeGainDb(CascadeRow const& row, double hz)
{
    double const w = 2.0 * 3.14159265358979323846 * hz / 44100.0;
    std::complex<double> const z1 = std::polar(1.0, -w), z2 = z1 * z1;
    std::complex<double> h = row[0];
    for (unsigned c = 0; c < 6; ++c) {
        double const* q = &row[1 + 4 * c];
        h *= (1.0 + q[0] * z1 + q[1] * z2) / (1.0 + q[2] * z1 + q[3] * z2);
    }
    return 20.0 * std::log10(std::abs(h));
}

// A fit judged only over 200 Hz-16 kHz can hide poles next to z = -1: they ring at about 22 kHz
// whenever the renderer changes coefficients and boost anything near fs/2 by up to 60 dB. So
// every cascade is evaluated from DC to fs/2 on a 5 Hz grid.
//  - HRTF rows: the diffuse-field equalised measurements peak at 11.5 dB over all directions
//    and frequencies; a fit may overshoot a little, 14.5 dB may not be exceeded.
//  - Transaural rows: the regularised inverse |X| / (|X|^2 + 0.01) is at most 5, so with the
//    table's factor 1.6526 / (2 sqrt 2) the target never exceeds 9.3 dB; bound 12 dB.
//  - Above 18 kHz the recordings are unreliable (their anti-aliasing roll-off divided out), so
//    the gain at fs/2 must stay within 3 dB of the row's maximum over 16-18 kHz.
TEST(KemarTables, NoCascadeResonatesUpToHalfTheSamplingRate)
{
    struct Case {
        char const* table;
        std::vector<CascadeRow> rows;
        size_t firstKey;  // rows are numbered as in their table
        double maxGainDb;
    } const cases[] = {{"HRTF", hrtfCascades(), 0, 14.5}, {"transaural", transauralCascades(), 1, 12.0}};
    for (auto const& tc : cases) {
        ASSERT_FALSE(tc.rows.empty());
        for (size_t k = 0; k < tc.rows.size(); ++k) {
            CascadeRow const& row = tc.rows[k];
            size_t const key = tc.firstKey + k;
            ASSERT_EQ(row.size(), 25u) << tc.table << " row " << key;
            double maxDb = -1e9, maxHighDb = -1e9;
            for (int i = 0; i <= 4410; ++i) {
                double const hz = 5.0 * i;
                double const g = cascadeGainDb(row, hz);
                maxDb = std::max(maxDb, g);
                if (hz >= 16000.0 && hz <= 18000.0)
                    maxHighDb = std::max(maxHighDb, g);
            }
            double const nyquistRise = cascadeGainDb(row, 22050.0) - maxHighDb;
            EXPECT_LE(maxDb, tc.maxGainDb) << tc.table << " row " << key;
            EXPECT_LE(nyquistRise, 3.0) << tc.table << " row " << key;
        }
    }
}

// A pole close to the unit circle is a near-oscillator even where a zero hides it in the
// magnitude: it rings for a long time after every coefficient change. The fitted cells keep
// their poles within 0.99; the fixed last cell of the last transaural row has one at 0.9916.
TEST(KemarTables, NoPoleIsANearOscillator)
{
    auto radius = [](double a1, double a2) {
        double const disc = a1 * a1 - 4.0 * a2;
        return disc < 0.0 ? std::sqrt(a2) : (std::fabs(a1) + std::sqrt(disc)) / 2.0;
    };
    std::vector<CascadeRow> const hrtf = hrtfCascades(), transaural = transauralCascades();
    for (unsigned c = 0; c < 6; ++c) {
        for (size_t k = 0; k < hrtf.size(); ++k)
            EXPECT_LE(radius(hrtf[k][3 + 4 * c], hrtf[k][4 + 4 * c]), 0.992) << "HRTF row " << k << " cell " << c;
        for (size_t k = 0; k < transaural.size(); ++k)
            EXPECT_LE(radius(transaural[k][3 + 4 * c], transaural[k][4 + 4 * c]), 0.992)
                << "transaural row " << k + 1 << " cell " << c;
    }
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
    for (char const* name : {"", "kemar", "KEMAR"}) {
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
    // A file of another kind is refused, never replaced by the built-in set.
    for (char const* name : {"pairs.txt", "binaural.hrtf"}) {
        try {
            SymmetricTransauralDataLoader other(name);
            ADD_FAILURE() << name << " loaded";
        } catch (tarnodsp::TarnoDspException const& e) {
            EXPECT_EQ(std::string(e.what()), std::string("invalid file extension ") + name +
                                                 " (a symmetric transaural set is a .coll or .bin2trans file)");
        }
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
