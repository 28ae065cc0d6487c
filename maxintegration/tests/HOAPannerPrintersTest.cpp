/*
 * Checks the three console lines posted for an encoder record, first with a record read from a
 * real third-order encoder, then with one whose enum values have no name.
 */
#include "TestObject.h"
#include "maxintegration/TarnoMaxHOAPannerPrinters.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Texts = std::vector<std::string>;
using Vorn::HOAPanning;

TEST(HOAPannerPrinters, ThreeLinesFromTheEncoderRecord)
{
    itest::RegisterClasses();
    t_object* x = itest::New("vorntest.ab");
    itest::Clear();

    // Third order in 3-D: 16 channels; the record comes from the encoder itself.
    std::unique_ptr<Vorn::Pan> pan(Vorn::HOA3DPanning::Create(1, 16));
    auto* hoa = dynamic_cast<HOAPanning*>(pan.get());
    ASSERT_NE(hoa, nullptr);
    hoa->SetEncodingConvention(HOAPanning::N3D);
    hoa->SetSphericalHarmonicsSorting(Vorn::AlternateDegrees);
    HOAPanning::HOAPannerInfos infos;
    hoa->GetPannerInfos(infos);
    post_hoa_infos(x, infos, "HOA");
    EXPECT_EQ(itest::Texts(x), (Texts{"HOA : order : 3 ", "HOA : encoding convention : N3D",
                                      "HOA : sorting convention : AlternateDegrees"}));

    itest::Clear();
    // The convention 3 and the sorting -1 lie outside the name tables, so their lines end after
    // the colon.
    HOAPanning::HOAPannerInfos odd{0, static_cast<HOAPanning::HOAEncodingConvention>(3),
                                   static_cast<Vorn::SphericalHarmonicsSorting>(-1)};
    // The label must be printed as plain text. Read as a printf format, "%n" would make the call
    // write to memory.
    post_hoa_infos(x, odd, "%n");
    EXPECT_EQ(itest::Texts(x),
              (Texts{"%n : order : 0 ", "%n : encoding convention : ", "%n : sorting convention : "}));
    maxhost::FreeObject(x);
}

}  // namespace
