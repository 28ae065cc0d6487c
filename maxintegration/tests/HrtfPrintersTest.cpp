/*
 * Checks the console output for HRTF set headers and spherical harmonic headers, line by line.
 * Records are either filled by hand, to place awkward texts and out-of-range values in them, or
 * taken from sets the library loads itself. An HRTF header gives thirteen lines and a spherical
 * harmonic header eleven, always in the same order, which is why some tests pick lines by index.
 */
#include "TestObject.h"
#include "maxintegration/TarnoMaxHrtfPrinters.h"

#include "hrtf/VornHRTF.h"
#include "hrtf/VornSphericalHarmonicData.h"
#include "hrtf/VornTransauralDataLoader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Texts = std::vector<std::string>;

class HrtfPrinters : public itest::AbObjectTest {};

TEST_F(HrtfPrinters, HeaderLinesCarryFileTextsAsData)
{
    // Texts read from a set file may hold anything, conversions included.
    Vorn::HrtfHeaderInfos h;
    h.owner = "own %s%n";
    h.subject = "%x%x";
    h.copyright = "100%";
    h.hrtfType = Vorn::BinauralToTransauralRecursiveAsymmetric;
    h.filterType = Vorn::FIR;
    h.flagItdExtracted = Vorn::ItdExtracted;
    h.flagInterp = Vorn::DataInterpolated;
    h.originalMeasurementSet = "%d";
    h.interpolationSet = "";
    h.numCoefficients = 512;
    h.numChannels = 4;
    h.samplingRate = 48000;
    // The largest 32-bit unsigned value; printed as signed it would come out as -1.
    h.numPoints = 4294967295u;
    post_hrtf_xml_infos(x, &h, "set %s");
    // The label and the file texts both contain conversions and must come through unchanged. The
    // owner and the two set lines end with a blank, so the empty interpolation set leaves two
    // blanks after its colon.
    EXPECT_EQ(itest::Texts(x), (Texts{
                                   "set %s : owner : own %s%n ",
                                   "set %s : subject : %x%x",
                                   "set %s : copyright : 100%",
                                   "set %s : hrtf type : BinauralToTransauralRecursiveAsymmetric",
                                   "set %s : filter type : FIR",
                                   "set %s : flagItdExtracted : itd extracted",
                                   "set %s : flagInterp : data have been interpolated",
                                   "set %s : original measurement set : %d ",
                                   "set %s : interpolation set :  ",
                                   "set %s : coefficients : 512",
                                   "set %s : channels : 4",
                                   "set %s : sampling rate : 48000",
                                   "set %s : points : 4294967295",
                               }));
    for (auto& e : maxhost::ConsoleEntriesFor(x)) EXPECT_EQ(e.level, maxhost::Level::post);
}

TEST_F(HrtfPrinters, ValuesOutsideTheNameTablesPrintTheirFallbackNames)
{
    Vorn::HrtfHeaderInfos h;
    h.hrtfType = static_cast<Vorn::HrtfType>(9);
    h.filterType = static_cast<Vorn::HrtfFilterType>(6);
    // The set loader stores the file's flag integers unchecked.
    const int itdFlag = 7, interpFlag = -3;
    // The flags are filled by copying raw integers, so the sizes must agree; otherwise the copy
    // would overrun the field or set only part of it.
    static_assert(sizeof h.flagItdExtracted == sizeof itdFlag && sizeof h.flagInterp == sizeof interpFlag);
    std::memcpy(&h.flagItdExtracted, &itdFlag, sizeof itdFlag);
    std::memcpy(&h.flagInterp, &interpFlag, sizeof interpFlag);
    post_hrtf_xml_infos(x, &h, nullptr);
    Texts t = itest::Texts(x);
    // Stops the test here on a wrong count, since the lines below are reached by index.
    ASSERT_EQ(t.size(), 13u);
    // A null label prints as an empty one, which leaves the line starting with a blank.
    EXPECT_EQ(t[0], " : owner :  ");
    EXPECT_EQ(t[3], " : hrtf type : ");
    EXPECT_EQ(t[4], " : filter type : ");
    // The two flags fall back to a spoken text, whereas unknown types above print an empty name.
    EXPECT_EQ(t[5], " : flagItdExtracted : unknown itd flag");
    EXPECT_EQ(t[6], " : flagInterp : unknown data interpolated flag");
}

TEST_F(HrtfPrinters, BuiltInSetsPrintTheirHeaders)
{
    Vorn::Hrtf kemar("kemar");
    // The printer takes a non-const pointer while the set hands out a const header, hence the
    // cast.
    post_hrtf_xml_infos(x, const_cast<Vorn::HrtfHeaderInfos*>(&kemar.GetHrtfHeaderInfos()), "Hrtf");
    EXPECT_EQ(itest::Texts(x), (Texts{
                                   "Hrtf : owner : MIT ",
                                   "Hrtf : subject : KEMAR",
                                   "Hrtf : copyright : MIT",
                                   "Hrtf : hrtf type : Binaural",
                                   "Hrtf : filter type : BiquadCells",
                                   "Hrtf : flagItdExtracted : itd not extracted",
                                   "Hrtf : flagInterp : data have not been interpolated",
                                   "Hrtf : original measurement set : unknown ",
                                   "Hrtf : interpolation set : none ",
                                   "Hrtf : coefficients : 25",
                                   "Hrtf : channels : 2",
                                   "Hrtf : sampling rate : 44100",
                                   "Hrtf : points : 710",
                               }));
    itest::Clear();
    Vorn::SymmetricTransauralDataLoader transaural("");
    post_hrtf_xml_infos(x, const_cast<Vorn::HrtfHeaderInfos*>(&transaural.GetHrtfHeaderInfos()), "Transaural");
    Texts t = itest::Texts(x);
    ASSERT_EQ(t.size(), 13u);
    EXPECT_EQ(t[3], "Transaural : hrtf type : BinauralToTransauralShufflerSymmetric");
    // Index 12 is the last of the thirteen lines, so this also confirms the order up to the end.
    EXPECT_EQ(t[12], "Transaural : points : 17");
}

TEST_F(HrtfPrinters, SphericalHarmonicHeaderLines)
{
    Vorn::SphericalHarmonicBasisXmlInfo info;
    // The texts are fixed character arrays inside the record, so zeroing it also terminates the
    // ones that are filled only in part.
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.owner, "lab %s");
    std::strcpy(info.subject, "head 3");
    // A full field without its terminator: only its own 64 characters print.
    std::memset(info.copyright, 'c', sizeof info.copyright);
    info.hrtfType = Vorn::Binaural;
    info.filterType = Vorn::SH_COEFF;
    info.normalization = Vorn::FullyNormalized3D;
    info.maxOrder = 7;
    info.numFrequencyBins = 257;
    info.numChannels = 2;
    info.samplingRate = 96000;
    info.numPoints = 1730;
    post_sh_xml_infos(x, &info, "SH Basis");
    EXPECT_EQ(itest::Texts(x), (Texts{
                                   "SH Basis : owner : lab %s ",
                                   "SH Basis : subject : head 3",
                                   "SH Basis : copyright : " + std::string(64, 'c'),
                                   "SH Basis : hrtf type : Binaural",
                                   "SH Basis : filter type : SH_COEFF",
                                   "SH Basis : normalization : FullyNormalized3D",
                                   "SH Basis : maxOrder : 7",
                                   "SH Basis : numFrequencyBins : 257",
                                   "SH Basis : channels : 2",
                                   "SH Basis : sampling rate : 96000",
                                   "SH Basis : points : 1730",
                               }));
    itest::Clear();
    // The loader's empty set, and a normalisation outside the table.
    Vorn::SphericalHarmonicManager empty("none");  // not a set file: the empty record
    // Works on a copy so that the normalization can be changed without touching the manager's own
    // record.
    Vorn::SphericalHarmonicBasisXmlInfo copy = *empty.GetSphericalHarmonicInfo();
    post_sh_xml_infos(x, &copy, "SH");
    copy.normalization = static_cast<Vorn::SphericalHarmonicsNormalization>(99);
    post_sh_xml_infos(x, &copy, "SH");
    Texts t = itest::Texts(x);
    // Two prints of eleven lines each. Index 5 is the normalization line of the first print and
    // index 11 + 5 = 16 that of the second.
    ASSERT_EQ(t.size(), 22u);
    EXPECT_EQ(t[0], "SH : owner :  ");
    EXPECT_EQ(t[4], "SH : filter type : SH_COEFF");
    EXPECT_EQ(t[5], "SH : normalization : SchmidtSeminormalized3D");
    EXPECT_EQ(t[10], "SH : points : 0");
    EXPECT_EQ(t[16], "SH : normalization : ");
}

TEST_F(HrtfPrinters, NullRecordsPostNothing)
{
    post_hrtf_xml_infos(x, nullptr, "Hrtf");
    post_sh_xml_infos(x, nullptr, "SH");
    // Looks at the whole console and not just the lines for this object, so a message posted
    // without an object would fail the test too.
    EXPECT_TRUE(maxhost::ConsoleEntries().empty());
}

}  // namespace
