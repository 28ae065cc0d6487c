// Coll text: the parser, the names that carry subject and rate, coll-loaded HRTF
// sets and position files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "HrtfTestFiles.h"
#include "hrtf/VornHRTF.h"
#include "hrtf/VornMaxMSPCollFileParser.h"

namespace {

using namespace Vorn;

MaxMSPCollFileParser parse(std::string const& text)
{
    std::istringstream stream(text);
    return MaxMSPCollFileParser(stream);
}

using vorntest::collText;
using vorntest::writeFile;

std::string loadError(std::string const& path)
{
    return vorntest::errorOf([&] { Hrtf set(path.c_str()); });
}

TEST(CollParser, AcceptsRowsOnlyInKeyOrder)
{
    auto const p = parse("1, 1 2 3;\n2, 4 5 6;\n4, 7 8 9;\n3, 1 1 1;\n4, 2 2 2;\n");
    ASSERT_EQ(p.numRows, 4);
    EXPECT_EQ(p.rows.size(), 4u);
    EXPECT_EQ(p.rows.at(4), (std::vector<float>{2, 2, 2}));
    EXPECT_EQ(p.rowLength, 3);

    auto const none = parse("2, 1 2;\n3, 1 2;\n");
    EXPECT_EQ(none.numRows, 0);
    EXPECT_EQ(none.rowLength, 0);
    EXPECT_TRUE(none.rows.empty());
}

TEST(CollParser, RowContentsAndLineForms)
{
    struct Case {
        char const* text;
        int key;
        std::vector<float> values;
    } const cases[] = {
        // later rows hold at most row-length values
        {"1, 1 2 3 4;\n2, 0;\n3, 1 2 3 4 5 6;\n", 3, {1, 2, 3, 4}},
        // reading stops at the first token that is not a number
        {"1, 0 0 0 0;\n2, 0;\n3, 0;\n4, 0;\n5, 1 2 word 3;\n", 5, {1, 2}},
        // a key of 1.5 reads as 1; exponents and signs are numbers
        {"1.5, -1e-2 +3.5 7;\n", 1, {-0.01f, 3.5f, 7}},
        // CR LF endings, blanks around the comma and before the semicolon, comments
        {"comment line\r\n  1 ,  1 2  ;\r\n\r\n2,3 4 ;\r\n", 2, {3, 4}},
        // a line without a semicolon or without a comma is ignored
        {"1, 5 6;\n2, 7 8\n2 9;\n2, 1 1;\n", 2, {1, 1}},
    };
    for (auto const& c : cases) {
        auto const p = parse(c.text);
        ASSERT_TRUE(p.rows.count(c.key)) << c.text;
        EXPECT_EQ(p.rows.at(c.key), c.values) << c.text;
        EXPECT_EQ(p.numRows, c.key) << c.text;
    }
}

TEST(CollNames, SubjectAndRateFromTheName)
{
    EXPECT_EQ(GetSubjectFromCollFilename("/a/hrir-2417-44100.coll", ""), "2417");
    EXPECT_EQ(GetSamplingRateFromCollFileName("/a/hrir-2417-44100.coll", 0), 44100u);
    EXPECT_EQ(GetSubjectFromCollFilename("/a/kemar.coll", "none"), "none");
    EXPECT_EQ(GetSamplingRateFromCollFileName("/a/kemar.coll", 0), 0u);
    EXPECT_EQ(GetSubjectFromCollFilename("/a/set-7.coll", "d"), "d");
    EXPECT_EQ(GetSamplingRateFromCollFileName("/a/set-7.coll", 0), 7u);
    EXPECT_EQ(GetSubjectFromCollFilename("/a-b/x.coll", "d"), "d");
    EXPECT_EQ(GetSamplingRateFromCollFileName("/a-b/x.coll", 5), 5u);
    // A path's dashes count: the subject is between the first two of the whole name.
    EXPECT_EQ(GetSubjectFromCollFilename("/my-dir/hrir-2-48000.coll", ""), "dir/hrir");
    EXPECT_EQ(GetSamplingRateFromCollFileName("x-99999999999.coll", 3), 3u);
}

TEST(CollHrtf, LoadsAFullSphereFileOnTheGrid)
{
    vorntest::ScratchFolder const scratch;
    std::string const path = writeFile(scratch, "hrir-2417-44100.coll", collText(710, 26));
    Hrtf set(path.c_str());
    HrtfHeaderInfos const& h = set.GetHrtfHeaderInfos();
    EXPECT_EQ(h.subject, "2417");
    EXPECT_EQ(h.samplingRate, 44100u);
    EXPECT_EQ(h.owner, "TARNO");
    EXPECT_EQ(h.copyright, "Public");
    EXPECT_EQ(h.originalMeasurementSet, "Orvane");
    EXPECT_EQ(h.interpolationSet, "unknown");
    EXPECT_EQ(h.flagItdExtracted, ItdExtracted);
    EXPECT_EQ(h.flagInterp, DataInterpolated);
    EXPECT_EQ(set.GetNumPoints(), 710u);
    EXPECT_EQ(set.GetNumCoefficients(), 25u);
    // Point 278 (left side) takes its left ear from row 279 and its right ear from
    // row 315, the mirror's; the itd is the difference of their delays.
    HrtfPoint const& p = set.GetHrtfPoint(278);
    EXPECT_NEAR(p.position.x, -1.f, 1e-6f);
    EXPECT_NEAR(p.itd, 0.279f - 0.315f, 1e-6f);
    EXPECT_FLOAT_EQ(p.coefficients[0], 0.279f + 0.0001f);
    EXPECT_FLOAT_EQ(p.coefficients[25], 0.315f + 0.0001f);
    EXPECT_FLOAT_EQ(p.coefficients[49], 0.315f + 0.0025f);
    EXPECT_EQ(set.GetHrtfPoint(0).itd, 0.f);
}

TEST(CollHrtf, RefusedFiles)
{
    vorntest::ScratchFolder const scratch;
    struct Case {
        char const* name;
        std::string text;
        char const* message;
    } const cases[] = {
        {"missing_row.coll", collText(709, 26), "not enough measures"},
        {"extra_row.coll", collText(711, 26), "not enough measures"},
        {"short_first.coll", collText(709, 25), "the number of coefficients doesn't match"},
        // a later row shorter than row 1 is refused, never read past
        {"short_row.coll", collText(710, 26, 300), "too few values in row 300"},
    };
    for (auto const& c : cases) {
        std::string const path = writeFile(scratch, c.name, c.text);
        EXPECT_EQ(loadError(path).rfind(c.message, 0), 0u) << c.name << ": " << loadError(path);
    }
    EXPECT_EQ(loadError(scratch.Path("absent.coll")), "can't open the file " + scratch.Path("absent.coll"));
    // ".coll" wins over ".hrtf" in a name holding both.
    EXPECT_EQ(loadError(scratch.Path("x.hrtf.coll")), "can't open the file " + scratch.Path("x.hrtf.coll"));
}

TEST(PositionFiles, ReadsXyzLines)
{
    vorntest::ScratchFolder const scratch;
    std::vector<CartesianVector> positions;
    ASSERT_TRUE(ReadPositionsFromTextFile(writeFile(scratch, "pos1.txt", "xyz\n1 2 3\n4 5\n").c_str(), positions));
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[1].x, 4.f);
    EXPECT_EQ(positions[1].y, 5.f);
    EXPECT_EQ(positions[1].z, 0.f);

    EXPECT_FALSE(ReadPositionsFromTextFile(writeFile(scratch, "pos2.txt", "1 2 3\n").c_str(), positions));
    std::vector<CartesianVector> kept{{9, 9, 9}};
    EXPECT_FALSE(ReadPositionsFromTextFile(scratch.Path("nope.txt").c_str(), kept));
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_FALSE(ReadPositionsFromTextFile(writeFile(scratch, "pos3.txt", "# xyz\n1 2 3\n7 x\n").c_str(), positions));
    EXPECT_EQ(positions.size(), 1u);
}

}  // namespace
