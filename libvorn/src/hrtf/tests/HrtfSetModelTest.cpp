// The set model: name tables, nearest-point search, the full-sphere grid and the
// spherical-harmonic holder.
#include <gtest/gtest.h>

#include <cmath>

#include "AllocationCounter.h"
#include "hrtf/VornHRTF.h"
#include "hrtf/VornHrtfInternal.h"
#include "hrtf/VornSdifUtils.h"
#include "hrtf/VornSphericalHarmonicData.h"

namespace {

using namespace Vorn;

// A set whose points the test places itself.
class PlacedSet : public HrtfData {
public:
    // A point's index equals its place in the vector given, so tests can name the expected winner
    // by its position in the list. The header count is set to the same number, which keeps it in
    // step with the points stored.
    explicit PlacedSet(std::vector<CartesianVector> const& positions)
    {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            HrtfPoint p;
            p.position = positions[i];
            p.index = static_cast<std::uint32_t>(i);
            points.push_back(p);
        }
        headerInfos.numPoints = static_cast<std::uint32_t>(positions.size());
    }
    void LoadFromFile(char const*) override {}
};

TEST(HrtfNames, TypeNamesRoundTripAndUnknownValuesGiveEmptyText)
{
    // The values 0 to 8 must each have a name that leads back to the same value. The assertion on
    // the name stops the test before an empty text is looked up. Below, 9 and -1 are the first
    // values outside the range on either side.
    for (int v = 0; v <= 8; ++v) {
        char const* name = GetHrtfTypeName(static_cast<HrtfType>(v));
        ASSERT_STRNE(name, "");
        EXPECT_EQ(GetHrtfType(name), v) << name;
    }
    EXPECT_EQ(GetHrtfType("BinauralToTransauralLeastSquares"), BinauralToTransauralLeastSquares);
    EXPECT_STREQ(GetHrtfTypeName(static_cast<HrtfType>(9)), "");
    EXPECT_STREQ(GetHrtfTypeName(static_cast<HrtfType>(-1)), "");
    EXPECT_STREQ(GetHrtfFilterTypeName(FIR), "FIR");
    EXPECT_STREQ(GetHrtfFilterTypeName(BiquadCells), "BiquadCells");
    EXPECT_STREQ(GetHrtfFilterTypeName(static_cast<HrtfFilterType>(6)), "");
}

TEST(HrtfNames, FilterTypeAliasesAndExactMatching)
{
    struct Case {
        char const* name;
        HrtfFilterType expected;
        // True where the name is unknown and must be reported on stderr. Unknown names also give
        // BiquadCells, so the returned value cannot tell "biquads" from "Biquads"; the message is
        // what separates them.
        bool diagnostic;
    } const cases[] = {
        {"BiquadCells", BiquadCells, false}, {"Biquad", BiquadCells, false}, {"Biquads", BiquadCells, false},
        {"BIQUAD", BiquadCells, false},      {"FIR", FIR, false},           {"SH_COEFF", SH_COEFF, false},
        {"ARMA", ARMA, false},               {"biquads", BiquadCells, true}, {"fir", BiquadCells, true},
        {"", BiquadCells, true},
    };
    for (auto const& c : cases) {
        // Each capture has to be closed before the next one starts, since googletest allows one
        // stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(GetHrtfFilterType(c.name), c.expected) << c.name;
        std::string const err = testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can match nowhere but at the start, so this is a
        // starts-with test. For the empty name the expected text has two spaces before the
        // bracket.
        if (c.diagnostic)
            EXPECT_EQ(err.rfind(std::string("unknown hrtf filter type ") + c.name + " (hrtf/VornHRTF ", 0), 0u) << err;
        else
            EXPECT_EQ(err, "") << c.name;
    }
    testing::internal::CaptureStderr();
    // The lower-case spelling still returns Binaural, but as the fallback value: the message shows
    // that the lookup did not recognise it.
    EXPECT_EQ(GetHrtfType("binaural"), Binaural);
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unknown hrtf type binaural (hrtf/VornHRTF "), std::string::npos);
    EXPECT_NE(err.find(" GetHrtfType)\n"), std::string::npos);
}

TEST(HrtfNames, FlagTexts)
{
    EXPECT_STREQ(GetFlagItdExtracted(ItdNotExtracted), "itd not extracted");
    EXPECT_STREQ(GetFlagItdExtracted(ItdExtracted), "itd extracted");
    // Values outside the two flags give a readable text here, where the type-name functions above
    // give an empty one.
    EXPECT_STREQ(GetFlagItdExtracted(static_cast<FlagItdExtracted>(2)), "unknown itd flag");
    EXPECT_STREQ(GetFlagDataInterpolated(DataNotInterpolated), "data have not been interpolated");
    EXPECT_STREQ(GetFlagDataInterpolated(DataInterpolated), "data have been interpolated");
    EXPECT_STREQ(GetFlagDataInterpolated(static_cast<FlagDataIterpolated>(-1)), "unknown data interpolated flag");
}

TEST(HrtfNearestPoint, TiesGoToTheLowestIndexAndFarQueriesFindTheDirection)
{
    PlacedSet set({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}});
    EXPECT_EQ(set.GetNearestHrtfPoint({0, 0, 0}).index, 0u);   // all equally near
    // Points 2 and 4 both have a squared distance of 0.25 + 0.25 = 0.5, while point 0 has 1.5.
    EXPECT_EQ(set.GetNearestHrtfPoint({0, 0.5f, 0.5f}).index, 2u);  // ties between 2 and 4
    EXPECT_EQ(set.GetNearestHrtfPoint({0, 0, 10}).index, 4u);
    EXPECT_EQ(set.GetNearestHrtfPoint({-10, 0.3f, 0}).index, 1u);
    EXPECT_EQ(set.GetNumPoints(), 5u);

    PlacedSet single({{0, 1, 0}});
    // Addresses are compared, so the search must return the stored point itself and not a copy,
    // even when the query lies in the opposite direction.
    for (CartesianVector q : {CartesianVector(5, 5, 5), CartesianVector(0, -1, 0), CartesianVector()})
        EXPECT_EQ(&single.GetNearestHrtfPoint(q), &single.GetHrtfPoint(0));
}

TEST(HrtfNearestPoint, FarSourcesFindTheDirectionOfTheirPoint)
{
    // Every built-in direction, queried from far along it, is its own nearest point.
    Hrtf set("kemar");
    // The long distances defeat a plain single-precision distance search. At 1e8 the squared
    // distances are near 1e16, where neighbouring floats are about 1e9 apart, while two points on
    // a unit sphere change the result by at most 4e8. From 1e20 on, the square overflows a float.
    for (float distance : {1.0f, 50.0f, 1e3f, 1e5f, 1e8f, 1e20f, 1e30f}) {
        unsigned wrong = 0;
        for (unsigned k = 0; k < set.GetNumPoints(); ++k) {
            CartesianVector const& p = set.GetHrtfPoint(k).position;
            CartesianVector const q(p.x * distance, p.y * distance, p.z * distance);
            // Misses are counted so that a broken distance gives one failure line and not one for
            // each point.
            wrong += set.GetNearestHrtfPoint(q).index != k;
        }
        EXPECT_EQ(wrong, 0u) << "at " << distance << " m";
    }
    // Sets not on one sphere: far along +x the point with the largest x wins.
    PlacedSet spread({{0, 0.2f, 0}, {0.5f, 0, 0}, {0, 0, 2}, {0.49f, 0.1f, 0}});
    // The runner-up has x = 0.49 against 0.5. At 1e9 this changes the squared distance by about
    // 2e7 in 1e18, too little for single precision to show.
    EXPECT_EQ(spread.GetNearestHrtfPoint({1e9f, 0, 0}).index, 1u);
    EXPECT_EQ(spread.GetNearestHrtfPoint({0, 0, 1e25f}).index, 2u);
}

TEST(HrtfNearestPoint, AllocatesNothing)
{
    Hrtf set("kemar");
    // The scope opens after the set is built, so allocations made while loading are not counted,
    // just those of the searches.
    vorntest::AllocationScope scope;
    unsigned sum = 0;
    for (int i = 0; i < 100; ++i)
        sum += set.GetNearestHrtfPoint(CartesianVector(std::sin(0.1f * i), std::cos(0.1f * i), 0.f)).index;
    EXPECT_EQ(scope.Count(), 0u);
    // Using the sum keeps the searches from being dropped as unused work, and a value above zero
    // shows that they did not all answer with point 0.
    EXPECT_GT(sum, 0u);
}

TEST(HrtfDirections, UserAzimuthElevationDistanceToAxes)
{
    // The factor is pi / 180. s80 is about 0.985 and c80 about 0.174.
    float const s80 = std::sin(80.f * 0.017453292f), c80 = std::cos(80.f * 0.017453292f);
    float const r2 = std::sqrt(0.5f);
    // Azimuth and elevation are in degrees. Azimuth 0 points along +y, 90 along +x, and elevation
    // 90 along +z. An elevation beyond the pole comes down on the other side: 100 gives y = cos
    // 100 = -c80 and z = sin 100 = s80. A negative distance mirrors the point through the origin.
    struct Case {
        float a, e, d, x, y, z;
    } const cases[] = {
        {0, 0, 1, 0, 1, 0},           {90, 0, 1, 1, 0, 0},       {-90, 0, 1, -1, 0, 0},
        {180, 0, 2, 0, -2, 0},        {0, 90, 1, 0, 0, 1},       {0, -90, 1, 0, 0, -1},
        {405, 0, 1, r2, r2, 0},       {-315, 0, 1, r2, r2, 0},   {0, 0, -1, 0, -1, 0},
        {0, 100, 1, 0, -c80, s80},    {0, 460, 1, 0, -c80, s80}, {0, -100, 1, 0, -c80, -s80},
        {45, 0, 0, 0, 0, 0},
    };
    for (auto const& c : cases) {
        CartesianVector const p = hrtfdetail::PositionFromAED(c.a, c.e, c.d);
        EXPECT_NEAR(p.x, c.x, 1e-5f) << c.a << " " << c.e << " " << c.d;
        EXPECT_NEAR(p.y, c.y, 1e-5f) << c.a << " " << c.e << " " << c.d;
        EXPECT_NEAR(p.z, c.z, 1e-5f) << c.a << " " << c.e << " " << c.d;
    }
    // Angles too large for whole turns to matter, and non-numbers, still end.
    CartesianVector const far = hrtfdetail::PositionFromAED(1e30f, -3e33f, 1.f);
    // The direction is arbitrary for such angles, so just the length is checked: it must still
    // equal the distance of 1.
    EXPECT_NEAR(far.radius(), 1.f, 1e-5f);
    CartesianVector const nan = hrtfdetail::PositionFromAED(std::nanf(""), 0.f, 1.f);
    EXPECT_TRUE(std::isnan(nan.x));
    EXPECT_TRUE(std::isinf(hrtfdetail::WrapDegrees(INFINITY)));
    // The wrapped range includes -180 and excludes 180, so both ends of the circle give one value;
    // 540 - 2 * 360 = -180 agrees.
    EXPECT_EQ(hrtfdetail::WrapDegrees(180.f), -180.f);
    EXPECT_EQ(hrtfdetail::WrapDegrees(-180.f), -180.f);
    EXPECT_EQ(hrtfdetail::WrapDegrees(540.f), -180.f);
}

TEST(HrtfNearestPoint, EmptySetAnswersWithAPointWithoutFilters)
{
    NearfieldCompensationFilters empty("");
    // The search returns a reference, so it must name some point even when there is none to
    // choose. Zero channels and a zero filter length mark that answer as having nothing to filter
    // with.
    HrtfPoint const& p = empty.GetNearestHrtfPoint({0, 0, 0});
    EXPECT_EQ(p.numChannels, 0u);
    EXPECT_EQ(p.filterLength, 0u);
    EXPECT_TRUE(p.coefficients.empty());
}

TEST(HrtfGrid, FullSphereRingsAndOffsets)
{
    HrtfInfoBinauralBiquadFullSphere const grid;
    EXPECT_EQ(grid.firstElevation, -40);
    EXPECT_EQ(grid.lastElevation, 90);
    EXPECT_EQ(grid.elevationStep, 10);
    // From -40 to 90 in steps of 10, both ends included: 130 / 10 + 1 = 14 rings.
    EXPECT_EQ(grid.numElevations, 14u);
    EXPECT_EQ(grid.valuesPerRow, 26);
    ASSERT_EQ(grid.pointsPerRing.size(), 14u);
    ASSERT_EQ(grid.ringOffsets.size(), 14u);
    EXPECT_EQ(grid.ringOffsets[0], 0u);
    // Offsets are running sums: a ring starts where the one before it ends, so a point's place in
    // the set is its ring's offset plus its place in the ring.
    for (unsigned i = 1; i < 14; ++i)
        EXPECT_EQ(grid.ringOffsets[i], grid.ringOffsets[i - 1] + grid.pointsPerRing[i - 1]);
    // Ring 4 has elevation -40 + 4 * 10 = 0, so 260 points lie below the horizontal plane and 710
    // - 260 = 450 on or above it.
    EXPECT_EQ(grid.ringOffsets[4], 260u);
    EXPECT_EQ(grid.GetNumPoints(), 710u);

    HrtfInfo const plain;
    // The base description starts with 360 ring entries, so the full-sphere grid has to size its
    // own list to 14.
    EXPECT_EQ(plain.pointsPerRing.size(), 360u);
    EXPECT_EQ(plain.valuesPerRow, 26);
}

TEST(HrtfFileNames, ExtensionIsASubstringTest)
{
    EXPECT_TRUE(CheckFileExtension("room.hrtf.coll", ".hrtf"));
    EXPECT_TRUE(CheckFileExtension("room.hrtf.coll", ".coll"));
    EXPECT_TRUE(CheckFileExtension("set.hrtf.txt", ".hrtf"));
    // The name ends one letter short of the extension, so no substring matches. A null name,
    // tested next, gives false as well.
    EXPECT_FALSE(CheckFileExtension("set.hrt", ".hrtf"));
    EXPECT_FALSE(CheckFileExtension(nullptr, ".hrtf"));
}

// Only ".shb" names are read (HrtfSphericalHarmonicTest.cpp); any other name gives an empty set.
TEST(SphericalHarmonicSets, ManagerIsEmptyForNamesWithoutShb)
{
    for (char const* name : {"", "set.sh", "kemar", "x.hrtf"}) {
        SphericalHarmonicManager manager(name);
        EXPECT_EQ(manager.GetNumChannels(), 0u);
        EXPECT_EQ(manager.GetNumFrequencyBins(), 0u);
        EXPECT_EQ(manager.GetMaxOrder(), 0u);
        EXPECT_EQ(manager.GetNumPoints(), 0u);
        // The description of an empty set still holds definite values for normalization and types,
        // so the counts above are what tell that nothing was loaded.
        EXPECT_EQ(manager.GetNormalization(), SchmidtSeminormalized3D);
        EXPECT_EQ(manager.GetSphericalHarmonicInfo()->filterType, SH_COEFF);
        EXPECT_EQ(manager.GetSphericalHarmonicInfo()->hrtfType, Binaural);
        EXPECT_STREQ(manager.GetSphericalHarmonicInfo()->owner, "");
        // Ears other than 1 and 2 read no matrix (both are empty here).
        EXPECT_EQ(manager.GetData(0, 0, 0, 0), std::complex<float>(0.f, 0.f));
        EXPECT_EQ(manager.GetData(3, -2, 7, 3), std::complex<float>(0.f, 0.f));
    }
}

// A set whose bases the test fills, to check which element GetData reads.
class FilledBasis : public SphericalHarmonicData {
public:
    // Each element spells out its own place: the real part is the row, negated for the right ear,
    // and the imaginary part is the bin. A wrong ear, row or bin therefore shows in the value
    // read. Nine rows hold orders 0 to 2, as (2 + 1) * (2 + 1) = 9.
    FilledBasis()
    {
        sphericalBasisLeft.Resize(9, 4);
        sphericalBasisRight.Resize(9, 4);
        for (unsigned row = 0; row < 9; ++row)
            for (unsigned bin = 0; bin < 4; ++bin) {
                sphericalBasisLeft[row][bin] = std::complex<float>(static_cast<float>(row), static_cast<float>(bin));
                sphericalBasisRight[row][bin] = std::complex<float>(-static_cast<float>(row), static_cast<float>(bin));
            }
    }
    void LoadFromFile(char const*) override {}
};

TEST(SphericalHarmonicSets, GetDataReadsRowLTimesLPlusLPlusM)
{
    FilledBasis set;
    EXPECT_EQ(set.GetData(0, 0, 0, 1), std::complex<float>(0.f, 0.f));
    // The arguments are order, degree, bin and ear. Order 1 with degree -1 gives row 1 + 1 - 1 =
    // 1; order 2 with degree 2 gives 4 + 2 + 2 = 8, the last row.
    EXPECT_EQ(set.GetData(1, -1, 2, 1), std::complex<float>(1.f, 2.f));
    EXPECT_EQ(set.GetData(2, 2, 3, 1), std::complex<float>(8.f, 3.f));
    EXPECT_EQ(set.GetData(2, -2, 1, 2), std::complex<float>(-4.f, 1.f));
    // Row 4 and bin 1 hold non-zero values in both matrices, so the zero here can come from
    // nothing but the ear number 3.
    EXPECT_EQ(set.GetData(2, -2, 1, 3), std::complex<float>(0.f, 0.f));
}

}  // namespace
