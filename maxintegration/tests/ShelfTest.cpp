/*
 * Checks that shelf parameters print in constructor order and that a gains list leaves the upper
 * corner frequency alone.
 */
#include "TestObject.h"
#include "maxintegration/TarnoMaxShelf.h"

#include <gtest/gtest.h>

namespace {

TEST(Shelf, RecordFormParsesAndPrintsInRecordOrder)
{
    t_object* x = itest::New("vorntest.ab");
    Vorn::HLShelfParameters p(0.f, 1.7f, 0.f, -3.8f, 177.f, 5657.f);
    itest::Clear();
    post_hlshelf_parameters(x, p, "omni");
    EXPECT_EQ(itest::Texts(x),
              (std::vector<std::string>{"omni : 0.000000 1.700000 0.000000 -3.800000 177.000000 5657.000000 "}));
    // Whole numbers are accepted as gains. The first, -100, is held at -60, and the last, 3,
    // becomes the high gain.
    t_atom gains[5] = {maxhost::Sym("gains"), maxhost::Long(-100), maxhost::Long(1), maxhost::Long(2), maxhost::Long(3)};
    ASSERT_TRUE(atoms2hlshelf(p, 5, gains));
    EXPECT_FLOAT_EQ(p.gain, -60.f);
    EXPECT_FLOAT_EQ(p.gainHigh, 3.f);
    EXPECT_FLOAT_EQ(p.freqHigh, 5657.f);
    maxhost::FreeObject(x);
}

}  // namespace
