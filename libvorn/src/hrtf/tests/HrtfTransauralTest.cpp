// Transaural sets: the nearest pair and the symmetric coll loader.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "HrtfTestFiles.h"
#include "hrtf/VornTransauralDataLoader.h"

namespace {

using namespace Vorn;

// Set built in memory from given position pairs, so that the nearest-pair search can be tested
// without a file. Each point's index is its place in the list, which is what the tests compare.
class PlacedPairs : public TransauralData {
public:
    explicit PlacedPairs(std::vector<std::pair<CartesianVector, CartesianVector>> const& pairs)
    {
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            TransauralPoint p;
            p.leftSpeakerPosition = pairs[i].first;
            p.rightSpeakerPosition = pairs[i].second;
            p.index = static_cast<unsigned>(i);
            points.push_back(p);
        }
    }
    void LoadFromFile(char const*) override {}
};

using vorntest::collText;
using vorntest::errorOf;
using vorntest::writeFile;

TEST(TransauralNearest, PairDistanceWithTiesToTheLowestIndex)
{
    CartesianVector const a(-1, 1, 0), b(1, 1, 0), c(-1, -1, 0), d(1, -1, 0);
    // Entry 3 repeats entry 0, so a search for (a, b) meets two equal distances, and entry 1 holds
    // the same two positions swapped.
    PlacedPairs set({{a, b}, {b, a}, {c, d}, {a, b}});
    EXPECT_EQ(set.GetNearestTransauralPoint(a, b).index, 0u);  // 0 and 3 are equal
    EXPECT_EQ(set.GetNearestTransauralPoint(b, a).index, 1u);  // the order of the pair matters
    // The query matches no entry: (-3, -3, 0) is about 2.83 from c but 4.47 from a, so entry 2
    // wins on both speakers.
    EXPECT_EQ(set.GetNearestTransauralPoint(c * 3.f, d * 3.f).index, 2u);
    PlacedPairs single({{c, d}});
    EXPECT_EQ(single.GetNearestTransauralPoint(a, b).index, 0u);
    PlacedPairs empty({});
    EXPECT_EQ(empty.GetNearestTransauralPoint(a, b).numChannels, 0u);
}

TEST(SymmetricTransauralColl, LoadsSeventeenPairsWithTheNamesSubjectAndRate)
{
    vorntest::ScratchFolder const scratch;
    // 34 rows make 17 pairs. Of 26 values in a row the first is skipped, so two rows give the 50
    // coefficients expected below.
    std::string const path = writeFile(scratch, "trans-kemar-48000.coll", collText(34, 26));
    SymmetricTransauralDataLoader set(path.c_str());
    HrtfHeaderInfos const& h = set.GetHrtfHeaderInfos();
    EXPECT_EQ(h.subject, "kemar");
    EXPECT_EQ(h.samplingRate, 48000u);
    EXPECT_EQ(h.owner, "TARNO");
    EXPECT_EQ(h.hrtfType, BinauralToTransauralShufflerSymmetric);
    ASSERT_EQ(set.GetNumPoints(), 17u);
    for (unsigned c = 0; c < 17; ++c) {
        HrtfPoint const& p = set.GetHrtfPoint(c);
        // The points stand at 10 to 170 degrees in steps of 10, with x negative: c = 8 is 90
        // degrees, at (-1, 0, 0).
        float const angle = 10.f * static_cast<float>(c + 1) * 0.017453292f;
        EXPECT_NEAR(p.position.x, -std::sin(angle), 1e-6f);
        EXPECT_NEAR(p.position.y, std::cos(angle), 1e-6f);
        EXPECT_EQ(p.position.z, 0.f);
        ASSERT_EQ(p.coefficients.size(), 50u);
        // Value 0 of each row is skipped; row 2c + 1 then row 2c + 2.
        EXPECT_FLOAT_EQ(p.coefficients[0], 0.001f * (2 * c + 1) + 0.0001f);
        // The pair's second row starts at 25: for c = 0 the value is 0.002 + 0.0001 = 0.0021.
        EXPECT_FLOAT_EQ(p.coefficients[25], 0.001f * (2 * c + 2) + 0.0001f);
        EXPECT_EQ(p.itd, 0.f);
        EXPECT_EQ(p.index, c);
    }
}

TEST(SymmetricTransauralColl, RefusedTexts)
{
    vorntest::ScratchFolder const scratch;
    // Each text breaks one condition: a row too few, a row too many, rows one value short, and a
    // single row of 23 values.
    struct Case {
        char const* name;
        std::string text;
        char const* message;
    } const cases[] = {
        {"t33.coll", collText(33, 26), "not enough measures"},
        {"t35.coll", collText(35, 26), "not enough measures"},
        {"t25.coll", collText(34, 25), "the number of coefficients doesn't match"},
        {"tshort.coll", collText(34, 26, 20), "too few values in row 20"},
    };
    for (auto const& c : cases) {
        std::string const path = writeFile(scratch, c.name, c.text);
        EXPECT_EQ(errorOf([&] { SymmetricTransauralDataLoader set(path.c_str()); }), c.message) << c.name;
    }
    EXPECT_EQ(errorOf([] { SymmetricTransauralDataLoader set("/nonexistent/x.coll"); }), "can't open the file");
}

TEST(AsymmetricTransaural, NeedsATransauralFileName)
{
    EXPECT_EQ(errorOf([] { AsymmetricTransauralDataLoader set(""); }), "invalid file extension ");
    // The .coll extension that the symmetric loader accepts is refused here, and the message ends
    // with the name as given.
    EXPECT_EQ(errorOf([] { AsymmetricTransauralDataLoader set("pairs.coll"); }), "invalid file extension pairs.coll");
}

}  // namespace
