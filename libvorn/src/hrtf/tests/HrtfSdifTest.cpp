// HRTF, near-field and transaural SDIF set files, read from fixtures that
// make_hrtf_fixtures.py writes byte by byte.
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#if VORN_HRTF_WITH_SDIF

#include <cmath>
#include <fstream>
#include <string>

#include "SdifFRead.h"
#include "SdifFile.h"
#include "TarnoDspException.h"
#include "hrtf/VornHRTF.h"
#include "hrtf/VornSdifUtils.h"
#include "hrtf/VornTransauralDataLoader.h"

namespace {

using namespace Vorn;

// A relative path, so the tests must run from the folder that holds data/; several tests spell the
// same prefix out in their literals.
std::string const kData = "data/";

// What a load attempt ended in: the exception's message and the source name it carries, or a
// marker in angle brackets with an empty source.
struct LoadResult {
    std::string message;
    std::string source;
};

// Runs make and turns its outcome into text, so that a wrong outcome shows up in the failed
// comparison. A foreign exception is caught too: it becomes a marker that matches no expected
// message, and the remaining cases of a table still run.
template <typename Make>
LoadResult failureOf(Make make)
{
    try {
        make();
    } catch (tarnodsp::TarnoDspException const& e) {
        return {e.what(), e.GetFile()};
    } catch (...) {
        return {"<another exception>", ""};
    }
    return {"<loaded>", ""};
}

// Channel c of the fixture filters made from seed: seed + 0.01 c + 0.001 i, a tenth
// of that at the poles (a1, a2) of each biquad cell, which keeps every cell stable.
float fixtureValue(double seed, int channel, int i, bool cells = true)
{
    // Worked example: seed 2.0, channel 4, i 24 gives 2.0 + 0.04 + 0.024 = 2.064, and since 24 is
    // a pole position the result is 0.2064.
    double const v = seed + 0.01 * channel + 0.001 * i;
    // Value 0 is the gain; after it come cells of four, b1 b2 a1 a2. The remainder is 2 or 3 for
    // a1 and a2, so i = 3, 4, 7, 8 and so on up to 23, 24 are scaled down. FIR taps have no such
    // layout and pass cells = false.
    bool const pole = cells && i >= 1 && (i - 1) % 4 >= 2;
    return static_cast<float>(std::round((pole ? 0.1 * v : v) * 1e6) / 1e6);
}

// Pins a well-formed two-point set from end to end: header texts and flags, sizes, the order of
// the points, and the filters of both channels.
TEST(HrtfSdifSet, LoadsTheReferenceSet)
{
    // The capture has to start before the constructor, because the load itself must stay silent:
    // anything on stderr for a good file is a failure.
    testing::internal::CaptureStderr();
    Hrtf set((kData + "two_points.hrtf").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    HrtfHeaderInfos const& h = set.GetHrtfHeaderInfos();
    EXPECT_EQ(h.owner, "Vorn tests");
    EXPECT_EQ(h.subject, "dummy head");
    EXPECT_EQ(h.copyright, "none");
    EXPECT_EQ(h.date, "2026-01-01");
    EXPECT_EQ(h.originalMeasurementSet, "fixtures");
    EXPECT_EQ(h.interpolationSet, "none");
    EXPECT_EQ(h.hrtfType, Binaural);
    EXPECT_EQ(h.filterType, BiquadCells);
    EXPECT_EQ(h.flagItdExtracted, ItdExtracted);
    EXPECT_EQ(h.flagInterp, DataNotInterpolated);
    EXPECT_EQ(set.GetSamplingRate(), 44100u);
    EXPECT_EQ(set.GetNumChannels(), 2u);
    EXPECT_EQ(set.GetNumCoefficients(), 25u);
    ASSERT_EQ(set.GetNumPoints(), 2u);

    // Point 0 comes from the frame with ID 1, which the file holds second.
    HrtfPoint const& ahead = set.GetHrtfPoint(0);
    HrtfPoint const& right = set.GetHrtfPoint(1);
    EXPECT_NEAR(ahead.position.x, 0.f, 1e-6f);
    EXPECT_NEAR(ahead.position.y, 1.f, 1e-6f);
    EXPECT_NEAR(right.position.x, 1.f, 1e-6f);
    EXPECT_NEAR(right.position.y, 0.f, 1e-6f);
    EXPECT_FLOAT_EQ(ahead.itd, -0.25f);
    EXPECT_FLOAT_EQ(right.itd, 0.5f);
    ASSERT_EQ(ahead.coefficients.size(), 50u);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 25; ++i) {
            // Channels lie one after the other, 25 values each: channel 1 starts at index 25 and
            // ends at 49.
            EXPECT_FLOAT_EQ(ahead.coefficients[c * 25 + i], fixtureValue(1.0, c, i));
            EXPECT_FLOAT_EQ(right.coefficients[c * 25 + i], fixtureValue(2.0, c, i));  // a Float4 matrix
        }
    EXPECT_EQ(right.index, 1u);
    // The query need not lie on the unit sphere. (5, 0, 0) is 4 away from point 1 at (1, 0, 0) and
    // about 5.1 from point 0 at (0, 1, 0).
    EXPECT_EQ(set.GetNearestHrtfPoint({5, 0, 0}).index, 1u);
}

// Files that depart from the plain form and must still load. Each block has its own set, so no
// result carries over from one file to the next.
TEST(HrtfSdifSet, AcceptedVariations)
{
    {   // a frame of another kind is reported and skipped
        testing::internal::CaptureStderr();
        Hrtf set((kData + "with_other_frame.hrtf").c_str());
        std::string const err = testing::internal::GetCapturedStderr();
        // The frame signature follows the word "frames" without a space. This line and the next
        // match only the start and the end of the location in brackets; what stands between is
        // left open.
        EXPECT_NE(err.find("unexpected frames1FQ0 (hrtf/VornHRTF "), std::string::npos) << err;
        EXPECT_NE(err.find(" LoadFromHRTF)"), std::string::npos) << err;
        EXPECT_EQ(set.GetNumPoints(), 2u);
    }
    {   // an unknown but declared matrix is skipped with its padding; XPOS positions
        Hrtf set((kData + "unknown_matrix.hrtf").c_str());
        EXPECT_FLOAT_EQ(set.GetHrtfPoint(1).position.x, 1.f);
        EXPECT_FLOAT_EQ(set.GetHrtfPoint(1).coefficients[0], fixtureValue(2.0, 0, 0));
    }
    {   // "2abc" reads as 2
        Hrtf set((kData + "numpoints_suffix.hrtf").c_str());
        EXPECT_EQ(set.GetNumPoints(), 2u);
    }
    {   // a 25 x 2 filter matrix is read row after row (the file is filled for that)
        Hrtf set((kData + "transposed_filters.hrtf").c_str());
        std::vector<float> const& v = set.GetHrtfPoint(0).coefficients;
        // The 50 values keep their file order and are not transposed: v[2] is row 1, column 0 of
        // the matrix, yet it counts as value 2 of channel 0, and v[49], the last element, as value
        // 24 of channel 1.
        EXPECT_FLOAT_EQ(v[0], fixtureValue(1.0, 0, 0));
        EXPECT_FLOAT_EQ(v[1], fixtureValue(1.0, 0, 1));
        EXPECT_FLOAT_EQ(v[2], fixtureValue(1.0, 0, 2));
        EXPECT_FLOAT_EQ(v[49], fixtureValue(1.0, 1, 24));
    }
    {   // the same ID twice: the last frame counts, the missing point stays default
        Hrtf set((kData + "duplicate_id.hrtf").c_str());
        EXPECT_FLOAT_EQ(set.GetHrtfPoint(0).itd, 0.2f);
        EXPECT_FLOAT_EQ(set.GetHrtfPoint(0).coefficients[0], fixtureValue(3.0, 0, 0));
        HrtfPoint const& missing = set.GetHrtfPoint(1);
        // No frame filled this point, so it shows the defaults: straight ahead, no delay, and 2 x
        // 25 = 50 zeros. The coefficients still have their full size and the index is still set.
        EXPECT_EQ(missing.position.y, 1.f);
        EXPECT_EQ(missing.itd, 0.f);
        EXPECT_EQ(missing.coefficients, std::vector<float>(50, 0.f));
        EXPECT_EQ(missing.index, 1u);
    }
    {   // integer filter values
        Hrtf set((kData + "int_filters.hrtf").c_str());
        // Index 46 is value 46 - 25 = 21 of channel 1, and (21 - 1) % 4 = 0 makes it the b1 of a
        // cell.
        EXPECT_EQ(set.GetHrtfPoint(0).coefficients[46], 46.f);  // a b1: the poles are 0
    }
    {   // FIR sets carry taps in XFIR matrices
        Hrtf set((kData + "fir.hrtf").c_str());
        EXPECT_EQ(set.GetHrtfHeaderInfos().filterType, FIR);
        EXPECT_EQ(set.GetNumCoefficients(), 8u);
        // With 8 taps per channel, index 15 is tap 7 of channel 1: 0.7 + 0.01 + 0.007 = 0.717,
        // without the pole scaling.
        EXPECT_FLOAT_EQ(set.GetHrtfPoint(1).coefficients[15], fixtureValue(0.7, 1, 7, false));
    }
}

// Header texts and type names may hold printf directives. They have to come through character for
// character, both in the loaded header and in the report on stderr; used as a format, %s and %n
// would reach for arguments that were never passed.
TEST(HrtfSdifSet, HeaderTextsAreDataEvenWithFormatDirectives)
{
    Hrtf set((kData + "format_text.hrtf").c_str());
    EXPECT_EQ(set.GetHrtfHeaderInfos().owner, "%s%n%x%s");
    EXPECT_EQ(set.GetHrtfHeaderInfos().subject, "100% %d");
    testing::internal::CaptureStderr();
    GetHrtfType("%s%n%s");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown hrtf type %s%n%s ("), std::string::npos);
}

// Each file must fail in three matching ways: the exact exception message, the source name in the
// exception, and a report on stderr. A new refusal in the loader needs its file and message in
// this table.
TEST(HrtfSdifSet, BrokenFilesFailWithTheirMessage)
{
    struct Case {
        char const* file;
        char const* message;
        // True where the message ends with the file's path, as in "invalid file
        // data/not_sdif.hrtf"; false where it is the bare text, which is then compared without a
        // name.
        bool withName;
    } const cases[] = {
        {"not_sdif.hrtf", "invalid file ", true},
        {"absent.hrtf", "invalid file ", true},
        {"no_author.hrtf", "invalid header ", true},
        {"no_table.hrtf", "invalid header ", true},
        {"negative_points.hrtf", "invalid header ", true},
        {"id_zero.hrtf", "too many HRTF frames ? ", true},
        {"id_too_big.hrtf", "too many HRTF frames ? ", true},
        {"frame_count.hrtf", "invalid number of HRTF frames ? ", true},
        {"xpos_two_rows.hrtf", "exception reading XPOS matrix ", true},
        {"xpos_float4.hrtf", "Invalid XPOS matrix", false},
        {"xaed_two_rows.hrtf", "exception reading XAED matrix ", true},
        {"xaed_two_columns.hrtf", "Invalid XAED matrix", false},
        {"itd_shape.hrtf", "Invalid ITD matrix", false},
        {"filter_size.hrtf", "Invalid Filter matrix ! ", false},
        {"fir_with_itd.hrtf", "XITD matrix with FIR filters ? ", true},
        {"fir_with_iir.hrtf", "XIIR matrix with FIR filters ? ", true},
        {"biquad_with_fir.hrtf", "unexpected XFIR matrix ? ", true},
        {"no_frames.hrtf", "error reading file ", true},
        {"truncated.hrtf", "error reading file ", true},
        {"undeclared_matrix.hrtf", "error reading file ", true},
        {"long_stream_id.hrtf", "error reading file ", true},
        // Sets that would crash their first user or exhaust memory are refused.
        {"zero_points.hrtf", "no points in file ", true},
        {"zero_length.hrtf", "filter length of 0 in file ", true},
        {"zero_channels.hrtf", "no channels in file ", true},
        {"huge_counts.hrtf", "declared sizes exceed the file ", true},
        {"huge_filters.hrtf", "declared sizes exceed the file ", true},
        {"huge_rows.hrtf", "error reading file ", true},
        {"nan_position.hrtf", "point 2 has a position that is not a finite number in file ", true},
        {"huge_position.hrtf", "point 1 has a position that is not a finite number in file ", true},
    };
    for (auto const& c : cases) {
        std::string const name = kData + c.file;
        // One capture per case, so that a report printed for an earlier file cannot satisfy the
        // check for this one.
        testing::internal::CaptureStderr();
        LoadResult const r = failureOf([&] { Hrtf set(name.c_str()); });
        std::string const err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.message, std::string(c.message) + (c.withName ? name : "")) << c.file;
        EXPECT_EQ(r.source, "hrtf/VornHRTF") << c.file;
        EXPECT_NE(err.find("TarnoDspException : hrtf/VornHRTF "), std::string::npos) << c.file;
    }
}

// The exception says only that the header is invalid; which key is absent appears on stderr alone.
// That is why the result of failureOf is dropped here and the captured text is checked.
TEST(HrtfSdifSet, MissingKeysAreNamedOneByOne)
{
    testing::internal::CaptureStderr();
    failureOf([] { Hrtf set("data/no_author.hrtf"); });
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No field Author in NVT HrtfInfos (hrtf/VornSdifUtils "), std::string::npos) << err;
    EXPECT_NE(err.find(" GetValueFromNVT)\n"), std::string::npos);
}

// These queries answer false for a bad or absent file instead of throwing, so callers can probe a
// file before loading it.
TEST(HrtfSdifFile, FileLevelQueries)
{
    EXPECT_TRUE(IsValidSdifFile("data/two_points.hrtf"));
    EXPECT_FALSE(IsValidSdifFile("data/not_sdif.hrtf"));
    EXPECT_FALSE(IsValidSdifFile("data/absent.hrtf"));
    EXPECT_TRUE(ContainsHrtfInfosHeader("data/two_points.hrtf"));
    EXPECT_FALSE(ContainsHrtfInfosHeader("data/no_table.hrtf"));

    // Both calls on the absent file share this capture: the two messages must appear, but the test
    // does not tie either of them to one call.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ContainsHrtfInfosHeader("data/absent.hrtf"));
    HrtfHeaderInfos untouched;
    // A marker value: a failed read must leave the caller's struct as it was.
    untouched.owner = "kept";
    EXPECT_FALSE(GetHrtfHeaderInfos("data/absent.hrtf", untouched));
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("can't open the file data/absent.hrtf ("), std::string::npos) << err;
    EXPECT_NE(err.find("error reading data/absent.hrtf ("), std::string::npos) << err;
    EXPECT_EQ(untouched.owner, "kept");

    HrtfHeaderInfos infos;
    EXPECT_TRUE(GetHrtfHeaderInfos("data/two_points.hrtf", infos));
    EXPECT_EQ(infos.numPoints, 2u);
}

// Works on the SDIF library's own file handle, below the loaders, to check how tables and their
// entries are found and what a failed lookup leaves behind.
TEST(HrtfSdifFile, NameValueTablesOfAnOpenFile)
{
    SdifGenInitCond("");  // the loaders do this on first use; this test opens the file itself
    SdifFileS* file = SdifFOpen("data/two_tables.hrtf", eReadFile);
    ASSERT_NE(file, nullptr);
    // The order matters: the general header stands first in an SDIF file and the ASCII chunks,
    // which hold the name-value tables, come after it. Until both are read, the lookups below have
    // no tables to search.
    SdifFReadGeneralHeader(file);
    SdifFReadAllASCIIChunks(file);
    // Table indices count from 1 in file order; -1 means that no table has the name.
    EXPECT_EQ(GetIndexOfNVTByName(file, "Other"), 1);
    EXPECT_EQ(GetIndexOfNVTByName(file, "HrtfInfos"), 2);
    EXPECT_EQ(GetIndexOfNVTByName(file, "Nothing"), -1);
    EXPECT_EQ(GetNumberOfElementsInNVT(file, "HrtfInfos"), 15);
    EXPECT_EQ(GetNumberOfElementsInNVT(file, "Other"), 1);
    EXPECT_EQ(GetNumberOfElementsInNVT(file, "Nothing"), -1);
    // Filled beforehand to show that the call replaces the list's contents rather than appending
    // to them.
    std::vector<std::string> names{"stale"};
    GetListOfNVTTableNames(file, names);
    EXPECT_EQ(names, (std::vector<std::string>{"Other", "HrtfInfos"}));

    // Stays in place through both failed lookups, which must not touch the output. The two differ
    // in their report: an unknown table is silent, an unknown key in a known table is named on
    // stderr.
    std::string value = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(GetValueFromNVT(value, file, "Nothing", "Owner"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no table: silent
    testing::internal::CaptureStderr();
    EXPECT_FALSE(GetValueFromNVT(value, file, "HrtfInfos", "%n%s"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No field %n%s in NVT HrtfInfos ("), std::string::npos);
    EXPECT_EQ(value, "unchanged");
    EXPECT_TRUE(GetValueFromNVT(value, file, "Other", "Key"));
    EXPECT_EQ(value, "value");

    // Starts at a value other than the expected 2, so a call that returned true without writing
    // would be noticed.
    unsigned count = 7;
    EXPECT_TRUE(GetNumPoints(file, count));
    EXPECT_EQ(count, 2u);
    std::string author;
    EXPECT_TRUE(GetAuthor(file, author));
    EXPECT_EQ(author, "fixture script");
    SdifFClose(file);
}

// Near-field sets are chosen by name first and checked by content second; a set without points
// still reports its type, and its maximum distance is 0.
TEST(NearfieldSet, LoadsDistancesAndRefusesOtherNames)
{
    NearfieldCompensationFilters set("data/compensation.near");
    EXPECT_EQ(set.GetHrtfHeaderInfos().hrtfType, NearfieldCompensationFilter);
    EXPECT_EQ(set.GetNumPoints(), 3u);
    EXPECT_FLOAT_EQ(set.GetMaxDistance(), 1.f);
    EXPECT_EQ(set.GetNearestHrtfPoint({0, 0.25f, 0}).index, 0u);

    NearfieldCompensationFilters empty("");
    EXPECT_EQ(empty.GetNumPoints(), 0u);
    EXPECT_EQ(empty.GetMaxDistance(), 0.f);
    EXPECT_EQ(empty.GetHrtfHeaderInfos().hrtfType, NearfieldCompensationFilter);

    // ".near" anywhere in the name is enough.
    vorntest::ScratchFolder const scratch;
    std::string const backup = scratch.Path("compensation.near.backup");
    {
        // The inner block closes both streams, which flushes the copy to disk before it is loaded.
        // Binary mode keeps the bytes unchanged on platforms that translate line ends.
        std::ifstream in("data/compensation.near", std::ios::binary);
        std::ofstream out(backup, std::ios::binary);
        out << in.rdbuf();
    }
    EXPECT_EQ(NearfieldCompensationFilters(backup.c_str()).GetNumPoints(), 3u);
    EXPECT_EQ(NearfieldCompensationFilters("data/wrong.near.hrtf").GetNumPoints(), 2u);

    // This file loads as an ordinary HRTF set, so the refusal is about its name. The next check is
    // the reverse: the name is accepted, but the set has no points.
    LoadResult const r = failureOf([] { NearfieldCompensationFilters set("data/two_points.hrtf"); });
    EXPECT_EQ(r.message, "invalid file extension data/two_points.hrtf");
    EXPECT_EQ(failureOf([] { NearfieldCompensationFilters set("data/zero_points.near.hrtf"); }).message,
              "invalid file data/zero_points.near.hrtf");
}

TEST(TransauralSdifSets, AsymmetricPairsAndTheirFailures)
{
    AsymmetricTransauralDataLoader set("data/asym.bin2trans");
    EXPECT_EQ(set.GetHrtfHeaderInfos().hrtfType, BinauralToTransauralShufflerAsymmetric);
    ASSERT_EQ(set.GetNumPoints(), 3u);
    EXPECT_EQ(set.GetNumChannels(), 5u);
    TransauralPoint const& p = set.GetTransauralPoint(2);
    EXPECT_EQ(p.leftSpeakerPosition.x, -1.f);
    EXPECT_EQ(p.leftSpeakerPosition.y, 3.f);
    EXPECT_EQ(p.rightSpeakerPosition.x, 1.f);
    // Five channels of 25 values make 125, so index 124 below is value 24 of channel 4, a pole.
    EXPECT_EQ(p.coefficients.size(), 125u);
    EXPECT_FLOAT_EQ(p.coefficients[124], fixtureValue(2.0, 4, 24));
    // Nearness counts both speakers together. Point 2's left speaker at y = 3 is 0.8 from the
    // query's 2.2 and alone adds 0.64 to its sum of squares; point 1 has to come out closer over
    // the pair.
    EXPECT_EQ(set.GetNearestTransauralPoint({-1, 2.2f, 0}, {1, 2.2f, 0}).index, 1u);

    struct Case {
        char const* file;
        char const* message;
    } const cases[] = {
        {"one_row.bin2trans", "exception reading XPOS matrix "},
        {"not_sdif.bin2trans", "invalid file "},
        {"empty_name_points.bin2trans", "no points in file "},
        {"nan_position.bin2trans", "point 3 has a position that is not a finite number in file "},
    };
    // Every message here ends with the path, so no flag is needed. The one-row file fails because
    // a point of an asymmetric set needs a left and a right speaker position.
    for (auto const& c : cases) {
        std::string const name = kData + c.file;
        LoadResult const r = failureOf([&] { AsymmetricTransauralDataLoader bad(name.c_str()); });
        EXPECT_EQ(r.message, c.message + name) << c.file;
        EXPECT_EQ(r.source, "hrtf/VornTransauralDataLoader") << c.file;
    }
}

TEST(TransauralSdifSets, SymmetricSetsFromSdif)
{
    SymmetricTransauralDataLoader set("data/sym.bin2trans");
    // The symmetric loader stores ordinary HRTF points, keyed by the left speaker alone. Point 2
    // stands 30 degrees to the left, so its x is -sin 30 = -0.5.
    ASSERT_EQ(set.GetNumPoints(), 3u);
    EXPECT_NEAR(set.GetHrtfPoint(2).position.x, -std::sin(30.f * 0.017453292f), 1e-6f);
    // One-row positions suit the symmetric loader.
    SymmetricTransauralDataLoader oneRow("data/one_row.bin2trans");
    EXPECT_EQ(oneRow.GetNumPoints(), 2u);
    // The type reported is the asymmetric one although the symmetric class loaded the set: going
    // through this class does not force the symmetric type.
    EXPECT_EQ(oneRow.GetHrtfHeaderInfos().hrtfType, BinauralToTransauralShufflerAsymmetric);
    EXPECT_EQ(failureOf([] { SymmetricTransauralDataLoader bad("data/not_sdif.bin2trans"); }).message,
              "invalid file data/not_sdif.bin2trans");
}

}  // namespace

#endif  // VORN_HRTF_WITH_SDIF

// A set whose filters cannot run is refused, naming the first point that fails:
// an unstable cell, or a stable one whose gain would overflow a float output.
TEST(HrtfSets, UnstableFiltersAreRefusedNamingTheFirstBadPoint)
{
    // rows x 26 small values; one of them (by default a2, value 5 after the
    // key; value 2 is b1) set to `bad`.
    auto coll = [](int rows, int badRow, char const* bad, int badValue = 5) {
        std::string text;
        // Keys start at 1 and rise by 1 because the coll parser takes rows only in key order; a
        // gap would end in a row count error instead of the refusal under test.
        for (int k = 1; k <= rows; ++k) {
            text += std::to_string(k) + ",";
            // The filler runs from 0.001 (row 1, value 0) to 0.7125 (row 710, value 25). Read as
            // a1 and a2 it keeps |a2| < 1 and |a1| < 1 + a2, so no cell is unstable unless the
            // replaced value makes it so.
            for (int i = 0; i < 26; ++i)
                text += " " + (k == badRow && i == badValue ? std::string(bad) : std::to_string(0.001 * k + 0.0001 * i));
            text += ";\n";
        }
        return text;
    };
    vorntest::ScratchFolder const folder;
    auto write = [&folder](std::string const& name, std::string const& text) {
        // The unnamed stream in the next statement is destroyed at its end, so the file is closed
        // and complete before the path is returned to a loader.
        std::string const path = folder.Path(name);
        std::ofstream(path) << text;
        return path;
    };
    auto errorOf = [](auto make) -> std::string {
        try {
            make();
        } catch (tarnodsp::TarnoDspException const& e) {
            return e.what();
        }
        return "<loaded>";
    };
    std::string const unstableColl = write("unstable_KEMAR_44100.coll", coll(710, 300, "1.5"));
    // 34 rows make 17 points of two rows each: row 5 is channel 1 of point 3 and row 6, used next,
    // its channel 2. An a2 of exactly -1.0 puts a pole on or beyond the unit circle, which already
    // counts as unstable.
    std::string const unstablePairs = write("unstable_pairs.coll", coll(34, 5, "-1.0"));
    // Value 2 is a b1, so the poles stay stable and only the gain is excessive: 3e20 is about 410
    // dB, above the limit of 300.
    std::string const loudPairs = write("loud_pairs.coll", coll(34, 6, "-3e20", 2));
    // Value 1 is the row's gain, and 20 log10(1e16) = 320 dB. The cells add next to nothing, since
    // their numerator and denominator values differ by only 0.0002.
    std::string const loudColl = write("loud_KEMAR_44100.coll", coll(710, 300, "1e16", 1));
    std::string const lateColl = write("late_KEMAR_44100.coll", coll(710, 300, "1e9", 0));
    std::string const lateButFine = write("late_but_fine_KEMAR_44100.coll", coll(710, 300, "250", 0));
    // The loads run while this table is being built, so the files must already be written; the
    // loop afterwards only compares texts.
    struct Case {
        std::string what;
        std::string message;
    } const cases[] = {
        {errorOf([] { Hrtf set((kData + "unstable.hrtf").c_str()); }),
         "refused: point 2 (azimuth 90, elevation 0): channel 2, cell 3 is unstable"},
        // Row 300 is the left ear of point 300 and the right ear of its mirror,
        // point 294, which comes first.
        {errorOf([&] { Hrtf set(unstableColl.c_str()); }),
         "refused: point 294 (azimuth -165, elevation 0): channel 2, cell 1 is unstable"},
        {errorOf([&] { SymmetricTransauralDataLoader set(unstablePairs.c_str()); }),
         "refused: point 3 (azimuth -30, elevation 0): channel 1, cell 1 is unstable"},
        {errorOf([&] { SymmetricTransauralDataLoader set(loudPairs.c_str()); }),
         "refused: point 3 (azimuth -30, elevation 0): channel 2 has a gain of +"},
        {errorOf([&] { Hrtf set(loudColl.c_str()); }),
         "refused: point 294 (azimuth -165, elevation 0): channel 2 has a gain of +320 dB, above +300 dB"},
        // Value 0 of a row is the left ear's delay: the mirror point gets minus it.
        {errorOf([&] { Hrtf set(lateColl.c_str()); }),
         "refused: point 294 (azimuth -165, elevation 0): its interaural delay of -1e+09 ms is beyond 300 ms"},
    };
    // Only the beginning of each text is compared, so the rest of a message, such as the exact
    // gain in the loud pair case, can change freely.
    for (Case const& c : cases)
        EXPECT_EQ(c.what.rfind(c.message, 0), 0u) << c.what;
    // The stable versions of the same files load.
    EXPECT_EQ(errorOf([&] { Hrtf set(write("stable_KEMAR_44100.coll", coll(710, 300, "0.5")).c_str()); }), "<loaded>");
    EXPECT_EQ(errorOf([] { Hrtf set((kData + "two_points.hrtf").c_str()); }), "<loaded>");
    // Row 294 has a delay of 0.294, so the two mirrored points get 250 - 0.294 = 249.706 ms and
    // its negative, both within the 300 ms limit.
    EXPECT_EQ(errorOf([&] { Hrtf set(lateButFine.c_str()); }), "<loaded>");
}
