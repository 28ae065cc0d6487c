// Names, configuration rules and the factory of the panner registry.
#include "pan/VornAmbisonicPanning.h"
#include "pan/VornAngularPanning.h"
#include "pan/VornBinauralPanningHRTFModel.h"
#include "pan/VornBinauralPanningIACCModel.h"
#include "pan/VornBinauralPanningITDModel.h"
#include "pan/VornBinauralPanningNearFieldModel.h"
#include "pan/VornBinauralPanningSnowmanModel.h"
#include "pan/VornBinauralPanningSphericalHarmonicsModel.h"
#include "pan/VornBinauralPanningSphericalHeadModel.h"
#include "pan/VornDbapPanning.h"
#include "pan/VornHOAPanning.h"
#include "pan/VornNullPanning.h"
#include "pan/VornPan.h"
#include "pan/VornRecursivePanning.h"
#include "pan/VornStereoPanning.h"
#include "pan/VornVDbapPanning.h"
#include "pan/VornVbap2DPanning.h"
#include "pan/VornVbapPanning.h"
#include "pan/VornReverbPanning.h"
#include "pan/VornStereoABPanning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <typeinfo>
#include <vector>

using Vorn::Pan;

namespace {

// Takes plain integers so that tests can pass values outside the enums, and takes ownership of the
// raw pointer the factory returns.
std::unique_ptr<Pan> make(unsigned int in, unsigned int out, int type, int subType)
{
    return std::unique_ptr<Pan>(
        Pan::factory(in, out, static_cast<Pan::Type>(type), static_cast<Pan::SubType>(subType)));
}

// Refused configurations come back as a NullPanning object, so this tells them from a working
// panner where a pointer check could not.
bool isNull(Pan const* p) { return dynamic_cast<Vorn::NullPanning const*>(p) != nullptr; }

}  // namespace

TEST(PanNames, TypeNamesAndLookups)
{
    // 15 is the null type, and numbers outside the known range, negative ones included, share its
    // name.
    EXPECT_STREQ(Pan::GetTypeName(static_cast<Pan::Type>(15)), "null");
    EXPECT_STREQ(Pan::GetTypeName(static_cast<Pan::Type>(99)), "null");
    EXPECT_STREQ(Pan::GetTypeName(static_cast<Pan::Type>(-1)), "null");
    EXPECT_STREQ(Pan::GetTypeName(Pan::vbap), "vbap");
    // Several names can lead to one value: "vbap3d" gives 8, whose own name is "vbap", and
    // "ambisonic" gives 13, listed as "hoa3d". Looking up a name and then its type name may thus
    // return another string.
    EXPECT_EQ(Pan::GetType("vbap3d"), 8);
    EXPECT_EQ(Pan::GetType("ambisonic"), 13);
    EXPECT_EQ(Pan::GetType("hoa2D"), 12);
    EXPECT_EQ(Pan::GetType("dbap2d"), 9);
    EXPECT_EQ(Pan::GetType("VBAP"), 15);   // case matters
    EXPECT_EQ(Pan::GetType("HOA3D"), 15);
    EXPECT_EQ(Pan::GetType(" vbap"), 15);  // no trimming
    EXPECT_EQ(Pan::GetType(nullptr), 15);
    EXPECT_TRUE(Pan::IsValidPanType("hoa"));
    // "null" is a listed name but not a valid type, so the validity check tells a usable law from
    // the fallback.
    EXPECT_FALSE(Pan::IsValidPanType("null"));
    EXPECT_FALSE(Pan::IsValidPanType(nullptr));
    // Every name GetTypeName gives maps back to its value.
    for (int t = 0; t < 15; ++t)
        EXPECT_EQ(Pan::GetType(Pan::GetTypeName(static_cast<Pan::Type>(t))), t);
}

TEST(PanNames, ListOfAvailableTypes)
{
    // The old entries must be gone afterwards: the list is replaced, not appended to.
    std::vector<std::string> names = {"stale", "entries"};
    Pan::GetListOfAvailablePanType(names);
    // Fifteen laws plus "null" at the end, in the order of their type values.
    ASSERT_EQ(names.size(), 16u);
    EXPECT_EQ(names.front(), "binaural");
    EXPECT_EQ(names.back(), "null");
    EXPECT_EQ(Pan::GetListOfAvailablePanType(" "),
              "binaural xy ms ab surround panr angular vbap2d vbap dbap dbap3d bformat hoa2d "
              "hoa3d vdbap null");
    // The separator stands between names; the first 14 characters are 8 + 2 + 2 + 2.
    EXPECT_EQ(Pan::GetListOfAvailablePanType(", ").substr(0, 14), "binaural, xy, ");
}

TEST(PanNames, SupportsConfiguration)
{
    struct Case {
        int type;
        unsigned int outputs;
        bool expected;
    };
    // The limits differ by law. Type 4 takes 3 or 4 outputs, type 12 odd counts such as 7 but not
    // 4, and type 13 squares such as 9 but not 8. The null type and unknown values support
    // nothing.
    Case const cases[] = {
        {0, 2, true},   {0, 1, false},  {1, 2, true},   {3, 3, false},  {4, 3, true},
        {4, 4, true},   {4, 5, false},  {5, 4, true},   {5, 8, true},   {5, 9, false},
        {5, 12, true},  {6, 0, false},  {6, 1, true},   {7, 1, false},  {7, 2, true},
        {8, 2, false},  {8, 3, true},   {9, 3, true},   {10, 2, false}, {11, 3, true},
        {11, 5, false}, {12, 0, false}, {12, 1, true},  {12, 4, false}, {12, 7, true},
        {13, 0, false}, {13, 1, true},  {13, 8, false}, {13, 9, true},  {13, 16, true},
        {14, 3, true},  {14, 2, false}, {15, 2, false}, {99, 4, false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(Pan::SupportsConfiguration(static_cast<Pan::Type>(c.type), c.outputs), c.expected)
            << "type " << c.type << " outputs " << c.outputs;
    EXPECT_TRUE(Pan::SupportsConfiguration("vbap3d", 22));
    // The overload taking a name follows the same case rules as GetType, so a misspelt name
    // supports no count.
    EXPECT_FALSE(Pan::SupportsConfiguration("Vbap3d", 22));
    EXPECT_FALSE(Pan::SupportsConfiguration("null", 2));
}

TEST(PanFactory, BuildsTheClassOfEachType)
{
    struct Case {
        int type;
        unsigned int outputs;
        // A reference, because std::type_info cannot be copied; the objects typeid refers to live
        // until the program ends.
        std::type_info const& expected;
    };
    Case const cases[] = {
        {1, 2, typeid(Vorn::StereoXYPanning)},   {2, 2, typeid(Vorn::StereoMSPanning)},
        {4, 3, typeid(Vorn::SurroundPanning)},   {5, 8, typeid(Vorn::RecursivePanning)},
        {6, 5, typeid(Vorn::AngularPanning)},    {7, 2, typeid(Vorn::Vbap2DPanning)},
        {8, 8, typeid(Vorn::VbapPanning)},       {9, 4, typeid(Vorn::DbapPanning2D)},
        {10, 4, typeid(Vorn::DbapPanning3D)},    {11, 4, typeid(Vorn::AmbisonicPanning)},
        {12, 7, typeid(Vorn::HOA2DPanning)},     {13, 16, typeid(Vorn::HOA3DPanning)},
        {14, 8, typeid(Vorn::VDbapPanning)},
        {3, 2, typeid(Vorn::StereoABPanning)},
        // Refused output counts.
        {4, 8, typeid(Vorn::NullPanning)},       {1, 3, typeid(Vorn::NullPanning)},
        {5, 9, typeid(Vorn::NullPanning)},       {8, 2, typeid(Vorn::NullPanning)},
        {13, 8, typeid(Vorn::NullPanning)},      {13, 1, typeid(Vorn::NullPanning)},
        {12, 2, typeid(Vorn::NullPanning)},      {15, 2, typeid(Vorn::NullPanning)},
        {42, 2, typeid(Vorn::NullPanning)},
    };
    for (Case const& c : cases) {
        auto p = make(3, c.outputs, c.type, 0);
        // Must hold before the pointer is dereferenced in the next check.
        ASSERT_NE(p, nullptr);
        // typeid compares the exact dynamic class, where a dynamic_cast would also accept a class
        // derived from the expected one.
        EXPECT_EQ(typeid(*p), c.expected) << "type " << c.type << " outputs " << c.outputs;
        // The null fallback reports its own counts, not the requested ones, so the counts are
        // compared for real panners only.
        if (!isNull(p.get())) {
            EXPECT_EQ(p->GetNumInputs(), 3u);
            EXPECT_EQ(p->GetNumOutputs(), c.outputs);
        }
    }
}

// The diffuse subtype overrides the type, even the null one. Binaural is the exception: there it
// selects a binaural model, which is refused for a single input.
TEST(PanFactory, DiffuseSubtypeBuildsTheReverbPanner)
{
    auto p = make(1, 2, Pan::xy, Pan::diffuse);
    EXPECT_EQ(typeid(*p), typeid(Vorn::ReverbPanning));
    auto q = make(8, 5, Pan::vbap, Pan::diffuse);
    EXPECT_EQ(typeid(*q), typeid(Vorn::ReverbPanning));
    auto r = make(8, 5, 15, Pan::diffuse);
    EXPECT_EQ(typeid(*r), typeid(Vorn::ReverbPanning));
}

TEST(PanFactory, UnknownNamesGiveABareNullPanner)
{
    // An unknown name does not pass on the requested 8 by 8: the result has one input, one output,
    // and the default sample rate and block size.
    std::unique_ptr<Pan> p(Pan::factory(8, 8, "nonesuch", "direct"));
    ASSERT_TRUE(isNull(p.get()));
    EXPECT_EQ(p->GetNumInputs(), 1u);
    EXPECT_EQ(p->GetNumOutputs(), 1u);
    EXPECT_EQ(p->GetSamplerate(), 44100.f);
    EXPECT_EQ(p->GetBuffersize(), 512u);

    // An unknown subtype counts as direct: the law is built as usual.
    std::unique_ptr<Pan> q(Pan::factory(2, 8, "vbap3d", "whatever"));
    EXPECT_EQ(typeid(*q), typeid(Vorn::VbapPanning));
    // A null subtype pointer is accepted as well and means direct.
    std::unique_ptr<Pan> r(Pan::factory(2, 8, "vbap3d", nullptr));
    EXPECT_EQ(typeid(*r), typeid(Vorn::VbapPanning));
}

// Each binaural subtype builds its model; unknown subtype values are direct,
// and every model refuses an output count other than 2.
TEST(PanFactory, BinauralBranchesBuildTheirModels)
{
    struct Case {
        int subType;
        std::type_info const& model;
    } const cases[] = {{0, typeid(Vorn::BinauralPanningDirect)},
                       {1, typeid(Vorn::BinauralPanningITD)},
                       {2, typeid(Vorn::BinauralPanningIACC)},
                       {3, typeid(Vorn::BinauralPanningNearfield)},
                       {4, typeid(Vorn::BinauralPanningSphericalHarmonics)},
                       {5, typeid(Vorn::BinauralPanningSphericalHeadModel)},
                       {6, typeid(Vorn::BinauralPanningSnowmanModel)},
                       {9, typeid(Vorn::BinauralPanningDirect)}};
    for (auto const& c : cases) {
        // Two inputs, so that the diffuse model can be built along with the others.
        auto p = make(2, 2, Pan::binaural, c.subType);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(typeid(*p), c.model) << c.subType;
        EXPECT_EQ(p->GetNumInputs(), 2u) << c.subType;
        EXPECT_EQ(p->GetNumOutputs(), 2u) << c.subType;
        EXPECT_TRUE(isNull(make(2, 3, Pan::binaural, c.subType).get())) << c.subType;
    }
    // The diffuse model needs a pair of inputs.
    EXPECT_TRUE(isNull(make(1, 2, Pan::binaural, Pan::diffuse).get()));
    // An unknown subtype name has to mean direct here too; with one input, the diffuse model would
    // have given a null panner.
    std::unique_ptr<Pan> byName(Pan::factory(1, 2, "binaural", "no such subtype"));
    EXPECT_EQ(typeid(*byName), typeid(Vorn::BinauralPanningDirect));
    std::unique_ptr<Pan> snowman(Pan::factory(1, 2, "binaural", "snowman"));
    EXPECT_EQ(typeid(*snowman), typeid(Vorn::BinauralPanningSnowmanModel));
}

// A fallback used for output must not leave stale samples in the buffers.
TEST(NullPanning, FallbackWritesSilenceAndAddsNothing)
{
    // Surround refuses 8 outputs, which yields the fallback under test.
    auto p = make(2, 8, Pan::surround, 0);
    ASSERT_TRUE(isNull(p.get()));
    // The fallback reports 1 by 1, yet Process below clears all eight buffers. The reported count
    // therefore does not tell how many buffers it writes.
    EXPECT_EQ(p->GetNumInputs(), 1u);
    EXPECT_EQ(p->GetNumOutputs(), 1u);

    std::vector<std::vector<float>> out(8, std::vector<float>(64, 0.25f));
    std::vector<float*> outPtr;
    for (auto& o : out)
        outPtr.push_back(o.data());
    std::vector<float> in(64, 1.f);
    float* inPtr[2] = {in.data(), in.data()};

    // This call comes before Process, while the buffers still hold 0.25, so any change by the
    // adding path would show.
    p->ProcessAdding(outPtr.data(), inPtr, 64);
    for (auto const& o : out)
        for (float v : o)
            ASSERT_EQ(v, 0.25f);
    p->Process(outPtr.data(), inPtr, 64);
    for (auto const& o : out)
        for (float v : o)
            ASSERT_EQ(v, 0.f);

    // SupportsConfiguration accepts one channel for hoa3d, Create refuses it.
    ASSERT_TRUE(Pan::SupportsConfiguration(Pan::hoa3d, 1));
    auto hoa = make(1, 1, Pan::hoa3d, 0);
    ASSERT_TRUE(isNull(hoa.get()));
    // Refilled because Process above left both buffers at zero.
    std::fill(out[0].begin(), out[0].end(), 0.5f);
    std::fill(out[1].begin(), out[1].end(), 0.5f);
    hoa->Process(outPtr.data(), inPtr, 64);
    EXPECT_EQ(out[0][0], 0.f);
    EXPECT_EQ(out[1][0], 0.5f);  // only the one buffer asked for is touched
}

// Laws whose constructors compute nothing are silent until a position is set.
TEST(PanFactory, SilentUntilPositionsAreSet)
{
    struct Case {
        char const* type;
        unsigned int outputs;
    };
    Case const cases[] = {{"xy", 2}, {"ms", 2}, {"ab", 2}, {"bformat", 4}, {"hoa2d", 5},
                          {"hoa3d", 9}, {"vbap", 8}, {"vbap2d", 5}};
    for (Case const& c : cases) {
        std::unique_ptr<Pan> p(Pan::factory(2, c.outputs, c.type, "direct"));
        // The five blocks below make 5120 samples, over 100 ms at 48 kHz, so a gain ramp or a
        // short delay line has time to show up in the output.
        p->Configure(48000.f, 1024, true);
        std::vector<std::vector<float>> out(c.outputs, std::vector<float>(1024, 0.f));
        std::vector<float*> outPtr;
        for (auto& o : out)
            outPtr.push_back(o.data());
        // Both inputs share one buffer of ones, so any gain other than zero would reach the output
        // unless the inputs cancelled.
        std::vector<float> in(1024, 1.f);
        float* inPtr[2] = {in.data(), in.data()};
        for (int block = 0; block < 5; ++block)
            p->Process(outPtr.data(), inPtr, 1024);
        for (auto const& o : out)
            for (float v : o)
                ASSERT_EQ(v, 0.f) << c.type;
    }
}

TEST(NullPanning, SettersChangeNothingButCounts)
{
    // Built directly, without the factory, this panner has counts of 0 and keeps them whatever is
    // asked, while the sample rate is stored. Null position arrays and a source index of 1000 are
    // accepted without effect.
    Vorn::NullPanning p;
    p.SetSourcePosition(1000, Vorn::CartesianVector(1, 2, 3), true);
    p.SetSourcePositions(nullptr);
    p.SetLoudspeakerPositions(nullptr);
    p.SetSamplerate(48000.f);
    EXPECT_EQ(p.GetSamplerate(), 48000.f);
    p.SetNumInputs(8);
    EXPECT_EQ(p.GetNumInputs(), 0u);
    p.SetNumOutputs(5);
    EXPECT_EQ(p.GetNumOutputs(), 0u);
    // A bare null panner knows no buffers, so it touches none.
    Vorn::NullPanning bare;
    float sample = 0.5f;
    float* out[1] = {&sample};
    // The same array serves as input and output, and with counts of 0 the sample must stay as it
    // was.
    bare.Process(out, out, 1);
    EXPECT_EQ(sample, 0.5f);
}

namespace {
// Records SetSourcePosition calls made through forceUpdate.
class SpyPanning : public Vorn::AmplitudePanning {
public:
    // Three inputs for the three positions of the test, two outputs to match the two gains convert
    // writes.
    SpyPanning() : AmplitudePanning(3, 2) {}
    struct Call {
        unsigned int source;
        Vorn::CartesianVector position;
        bool immediate;
    };
    // Grows with every call, whether made by the test or by forceUpdate, so the test clears it
    // before the part it checks.
    std::vector<Call> calls;
    void SetSourcePosition(unsigned int source, Vorn::CartesianVector const& position,
                           bool immediate) override
    {
        calls.push_back({source, position, immediate});
        // The base class has to see the call too, since forceUpdate replays the positions stored
        // there.
        AmplitudePanning::SetSourcePosition(source, position, immediate);
    }
    // Constant gains, as the test looks at the recorded calls and not at the panning; the position
    // and count are ignored.
    void convert(Vorn::CartesianVector const&, float* gains, unsigned int) override
    {
        gains[0] = gains[1] = 1.f;
    }
    // Gives the test a way to call forceUpdate.
    void update(bool immediate) { forceUpdate(immediate); }
};
}  // namespace

TEST(PanBase, ForceUpdateReplaysStoredPositionsInOrder)
{
    SpyPanning spy;
    // Each source gets its own axis and length, so mixed-up positions would be noticed in the
    // replay.
    spy.SetSourcePosition(0, {1, 0, 0}, false);
    spy.SetSourcePosition(1, {0, 2, 0}, false);
    spy.SetSourcePosition(2, {0, 0, 3}, false);
    spy.calls.clear();
    spy.update(true);
    // Stops the test before the loop indexes calls that were not recorded.
    ASSERT_EQ(spy.calls.size(), 3u);
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_EQ(spy.calls[i].source, i);
        // The positions were set with immediate false, so true here comes from the argument of
        // forceUpdate and not from the stored calls.
        EXPECT_TRUE(spy.calls[i].immediate);
    }
    EXPECT_EQ(spy.calls[1].position.y, 2.f);
    EXPECT_EQ(spy.calls[2].position.z, 3.f);
}
