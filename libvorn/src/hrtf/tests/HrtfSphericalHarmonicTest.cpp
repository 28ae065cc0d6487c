// Spherical-harmonic HRTF set files (".shb"), read from fixtures that
// make_sh_fixtures.py writes byte by byte.
#include <gtest/gtest.h>

#if VORN_HRTF_WITH_SDIF

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TarnoDspException.h"
#include "hrtf/VornSdifUtils.h"
#include "hrtf/VornSphericalHarmonicData.h"
#include "SphericalHarmonicBrokenFiles.h"

namespace {

using namespace Vorn;

// The path is relative, so the tests must run from the directory that holds the fixtures.
std::string const kData = "data/";

// Loads a file into a temporary set and turns the outcome into text. The bracketed results stand
// for a successful load and for a foreign exception, so a comparison with an expected message
// fails readably in both cases. The source is written just when a TarnoDspException is caught.
std::string failureOf(char const* file, std::string* source = nullptr)
{
    try {
        SphericalHarmonicManager set((kData + file).c_str());
    } catch (tarnodsp::TarnoDspException const& e) {
        if (source)
            *source = e.GetFile();
        return e.what();
    } catch (...) {
        return "<another exception>";
    }
    return "<loaded>";
}

TEST(SphericalHarmonicSetFile, LoadsTheHeadModelSet)
{
    testing::internal::CaptureStderr();
    SphericalHarmonicManager set((kData + "sh_head.shb").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    SphericalHarmonicBasisXmlInfo const& info = *set.GetSphericalHarmonicInfo();
    EXPECT_EQ(info.hrtfType, Binaural);
    EXPECT_EQ(info.filterType, SH_COEFF);
    EXPECT_EQ(info.normalization, SchmidtSeminormalized3D);
    EXPECT_EQ(info.maxOrder, 2u);
    EXPECT_EQ(info.numFrequencyBins, 128u);
    EXPECT_EQ(info.numChannels, 2u);
    EXPECT_EQ(info.samplingRate, 44100u);
    EXPECT_EQ(info.numPoints, 240u);
    EXPECT_STREQ(info.owner, "Vorn tests");
    // Texts are data, format directives included; long ones are cut to the field.
    EXPECT_STREQ(info.subject, "rigid sphere %s%n");
    // With the terminating zero this makes 64 bytes; a longer text must still end in a zero after
    // the cut.
    EXPECT_EQ(std::strlen(info.copyright), 63u);
    EXPECT_EQ(std::string(info.copyright).substr(0, 18), "free for any use, ");
    // One row for each order and degree pair, (2 + 1) * (2 + 1) = 9, and one column for each
    // frequency bin.
    ASSERT_EQ(set.GetSphericalBasisLeft()->GetNumRows(), 9u);
    ASSERT_EQ(set.GetSphericalBasisRight()->GetNumColumns(), 128u);

    // The coefficients the script lists, in the holder's row order whatever the file's.
    for (char const* file : {"sh_head.shb", "sh_head_alternate.shb"}) {
        testing::internal::CaptureStderr();
        SphericalHarmonicManager read((kData + file).c_str());
        std::string const diagnostics = testing::internal::GetCapturedStderr();
        // Opened anew for each set file, so that the reading starts again at the first
        // coefficient.
        std::ifstream reference(kData + "sh_head_coefficients.txt");
        ASSERT_TRUE(reference.is_open());
        unsigned ear, l, bin, count = 0;
        int m;
        double re, im;
        // The loop ends at the end of the file or at the first entry that does not parse. The
        // count checked afterwards keeps a short or damaged reference from passing unnoticed.
        while (reference >> ear >> l >> m >> bin >> re >> im) {
            std::complex<float> const value = read.GetData(l, m, bin, ear);
            // The tolerance is absolute near zero and relative for large values: a reference of
            // 100 allows 1.01e-4.
            EXPECT_NEAR(value.real(), re, 1e-6 * (1 + std::fabs(re))) << file << " " << ear << " " << l << m << bin;
            EXPECT_NEAR(value.imag(), im, 1e-6 * (1 + std::fabs(im))) << file << " " << ear << " " << l << m << bin;
            ++count;
        }
        EXPECT_EQ(count, 40u);
        // The alternate file holds a frame that the reader does not expect. It is reported on
        // stderr and the load goes on, as the coefficients compared above show.
        if (std::string(file) == "sh_head_alternate.shb") {
            EXPECT_NE(diagnostics.find("unexpected frames1FQ0"), std::string::npos);
        }
    }
}

TEST(SphericalHarmonicSetFile, SortingAndValueTypeDoNotChangeTheBases)
{
    // Keeps the alternate file's diagnostic out of the test output; its text is dropped here.
    testing::internal::CaptureStderr();
    SphericalHarmonicManager a((kData + "sh_head.shb").c_str());
    SphericalHarmonicManager b((kData + "sh_head_alternate.shb").c_str());
    testing::internal::GetCapturedStderr();
    for (unsigned row = 0; row < 9; ++row)
        for (unsigned bin = 0; bin < 128; ++bin) {
            // Exact equality, without a tolerance: row order and stored value type must leave no
            // trace in the loaded numbers. The assertion stops at the first mismatch among the 9 *
            // 128 elements of each ear.
            ASSERT_EQ((*a.GetSphericalBasisLeft())[row][bin], (*b.GetSphericalBasisLeft())[row][bin]);
            ASSERT_EQ((*a.GetSphericalBasisRight())[row][bin], (*b.GetSphericalBasisRight())[row][bin]);
        }
}

TEST(SphericalHarmonicSetFile, HeaderIsAnHrtfHeader)
{
    HrtfHeaderInfos infos;
    ASSERT_TRUE(GetHrtfHeaderInfos((kData + "sh_head.shb").c_str(), infos));
    EXPECT_EQ(infos.filterType, SH_COEFF);
    // For a spherical-harmonic set, the general header gives the number of frequency bins as its
    // coefficient count.
    EXPECT_EQ(infos.numCoefficients, 128u);
    EXPECT_TRUE(ContainsHrtfInfosHeader((kData + "sh_head.shb").c_str()));
}

TEST(SphericalHarmonicSetFile, BrokenFilesAreRefusedAndLeaveTheSetAsItWas)
{
    std::vector<SphericalHarmonicBrokenFile> cases = SphericalHarmonicBrokenFiles();
    // The message is the part before the path, so the full text expected is "invalid file
    // data/missing_file.shb".
    cases.push_back({"missing_file.shb", "invalid file "});
    SphericalHarmonicManager set((kData + "sh_head_order1.shb").c_str());
    // Order 1 with degree 1 is row 1 + 1 + 1 = 3, the last of this set's four rows, read from the
    // right ear.
    std::complex<float> const before = set.GetData(1, 1, 3, 2);
    for (SphericalHarmonicBrokenFile const& c : cases) {
        // One capture spans both loads of the case: the fresh set inside failureOf and the filled
        // set below.
        testing::internal::CaptureStderr();
        std::string source;
        std::string const message = failureOf(c.file, &source);
        EXPECT_EQ(message, std::string(c.message) + kData + c.file);
        EXPECT_EQ(source, "hrtf/VornSphericalHarmonicData") << c.file;
        // A failed load on a set that holds data keeps it.
        try {
            set.LoadFromFile((kData + c.file).c_str());
            ADD_FAILURE() << c.file << " loaded";
        } catch (tarnodsp::TarnoDspException const&) {
        }
        testing::internal::GetCapturedStderr();
        // The same set goes through all the cases, so damage left by one failed load would also
        // show in those after it.
        EXPECT_EQ(set.GetMaxOrder(), 1u) << c.file;
        EXPECT_EQ(set.GetNumFrequencyBins(), 64u) << c.file;
        EXPECT_EQ(set.GetSphericalBasisLeft()->GetNumRows(), 4u) << c.file;
        EXPECT_EQ(set.GetData(1, 1, 3, 2), before) << c.file;
    }
}

TEST(SphericalHarmonicSetFile, SetsOfOtherKindsAreReadForTheirUserToJudge)
{
    SphericalHarmonicManager unnormalized((kData + "sh_unnormalized.shb").c_str());
    // The loader reports the normalization it finds and does not refuse the set, so code that
    // needs a certain normalization or type has to check for it after loading.
    EXPECT_EQ(unnormalized.GetNormalization(), Unnormalized);
    SphericalHarmonicManager nearfield((kData + "sh_nearfield_type.shb").c_str());
    EXPECT_EQ(nearfield.GetSphericalHarmonicInfo()->hrtfType, NearfieldCompensationFilter);
    EXPECT_EQ(nearfield.GetNumChannels(), 2u);
}

}  // namespace

#endif
