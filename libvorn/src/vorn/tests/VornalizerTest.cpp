/*
 * Renders short synthetic signals through whole renderers and through single source voices, then
 * checks samples, energies or the parameters in effect. Many tests build the same set-up twice,
 * change one thing, and compare the two outputs to the bit with memcmp or as an error relative to
 * the reference's energy. Noise comes from a seeded generator, so both sides hear the same input.
 * Values set on the thread-safe renderer are taken over by the next Process, so tests set, render
 * a block, and then read. Checks that a reference is loud enough keep a comparison of two silences
 * from passing.
 */
#include "RendererTestSupport.h"
#include "AllocationCounter.h"

#include "TarnoDspException.h"
#include "filters/VornKernelForm.h"
#include "pan/VornReverbPanning.h"
#include "room/VornDefaultParameters.h"
#include "room/VornEarly.h"
#include "room/VornSource.h"
#include "vorn/VornReverbVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>

using namespace Vorn;
using namespace vorntest;

namespace {

using VSM = Vornalizer::VornSourceMode;
using SM = SourceVoice::SourceMode;

// One running seed fills the channels one after the other, so channels differ from each other,
// while a second call with the same arguments repeats the whole signal. Tests rely on that to feed
// two renderers alike. Because the seed runs on, another frame count gives every channel after the
// first a different signal.
Signals noise(unsigned int channels, unsigned int frames, uint32_t seed = 7)
{
    Signals s(channels, std::vector<float>(frames));
    for (auto& ch : s)
        for (auto& v : ch) {
            // The step wraps modulo 2^32, which is well defined for unsigned arithmetic; in a
            // signed type the overflow would be undefined.
            seed = seed * 1664525u + 1013904223u;
            // The shift keeps the upper 24 bits, 0 to 16777215; taking off 2^23 centres them, and
            // dividing by 2^23 gives -1 up to just below 1. A shifted seed of 0 becomes -0.25, one
            // of 8388608 becomes 0. Integers of that size fit a float exactly, so no rounding
            // enters here.
            v = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23) * 0.25f;
        }
    return s;
}

// Channel storage plus the arrays of channel pointers that Process takes. The first count is input
// channels, not sources: one stereo source among three takes it to 4. Tests that call Process
// repeatedly with one Io feed the same noise block each time and find only the latest block in
// out.
struct Io {
    Io(unsigned int ins, unsigned int outs, unsigned int n) : in(noise(ins, n)), out(outs, std::vector<float>(n))
    {
        for (auto& c : in) ip.push_back(c.data());
        for (auto& c : out) op.push_back(c.data());
    }
    Signals in, out;
    // These point into the storage of in and out, so the channels must keep their size while an Io
    // is in use. A copied Io would still point at the buffers of the one it was copied from.
    std::vector<float*> ip, op;
};

} // namespace

// Checks the static test of a configuration against a table, then that the constructor refuses
// what the table's second row refuses. No renderer is built for the rows themselves, so unusable
// counts can be listed freely.
TEST(Vornalizer, SupportsConfiguration)
{
    SM const mixed[3] = {SM::Mono, SM::Stereo, SM::Mono};
    // The cast makes a mode value that is neither Mono nor Stereo. Its row differs from the
    // accepted mixed row in nothing else, so the refusal must come from reading the per-source
    // modes.
    SM const badMixed[3] = {SM::Mono, static_cast<SM>(2), SM::Mono};
    // Forty sources would pass as mono ones, but as stereo they need 80 input channels. The mixed
    // row using this array therefore checks that channels are counted, not just sources.
    std::vector<SM> manyStereo(40, SM::Stereo);
    struct Case {
        unsigned int sources, speakers, internals, rooms;
        Pan::Type pan;
        unsigned int numPan;
        Decoder::Type decoder;
        unsigned int cascades;
        VSM mode;
        SM const* modes;
        bool expected;
    };
    // Rows are mostly the accepted first row with one value moved, and neighbours bracket a limit.
    // 32 stereo sources take 64 inputs and pass, 33 would take 66 and fail, as 65 mono sources do.
    // With 32 stereo sources 7 internal channels fail and 8 pass. Seven pan channels on 8
    // loudspeakers pass with a decoder between them, but fail for a loudspeaker law without one.
    std::vector<Case> const cases = {
        {4, 8, 8, 2, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, true},
        {65, 8, 8, 2, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, false},
        {4, 8, 8, 0, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, false},
        {4, 8, 1, 2, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, false},
        {4, 8, 8, 2, Pan::vbap2d, 8, Decoder::Null, 9, VSM::AllSourcesAreMono, nullptr, false},
        {4, 8, 8, 2, Pan::vbap2d, 0, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, false},
        {33, 8, 8, 2, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreStereo, nullptr, false},
        {32, 8, 7, 2, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreStereo, nullptr, false},
        {32, 8, 8, 2, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreStereo, nullptr, true},
        {40, 8, 8, 2, Pan::vbap2d, 8, Decoder::Null, 1, VSM::MixedMode, manyStereo.data(), false},
        {3, 8, 8, 2, Pan::vbap2d, 8, Decoder::Null, 1, VSM::MixedMode, mixed, true},
        {3, 8, 8, 2, Pan::vbap2d, 8, Decoder::Null, 1, VSM::MixedMode, badMixed, false},
        {4, 2, 8, 2, Pan::vbap2d, 2, Decoder::Transaural, 1, VSM::AllSourcesAreMono, nullptr, false},
        {4, 8, 8, 2, Pan::hoa2d, 7, Decoder::HOA2D, 1, VSM::AllSourcesAreMono, nullptr, true},
        {4, 8, 8, 2, Pan::vbap2d, 7, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, false},
    };
    // The message gives the row's index counted from 0, so a failing "case 1" is the row with 65
    // sources.
    for (size_t k = 0; k < cases.size(); ++k) {
        Case const& c = cases[k];
        EXPECT_EQ(Vornalizer::SupportsConfiguration(c.sources, c.speakers, c.internals, c.rooms, c.pan, c.numPan,
                                                    c.decoder, c.cascades, c.mode, c.modes),
                  c.expected)
            << "case " << k;
    }
    // The constructor has to enforce the same limits itself by throwing, since a caller may build
    // a renderer without asking SupportsConfiguration first.
    EXPECT_THROW(VornalizerThreadSafe(65, 8, 8, 2, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0),
                 tarnodsp::TarnoDspException);
}

// Names map to modes by more than one spelling, and whatever is not recognised falls back to mono
// in both directions: an unknown name gives the mono mode, and an enum value without a name gives
// "mono". EXPECT_STREQ compares the characters; comparing the returned pointers would say nothing
// about the text.
TEST(Vornalizer, SourceModeNames)
{
    EXPECT_EQ(Vornalizer::GetVornSourceMode("MixedMode"), VSM::MixedMode);
    EXPECT_EQ(Vornalizer::GetVornSourceMode("mixed"), VSM::MixedMode);
    EXPECT_EQ(Vornalizer::GetVornSourceMode("Stereo"), VSM::AllSourcesAreStereo);
    EXPECT_EQ(Vornalizer::GetVornSourceMode("surround"), VSM::AllSourcesAreMono);
    EXPECT_STREQ(Vornalizer::GetVornSourceModeName(static_cast<VSM>(7)), "mono");
    EXPECT_STREQ(SourceVoice::GetSourceModeName(SM::Stereo), "stereo");
    EXPECT_EQ(SourceVoice::GetSourceMode("Stereo"), SM::Stereo);
    EXPECT_EQ(SourceVoice::GetSourceMode("quad"), SM::Mono);
}

// Reads the state right after construction, then sets values on the inner renderer rather than
// through the hand-over. That is why each clamped value can be read back at once, with no block
// rendered in between.
TEST(Vornalizer, ConstructionDefaultsAndRoomStructureClamps)
{
    VornalizerThreadSafe ts(4, 8, 8, 2, Pan::vbap2d, 8, Decoder::Null, 2, VSM::AllSourcesAreMono, nullptr, 0);
    Vornalizer& r = ts.GetRenderer();
    // Covers the whole grid the renderer was built with, 8 loudspeakers by 2 cascades.
    for (unsigned int s = 0; s < 8; ++s)
        for (unsigned int k = 0; k < 2; ++k) {
            EXPECT_EQ(r.GetOutputFilter(s, k).type, BiquadNull);
            EXPECT_EQ(r.GetOutputFilter(s, k).frequency, 1000.0f);
            EXPECT_EQ(r.GetOutputFilter(s, k).Q, 1.0f);
            EXPECT_EQ(r.GetOutputFilter(s, k).dBGain, 0.0f);
        }
    EXPECT_FALSE(r.IsSpeakersTimeAlignmentEnabled());
    EXPECT_FALSE(r.IsSpeakersEqualizerEnabled());  // the hand-over's default
    // The applied parameters hold the aperture in radians: 80 degrees is about 1.396.
    EXPECT_FLOAT_EQ(ts.GetAppliedParameters().aperture[0], 80.0f * float(M_PI) / 180.0f);

    // The early start has a floor of its own, 0.5 becoming 1, and a ceiling set by the room's
    // early end: 50 asked for in room 1 comes back as 39.71. The two calls use different rooms, so
    // the first clamp cannot influence the second.
    r.SetEarlyMin(0, 0.5f);
    EXPECT_EQ(r.GetRoomIRParameters(0).earlyStart, 1.0f);
    r.SetEarlyMin(1, 50.0f);
    EXPECT_FLOAT_EQ(r.GetRoomIRParameters(1).earlyStart, 39.71f);
    // The early end has a fixed ceiling: 200 is cut to 120.
    r.SetEarlyMax(0, 200.0f);
    EXPECT_EQ(r.GetRoomIRParameters(0).earlyEnd, 120.0f);
    // The constraints hold with updates switched off as well: a reverb start of 10 reads back as
    // the start of the room's cluster, which the reverberation may not precede.
    r.EnableUdpates(false);
    r.SetReverbMin(1, 10.0f);
    EXPECT_FLOAT_EQ(r.GetRoomIRParameters(1).reverbStart, r.GetRoomIRParameters(1).clusterStart);
    // Modal density is held between 0.2 and 4, so 0.1 is raised and 9 is cut. Both ends are tried
    // on the same room, which shows that the first clamp does not stick.
    r.SetReverbModalDensity(0, 0.1f);
    EXPECT_FLOAT_EQ(r.GetRoomIRParameters(0).modalDensity, 0.2f);
    r.SetReverbModalDensity(0, 9.0f);
    EXPECT_FLOAT_EQ(r.GetRoomIRParameters(0).modalDensity, 4.0f);
    // Filter settings are bounded too: a Q of 0.5 reads back as 1, and a gain of 40 dB is cut to
    // 30. Cascade 1 is used, the last of the two, so the index must reach beyond the first filter.
    r.SetOutputFilterQ(0, 1, 0.5f);
    EXPECT_EQ(r.GetOutputFilter(0, 1).Q, 1.0f);
    r.SetOutputFilterdBGain(0, 1, 40.0f);
    EXPECT_EQ(r.GetOutputFilter(0, 1).dBGain, 30.0f);
}

// A value that the time structure's constraints override for a while leaves
// nothing behind: set back, the room's delays are those it had before.
TEST(Vornalizer, RoomStructureExcursionsLeaveNoTrace)
{
    // A pointer to member function lets one loop drive four different setters, each taking a room
    // and a value.
    struct Case {
        char const* name;
        void (Vornalizer::*set)(unsigned int, float);
        float excursion, back;
    };
    Case const cases[] = {
        {"early start past the end", &Vornalizer::SetEarlyMin, 50.0f, 22.22f},
        {"early start, then another", &Vornalizer::SetEarlyMin, 50.0f, 5.0f},
        {"cluster start near the reverb start", &Vornalizer::SetClusterMin, 80.0f, 42.47f},
        {"reverb start far out", &Vornalizer::SetReverbMin, 400.0f, 95.37f},
        {"early end at its maximum", &Vornalizer::SetEarlyMax, 120.0f, 39.71f},
    };
    // Each case compares a room that was given only the final value with one that went through the
    // excursion first. In the second case the early start goes to 50, beyond the default end of
    // 39.71, and then to 5: the end, and all delays derived from it, must be those of a room that
    // only ever saw 5.
    for (Case const& c : cases) {
        VornalizerThreadSafe fresh(2, 4, 8, 1, Pan::angular, 4, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0);
        VornalizerThreadSafe swept(2, 4, 8, 1, Pan::angular, 4, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0);
        (fresh.GetRenderer().*c.set)(0, c.back);
        (swept.GetRenderer().*c.set)(0, c.excursion);
        (swept.GetRenderer().*c.set)(0, c.back);
        Vornalizer::RoomInfo expected, got;
        fresh.GetRenderer().GetRoomInfo(0, expected);
        swept.GetRenderer().GetRoomInfo(0, got);
        // Delays are compared exactly, not within a tolerance: both rooms must compute them from
        // the same stored values, so even a small difference means that the excursion left
        // something behind.
        EXPECT_EQ(got.earlyDelays, expected.earlyDelays) << c.name;
        EXPECT_EQ(got.reverbDelays, expected.reverbDelays) << c.name;
        RoomIRParameters const& a = fresh.GetRenderer().GetRoomIRParameters(0);
        RoomIRParameters const& b = swept.GetRenderer().GetRoomIRParameters(0);
        // These are values the tested setters do not name. They are checked because the
        // constraints tie them to the starts being moved, so a limit reached on the way could have
        // been written back into them.
        EXPECT_EQ(b.earlyEnd, a.earlyEnd) << c.name;
        EXPECT_EQ(b.clusterEnd, a.clusterEnd) << c.name;
        EXPECT_EQ(b.modalDensity, a.modalDensity) << c.name;
    }
}

// A room's time structure handed over in one block (a preset, the box's
// attributes) arrives as the same values handed over one block each: moving
// a whole window up does not clamp its start to the end it leaves.
TEST(VornalizerThreadSafe, RoomWindowsMovedInOneBlockArriveWhole)
{
    using Set = void (VornalizerThreadSafe::*)(unsigned int, float);
    // One setter call with its value. Keeping the steps as data allows the same list to be sent in
    // either order and in one block or several.
    struct Step {
        Set set;
        float value;
    };
    // Steps in an order that separate messages can take without a clamp.
    struct Case {
        char const* name;
        std::vector<Step> steps;
    };
    // Short names for the four setters keep the table readable; all share the signature that Set
    // describes.
    Set const es = &VornalizerThreadSafe::SetEarlyMin, ee = &VornalizerThreadSafe::SetEarlyMax;
    Set const cs = &VornalizerThreadSafe::SetClusterMin, ce = &VornalizerThreadSafe::SetClusterMax;
    // Moving up, each end goes before its start: with the early end still at 39.71, a start of 60
    // sent alone would be clamped. Moving down, the start goes first for the mirrored reason. With
    // both windows moving up, the cluster goes first to make room for the early window behind it.
    Case const cases[] = {
        {"early window up", {{ee, 100.0f}, {es, 60.0f}}},
        {"early window down", {{es, 5.0f}, {ee, 10.0f}}},
        {"cluster window up", {{ce, 250.0f}, {cs, 200.0f}}},
        {"both windows up", {{ce, 250.0f}, {cs, 200.0f}, {ee, 110.0f}, {es, 90.0f}}},
    };
    auto make = [] {
        std::unique_ptr<VornalizerThreadSafe> ts(
            new VornalizerThreadSafe(1, 4, 8, 1, Pan::angular, 4, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0));
        ts->Configure(48000.0f, 64, true);
        return ts;
    };
    Io io(1, 4, 64);
    auto block = [&](VornalizerThreadSafe& ts) { ts.Process(io.op.data(), io.ip.data(), 64); };
    // Every case runs twice, with the shared block's steps sent as listed and then backwards,
    // because within one block the order of calls must not matter. The renderer that gets one step
    // per block always takes the listed order, the one free of clamps.
    for (Case const& c : cases)
        for (bool reversed : {false, true}) {
            // Both renderers play a block before anything changes, so the steps reach rooms
            // already running with their defaults and not the first hand-over after construction.
            auto together = make(), apart = make();
            block(*together);
            block(*apart);
            std::vector<Step> sent = c.steps;
            if (reversed)
                std::reverse(sent.begin(), sent.end());
            // All steps are pending together when the single block below takes them over, so the
            // renderer sees the new window whole and must not check one value against the other's
            // old one.
            for (Step const& st : sent)
                (together.get()->*st.set)(0, st.value);
            block(*together);
            // Here each step is in effect before the next is sent, which makes this the reference.
            for (Step const& st : c.steps) {
                (apart.get()->*st.set)(0, st.value);
                block(*apart);
            }
            std::string const name = std::string(c.name) + (reversed ? ", sent the other way" : "");
            RoomIRParameters const& a = apart->GetRenderer().GetRoomIRParameters(0);
            RoomIRParameters const& b = together->GetRenderer().GetRoomIRParameters(0);
            // The stored window is compared first, then the delays computed from it: a clamp shows
            // in the former, a recomputation that was skipped or done too early in the latter.
            EXPECT_EQ(b.earlyStart, a.earlyStart) << name;
            EXPECT_EQ(b.earlyEnd, a.earlyEnd) << name;
            EXPECT_EQ(b.clusterStart, a.clusterStart) << name;
            EXPECT_EQ(b.clusterEnd, a.clusterEnd) << name;
            Vornalizer::RoomInfo expected, got;
            apart->GetRenderer().GetRoomInfo(0, expected);
            together->GetRenderer().GetRoomInfo(0, got);
            EXPECT_EQ(got.earlyDelays, expected.earlyDelays) << name;
            EXPECT_EQ(got.reverbDelays, expected.reverbDelays) << name;
        }
}

// What a room was given while no source was in it is what the source that
// moves in plays: the same as if the source had been there all along.
TEST(VornalizerThreadSafe, RoomSetWhileEmptyHoldsForTheSourceThatMovesIn)
{
    using Change = std::function<void(VornalizerThreadSafe&)>;
    // A change to room 1, written as a function so that a case can set several values before a
    // block takes them.
    struct Case {
        char const* name;
        Change change;
    };
    Case const cases[] = {
        {"reverberance", [](VornalizerThreadSafe& ts) { ts.SetRoomReverberanceFact(1, 90.0f); }},
        {"heaviness and liveness",
         [](VornalizerThreadSafe& ts) {
             ts.SetHeavinessFact(1, 50.0f);
             ts.SetLivenessFact(1, 0.0f);
         }},
        {"early window",
         [](VornalizerThreadSafe& ts) {
             ts.SetEarlyMin(1, 5.0f);
             ts.SetEarlyMax(1, 10.0f);
         }},
        {"crossovers",
         [](VornalizerThreadSafe& ts) {
             ts.SetFreqLow(1, 500.0f);
             ts.SetFreqHigh(1, 4000.0f);
         }},
    };
    // Two sources and two rooms: both sources start in room 0, which leaves room 1 empty until
    // source 0 is moved there.
    auto make = [] {
        std::unique_ptr<VornalizerThreadSafe> ts(new VornalizerThreadSafe(
            2, 4, 8, 2, Pan::angular, 4, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0));
        ts->Configure(48000.0f, 64, true);
        return ts;
    };
    Io io(2, 4, 64);
    auto block = [&](VornalizerThreadSafe& ts) { ts.Process(io.op.data(), io.ip.data(), 64); };
    for (Case const& c : cases) {
        // The two renderers get the same two actions in opposite order: first moves the source in
        // and then changes the room, later changes the empty room and then moves the source. Each
        // action has a block of its own, so both have rendered three blocks when they are
        // compared.
        auto first = make(), later = make();
        block(*first);
        block(*later);
        first->SetSourceRoomId(0, 1);
        block(*first);
        c.change(*first);
        block(*first);
        c.change(*later);
        block(*later);
        later->SetSourceRoomId(0, 1);
        block(*later);

        // Room 1 is read in both. Its decay, factors and delays must have been updated, or be
        // caught up on, although nothing was playing in it when they were set.
        Vornalizer::RoomInfo expected, got;
        first->GetRenderer().GetRoomInfo(1, expected);
        later->GetRenderer().GetRoomInfo(1, got);
        EXPECT_EQ(got.decayTime, expected.decayTime) << c.name;
        EXPECT_EQ(got.heaviness, expected.heaviness) << c.name;
        EXPECT_EQ(got.liveness, expected.liveness) << c.name;
        EXPECT_EQ(got.earlyDelays, expected.earlyDelays) << c.name;
        EXPECT_EQ(got.reverbDelays, expected.reverbDelays) << c.name;
        // Some of a room's settings act through its sources: the crossovers end up in the source's
        // early filter and the reverberance in its reverb gain. Reading source 0 shows whether it
        // picked them up on arrival.
        Vornalizer::SourceInfo se, sg;
        first->GetRenderer().GetSourceInfo(0, se);
        later->GetRenderer().GetSourceInfo(0, sg);
        EXPECT_EQ(sg.earlyFilter.freqLow, se.earlyFilter.freqLow) << c.name;
        EXPECT_EQ(sg.earlyFilter.freqHigh, se.earlyFilter.freqHigh) << c.name;
        EXPECT_EQ(sg.reverbGain, se.reverbGain) << c.name;
    }
}

// The counts describe the last rendered block, not the capacity. Of 4 sources 2 are disabled,
// which leaves 2; those share one room, so 1 of the 2 reverberations runs; and with the
// loudspeaker equaliser at its default, off, none of the 2 cascades counts.
TEST(Vornalizer, GeneralInfoCountsWhatIsProcessed)
{
    VornalizerThreadSafe ts(4, 8, 8, 2, Pan::vbap2d, 8, Decoder::Null, 2, VSM::AllSourcesAreMono, nullptr, 0);
    ts.EnableSource(1, false);
    ts.EnableSource(2, false);
    Io io(4, 8, 64);
    ts.Process(io.op.data(), io.ip.data(), 64);  // every source in room 0
    Vornalizer::GeneralInfo g;
    ts.GetGeneralInfo(g);
    EXPECT_EQ(g.numSourcesProcessed, 2u);
    EXPECT_EQ(g.numReverbsProcessed, 1u);
    EXPECT_EQ(g.numCascadesProcessed, 0u);
    EXPECT_EQ(g.numThreads, 0u);  // built without workers
    EXPECT_EQ(g.sourceModeName, "mono");
}

// The hand-over applies each changed value once, at the next rendered block.
TEST(VornalizerThreadSafe, HandOverAppliesChangedValuesOnly)
{
    // Built for 5 sources, fewer than the parameter arrays have room for. The steps below use that
    // gap to tell an index outside the arrays from one merely beyond the sources in use.
    VornalizerThreadSafe ts(5, 8, 8, 2, Pan::vbap2d, 8, Decoder::Null, 2, VSM::AllSourcesAreMono, nullptr, 0);
    Io io(5, 8, 64);
    // A reference, not a copy: each check below sees what the latest block has applied.
    auto const& a = ts.GetAppliedParameters();

    // Two values before one block: nothing is applied until Process, and then only the later one
    // arrives. The yaw goes from 0 straight to 0.4 without passing 0.2.
    ts.SetSourceYaw(3, 0.2f);
    ts.SetSourceYaw(3, 0.4f);
    EXPECT_EQ(a.yaw[3], 0.0f);
    ts.Process(io.op.data(), io.ip.data(), 64);
    EXPECT_EQ(a.yaw[3], 0.4f);

    // NaN compares unequal to everything, itself included, so a plain "differs from the last
    // value" test would take it for a change in each block. The applied yaw must stay at 0.4.
    ts.SetSourceYaw(3, std::numeric_limits<float>::quiet_NaN());
    ts.Process(io.op.data(), io.ip.data(), 64);
    EXPECT_EQ(a.yaw[3], 0.4f) << "a NaN never counts as a change";

    // Indices beyond the block are ignored, not written past it.
    ts.SetSourceYaw(64, 1.0f);
    // Each of these indices lies outside its array, some just past the last entry: filters are
    // numbered up to 7, outputs up to 63. The call must return without touching a neighbouring
    // parameter.
    ts.SetEarlyMin(1000, 5.0f);
    ts.SetOutputFilterQ(0, 8, 2.0f);
    ts.SetOutputDelay(64, 2.0f);
    ts.SetSourceYaw(40, 1.0f);  // beyond the source count: stays pending
    ts.Process(io.op.data(), io.ip.data(), 64);
    EXPECT_EQ(a.yaw[40], 0.0f);

    // Bypass and Mute leave changes pending.
    ts.SetSourceRadius(0, 2.0f);
    ts.Bypass(io.op.data(), io.ip.data(), 64);
    ts.Mute(io.op.data(), 64);
    EXPECT_EQ(a.radius[0], 1.0f);
    ts.Process(io.op.data(), io.ip.data(), 64);
    EXPECT_EQ(a.radius[0], 2.0f);

    // Output delays go over as a whole array when one changed.
    ts.EnableSpeakersTimeAlignment(true);
    // The second call brings the value already waiting and so is no change of its own; it must not
    // cancel the first, which no block has taken yet.
    ts.SetOutputDelay(0, 5.0f);
    ts.SetOutputDelay(0, 5.0f);
    ts.Process(io.op.data(), io.ip.data(), 64);
    EXPECT_EQ(ts.GetRenderer().GetOutputDelays()[0], 5.0f);
    EXPECT_TRUE(ts.GetRenderer().IsSpeakersTimeAlignmentEnabled());

    // Drop-mode names are copied bounded: an over-long name is cut, not overflowed.
    std::string const longName(200, 'x');
    // 200 characters end up as DropModeLength - 1, the last place being kept for the terminator.
    // strlen would run on past the array if that terminator were missing.
    ts.SetSourceDropMode(1, longName.c_str());
    ts.Process(io.op.data(), io.ip.data(), 64);
    EXPECT_EQ(std::strlen(a.dropMode[1]), VornalizerThreadSafe::DropModeLength - 1);
}

// The distance law moves the presence in effect away from the one last
// sent: the same presence sent again sets it back.
TEST(VornalizerThreadSafe, PresenceSentAgainAfterAMoveIsApplied)
{
    using Send = std::function<void(VornalizerThreadSafe&, float)>;
    // The factor can be sent alone or as part of the whole set. Both ways go through the
    // hand-over's comparison with the last value sent, so both are tried.
    struct Case {
        char const* name;
        Send send;
    };
    Case const cases[] = {
        {"presence", [](VornalizerThreadSafe& ts, float v) { ts.SetSourcePresenceFact(0, v); }},
        {"all factors",
         [](VornalizerThreadSafe& ts, float v) {
             PerceptualFactors f;
             f.sourcePresence = v;
             ts.SetPerceptualFactors(0, f);
         }},
    };
    Io io(1, 4, 64);
    for (Case const& c : cases) {
        VornalizerThreadSafe ts(1, 4, 8, 1, Pan::angular, 4, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0);
        ts.Configure(48000.0f, 64, true);
        // Reads the presence the scene really uses, after the distance law, and not the value
        // waiting in the hand-over: the two differ as soon as the source moves.
        auto presence = [&] {
            PerceptualFactors f;
            ts.GetRenderer().GetScene().GetPerceptualFactors(0, f);
            return f.sourcePresence;
        };
        // Places the source at distance 1 and renders it before the presence is sent, so the later
        // move has a known starting distance.
        ts.SetSourcePosition(0, CartesianVector(0.0f, 1.0f, 0.0f));
        ts.Process(io.op.data(), io.ip.data(), 64);
        c.send(ts, 90.0f);
        ts.Process(io.op.data(), io.ip.data(), 64);
        // From distance 1 to 4 is two doublings, and each lowers the presence by 18: 90 becomes
        // 72, then 54.
        ts.SetSourcePosition(0, CartesianVector(0.0f, 4.0f, 0.0f));
        ts.Process(io.op.data(), io.ip.data(), 64);
        EXPECT_NEAR(presence(), 54.0f, 1e-3f) << c.name << ": 12 dB less at four times the distance";
        // This equals the last value sent, but not the 54 in effect. Comparing it only with what
        // was sent before would drop it and leave the source at 54.
        c.send(ts, 90.0f);
        ts.Process(io.op.data(), io.ip.data(), 64);
        EXPECT_EQ(presence(), 90.0f) << c.name;
        // An extra block with nothing sent, then a move from 4 to 2, one halving: 90 + 18 = 108.
        // If the 90 were still marked as pending, a later block would apply it again and undo the
        // move.
        ts.Process(io.op.data(), io.ip.data(), 64);
        ts.SetSourcePosition(0, CartesianVector(0.0f, 2.0f, 0.0f));
        ts.Process(io.op.data(), io.ip.data(), 64);
        EXPECT_NEAR(presence(), 108.0f, 1e-3f) << c.name << ": an unsent presence is not applied again";
    }
}

// A load that fails may report it by returning false or by throwing, but must leave all voices
// with the panners they had. A good load then shows the opposite: every voice gets a new panner,
// though not before the next block. Panner addresses serve as the evidence.
TEST(VornalizerThreadSafe, HrtfLoadsThatFailChangeNoVoice)
{
    // A loudspeaker law without a transaural decoder has no use for either set, so a perfectly
    // readable file is refused as well.
    VornalizerThreadSafe vbap(2, 8, 8, 1, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0);
    EXPECT_FALSE(vbap.LoadHrtfFile(VORN_HRTF_FIXTURE));
    EXPECT_FALSE(vbap.LoadTransauralFile(VORN_HRTF_FIXTURE));

    // Mono, stereo and mono voices need 1 + 2 + 1 = 4 inputs, hence the 4 given to Io. The mixture
    // makes the loads deal with both kinds of voice.
    SM const modes[3] = {SM::Mono, SM::Stereo, SM::Mono};
    VornalizerThreadSafe ts(3, 2, 8, 1, Pan::binaural, 2, Decoder::Null, 1, VSM::MixedMode, modes, 0);
    Io io(4, 2, 64);
    ts.Process(io.op.data(), io.ip.data(), 64);
    std::vector<Pan*> before;
    for (unsigned int i = 0; i < 3; ++i)
        before.push_back(ts.GetRenderer().GetSourceVoice(i).GetDirectSoundPanner());
    auto const header = ts.GetHrtfHeaderInfos();

    // One path that does not exist and two files that do but must be refused, so failure is tried
    // both on opening and on reading. The macros are string literals that the compiler joins to
    // the names after them.
    for (char const* bad : {"/nonexistent/set.hrtf", VORN_HRTF_DATA "/huge_counts.hrtf", VORN_HRTF_DATA "/id_zero.hrtf"}) {
        SCOPED_TRACE(bad);
        bool loaded = true;
        // Both ways of refusing count as failure here. An exception of another type is not caught
        // and fails the test.
        try {
            loaded = ts.LoadHrtfFile(bad);
        } catch (tarnodsp::TarnoDspException const&) {
            loaded = false;
        }
        EXPECT_FALSE(loaded);
        // A block runs after each failed load because that is when a new set would be installed:
        // checking the panners without it would miss a half-loaded set still waiting.
        ts.Process(io.op.data(), io.ip.data(), 64);
        for (unsigned int i = 0; i < 3; ++i)
            EXPECT_EQ(ts.GetRenderer().GetSourceVoice(i).GetDirectSoundPanner(), before[i]);
    }
    EXPECT_EQ(ts.GetHrtfHeaderInfos().has_value(), header.has_value());

    // A good load changes nothing until the next block, then every voice at once.
    ASSERT_TRUE(ts.LoadHrtfFile(VORN_HRTF_FIXTURE));
    // The set is ready but not installed: voices may be rendering while a load runs on another
    // thread, so their panners must not be exchanged between two blocks.
    for (unsigned int i = 0; i < 3; ++i)
        EXPECT_EQ(ts.GetRenderer().GetSourceVoice(i).GetDirectSoundPanner(), before[i]);
    // One block exchanges all three. Voices taking the set in different blocks would play through
    // different ears for a while.
    ts.Process(io.op.data(), io.ip.data(), 64);
    for (unsigned int i = 0; i < 3; ++i)
        EXPECT_NE(ts.GetRenderer().GetSourceVoice(i).GetDirectSoundPanner(), before[i]);
}

// A set of the form in use loaded while the sound runs goes into the panners
// that play: the ears cross-fade to it instead of restarting from silence.
// Loading the set in use again leaves the sound as it was but for the fade's
// small transient (a fresh panner's restart was louder than the sound).
TEST(Vornalizer, HrtfLoadWhileRunningContinuesTheSound)
{
    // 60 blocks of 64 frames, with the load just before block 30: half of the run lets the sound
    // settle, the other half shows whether the load disturbs it.
    constexpr unsigned int kBlock = 64, kBlocks = 60, kLoadAt = 30;
    SM const modes[2] = {SM::Mono, SM::Stereo};
    Signals const in = noise(3, kBlock * kBlocks, 11);
    // Renders the same input with or without the load; everything else is identical, so any
    // difference between the two outputs comes from the load.
    auto run = [&](bool load) {
        VornalizerThreadSafe ts(2, 2, 8, 1, Pan::binaural, 2, Decoder::Null, 1, VSM::MixedMode, modes, 0);
        ts.SetSourcePosition(0, CartesianVector(1.0f, 0.5f, 0.2f));
        ts.SetSourcePosition(1, CartesianVector(-0.5f, 1.0f, 0.0f));
        ts.Configure(44100.0f, kBlock, true);
        unsigned int block = 0;
        return renderSignals(3, 2, in, kBlock * kBlocks, kBlock, [&](float** o, float** i, unsigned int n) {
            // The counter advances only when load is true, because && stops at a false left side.
            // The run without a load has no use for it.
            bool const installs = load && block++ == kLoadAt;
            if (installs)
                EXPECT_TRUE(ts.LoadHrtfFile("kemar"));
            // The block that takes the set allocates and frees nothing.
            vorntest::AllocationScope scope;
            // The scope above opens after the load, so what the load itself allocates is not
            // counted: reading a file may allocate, the block that installs the result may not.
            ts.Process(o, i, n);
            if (installs)
                EXPECT_EQ(scope.Count(), 0u);
        });
    };
    Signals const kept = run(false), loaded = run(true);
    // The largest sample difference over both ears is set against the largest sample of the
    // undisturbed run. A peak of 0.1, for example, allows a difference of 0.002.
    double peak = 0.0, diff = 0.0;
    for (unsigned int c = 0; c < 2; ++c)
        for (unsigned int k = 0; k < kBlock * kBlocks; ++k) {
            peak = std::max(peak, double(std::fabs(kept[c][k])));
            diff = std::max(diff, double(std::fabs(kept[c][k] - loaded[c][k])));
        }
    ASSERT_GT(peak, 0.05);
    EXPECT_LT(diff, 0.02 * peak) << "the load restarts the ears";
}

// A source's shelf levels changed at low corners fade from one level to the
// other: the sections taken over in the fade must not set their poles, next
// to 1 there, ringing far above both levels.
TEST(Vornalizer, ShelfLevelChangesAtLowCornersDoNotBurst)
{
    // 48000 / 64 = 750 blocks make a second, so the run is 2250 blocks or three seconds long, and
    // the level changes after the first.
    constexpr unsigned int kBlock = 64, kBlocks = 3 * 48000 / kBlock, kChangeAt = kBlocks / 3;
    Signals const in = noise(1, kBlock * kBlocks, 5);
    VornalizerThreadSafe ts(1, 2, 8, 1, Pan::vbap2d, 2, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0);
    ts.SetSourcePosition(0, CartesianVector(1.0f, 1.0f, 0.0f));
    // Corners of 20 Hz at 48 kHz put a first-order pole at about 0.997, so whatever a wrong start
    // leaves in the filter dies away slowly and is amplified on the way. The change below swings
    // three levels from -30 to 30, the widest fade this test asks for.
    ts.SetSourceOmniFilterParameters(0, HLShelfParameters(0.f, -30.f, -30.f, -30.f, 20.f, 20.f));
    ts.Configure(48000.0f, kBlock, true);
    unsigned int block = 0;
    Signals const out = renderSignals(1, 2, in, kBlock * kBlocks, kBlock, [&](float** o, float** i, unsigned int n) {
        if (block++ == kChangeAt)
            ts.SetSourceOmniFilterParameters(0, HLShelfParameters(0.f, 30.f, 30.f, 30.f, 20.f, 20.f));
        ts.Process(o, i, n);
    });
    // Takes block numbers, not frames, and returns the largest sample of either loudspeaker
    // between them.
    auto peak = [&](unsigned int from, unsigned int to) {
        double p = 0.0;
        for (unsigned int c = 0; c < 2; ++c)
            for (unsigned int k = from * kBlock; k < to * kBlock; ++k)
                p = std::max(p, double(std::fabs(out[c][k])));
        return p;
    };
    // The last second, blocks 1500 to 2250, is the new level at rest. The second before it holds
    // the fade and may exceed that level by no more than a quarter; noise peaks vary a little, so
    // an exact bound would be too tight.
    double const settled = peak(2 * kBlocks / 3, kBlocks);
    ASSERT_GT(settled, 0.01);
    EXPECT_LT(peak(kChangeAt, 2 * kBlocks / 3), 1.25 * settled);  // was 9 times
}

// A block longer or shorter than the configured size reconfigures every
// part, decoder and equaliser included: the result equals a renderer
// configured for that size from the start.
TEST(Vornalizer, NewBlockLengthReconfiguresDecoderAndEqualiser)
{
    // Both renderers get the same settings and differ only in the configured block length. The
    // equaliser filter on loudspeaker 0 and the delay on loudspeaker 2 are there so that these
    // stages really work on the signal and a stale buffer size in them would show.
    auto build = [](unsigned int block) {
        std::unique_ptr<VornalizerThreadSafe> ts(
            new VornalizerThreadSafe(2, 8, 8, 1, Pan::hoa2d, 7, Decoder::HOA2D, 2, VSM::AllSourcesAreMono, nullptr, 0));
        ts->Configure(48000.0f, block, true);
        ts->EnableSpeakersEqualizer(true);
        ts->SetOutputFilterType(0, 0, BiquadPeakingEQ);
        ts->SetOutputFilterdBGain(0, 0, 6.0f);
        ts->EnableSpeakersTimeAlignment(true);
        ts->SetOutputDelay(2, 2.0f);
        return ts;
    };
    // This one is configured for 64 frames but gets blocks of 512 from the first call on, so it
    // must reconfigure before it renders anything.
    auto small = build(64);
    auto right = build(512);
    Signals const in = noise(2, 512 * 8);
    auto run = [&](VornalizerThreadSafe& ts) {
        return renderSignals(2, 8, in, 512 * 8, 512, [&](float** o, float** i, unsigned int n) { ts.Process(o, i, n); });
    };
    // Neither has rendered before, so there is no earlier state to differ in and the outputs can
    // be compared to the bit.
    Signals const a = run(*small), b = run(*right);
    for (unsigned int s = 0; s < 8; ++s)
        EXPECT_EQ(0, std::memcmp(a[s].data(), b[s].data(), a[s].size() * sizeof(float))) << "loudspeaker " << s;
}

// Direct-sound rerouting in every source mode: each source's direct sound
// comes out of its own channels, its room part out of the loudspeakers.
TEST(Vornalizer, DirectSoundReroutingRendersEverySourceInEveryMode)
{
    // Only the mixed case takes its layout from this array: 2 + 1 + 2 = 5 inputs. The other two
    // fix the mode for all three sources and need 3 and 6.
    SM const modes[3] = {SM::Stereo, SM::Mono, SM::Stereo};
    struct Case {
        VSM mode;
        unsigned int inputs;
    };
    for (Case const c : {Case{VSM::AllSourcesAreMono, 3}, Case{VSM::AllSourcesAreStereo, 6}, Case{VSM::MixedMode, 5}}) {
        SCOPED_TRACE(int(c.mode));
        VornalizerThreadSafe ts(3, 8, 8, 1, Pan::vbap2d, 8, Decoder::Null, 1, c.mode, modes, 0);
        unsigned int const n = 256, blocks = 40;
        // One channel per input, not per source, so a stereo source has a pair of its own here.
        // The count must follow the case's number of inputs.
        tarnodsp::AudioBuffer direct(c.inputs, n);
        Signals in = noise(c.inputs, n);
        std::vector<float*> ip;
        for (auto& x : in) ip.push_back(x.data());
        Signals out(8, std::vector<float>(n));
        std::vector<float*> op;
        for (auto& x : out) op.push_back(x.data());
        std::vector<double> directEnergy(c.inputs, 0.0);
        double speakerEnergy = 0.0;
        // Energies are added up over 40 blocks, since the delay and fade-in of a source can leave
        // the first ones silent. The same block of noise is fed each time.
        for (unsigned int b = 0; b < blocks; ++b) {
            ts.ProcessWithDirectSoundRerouting(op.data(), direct, ip.data(), n, tarnodsp::allActiveInputs);
            for (unsigned int k = 0; k < c.inputs; ++k)
                for (unsigned int f = 0; f < n; ++f)
                    directEnergy[k] += double(direct.GetChannel(k)[f]) * direct.GetChannel(k)[f];
            for (auto& x : out) speakerEnergy += energy(x, 0, n);
        }
        // Each channel is checked on its own: a sum would hide a source whose direct sound went to
        // another's channel.
        for (unsigned int k = 0; k < c.inputs; ++k)
            EXPECT_GT(directEnergy[k], 0.0) << "direct channel " << k;
        EXPECT_GT(speakerEnergy, 0.0);

        // A disconnected mono source leaves its direct channel silent.
        std::vector<short> active(c.inputs, 1);
        // Channel 0 of direct still holds the previous block's sound at this point. An exact zero
        // peak therefore shows that the channel is cleared for a skipped source, not just left
        // unwritten.
        active[0] = 0;
        ts.ProcessWithDirectSoundRerouting(op.data(), direct, ip.data(), n, active.data());
        EXPECT_EQ(direct.GetPeakValue(0), 0.0f);
    }
}

// A stereo source with one input disconnected is skipped entirely; the
// sources after it still read their own inputs.
TEST(Vornalizer, MixedModeSkipsHalfConnectedStereoSource)
{
    // Input 0 and 1 belong to the stereo source, input 2 to the mono one. A source that is skipped
    // must still use up its two inputs, or the mono source would read input 1.
    SM const modes[2] = {SM::Stereo, SM::Mono};
    auto render = [&](std::vector<short> const& active, Signals const& in) {
        VornalizerThreadSafe ts(2, 8, 8, 1, Pan::vbap2d, 8, Decoder::Null, 1, VSM::MixedMode, modes, 0);
        return renderSignals(3, 8, in, 256 * 20, 256, [&](float** o, float** i, unsigned int n) {
            ts.Process(o, i, n, active.data());
        });
    };
    // A second input in which the stereo pair is zero and the mono channel the same as in the
    // first.
    Signals full = noise(3, 256 * 20);
    Signals monoOnly = full;
    std::fill(monoOnly[0].begin(), monoOnly[0].end(), 0.0f);
    std::fill(monoOnly[1].begin(), monoOnly[1].end(), 0.0f);
    // The first render has noise on the connected half of the pair, the second has both halves
    // disconnected and silent. Equal bits mean that the connected half is not heard at all and
    // that the mono source read channel 2 both times.
    Signals const a = render({1, 0, 1}, full);
    Signals const b = render({0, 0, 1}, monoOnly);
    for (unsigned int s = 0; s < 8; ++s)
        EXPECT_EQ(0, std::memcmp(a[s].data(), b[s].data(), a[s].size() * sizeof(float)));
    // Guards against two silent renders, which would also be equal.
    EXPECT_GT(energy(a[0], 0, 256 * 20) + energy(a[3], 0, 256 * 20), 0.0);
}

// Follows the decoder's address through a failed and a good load. A failed load keeps the decoder
// even after another block; a good one has its information available at once but exchanges the
// decoder only in the next block.
TEST(VornalizerThreadSafe, TransauralLoadInstallsANewDecoderAtTheNextBlock)
{
    VornalizerThreadSafe ts(2, 2, 8, 1, Pan::binaural, 2, Decoder::Transaural, 1, VSM::AllSourcesAreMono, nullptr, 0);
    Io io(2, 2, 64);
    ts.Process(io.op.data(), io.ip.data(), 64);
    // The address identifies the decoder object; it is compared and not used to reach the object
    // after the exchange.
    Decoder* const before = &ts.GetRenderer().GetDecoder();
    bool loaded = true;
    try {
        loaded = ts.LoadTransauralFile("/nonexistent/set.bin2trans");
    } catch (tarnodsp::TarnoDspException const&) {
        loaded = false;
    }
    EXPECT_FALSE(loaded);
    ts.Process(io.op.data(), io.ip.data(), 64);
    EXPECT_EQ(&ts.GetRenderer().GetDecoder(), before);

    // The load has to succeed before the checks on its timing mean anything, hence ASSERT: a
    // failure ends the test here.
    ASSERT_TRUE(ts.LoadTransauralFile(VORN_DECODER_DATA "/shuffler_symmetric_fir.bin2trans"));
    EXPECT_EQ(&ts.GetRenderer().GetDecoder(), before) << "nothing changes under a running block";
    EXPECT_TRUE(ts.GetTransauralInfo().has_value());
    ts.Process(io.op.data(), io.ip.data(), 64);
    EXPECT_NE(&ts.GetRenderer().GetDecoder(), before);
    EXPECT_TRUE(ts.GetTransauralInfo().has_value());
}

// A convention of the other dimension, or a type beyond the last, is ignored
// by the decoder; a change afterwards that redesigns the decoder must not
// turn it into the new decoder's default either.
TEST(VornalizerThreadSafe, DecoderSettingsItIgnoresLeaveTheRedesignedDecoderAsItWas)
{
    // kept is a convention the decoder's dimension accepts, other one from the other dimension.
    // The four cases try both accepted conventions of each dimension, so a fallback to the default
    // is noticed even where kept happens to be the default.
    struct Case {
        Pan::Type pan;
        unsigned int numPan;
        Decoder::Type decoder;
        char const* kept;
        char const* other;
    };
    Case const cases[] = {{Pan::hoa3d, 9, Decoder::HOA3D, "SN3D", "N2D"},
                          {Pan::hoa3d, 9, Decoder::HOA3D, "N3D", "SN2D"},
                          {Pan::hoa2d, 5, Decoder::HOA2D, "N2D", "SN3D"},
                          {Pan::hoa2d, 5, Decoder::HOA2D, "SN2D", "N3D"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.kept) + " then " + c.other);
        unsigned int const ns = 12;
        VornalizerThreadSafe ts(1, ns, 8, 1, c.pan, c.numPan, c.decoder, 1, VSM::AllSourcesAreMono, nullptr, 0);
        std::vector<CartesianVector> layout;
        for (unsigned int s = 0; s < ns; ++s) {
            // The azimuth grows with the square of the index and the elevation cycles through
            // -0.4, -0.1, 0.2 and 0.5, which gives an irregular layout. In a symmetric one, a
            // wrong setting could more easily go unnoticed in the matrix.
            float const a = 0.9f * float(s) * float(s), e = 0.3f * float(s % 4) - 0.4f;
            layout.emplace_back(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e));
        }
        Io io(1, ns, 64);
        // Makes a change, renders the block that takes it over, and returns the matrix and
        // settings of the decoder then in use. The decoder is looked up anew each time, since a
        // redesign may have replaced it.
        auto matrixAfter = [&](auto&& change) {
            change();
            ts.Process(io.op.data(), io.ip.data(), 64);
            tarnodsp::MatrixDouble m;
            auto* h = dynamic_cast<HOADecoder*>(&ts.GetRenderer().GetDecoder());
            // A fatal ASSERT needs a function returning void, and this lambda returns a value. So
            // a missing HOA decoder is reported here and the matrix just stays empty.
            EXPECT_NE(h, nullptr);
            if (h != nullptr)
                h->GetDecoderMatrix(m);
            HOADecoder::HOADecoderInfos infos{};
            ts.GetRenderer().GetHOADecoderInfos(infos);
            return std::make_pair(m, infos);
        };
        auto const before = matrixAfter([&] {
            ts.SetLoudspeakerPositions(layout);
            ts.SetDecodingConvention(c.kept);
            ts.SetDecoderType(HOADecoder::MaxRe);
        });
        // Moving one loudspeaker forces a design with the kept settings. Its matrix is the
        // reference for the last step, which uses the same layout; the first matrix belongs to the
        // old one.
        layout[3] = CartesianVector(0.2f, 1.0f, 0.1f);
        auto const moved = matrixAfter([&] { ts.SetLoudspeakerPositions(layout); });
        // Two settings that must be ignored, then a crossover that causes a new design. If the
        // hand-over had stored the ignored values, this design would pick them up although the
        // running decoder had refused them.
        auto const after = matrixAfter([&] {
            ts.SetDecodingConvention(c.other);
            ts.SetDecoderType(static_cast<HOADecoder::HOADecoderType>(7));
            ts.SetDecoderCrossover(700.0f);  // redesigns
        });
        EXPECT_EQ(after.second.convention, before.second.convention);
        EXPECT_EQ(after.second.convention, HOADecoder::GetHOADecoderConvention(c.kept));
        EXPECT_EQ(after.second.type, HOADecoder::MaxRe);
        // The sizes must agree before the loops index both matrices with the bounds of one.
        ASSERT_EQ(after.first.GetNumRows(), moved.first.GetNumRows());
        ASSERT_EQ(after.first.GetNumColumns(), moved.first.GetNumColumns());
        // The comparison is exact: the same layout, convention and type must give the same
        // numbers, and the crossover has no part in this type's matrix.
        double largest = 0.0;
        for (unsigned int r = 0; r < moved.first.GetNumRows(); ++r)
            for (unsigned int k = 0; k < moved.first.GetNumColumns(); ++k)
                largest = std::max(largest, std::fabs(after.first[r][k] - moved.first[r][k]));
        EXPECT_EQ(largest, 0.0);
    }
}

// Settings and layouts redesign an HOA decoder off the audio thread; the new
// decoder goes on from the gains in use, as one recomputed in place would,
// instead of starting from silence (30 ms of nothing, then a fade-in).
TEST(VornalizerThreadSafe, RedesignedHoaDecoderContinuesTheSound)
{
    // The change comes before block 70, about 102 ms into the sound, and 40 blocks or 58 ms
    // follow. That is long enough to contain a 30 ms gap if the new decoder began from silence.
    constexpr unsigned int kBlock = 64, kBlocks = 110, kChangeAt = 70, ns = 12;
    Signals const in = noise(1, kBlock * kBlocks, 5);
    std::vector<CartesianVector> layout;
    for (unsigned int s = 0; s < ns; ++s) {
        float const a = 0.5236f * float(s), e = 0.35f * float(s % 3) - 0.35f;
        layout.emplace_back(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e));
    }
    // Renders the signal with a change before block 70, or with none if the function is empty; the
    // reference runs use that. The type can be chosen because a crossover matters only to a
    // decoder with two bands.
    auto run = [&](std::function<void(VornalizerThreadSafe&)> const& change,
                   HOADecoder::HOADecoderType type = HOADecoder::Basic) {
        VornalizerThreadSafe ts(1, ns, 8, 1, Pan::hoa3d, 9, Decoder::HOA3D, 1, VSM::AllSourcesAreMono, nullptr, 0);
        ts.SetDecoderType(type);
        ts.SetLoudspeakerPositions(layout);
        ts.SetSourcePosition(0, CartesianVector(1.0f, 2.0f, 0.5f));
        ts.Configure(44100.0f, kBlock, true);
        unsigned int block = 0;
        return renderSignals(1, ns, in, kBlock * kBlocks, kBlock, [&](float** o, float** i, unsigned int n) {
            if (change && block == kChangeAt)
                change(ts);
            // Opened after the change, so the allocations of the redesign are left out and only
            // those of the block that installs its result are counted.
            vorntest::AllocationScope scope;
            ts.Process(o, i, n);
            if (change && block == kChangeAt)
                EXPECT_EQ(scope.Count(), 0u) << "the block that installs the decoder";
            ++block;
        });
    };
    // Level of one block over all loudspeakers together: the energies are added before the root,
    // so sound that moves from one loudspeaker to another does not count as a loss.
    auto blockRms = [&](Signals const& s, unsigned int b) {
        double e = 0.0;
        for (auto const& c : s) e += energy(c, b * kBlock, (b + 1) * kBlock);
        return std::sqrt(e / kBlock);
    };
    Signals const kept = run(nullptr);
    // The block before the change must already be loud, or the ratios below would compare
    // fade-ins.
    ASSERT_GT(blockRms(kept, kChangeAt - 1), 0.003);

    // The same gains again (and for two bands the same bands): nothing may change.
    auto largestDifference = [&](Signals const& a, Signals const& b) {
        double diff = 0.0;
        for (unsigned int c = 0; c < ns; ++c)
            for (unsigned int k = 0; k < kBlock * kBlocks; ++k)
                diff = std::max(diff, double(std::fabs(a[c][k] - b[c][k])));
        return diff;
    };
    // Both changes cause a redesign that ends in the same gains. The one-band type has no use for
    // a crossover, and the two-band type is given the one it already has, so each run must match
    // its own reference of the same type to within rounding.
    EXPECT_LT(largestDifference(run([](VornalizerThreadSafe& ts) { ts.SetDecoderCrossover(900.0f); }), kept), 1e-6);
    EXPECT_LT(largestDifference(run([](VornalizerThreadSafe& ts) { ts.SetDecoderCrossover(700.0f); },
                                    HOADecoder::BasicMaxRe),
                                run(nullptr, HOADecoder::BasicMaxRe)),
              1e-6);

    struct Case {
        char const* what;
        std::function<void(VornalizerThreadSafe&)> change;
    };
    // These two do alter the gains, so the output may differ from the reference and is judged only
    // by its level.
    Case const cases[] = {
        {"type", [](VornalizerThreadSafe& ts) { ts.SetDecoderType(HOADecoder::MaxRe); }},
        {"layout", [&](VornalizerThreadSafe& ts) {
             std::vector<CartesianVector> moved = layout;
             moved[2] = CartesianVector(0.1f, 1.0f, 0.3f);
             ts.SetLoudspeakerPositions(moved);
         }}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Signals const changed = run(c.change);
        // Keeps the smallest ratio of changed to unchanged level over every block from the change
        // on. A decoder starting from silence would bring it near 0 in its first blocks, far below
        // the half demanded.
        double lowest = 1e9;
        for (unsigned int b = kChangeAt; b < kBlocks; ++b)
            lowest = std::min(lowest, blockRms(changed, b) / blockRms(kept, b));
        EXPECT_GT(lowest, 0.5);
    }
}

// Clear called between blocks is a request that the next Process carries out before it renders.
// Bypass on either side of it must neither carry it out nor lose it.
TEST(VornalizerThreadSafe, ClearWaitsForTheNextRenderedBlock)
{
    VornalizerThreadSafe ts(1, 8, 8, 1, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0);
    Io io(1, 8, 256);
    for (int b = 0; b < 20; ++b)
        ts.Process(io.op.data(), io.ip.data(), 256);
    std::vector<float> silence(256, 0.0f);
    float* in[1] = {silence.data()};
    // Measures whatever block was rendered last into io.out. That buffer is shared by both
    // renderers, so each value has to be taken before the next block overwrites it.
    auto tailEnergy = [&] {
        double e = 0.0;
        for (auto& c : io.out) e += energy(c, 0, 256);
        return e;
    };
    ts.Bypass(io.op.data(), in, 256);
    ts.Clear();
    ts.Bypass(io.op.data(), in, 256);  // not cleared yet
    // With the input silent, anything heard in this block could only come from delay lines and
    // tails that were filled before the clear.
    ts.Process(io.op.data(), in, 256);  // cleared first
    double const cleared = tailEnergy();
    // A twin that plays the same 20 blocks and is not cleared. Its silent block shows how much
    // tail there would have been.
    VornalizerThreadSafe same(1, 8, 8, 1, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0);
    for (int b = 0; b < 20; ++b)
        same.Process(io.op.data(), io.ip.data(), 256);
    same.Process(io.op.data(), in, 256);
    double const tail = tailEnergy();
    // A millionth of the energy is 60 dB less. The comparison also fails if the twin has no tail,
    // since 0 is not below 0.
    EXPECT_LT(cleared, 1e-6 * tail) << "the noise's tail is gone";
}

// A set loaded after the host changed its block length is installed at the
// length the blocks actually have.
TEST(VornalizerThreadSafe, HrtfLoadFollowsTheCurrentBlockLength)
{
    // The configured length is 64, but the first block already has 512 frames. The load that
    // follows must prepare its filters for 512, the length last rendered.
    VornalizerThreadSafe ts(2, 2, 8, 1, Pan::binaural, 2, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0);
    ts.Configure(48000.0f, 64, true);
    Io io(2, 2, 512);
    ts.Process(io.op.data(), io.ip.data(), 512);
    ASSERT_TRUE(ts.LoadHrtfFile(VORN_HRTF_FIXTURE));
    for (int b = 0; b < 4; ++b)
        ts.Process(io.op.data(), io.ip.data(), 512);
    // Squares are summed in double, so finite samples cannot overflow the sum: a sum that is not
    // finite means that a NaN or an infinity reached an output.
    double e = 0.0;
    for (auto& c : io.out) e += energy(c, 0, 512);
    EXPECT_GT(e, 0.0);
    EXPECT_TRUE(std::isfinite(e));
}

// Shorter blocks than configured keep every delay line and tail: the same
// signal cut into blocks of 512 or of mixed lengths renders the same.
TEST(Vornalizer, ShorterBlocksKeepTheSignalState)
{
    auto build = [] {
        std::unique_ptr<VornalizerThreadSafe> ts(
            new VornalizerThreadSafe(2, 8, 8, 1, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0));
        ts->Configure(48000.0f, 512, true);
        return ts;
    };
    // Two renderers alike: a takes the signal in whole blocks of 512 and gives the reference, b
    // takes the same signal in changing lengths.
    auto a = build(), b = build();
    unsigned int const frames = 512 * 40;
    Signals const in = noise(2, frames);
    Signals const ref =
        renderSignals(2, 8, in, frames, 512, [&](float** o, float** i, unsigned int n) { a->Process(o, i, n); });
    // After the fade-in, switch between 512 and two 256s.
    unsigned int k = 0;
    Signals out(8, std::vector<float>(frames));
    std::vector<float*> ip(2), op(8);
    for (unsigned int start = 0; start < frames;) {
        // The first 20 blocks are 512 long; from then on k cycles through one 512 and two 256s,
        // which is 1024 frames a round. The remaining 10240 frames make exactly ten rounds, so the
        // last block ends with the signal and no pointer runs past it.
        unsigned int const n = (start >= 512 * 20 && (k++ % 3) != 0) ? 256 : 512;
        // The pointers go straight into the input signal. Process takes non-const pointers, hence
        // the cast on a signal that is itself declared const.
        for (unsigned int c = 0; c < 2; ++c)
            ip[c] = const_cast<float*>(in[c].data()) + start;
        for (unsigned int c = 0; c < 8; ++c)
            op[c] = out[c].data() + start;
        b->Process(op.data(), ip.data(), n);
        start += n;
    }
    double err = 0.0, e = 0.0;
    // Counting starts at frame 10240, where the lengths begin to vary; before that both renderers
    // got identical blocks.
    for (unsigned int c = 0; c < 8; ++c)
        for (unsigned int f = 512 * 20; f < frames; ++f) {
            err += double(out[c][f] - ref[c][f]) * (out[c][f] - ref[c][f]);
            e += double(ref[c][f]) * ref[c][f];
        }
    EXPECT_GT(e, 0.0);
    EXPECT_LT(err, 1e-6 * e) << "a change of block length cleared or broke the signal";
}

// A voice that leaves its diffuse part on a shared bus, panned once by the
// caller, sounds as the voice that pans it itself; a pan-bus channel the
// voice reports inaudible is silent in the voice that writes them all.
TEST(SourceVoice, SharedDiffuseBusSoundsAsThePannedVoice)
{
    // Three voices with the same settings: own pans its diffuse part itself, shared leaves it on a
    // bus, and probe shows the pan bus without any diffuse part. All three must get the same
    // calls, or their states drift apart.
    unsigned int const speakers = 8, internals = 8, block = 64;
    SourceVoice own(speakers, internals, Pan::vbap2d, SourceVoice::Mono);
    SourceVoice shared(speakers, internals, Pan::vbap2d, SourceVoice::Mono);
    SourceVoice probe(speakers, internals, Pan::vbap2d, SourceVoice::Mono);
    // Does for the shared bus what own does inside the voice. It has to run once in every block,
    // even during silence, so that its ramps keep pace with those of own.
    ReverbPanning panner(internals, speakers);
    panner.SetSamplerate(48000.0f);
    panner.SetMaxBlockSize(block);
    for (SourceVoice* v : {&own, &shared, &probe}) {
        v->Configure(48000.0f, block);
        v->SetPosition(CartesianVector(1.0f, 2.0f, 0.0f));
        // The Doppler line starts at its delay (300 ms unless set): a short
        // one, so that the voices sound within the run.
        v->GetSource().SetDelay(5.0f);
    }
    tarnodsp::AudioBuffer panA(speakers, block), roomA(internals, block);
    tarnodsp::AudioBuffer panB(speakers, block), roomB(internals, block), diffuse(internals, block);
    Signals in = noise(1, block * 200);
    double peak = 0.0, worst = 0.0;
    unsigned int silentChannels = 0;
    for (unsigned int b = 0; b < 200; ++b) {
        // The move and the gain change fall in the middle of the run, so the comparison covers the
        // glide between two states as well as both states at rest.
        if (b == 60)
            for (SourceVoice* v : {&own, &shared, &probe}) {
                v->SetPosition(CartesianVector(-2.0f, -0.5f, 0.0f));
                v->SetOutputGain(-9.0f);
            }
        float* x[1] = {in[0].data() + b * block};
        tarnodsp::AudioBuffer input(x, 1, block);
        for (auto* buffer : {&panA, &roomA, &panB, &roomB, &diffuse})
            buffer->Clear();
        // The room buses must agree to the bit, as the diffuse bus has no part in them. The pan
        // buses take the same signal through a different order of additions and so agree only to
        // rounding.
        own.ProcessAdding(panA, roomA, input);
        shared.ProcessAdding(panB, roomB, input, &diffuse);
        panner.ProcessAdding(panB.channels, diffuse.channels, block);
        for (unsigned int c = 0; c < internals; ++c)
            ASSERT_EQ(0, std::memcmp(roomA.GetChannel(c), roomB.GetChannel(c), block * sizeof(float)));
        for (unsigned int c = 0; c < speakers; ++c)
            for (unsigned int k = 0; k < block; ++k) {
                peak = std::max(peak, double(std::fabs(panA.GetChannel(c)[k])));
                worst = std::max(worst, double(std::fabs(panA.GetChannel(c)[k] - panB.GetChannel(c)[k])));
            }
        // Without the diffuse part, a pairwise law reaches few loudspeakers;
        // Process replaces every channel, so the skipped ones must be silent.
        tarnodsp::AudioBuffer direct(speakers, block), room(internals, block), unused(internals, block);
        // The diffuse part goes to a bus nobody reads, which leaves the direct part alone in the
        // loudspeaker channels. Each channel not reported as audible must then be exactly zero, or
        // a caller that skips it would lose sound.
        probe.Process(direct, room, input, &unused);
        for (unsigned int c = 0; c < speakers; ++c) {
            if (probe.GetAudiblePanOutputs()[c])
                continue;
            // Counted so that the test cannot pass with every channel reported as audible, in
            // which case no silence would have been checked.
            ++silentChannels;
            for (unsigned int k = 0; k < block; ++k)
                ASSERT_EQ(direct.GetChannel(c)[k], 0.0f);
        }
    }
    ASSERT_GT(peak, 0.01);
    EXPECT_LT(worst, 1e-5 * peak);
    EXPECT_GT(silentChannels, 0u);
}

// A room-cluster voice adding into the bus (its gains folded into the
// panning, the steady shares kept from block to block) sounds as one that
// pans into its own buffer and scales it, through moves and gain changes
// that end in held gains.
TEST(SourceVoice, FoldedPanningFollowsMovesAndGainsAsThePannedVoice)
{
    // Two voices that differ only in how they are called: one adds into the bus, the other
    // replaces its contents. The calls must give the same pan output through every change below.
    unsigned int const speakers = 8, internals = 8, block = 64;
    SourceVoice adding(speakers, internals, Pan::vbap2d, SourceVoice::Mono);
    SourceVoice replacing(speakers, internals, Pan::vbap2d, SourceVoice::Mono);
    for (SourceVoice* v : {&adding, &replacing}) {
        v->Configure(48000.0f, block);
        v->UseRoomCluster(true);
        v->SetPosition(CartesianVector(1.0f, 2.0f, 0.0f));
        v->GetSource().SetDelay(5.0f);
    }
    tarnodsp::AudioBuffer panA(speakers, block), roomA(internals, block), diffuseA(internals, block);
    tarnodsp::AudioBuffer panB(speakers, block), roomB(internals, block), diffuseB(internals, block);
    Signals in = noise(1, block * 300);
    double peak = 0.0, worst = 0.0;
    for (unsigned int b = 0; b < 300; ++b) {
        // Changes at blocks 60, 130 and 200 leave 70 blocks or more, over 90 ms, after each. The
        // voices thus pass through gliding and held gains several times, and shares kept from a
        // held state must be dropped at each new change.
        for (SourceVoice* v : {&adding, &replacing}) {
            if (b == 60 || b == 200)
                v->SetPosition(CartesianVector(b == 60 ? -2.0f : 0.5f, b == 60 ? -0.5f : -3.0f, 0.0f));
            if (b == 130)
                v->SetOutputGain(-9.0f);
        }
        float* x[1] = {in[0].data() + b * block};
        tarnodsp::AudioBuffer input(x, 1, block);
        // Only the pan buses are compared, and only panA is added into, so it alone needs
        // clearing.
        panA.Clear();
        adding.ProcessAdding(panA, roomA, input, nullptr, &diffuseA);
        replacing.Process(panB, roomB, input, nullptr, &diffuseB);
        for (unsigned int c = 0; c < speakers; ++c)
            for (unsigned int k = 0; k < block; ++k) {
                peak = std::max(peak, double(std::fabs(panB.GetChannel(c)[k])));
                worst = std::max(worst, double(std::fabs(panA.GetChannel(c)[k] - panB.GetChannel(c)[k])));
            }
    }
    ASSERT_GT(peak, 0.01);
    EXPECT_LT(worst, 1e-6 * peak);
}

// Each early tap reaches the loudspeakers at its gain of the early shape
// (falling or rising), with the room's cluster and with the voice's own:
// taps 3 ms apart, each one's level against the first's.
TEST(SourceVoice, EarlyTapsSoundAtTheGainsOfTheirShape)
{
    // Eight taps at 10, 13, up to 31 ms; at 48 kHz, 3 ms is 144 samples, far enough apart to
    // measure every tap by itself.
    unsigned int const speakers = 8, internals = 8, block = 64, taps = 8;
    float const rate = 48000.0f;
    for (bool roomCluster : {true, false})
        for (float shape : {0.25f, 0.75f}) {
            SCOPED_TRACE(testing::Message() << (roomCluster ? "room cluster" : "own cluster") << ", shape " << shape);
            SourceVoice v(speakers, internals, Pan::vbap2d, SourceVoice::Mono);
            v.Configure(rate, block);
            v.UseRoomCluster(roomCluster);
            v.SetPosition(CartesianVector(1.0f, 2.0f, 0.0f));
            v.GetSource().SetDelay(5.0f);
            float delays[taps];
            for (unsigned int k = 0; k < taps; ++k)
                delays[k] = 10.0f + 3.0f * static_cast<float>(k);
            v.GetEarly().SetDelays(delays);
            v.SetEarlyShape(shape);
            std::vector<float> expected;
            // The expected gains come from the function that defines the shape, so the test checks
            // that they reach the output and not what they are. The 21 equals the distance from
            // the first tap to the last, 7 times 3 ms.
            GetRecommendedEarlyGains(expected, taps, shape, 21.0f, true);
            // Silence until the taps have glided to their delays, then an impulse.
            unsigned int const start = 40, blocks = start + 40;
            // 40 blocks of silence, then 40 from the impulse on: 2560 samples. The last tap
            // arrives after 5 + 31 = 36 ms, which is 1728 samples, and still fits.
            std::vector<std::vector<float>> heard(speakers, std::vector<float>(blocks * block));
            tarnodsp::AudioBuffer pan(speakers, block), room(internals, block), diffuse(internals, block);
            std::vector<float> in(block);
            for (unsigned int b = 0; b < blocks; ++b) {
                std::fill(in.begin(), in.end(), 0.0f);
                if (b == start)
                    in[0] = 1.0f;
                float* x[1] = {in.data()};
                tarnodsp::AudioBuffer input(x, 1, block);
                pan.Clear();
                // With the room's cluster the voice leaves its part for that cluster on the fifth
                // argument's bus, otherwise its diffuse part on the fourth's. Neither is panned
                // here, so the loudspeakers hold the early sound without it.
                if (roomCluster)
                    v.ProcessAdding(pan, room, input, nullptr, &diffuse);
                else
                    v.ProcessAdding(pan, room, input, &diffuse);
                for (unsigned int c = 0; c < speakers; ++c)
                    std::copy_n(pan.GetChannel(c), block, heard[c].begin() + b * block);
            }
            // Each tap's energy in the loudspeakers about its arrival.
            auto level = [&](unsigned int k) {
                // Tap 0 arrives 5 + 10 = 15 ms after the impulse: 2560 + 720 = sample 3280. The
                // window reaches 40 samples to each side, and the next tap's begins 104 samples
                // after this centre, so no window holds two taps.
                unsigned int const at = start * block + static_cast<unsigned int>((5.0f + delays[k]) * rate / 1000.0f);
                double e = 0.0;
                for (unsigned int c = 0; c < speakers; ++c)
                    for (unsigned int i = at - 40; i < at + 40; ++i)
                        e += double(heard[c][i]) * heard[c][i];
                return std::sqrt(e);
            };
            ASSERT_GT(level(0), 1e-3);
            // Dividing by the first tap removes every gain common to all taps, such as the panning
            // and the filters. The root of an energy has no sign, so the expected ratio is taken
            // without its sign too.
            for (unsigned int k = 1; k < taps; ++k)
                EXPECT_NEAR(level(k) / level(0), std::fabs(expected[k] / expected[0]),
                            1e-5 * std::fabs(expected[k] / expected[0]))
                    << "tap " << k;
        }
}

// Voices rendered together, stage by stage, give to the bit what they give
// rendered one after the other: mono and stereo voices, input gains, glides
// of gain, position, delay and filters, pan-rev, more voices than one pass.
TEST(SourceVoice, VoicesRenderedTogetherGiveWhatVoicesAloneGive)
{
    // Binaural voices share lanes of their cluster filters and add their
    // cluster sends bus channel by bus channel.
    struct Law {
        // The law and the number of outputs go together: two ears for binaural voices, eight
        // loudspeakers for the others.
        Pan::Type pan;
        unsigned int speakers;
    };
    for (Law const law : {Law{Pan::vbap2d, 8}, Law{Pan::binaural, 2}}) {
        SCOPED_TRACE(law.pan == Pan::binaural ? "binaural" : "vbap2d");
        unsigned int const speakers = law.speakers, internals = 8, block = 64, count = 19;
        std::vector<std::unique_ptr<SourceVoice>> together, alone;
        // Every fourth voice, 3, 7, 11 and 15, is stereo, so both kinds stand side by side in one
        // call and the joint rendering has to group or separate them.
        for (unsigned int i = 0; i < count; ++i) {
            SourceVoice::SourceMode const mode = i % 4 == 3 ? SourceVoice::Stereo : SourceVoice::Mono;
            together.emplace_back(new SourceVoice(speakers, internals, law.pan, mode));
            alone.emplace_back(new SourceVoice(speakers, internals, law.pan, mode));
        }
        // Everything set depends only on the voice and block numbers, so calling it on both copies
        // keeps them equal. The different remainders, 7, 5, 4 and 3, give neighbouring voices
        // different combinations of delay, filters, gain and pan-rev.
        auto settings = [&](SourceVoice& v, unsigned int i, unsigned int b) {
            float const a = 0.4f * static_cast<float>(i) + 0.05f * static_cast<float>(b);
            v.SetPosition(CartesianVector(2.0f * std::cos(a), 2.0f * std::sin(a), 0.0f));
            SourceDspParameters p;
            p.delay = 1.0f + static_cast<float>((i + b) % 7);
            p.distance = static_cast<float>(i % 5);
            p.directFilter = HLShelfParameters(-3.0f, -float(b % 4), 0.0f, -6.0f, 250.0f, 4000.0f);
            p.roomFilter = HLShelfParameters(-6.0f, 0.0f, -float(i % 3), 0.0f, 300.0f, 5000.0f);
            p.earlyFilter = HLShelfParameters(-12.0f, -2.0f, 0.0f, -float(b % 3), 250.0f, 8000.0f);
            p.clusterFilter = HLShelfParameters(-15.0f, 0.0f, -1.0f, -4.0f, 250.0f, 4000.0f);
            p.reverbGain = -18.0f - static_cast<float>(i % 5);
            p.panRev = static_cast<float>(i % 3) * 0.3f;
            v.SetParameters(p);
            v.SetInputGain(-float((i + b) % 4));
            v.SetOutputGain(-float(i % 6));
        };
        for (unsigned int i = 0; i < count; ++i)
            for (auto* v : {together[i].get(), alone[i].get()}) {
                v->Configure(48000.0f, block);
                settings(*v, i, 0);
            }
        tarnodsp::AudioBuffer panA(speakers, block), panB(speakers, block);
        std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> roomsA, roomsB;
        for (unsigned int r = 0; r < 2; ++r) {
            roomsA.emplace_back(new tarnodsp::AudioBuffer(internals, block));
            roomsB.emplace_back(new tarnodsp::AudioBuffer(internals, block));
        }
        // Two channels are reserved for each voice, so voice i reads from 2i on whatever its mode.
        // Mono voices leave their second channel unused.
        Signals in = noise(2 * count, block * 40);
        for (unsigned int b = 0; b < 40; ++b) {
            // Blocks 4, 13, 22 and 31 change the even voices only, so gliding and settled voices
            // are rendered together in the same call.
            if (b % 9 == 4)
                for (unsigned int i = 0; i < count; i += 2) {
                    settings(*together[i], i, b);
                    settings(*alone[i], i, b);
                }
            for (auto* buffer : {&panA, &panB, roomsA[0].get(), roomsA[1].get(), roomsB[0].get(), roomsB[1].get()})
                buffer->Clear();
            // These own the input buffers of the block. The plain pointers collected beside them
            // stay valid while the vector grows, because it moves the owners and not the buffers.
            std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> inputs;
            std::vector<tarnodsp::AudioBuffer*> inputPointers, roomPointers;
            std::vector<SourceVoice*> voices;
            for (unsigned int i = 0; i < count; ++i) {
                float* x[2] = {in[2 * i].data() + b * block, in[2 * i + 1].data() + b * block};
                inputs.emplace_back(new tarnodsp::AudioBuffer(x, together[i]->GetNumDirectSoundPannerInputs(), block));
                inputPointers.push_back(inputs.back().get());
                roomPointers.push_back(roomsA[i % 2].get());
                voices.push_back(together[i].get());
                // Voices are added one by one in index order. Float addition depends on order, so
                // the joint call can match to the bit only if its sums come out as if added in
                // this order too.
                alone[i]->ProcessAdding(panB, *roomsB[i % 2], *inputs.back());
            }
            SourceVoice::ProcessAddingTogether(voices.data(), count, panA, roomPointers.data(), inputPointers.data());
            for (unsigned int c = 0; c < speakers; ++c)
                ASSERT_EQ(0, std::memcmp(panA.GetChannel(c), panB.GetChannel(c), block * sizeof(float)))
                    << "block " << b << " loudspeaker " << c;
            for (unsigned int r = 0; r < 2; ++r)
                for (unsigned int c = 0; c < internals; ++c)
                    ASSERT_EQ(0, std::memcmp(roomsA[r]->GetChannel(c), roomsB[r]->GetChannel(c), block * sizeof(float)))
                        << "block " << b << " room " << r;
        }
        // Measured on the last block alone: by then the voices have long faded in, and silence
        // there would mean that the equal buses compared above may have been empty.
        double energy = 0.0;
        for (unsigned int c = 0; c < speakers; ++c)
            for (unsigned int k = 0; k < block; ++k)
                energy += double(panA.GetChannel(c)[k]) * panA.GetChannel(c)[k];
        EXPECT_GT(energy, 0.0);
    }
}

// A mono binaural voice added into a bus that holds a signal gives, to the
// bit, that signal plus what the same voice writes into a bus it replaces:
// held (its ears then go straight into the bus) and moving, with and
// without a shared diffuse bus, at several output gains, in both kernel forms.
TEST(SourceVoice, BinauralVoiceAddedGivesTheBusPlusTheVoiceReplacing)
{
    unsigned int const internals = 8, block = 64;
    // Runs 0 and 1 use the four-lane form, 2 and 3 the eight-lane one; odd runs have the shared
    // diffuse bus. Four runs cover each pairing once.
    for (unsigned int run = 0; run < 4; ++run) {
        bool const withDiffuseBus = run % 2 == 1;
        KernelForm::Form const form = run < 2 ? KernelForm::Sse : KernelForm::Avx2;
        if (form == KernelForm::Avx2 && !KernelForm::Avx2Available())
            continue;
        // The form is chosen for the whole process, so it is set before the voices are built and
        // given back to the automatic choice at the end of the run.
        EXPECT_TRUE(KernelForm::Force(form));
        SCOPED_TRACE(testing::Message() << (withDiffuseBus ? "diffuse bus" : "own diffuse panner") << ", form "
                                        << form);
        SourceVoice adding(2, internals, Pan::binaural, SourceVoice::Mono);
        SourceVoice replacing(2, internals, Pan::binaural, SourceVoice::Mono);
        for (SourceVoice* v : {&adding, &replacing}) {
            v->Configure(48000.0f, block);
            v->SetPosition(CartesianVector(1.0f, 2.0f, 0.0f));
            v->GetSource().SetDelay(5.0f);
        }
        tarnodsp::AudioBuffer panA(2, block), roomA(internals, block), diffuseA(internals, block);
        tarnodsp::AudioBuffer panB(2, block), roomB(internals, block), diffuseB(internals, block);
        Signals in = noise(1, block * 160);
        // The signal already in the bus, from another seed than the voice's input so that the two
        // are unrelated and neither can stand in for the other.
        Signals bed = noise(2, block * 160, 11);
        double energy = 0.0;
        for (unsigned int b = 0; b < 160; ++b) {
            // Held, moving from block 50 on, held again from 90, a new gain at 120.
            if (b >= 50 && b < 60)
                for (SourceVoice* v : {&adding, &replacing})
                    v->SetPosition(CartesianVector(std::cos(0.3f * float(b)), 2.0f * std::sin(0.3f * float(b)), 0.5f));
            if (b == 120)
                for (SourceVoice* v : {&adding, &replacing})
                    v->SetOutputGain(-7.0f);
            float* x[1] = {in[0].data() + b * block};
            tarnodsp::AudioBuffer input(x, 1, block);
            // The bus of the adding voice is loaded with the bed in place of being cleared; what
            // the voice adds must leave the bed intact underneath.
            for (unsigned int c = 0; c < 2; ++c)
                std::copy(bed[c].begin() + b * block, bed[c].begin() + (b + 1) * block, panA.GetChannel(c));
            for (auto* buffer : {&roomA, &diffuseA})
                buffer->Clear();
            adding.ProcessAdding(panA, roomA, input, withDiffuseBus ? &diffuseA : nullptr);
            replacing.Process(panB, roomB, input, withDiffuseBus ? &diffuseB : nullptr);
            for (unsigned int c = 0; c < 2; ++c)
                for (unsigned int k = 0; k < block; ++k) {
                    // One float addition per sample, as in the bus. Equality holds only if the
                    // voice forms its complete output first, or rounds as if it did: adding its
                    // parts to the bed one at a time would round differently.
                    float const expected = panB.GetChannel(c)[k] + bed[c][b * block + k];
                    ASSERT_EQ(panA.GetChannel(c)[k], expected) << "block " << b << " ear " << c << " frame " << k;
                    energy += double(panB.GetChannel(c)[k]) * panB.GetChannel(c)[k];
                }
        }
        KernelForm::Force(KernelForm::Automatic);
        EXPECT_GT(energy, 0.0);
    }
}

// At the start of audio a source sounds at once at the gains and filters set
// before: an impulse in the first sample comes out as one that arrives after
// every ramp and fade has long ended.
TEST(Vornalizer, FirstBlockSoundsAtTheGainsSetBeforeAudioStarts)
{
    // The late impulse comes at sample 24000, half a second in and at the start of block 375; the
    // length after it is 64 whole blocks.
    constexpr unsigned int kLate = 24000, kLength = 4096, kBlock = 64;
    // Returns the direct sound of source 0 from the impulse on, so that an early and a late
    // impulse can be compared sample by sample.
    auto directSound = [&](unsigned int impulseAt) {
        VornalizerThreadSafe ts(2, 8, 8, 1, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0);
        // Position, gain and filter are set before Configure and the first block. They all differ
        // from the defaults, so a ramp from default to set value would be heard in the first
        // samples.
        ts.SetSourcePosition(0, CartesianVector(4.0f, 3.0f, 0.0f));
        ts.SetSourceInputGain(0, -6.0f);
        ts.SetSourceWarmthFact(0, 60.0f);
        ts.Configure(48000.0f, kBlock, true);
        Signals in(2, std::vector<float>(impulseAt + kLength, 0.0f));
        in[0][impulseAt] = 1.0f;
        tarnodsp::AudioBuffer direct(2, kBlock);
        std::vector<float> out;
        // The rendered loudspeaker signals are dropped; the lambda collects the rerouted direct
        // channel block by block, because the buffer is overwritten each time.
        renderSignals(2, 8, in, impulseAt + kLength, kBlock, [&](float** o, float** i, unsigned int n) {
            ts.ProcessWithDirectSoundRerouting(o, direct, i, n, tarnodsp::allActiveInputs);
            out.insert(out.end(), direct.GetChannel(0), direct.GetChannel(0) + n);
        });
        return std::vector<float>(out.begin() + impulseAt, out.end());
    };
    std::vector<float> const first = directSound(0), late = directSound(kLate);
    ASSERT_GT(energy(late, 0, kLength), 1e-4);
    double err = 0.0;
    for (unsigned int k = 0; k < kLength; ++k)
        err += double(first[k] - late[k]) * double(first[k] - late[k]);
    // The error is set against the late response's energy. The tiny term keeps the logarithm
    // finite if the two are identical, which then reads as -300 dB.
    EXPECT_LT(10.0 * std::log10(err / energy(late, 0, kLength) + 1e-30), -120.0)
        << "the first block fades in instead of sounding as set";
}

// A NaN or an infinity on an input is silence for that sample: the output is
// the one of the same input with a zero there, and the voice, its room and
// the reverberation go on sounding.
TEST(Vornalizer, NonFiniteInputSamplesAreTakenAsSilence)
{
    // The bad samples start at frame 1285, the sixth of block 20. The case with 64 of them runs
    // over into block 21, so a fault carried from one block to the next would show too.
    constexpr unsigned int kBlock = 64, kFrames = 64 * 200, kBad = 64 * 20 + 5;
    float const inf = std::numeric_limits<float>::infinity();
    struct Case {
        char const* name;
        float value;
        unsigned int count;  // consecutive bad samples from kBad
    };
    for (Case const c : {Case{"nan", std::numeric_limits<float>::quiet_NaN(), 1}, Case{"+inf", inf, 1},
                         Case{"-inf", -inf, 1}, Case{"a block of nan", std::nanf(""), kBlock}}) {
        SCOPED_TRACE(c.name);
        // Renders noise on both inputs with the given value written over the chosen samples of
        // source 1. Source 0 stays intact, which shows whether a bad input spreads to the room
        // both share.
        auto render = [&](float bad, bool rerouted) {
            VornalizerThreadSafe ts(2, 8, 8, 1, Pan::vbap2d, 8, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0);
            ts.Configure(48000.0f, kBlock, true);
            Signals in = noise(2, kFrames);
            for (unsigned int k = kBad; k < kBad + c.count; ++k)
                in[1][k] = bad;
            tarnodsp::AudioBuffer direct(2, kBlock);
            return renderSignals(2, 8, in, kFrames, kBlock, [&](float** o, float** i, unsigned int n) {
                if (rerouted)
                    ts.ProcessWithDirectSoundRerouting(o, direct, i, n, tarnodsp::allActiveInputs);
                else
                    ts.Process(o, i, n);
            });
        };
        // Rerouting the direct sound is a separate way through the renderer that reads the inputs
        // as well, so it needs the same protection.
        for (bool rerouted : {false, true}) {
            Signals const got = render(c.value, rerouted), want = render(0.0f, rerouted);
            // The last 4800 frames, 100 ms, come long after the bad samples. Sound there in the
            // reference, together with equal bits below, means that the other render is still
            // sounding as well.
            EXPECT_GT(energy(want[0], kFrames - 4800, kFrames), 0.0);
            for (unsigned int ch = 0; ch < 8; ++ch)
                ASSERT_EQ(0, std::memcmp(got[ch].data(), want[ch].data(), kFrames * sizeof(float)))
                    << "output " << ch << (rerouted ? " (direct sound rerouted)" : "");
        }
    }
}

// Positions near the float range (no attribute clips them) must not reach a
// panner as inf: every output stays finite and the source still sounds.
TEST(Vornalizer, SourcesAndLayoutsNearTheFloatRangeRenderFinite)
{
    constexpr unsigned int kBlock = 64, kFrames = 64 * 40;
    struct Case {
        char const* name;
        Pan::Type pan;
        std::vector<CartesianVector> layout;  // empty: the renderer's own
        CartesianVector source;
    };
    // 3e38 is close below the largest float, about 3.4e38. Adding two such coordinates or squaring
    // one already gives infinity, so a length computed in the plain way would fail.
    std::vector<CartesianVector> const huge = {{3e38f, 0, 0}, {0, 3e38f, 0}, {-3e38f, 0, 0}, {0, -3e38f, 1}};
    // For each law the source is far away on two axes, and for two of them on all three. The
    // layouts have four loudspeakers because the renderer is built with four outputs.
    for (Case const& c : {Case{"vbap2d", Pan::vbap2d, {}, {-3e38f, 3e38f, 0}},
                          Case{"vbap2d, far on every axis", Pan::vbap2d, {}, {3e38f, 3e38f, 3e38f}},
                          Case{"dbap", Pan::dbap, huge, {-3e38f, 3e38f, 0}},
                          Case{"dbap, far on every axis", Pan::dbap, huge, {3e38f, 3e38f, 3e38f}},
                          Case{"vdbap", Pan::vdbap, huge, {-3e38f, 3e38f, 0}}}) {
        SCOPED_TRACE(c.name);
        VornalizerThreadSafe ts(1, 4, 8, 1, c.pan, 4, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0);
        ts.Configure(48000.0f, kBlock, true);
        if (!c.layout.empty())
            ts.SetLoudspeakerPositions(c.layout);
        ts.SetSourcePosition(0, c.source);
        Signals const out = renderSignals(1, 4, noise(1, kFrames), kFrames, kBlock,
                                          [&](float** o, float** i, unsigned int n) { ts.Process(o, i, n); });
        double total = 0.0;
        for (unsigned int ch = 0; ch < 4; ++ch) {
            // Every sample is checked and not just the sum, so that a failure names the output.
            for (float v : out[ch])
                ASSERT_TRUE(std::isfinite(v)) << "output " << ch;
            total += energy(out[ch], 0, kFrames);
        }
        // Finite output alone could be had by falling silent, so some energy is demanded as well.
        EXPECT_GT(total, 0.0);
    }
}

// One cluster per room, fed with the sum of its sources, sounds as one
// cluster per source once parameters hold still: the two differ by rounding
// only, far below hearing. Cases: a loudspeaker law and an ambisonic one,
// with and without a share of the cluster moved into the early pair.
TEST(Vornalizer, RoomClustersSoundAsClustersPerSource)
{
    struct Case {
        char const* name;
        Pan::Type pan;
        unsigned int numPan;
        Decoder::Type decoder;
        float panRev;
    };
    // The first half second is left out of the comparison: while gains and filters move, ramping
    // one sum is not the same as ramping each source.
    constexpr unsigned int kBlock = 64, kFrames = 48000, kFrom = 24000;
    for (Case const c : {Case{"vbap", Pan::vbap2d, 8, Decoder::Null, 0.0f},
                         Case{"vbap with pan-rev", Pan::vbap2d, 8, Decoder::Null, 0.5f},
                         Case{"hoa2d", Pan::hoa2d, 7, Decoder::HOA2D, 0.0f}}) {
        SCOPED_TRACE(c.name);
        auto render = [&](bool roomClusters) {
            VornalizerThreadSafe ts(6, 8, 8, 2, c.pan, c.numPan, c.decoder, 1, VSM::AllSourcesAreMono, nullptr, 0);
            // Room clusters are expected to be on for these laws without being asked for. The
            // reference run turns them off, before Configure and any sound.
            EXPECT_TRUE(ts.GetRenderer().UsesRoomClusters());
            if (!roomClusters)
                ts.GetRenderer().EnableRoomClusters(false);
            EXPECT_EQ(ts.GetRenderer().UsesRoomClusters(), roomClusters);
            // Sources alternate between the rooms, three in each, with different positions and
            // warmth. With equal sources a cluster fed with the wrong gains could still sum to the
            // right result.
            for (unsigned int i = 0; i < 6; ++i) {
                ts.SetSourcePosition(i, CartesianVector(2.0f + float(i), 1.0f - float(i), 0.0f));
                ts.SetSourceRoomId(i, i % 2);
                ts.SetSourcePanRev(i, c.panRev);
                ts.SetSourceWarmthFact(i, 20.0f + 10.0f * float(i));
            }
            ts.Configure(48000.0f, kBlock, true);
            return renderSignals(6, 8, noise(6, kFrames), kFrames, kBlock,
                                 [&](float** o, float** i, unsigned int n) { ts.Process(o, i, n); });
        };
        Signals const own = render(false), shared = render(true);
        double e = 0.0, err = 0.0;
        for (unsigned int s = 0; s < 8; ++s)
            for (unsigned int k = kFrom; k < kFrames; ++k) {
                e += double(own[s][k]) * own[s][k];
                err += double(shared[s][k] - own[s][k]) * double(shared[s][k] - own[s][k]);
            }
        ASSERT_GT(e, 0.0);
        // -120 dB means an error energy below 10^-12 of the signal's.
        EXPECT_LT(10.0 * std::log10(err / e + 1e-30), -120.0);
    }
}

// Steady shelves run from lanes the voice keeps, fading ones through their
// filters; the four-lane form has no lanes. Gliding, glides cut short by
// new changes and a clear must sound the same: to the bit but for the flat
// shelves, which the lanes pass through without the recursion's rounding
// (a lane left with stale state or coefficients would be heard far above
// that).
TEST(Vornalizer, ShelvesKeptInLanesSoundAsTheFilters)
{
    // The four-lane form serves as the reference and the eight-lane form is under test, so there
    // is nothing to compare without the latter.
    if (!KernelForm::Avx2Available())
        GTEST_SKIP() << "no eight-lane form on this processor";
    struct Case {
        char const* name;
        VSM mode;
        unsigned int inputs;
        Pan::Type pan;
        unsigned int outputs;
    };
    // 24000 frames are 375 blocks, enough to leave 65 after the last change at block 309 for stale
    // state to be heard.
    constexpr unsigned int kFrames = 24000;
    // Binaural voices run only the cluster filter channels their diffuse
    // panner reads, several voices' in one set of lanes.
    for (Case const c : {Case{"mono, room clusters", VSM::AllSourcesAreMono, 5, Pan::vbap2d, 8},
                         Case{"stereo", VSM::AllSourcesAreStereo, 10, Pan::vbap2d, 8},
                         Case{"binaural", VSM::AllSourcesAreMono, 5, Pan::binaural, 2}}) {
        SCOPED_TRACE(c.name);
        // Renders the same scene and the same schedule of changes in the given form. The form is
        // forced before the renderer exists and released once the signal is complete.
        auto render = [&](KernelForm::Form form) {
            EXPECT_TRUE(KernelForm::Force(form));
            VornalizerThreadSafe ts(5, c.outputs, 8, 2, c.pan, c.outputs, Decoder::Null, 1, c.mode, nullptr, 0);
            for (unsigned int i = 0; i < 5; ++i) {
                ts.SetSourcePosition(i, CartesianVector(2.0f + float(i), 1.0f - float(i), 0.0f));
                ts.SetSourceRoomId(i, i % 2);
            }
            ts.Configure(48000.0f, 64, true);
            unsigned int block = 0;
            Signals out = renderSignals(c.inputs, c.outputs, noise(c.inputs, kFrames), kFrames, 64,
                                        [&](float** o, float** in, unsigned int n) {
                                            // Changes at 40, again at 45 (mid-fade), for one source at 200,
                                            // a clear at 260, then a change every block for a while.
                                            bool const all = block == 40 || block == 45 || (block > 300 && block < 310);
                                            // Blocks 40 and 45 change every source, the second 320
                                            // frames after the first. Block 200 changes source 3
                                            // only, so one voice fades while the others stay in
                                            // their lanes, and blocks 301 to 309 restart the fades
                                            // each time.
                                            for (unsigned int i = 0; i < 5; ++i)
                                                if (all || (block == 200 && i == 3)) {
                                                    // The remainders give new values for each block and
                                                    // source: for source 1, block 40 gives a warmth of
                                                    // 20 + 47 = 67 and block 45 one of 20 + 2 = 22, so
                                                    // the second change runs against the first.
                                                    ts.SetSourceWarmthFact(i, 20.0f + float((block + 7 * i) % 50));
                                                    ts.SetSourceRoomPresenceFact(i, 30.0f + float((block + 3 * i) % 40));
                                                }
                                            // A clear falls while the shelves hold still, so the
                                            // state kept in the lanes has to be emptied along with
                                            // the filters' own.
                                            if (block == 260)
                                                ts.Clear();
                                            ++block;
                                            ts.Process(o, in, n);
                                        });
            KernelForm::Force(KernelForm::Automatic);
            return out;
        };
        Signals const filters = render(KernelForm::Sse), lanes = render(KernelForm::Avx2);
        for (unsigned int s = 0; s < c.outputs; ++s) {
            // Each output has its own reference energy: a fault confined to a quiet one is not
            // drowned by a loud one.
            double e = 0.0, err = 0.0;
            for (unsigned int k = 0; k < kFrames; ++k) {
                e += double(filters[s][k]) * filters[s][k];
                err += (double(lanes[s][k]) - filters[s][k]) * (double(lanes[s][k]) - filters[s][k]);
            }
            ASSERT_GT(e, 0.0);
            EXPECT_LT(10.0 * std::log10(err / e + 1e-30), -120.0) << "output " << s;
        }
    }
}

// Rooms whose reverb panners hold the same gains are summed, each times its
// output gain, and panned once: that must sound as each room panned on its
// own, while the panners glide (at the start) and once they hold.
TEST(Vornalizer, SummedRoomReverbsSoundAsEachRoomPannedOnItsOwn)
{
    // 120 blocks of 64 frames are 160 ms at 48 kHz: 60 ms of gliding panners and 100 ms in which
    // they hold.
    unsigned int const numPan = 8, numInternals = 8, n = 64, blocks = 120;
    for (float const gain1 : {0.0f, 5.0f}) {
        SCOPED_TRACE(::testing::Message() << "second room's output gain " << gain1 << " dB");
        std::unique_ptr<ReverbVoice> alone[2], summed[2];
        // Both sets are configured alike. The rooms' output gains differ from each other, so a sum
        // that ignored them, or used one room's for both, would not match.
        for (auto* set : {alone, summed})
            for (unsigned int r = 0; r < 2; ++r) {
                set[r].reset(new ReverbVoice(numPan, numInternals, Pan::vbap2d));
                set[r]->Configure(48000.0f, n);
                set[r]->SetOutputGain(r == 0 ? -4.0f : gain1);
                set[r]->SettleGains();
            }
        tarnodsp::AudioBuffer busAlone(numPan, n), busSummed(numPan, n), sum(numInternals, n);
        // Indexed by set, then by room. Both sets get the same samples in buffers of their own, so
        // neither can be affected by what rendering does to the other's input.
        tarnodsp::AudioBuffer rooms[2][2] = {{tarnodsp::AudioBuffer(numInternals, n), tarnodsp::AudioBuffer(numInternals, n)},
                                             {tarnodsp::AudioBuffer(numInternals, n), tarnodsp::AudioBuffer(numInternals, n)}};
        unsigned int summedBlocks = 0;
        unsigned int heard[2] = {0, 0};  // blocks checked, gliding and summed
        std::uint32_t seed = 7;
        for (unsigned int b = 0; b < blocks; ++b) {
            for (unsigned int r = 0; r < 2; ++r)
                for (unsigned int c = 0; c < numInternals; ++c)
                    for (unsigned int k = 0; k < n; ++k) {
                        seed = seed * 1664525u + 1013904223u;
                        // Noise of up to about 0.21 for 60 blocks, then silence, so that the
                        // second half compares the reverberation's tail, with nothing new coming
                        // in.
                        float const x = b < 60 ? static_cast<float>(static_cast<std::int32_t>(seed)) * 1e-10f : 0.0f;
                        rooms[0][r].GetChannel(c)[k] = rooms[1][r].GetChannel(c)[k] = x;
                    }
            busAlone.Clear();
            busSummed.Clear();
            for (unsigned int r = 0; r < 2; ++r)
                alone[r]->ProcessAdding(busAlone, rooms[0][r]);
            // Asked anew in each block, since the answer changes when the panners reach their
            // targets: until then each room must be panned on its own.
            bool const holds = summed[1]->PansLike(*summed[0]);
            if (holds) {
                ++summedBlocks;
                for (unsigned int r = 0; r < 2; ++r) {
                    summed[r]->RenderReverberation(rooms[1][r]);
                    // Room 0 overwrites the sum and room 1 adds to it, so the buffer needs no
                    // clearing. Each voice is rendered immediately before its output is read.
                    for (unsigned int c = 0; c < numInternals; ++c)
                        for (unsigned int k = 0; k < n; ++k)
                            sum.GetChannel(c)[k] = (r == 0 ? 0.0f : sum.GetChannel(c)[k]) +
                                                   summed[r]->GetReverberation().GetChannel(c)[k];
                }
                // Voice 0's panner stands for both, which is allowed only because the check above
                // found the two alike.
                summed[0]->PanAdding(busSummed, sum.channels, n);
            } else {
                for (unsigned int r = 0; r < 2; ++r)
                    summed[r]->ProcessAdding(busSummed, rooms[1][r]);
            }
            double ref = 0.0, err = 0.0;
            for (unsigned int c = 0; c < numPan; ++c)
                for (unsigned int k = 0; k < n; ++k) {
                    double const a = busAlone.GetChannel(c)[k], d = busSummed.GetChannel(c)[k] - a;
                    ref += a * a;
                    err += d * d;
                }
            // A block without any reference signal has no error ratio to form.
            if (ref == 0.0)  // silent before the panners open and the lines fill
                continue;
            // The flag serves as the index: 0 counts checked blocks in which the rooms were panned
            // apart, 1 those in which they were summed.
            ++heard[holds];
            ASSERT_LT(10.0 * std::log10(err / ref + 1e-30), -120.0) << "block " << b << (holds ? ", summed" : "");
        }
        // The panners glide for their first 60 ms, then hold.
        EXPECT_EQ(summedBlocks, blocks - 45) << heard[0] << " gliding, " << heard[1] << " summed blocks heard";
        // At 64 frames a block, 60 ms are 45 blocks, so 75 of the 120 are summed. These two checks
        // make sure that blocks with sound were compared in both phases, since silent ones are
        // skipped.
        EXPECT_GT(heard[0], 0u);
        EXPECT_GT(heard[1], 50u);
    }
}

// A room's time structure dragged while a tone plays: the largest second
// difference of the output in the 100 ms after the change stays near that
// of the steady tone before or after it (a gain set at once shows as a
// step; a reverb send's step comes out of the lines a line's length later).
TEST(Vornalizer, RoomTimeStructureChangesWhilePlayingDoNotClick)
{
    // The change comes at block 450, 600 ms into a run of 1200 ms, so there is as much sound
    // before it as after it.
    constexpr float kRate = 48000.0f;
    constexpr unsigned int kBlock = 64, kChangeAt = 600 * 48 / kBlock, kFrames = 1200 * 48;
    struct Case {
        char const* name;
        std::function<void(VornalizerThreadSafe&)> change;
        // Both shape changes may bend the signal twice as much as the steady tone; the
        // reverberance gets a wider limit, as its tail is kept and goes on beneath the new level.
        double limit;  // times the steady value
    } const cases[] = {
        {"early shape 0", [](VornalizerThreadSafe& ts) { ts.SetEarlyShape(0, 0.0f); }, 2.0},  // was 360
        {"early shape 1", [](VornalizerThreadSafe& ts) { ts.SetEarlyShape(0, 1.0f); }, 2.0},  // was 376
        // Within 10 dB of the reverb's input gain: the tail is kept.
        {"reverberance 45", [](VornalizerThreadSafe& ts) { ts.SetRoomReverberanceFact(0, 45.0f); }, 6.0},  // was 17
    };
    // A low tone is smooth: at 200 Hz a period has 240 samples, and with an amplitude of 0.5 its
    // second difference stays near 0.00034. A step of only 0.01 would stand out about thirty times
    // over.
    Signals in(1, std::vector<float>(kFrames));
    for (unsigned int k = 0; k < kFrames; ++k)
        in[0][k] = 0.5f * float(std::sin(2.0 * M_PI * 200.0 * k / kRate));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        VornalizerThreadSafe ts(1, 2, 8, 1, Pan::vbap2d, 2, Decoder::Null, 1, VSM::AllSourcesAreMono, nullptr, 0);
        ts.SetSourcePosition(0, CartesianVector(1.0f, 1.0f, 0.0f));
        ts.Configure(kRate, kBlock, true);
        unsigned int block = 0;
        Signals const out = renderSignals(1, 2, in, kFrames, kBlock, [&](float** o, float** i, unsigned int n) {
            if (block++ == kChangeAt)
                c.change(ts);
            ts.Process(o, i, n);
        });
        unsigned int const at = kChangeAt * kBlock, window = 300 * 48;
        for (unsigned int ch = 0; ch < 2; ++ch) {
            // The largest second difference, x[k] - 2x[k-1] + x[k-2], in a range. Starting at 2 or
            // later keeps the unsigned index k - 2 from wrapping. For a range beginning at the
            // change, the first value still reaches two samples back and so sees a step at the
            // very first new sample.
            auto bend = [&](unsigned int from, unsigned int to) {
                double b = 0.0;
                for (unsigned int k = std::max(from, 2u); k < to; ++k)
                    b = std::max(b, std::fabs(double(out[ch][k]) - 2.0 * out[ch][k - 1] + out[ch][k - 2]));
                return b;
            };
            // The steady value is the larger of the 300 ms before the change and the last 300 ms
            // of the run, because the change may legitimately make the tone louder.
            double const steady = std::max(bend(at - window, at), bend(kFrames - window, kFrames));
            ASSERT_GT(steady, 1e-5);
            // Covers 4800 samples, 100 ms, and not just the first block, so that a step that
            // leaves the reverberation lines later is caught too.
            EXPECT_LT(bend(at, at + 100 * 48), c.limit * steady) << "channel " << ch;
        }
    }
}
