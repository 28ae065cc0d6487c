/*
 * Compares the console lines posted for a decoder record with the exact expected text. One test
 * feeds handmade records, including enum values outside the name tables; the other configures a
 * real decoder, reads its record back and prints that. Both post to the fixture's object and
 * collect the lines through its console.
 */
#include "TestObject.h"
#include "maxintegration/TarnoMaxHOADecoderPrinters.h"

#include "geometry/VornCartesianVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using Texts = std::vector<std::string>;
using Vorn::HOADecoder;

class HOADecoderPrinters : public itest::AbObjectTest {};

TEST_F(HOADecoderPrinters, SevenLinesPerRecord)
{
    struct Case {
        HOADecoder::HOADecoderInfos infos;
        Texts expected;
    };
    // The first float is the conditioning value, printed with two decimals: 12.345 gives 12.35,
    // and -0.004 keeps its sign as -0.00. The two floats after it appear in none of the expected
    // lines.
    const Case cases[] = {
        {{3, HOADecoder::Projection, HOADecoder::Basic, HOADecoder::ThreeD, HOADecoder::SN3D, 0.f, 1.f, 2.f,
          Vorn::IncreasingDegrees},
         {"HOA : order : 3 ", "HOA : subtype : 3D ", "HOA : decoding method : projection",
          "HOA : decoding type : basic", "HOA : decoding convention : SN3D",
          "HOA : decoder matrix conditionning : 0.00 dB", "HOA : sorting convention : IncreasingDegrees"}},
        {{5, HOADecoder::PseudoInverse, HOADecoder::MaxReInPhase, HOADecoder::TwoD, HOADecoder::N2D, 12.345f, 0.f,
          0.f, Vorn::AlternateDegrees},
         {"HOA : order : 5 ", "HOA : subtype : 2D ", "HOA : decoding method : pseudoinverse",
          "HOA : decoding type : maxreinphase", "HOA : decoding convention : N2D",
          "HOA : decoder matrix conditionning : 12.35 dB", "HOA : sorting convention : AlternateDegrees"}},
        // A convention and a sorting outside their tables print empty names.
        {{1, HOADecoder::Projection, HOADecoder::InPhase, HOADecoder::ThreeD,
          static_cast<HOADecoder::HOADecodingConvention>(2), -0.004f, 0.f, 0.f,
          static_cast<Vorn::SphericalHarmonicsSorting>(9)},
         {"HOA : order : 1 ", "HOA : subtype : 3D ", "HOA : decoding method : projection",
          "HOA : decoding type : inphase", "HOA : decoding convention : ",
          "HOA : decoder matrix conditionning : -0.00 dB", "HOA : sorting convention : "}},
    };
    for (const Case& c : cases) {
        // All rows share one object, so its console must be emptied or the lines of earlier rows
        // would be compared as well.
        itest::Clear();
        post_hoa_infos(x, c.infos, "HOA");
        EXPECT_EQ(itest::Texts(x), c.expected) << c.infos.order;
    }
}

TEST_F(HOADecoderPrinters, DecoderRecordOfARealLayout)
{
    // First order on a horizontal square: the conditioning the decoder reports is
    // what the console shows, rounded to two decimals.
    HOADecoder* decoder = nullptr;
    // First order in 3-D needs (1 + 1) squared = 4 channels; the 6 is the number of loudspeakers.
    // The factory returns the base type, so a cast is needed to reach the decoder settings. Both
    // pointers name the same object.
    Vorn::Decoder* made = Vorn::HOA3DDecoder::Create(4, 6);
    decoder = dynamic_cast<HOADecoder*>(made);
    ASSERT_NE(decoder, nullptr);
    // One position for each direction along the three axes. Only a pointer is passed on, without a
    // length, so the list must hold as many entries as the loudspeaker count given to Create.
    const std::vector<Vorn::CartesianVector> speakers = {
        {0.f, 1.f, 0.f}, {1.f, 0.f, 0.f}, {0.f, -1.f, 0.f}, {-1.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, {0.f, 0.f, -1.f}};
    decoder->SetLoudspeakerPositions(speakers.data());
    decoder->SetDecoderMethod(HOADecoder::PseudoInverse);
    decoder->SetSphericalHarmonicsSorting(Vorn::AlternateDegrees);
    HOADecoder::HOADecoderInfos infos;
    // Read after the positions, method and sorting are set, so that the record describes the
    // configured decoder.
    decoder->GetDecoderInfos(infos);
    post_hoa_infos(x, infos, "HOA");
    char conditioning[64];
    // The expected line is built from the reported value with the same rounding, so the test does
    // not depend on one fixed conditioning figure.
    std::snprintf(conditioning, sizeof conditioning, "HOA : decoder matrix conditionning : %.2f dB",
                  static_cast<double>(infos.conditioning));
    ASSERT_TRUE(std::isfinite(infos.conditioning));
    // The test never sets the decoding type or convention, so their names are looked up from the
    // record.
    EXPECT_EQ(itest::Texts(x), (Texts{"HOA : order : 1 ", "HOA : subtype : 3D ", "HOA : decoding method : pseudoinverse",
                                      std::string("HOA : decoding type : ") + HOADecoder::GetHOADecoderTypeName(infos.type),
                                      std::string("HOA : decoding convention : ") +
                                          HOADecoder::GetHOADecoderConventionName(infos.convention),
                                      conditioning, "HOA : sorting convention : AlternateDegrees"}));
    // Deletes through the pointer that Create returned; the cast pointer owns nothing.
    delete made;
}

}  // namespace
