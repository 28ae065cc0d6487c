// Decoder vocabulary, configuration test, pass-through decoder and factory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "DecoderTestUtils.h"
#include "decoders/VornAmbisonicDecoder.h"
#include "decoders/VornHOADecoder.h"
#include "decoders/VornLtRtDecoders.h"
#include "decoders/VornNullDecoder.h"
#include "decoders/VornTransauralDecoderFeedforward.h"
#include "decoders/VornTransauralDecoderLeastSquares.h"
#include "decoders/VornTransauralDecoderRecursive.h"
#include "decoders/VornTransauralDecoderShuffler.h"
#include "decoders/VornUHJDecoder.h"

using Vorn::Decoder;

// Pins down how decoder names, type numbers and channel counts lead to a concrete decoder. Names
// are looked up first and unknown ones become value zero; the configuration test and the factory
// then judge the resulting type together with the counts. Combinations the factory does not serve
// give a pass-through decoder instead of a null pointer, so that decoder's copying and zeroing is
// checked here as well. The numeric values matter: the lists, the range checks and the factory
// cases depend on their order.
TEST(DecoderNames, LookupsAreExactAndFallBackToZero)
{
    EXPECT_EQ(Decoder::GetType("ambisonic"), Decoder::HOA3D);
    EXPECT_EQ(Decoder::GetType("hoa"), Decoder::HOA3D);
    EXPECT_EQ(Decoder::GetType("hoa2D"), Decoder::HOA2D);
    EXPECT_EQ(Decoder::GetType("trans"), Decoder::Transaural);
    // Case matters: the spelling with a capital is unknown and falls back to Null, just as a null
    // pointer does.
    EXPECT_EQ(Decoder::GetType("Transaural"), Decoder::Null);
    EXPECT_EQ(Decoder::GetType(nullptr), Decoder::Null);
    EXPECT_EQ(Decoder::GetSubType(""), Decoder::SubTypeNull);
    EXPECT_EQ(Decoder::GetSubType("leastSquares"), Decoder::LeastSquares);
    EXPECT_EQ(Decoder::GetSubType("recursiveSymmetricBiquads"), Decoder::RecursiveSymmetricBiquads);
    // The eight types take values 0 to 7, so 8 is the first one out of range; for the nine
    // subtypes below it is 9.
    EXPECT_STREQ(Decoder::GetTypeName(static_cast<Decoder::Type>(8)), "null");
    EXPECT_STREQ(Decoder::GetTypeName(Decoder::UHJ2Bformat), "uhj2bformat");
    EXPECT_STREQ(Decoder::GetSubTypeName(Decoder::SubTypeNull), "null");
    EXPECT_STREQ(Decoder::GetSubTypeName(static_cast<Decoder::SubType>(9)), "null");
    // GetType answers Null for unknown names too, so this call is what tells a known name from an
    // unknown one.
    EXPECT_TRUE(Decoder::IsValidDecoderType("passthrough"));
    EXPECT_FALSE(Decoder::IsValidDecoderType(""));
    // There are more names than values because several can share one, as "ambisonic" and "hoa" do.
    // Adding an alias means raising these counts.
    EXPECT_EQ(Decoder::decoderTypeMap().size(), 15u);
    EXPECT_EQ(Decoder::decoderSubTypeMap().size(), 18u);
}

TEST(DecoderNames, ListsInValueOrder)
{
    std::vector<std::string> names;
    Decoder::GetListOfAvailableDecoderType(names);
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names.front(), "null");
    EXPECT_EQ(names.back(), "uhj2bformat");
    // The vector still holds the eight type names. A size of nine afterwards shows that the call
    // replaces the contents; appending would give 17.
    Decoder::GetListOfAvailableDecoderSubType(names);
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(names.back(), "recursivesymmetricbiquads");
    EXPECT_EQ(Decoder::GetListOfAvailableDecoderType(", "),
              "null, transaural, bformat, hoa2d, hoa3d, surround, bformat2uhj, uhj2bformat");
    EXPECT_EQ(Decoder::GetListOfAvailableDecoderType(" "),
              "null transaural bformat hoa2d hoa3d surround bformat2uhj uhj2bformat");
}

TEST(DecoderConfiguration, TableOfCases)
{
    struct Case {
        char const* type;
        unsigned int in, out;
        bool expected;
    };
    // The 2D rows fit an odd input count 2N + 1 with at least as many outputs: 5 to 5 passes, 5 to
    // 4 and 4 to 8 fail. The 3D rows need a square number of inputs but may have fewer outputs
    // than inputs, as 9 to 4 shows.
    Case const cases[] = {
        {"no such decoder", 9, 1, true}, {"null", 7, 1, true},       {"transaural", 2, 2, true},
        {"transaural", 2, 3, false},     {"hoa2d", 5, 4, false},     {"hoa2d", 5, 5, true},
        {"hoa2d", 4, 8, false},          {"hoa2d", 1, 4, true},      {"hoa2d", 7, 3, false},
        {"hoa2d", 0, 8, false},          {"hoa3d", 4, 4, true},      {"hoa3d", 9, 4, true},
        {"hoa3d", 8, 16, false},         {"hoa3d", 16, 3, false},    {"hoa3d", 0, 8, false},
        {"bformat", 4, 1, true},         {"bformat", 5, 8, false},   {"bformat2uhj", 3, 9, true},
        {"surround", 4, 2, true},        {"surround", 4, 5, false},  {"surround", 1, 3, false},
        {"uhj2bformat", 2, 3, true},     {"uhj2bformat", 3, 4, false}, {"uhj2bformat", 4, 4, true},
        {"uhj2bformat", 4, 2, false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(Decoder::SupportsConfiguration(c.type, c.in, c.out), c.expected)
            << c.type << " " << c.in << " -> " << c.out;
    // An out-of-range type value is refused, whereas the unknown name in the first row is
    // accepted, because the name lookup has already turned it into Null.
    EXPECT_FALSE(Decoder::SupportsConfiguration(static_cast<Decoder::Type>(12), 2, 2));
}

TEST(NullDecoder, CopiesCommonChannelsAndZeroesTheRest)
{
    // With 3 to 5, two outputs have no source and must be zeroed; with 5 to 2, three inputs are
    // dropped.
    for (auto counts : {std::pair<unsigned, unsigned>{3, 5}, {5, 2}}) {
        std::unique_ptr<Decoder> d(Vorn::NullDecoder::Create(counts.first, counts.second));
        decodertest::Channels in(counts.first, 8), out(counts.second, 8);
        for (unsigned c = 0; c < counts.first; ++c)
            for (unsigned i = 0; i < 8; ++i)
                in[c][i] = static_cast<float>(c + 1) + 0.1f * i;
        // The inputs run from 1.0 to 5.7, so a leftover 9 matches neither a copied sample nor the
        // zero expected elsewhere.
        for (auto& c : out.data)
            std::fill(c.begin(), c.end(), 9.0f);
        // All flags are zero, yet the copies are still expected: this decoder does not mute on
        // inactive inputs.
        short const inactive[5] = {0, 0, 0, 0, 0};
        d->Process(out.ptr(), in.ptr(), 8, inactive);
        for (unsigned c = 0; c < counts.second; ++c)
            for (unsigned i = 0; i < 8; ++i)
                EXPECT_FLOAT_EQ(out[c][i], c < counts.first ? in[c][i] : 0.0f);
    }
}

namespace {
// Compares the exact dynamic type, so a class derived from T does not pass as it would with
// dynamic_cast. The null test comes first because typeid on a dereferenced null pointer throws.
template <class T>
bool is(Decoder* d)
{
    return d != nullptr && typeid(*d) == typeid(T);
}
}  // namespace

TEST(DecoderFactory, ChoosesTheDecoderOfTypeSubtypeAndCounts)
{
    using namespace Vorn;
    // Takes plain numbers so that values outside the enums, such as subtype 9 or type 12, can be
    // tried as well.
    auto make = [](unsigned in, unsigned out, unsigned type, unsigned sub) {
        return std::unique_ptr<Decoder>(
            Decoder::factory(in, out, static_cast<Decoder::Type>(type), static_cast<Decoder::SubType>(sub)));
    };
    EXPECT_TRUE(is<TransauralDecoderShufflerSymmetric>(make(2, 2, 1, 0).get()));
    EXPECT_TRUE(is<TransauralDecoderShufflerSymmetric>(make(2, 2, 1, 1).get()));
    EXPECT_TRUE(is<TransauralDecoderShufflerAsymmetric>(make(2, 2, 1, 2).get()));
    // Mind the order: the recursive and feedforward pairs put the asymmetric form first, the
    // shuffler pair the symmetric one.
    EXPECT_TRUE(is<TransauralDecoderRecursiveAsymmetric>(make(2, 2, 1, 3).get()));
    EXPECT_TRUE(is<TransauralDecoderRecursiveSymmetric>(make(2, 2, 1, 4).get()));
    EXPECT_TRUE(is<TransauralDecoderFeedforwardAsymmetric>(make(2, 2, 1, 5).get()));
    EXPECT_TRUE(is<TransauralDecoderFeedforwardSymmetric>(make(2, 2, 1, 6).get()));
    EXPECT_TRUE(is<TransauralDecoderLeastSquares>(make(2, 2, 1, 7).get()));
    EXPECT_TRUE(is<TransauralDecoderRecursiveSymmetricBiquads>(make(2, 2, 1, 8).get()));
    EXPECT_TRUE(is<NullDecoder>(make(2, 2, 1, 9).get()));
    // Transaural decoding needs two outputs here. The fallback still reports the requested three,
    // so a caller's buffer layout stays right.
    auto null23 = make(2, 3, 1, 1);
    EXPECT_TRUE(is<NullDecoder>(null23.get()));
    EXPECT_EQ(null23->GetNumOutputs(), 3u);

    std::unique_ptr<Decoder> ls(Decoder::factory(2, 2, "trans", "leastSquares"));
    EXPECT_TRUE(is<TransauralDecoderLeastSquares>(ls.get()));
    // An unknown subtype name becomes zero, which selects the symmetric shuffler, the same as
    // subtype 0 above.
    std::unique_ptr<Decoder> shuffler(Decoder::factory(2, 2, "transaural", "nonsense"));
    EXPECT_TRUE(is<TransauralDecoderShufflerSymmetric>(shuffler.get()));
    std::unique_ptr<Decoder> hoa(Decoder::factory(9, 8, "hoa", ""));
    // Asserted, not just expected, because the next line casts to this class. Nine inputs are (2 +
    // 1)^2, hence order 2.
    ASSERT_TRUE(is<HOA3DDecoder>(hoa.get()));
    EXPECT_EQ(static_cast<HOA3DDecoder*>(hoa.get())->GetOrder(), 2u);
    EXPECT_TRUE(is<NullDecoder>(std::unique_ptr<Decoder>(Decoder::factory(4, 8, "hoa2d", "")).get()));
    EXPECT_TRUE(is<AmbisonicDecoder>(make(5, 6, 2, 0).get()));
    EXPECT_TRUE(is<NullDecoder>(make(3, 3, 5, 0).get()));
    EXPECT_TRUE(is<LtRt2LRSDecoder>(make(2, 3, 5, 0).get()));
    EXPECT_TRUE(is<LtRt2LCRSDecoder>(make(2, 4, 5, 0).get()));
    EXPECT_TRUE(is<LRS2LtRtDecoder>(make(3, 2, 5, 0).get()));
    EXPECT_TRUE(is<LRS2LCRSDecoder>(make(3, 4, 5, 0).get()));
    EXPECT_TRUE(is<LCRS2LtRtDecoder>(make(4, 2, 5, 0).get()));
    EXPECT_TRUE(is<LCRS2LRSDecoder>(make(4, 3, 5, 0).get()));
    EXPECT_TRUE(is<NullDecoder>(make(3, 4, 6, 0).get()));
    EXPECT_TRUE(is<Bformat2UHJDecoder>(make(4, 4, 6, 0).get()));
    EXPECT_TRUE(is<UHJ2BformatDecoder>(make(2, 3, 7, 0).get()));
    EXPECT_TRUE(is<NullDecoder>(make(2, 4, 7, 0).get()));
    EXPECT_TRUE(is<NullDecoder>(make(2, 2, 12, 0).get()));
    EXPECT_TRUE(is<NullDecoder>(make(7, 8, 0, 0).get()));
}
