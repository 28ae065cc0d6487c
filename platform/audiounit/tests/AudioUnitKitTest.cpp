// The kit through its component entry, as a host drives it: a two-parameter effect
// whose kernel scales by "Level" and notifies when it clips.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "AllocationCounter.h"
#include "audiounit/AUEffectBase.h"
#include "audiounit/AudioUnitClient.h"

namespace {

// Parameter 0 is the gain the kernel applies; parameter 1 only offers named values. The kernel
// lowers a gain above 2 and reports it, which lets the tests follow a parameter change from one
// channel to the next and out to the listener.
class TestEffect : public AUEffectBase {
public:
    explicit TestEffect(AudioComponentInstance instance) : AUEffectBase(instance, true)
    {
        // The order matters: the elements are created, then the global one gets room for ids 0 and
        // 1, then the starting values are stored.
        CreateElements();
        Globals().GetElement(0)->UseIndexedParameters(2);
        SetParameter(0, 1.0f);
        SetParameter(1, 0.0f);
    }
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override
    {
        // Written before the check, so a refused id still leaves the flags in the caller's struct;
        // a test below relies on this.
        info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        if (scope != kAudioUnitScope_Global || id >= 2) return kAudioUnitErr_InvalidParameter;
        info.cfNameString = id == 0 ? CFSTR("Level") : CFSTR("Mode");
        info.flags |= kAudioUnitParameterFlag_HasCFNameString;
        CFStringGetCString(info.cfNameString, info.name, sizeof info.name, kCFStringEncodingUTF8);
        info.unit = id == 0 ? kAudioUnitParameterUnit_LinearGain : kAudioUnitParameterUnit_Indexed;
        info.minValue = 0;
        info.maxValue = id == 0 ? 4 : 1;
        // These defaults match the values set in the constructor.
        info.defaultValue = id == 0 ? 1 : 0;
        return noErr;
    }
    OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* out) override
    {
        // Only parameter 1 has named values. For parameter 0 this refusal is what leaves its
        // valueStrings empty in DescribeParameters().
        if (scope != kAudioUnitScope_Global || id != 1) return kAudioUnitErr_InvalidProperty;
        // A null out only asks whether strings exist.
        if (out) {
            // The position is the parameter value: 0 is Quiet, 1 is Loud. The array is created
            // without callbacks and so does not retain its strings, which works because CFSTR
            // constants last as long as the program.
            const void* v[] = {CFSTR("Quiet"), CFSTR("Loud")};
            *out = CFArrayCreate(nullptr, v, 2, nullptr);
        }
        return noErr;
    }
    bool SupportsTail() override { return true; }

    class Kernel : public AUKernelBase {
    public:
        using AUKernelBase::AUKernelBase;
        void Process(const Float32* in, Float32* out, UInt32 frames, UInt32, bool&) override
        {
            // Read once, so the whole slice is scaled by one level even when the level is lowered
            // below.
            const float level = GetParameter(0);
            for (UInt32 n = 0; n < frames; ++n) out[n] = in[n] * level;
            if (level > 2.0f) {
                // Lowered after the loop: this channel keeps the high level, while the next one
                // reads 2. As 2 is not above the limit, that channel sends no second event.
                mAudioUnit->SetParameter(0, 2.0f);
                AudioUnitEvent e{};
                e.mEventType = kAudioUnitEvent_ParameterValueChange;
                // AUEventListenerNotify() finds the listener through this instance; without it the
                // event is refused.
                e.mArgument.mParameter.mAudioUnit = mAudioUnit->GetComponentInstance();
                e.mArgument.mParameter.mParameterID = 0;
                AUEventListenerNotify(nullptr, nullptr, &e);
            }
        }
    };
    // The caller takes ownership: Initialize() puts the kernel into a unique_ptr.
    AUKernelBase* NewKernel() override { return new Kernel(this); }
};

AUDIOCOMPONENT_ENTRY(TestEffect)

AudioComponentEntryProc Entry() { return reinterpret_cast<AudioComponentEntryProc>(&TestEffectEntry); }

// A kernel that counts its resets, and can have the host call in while it processes,
// as a host's own thread would in the middle of a render call.
class ResetProbe : public AUEffectBase {
public:
    // The client hides the object it opened, so the latest instance is kept here for the test to
    // reach.
    explicit ResetProbe(AudioComponentInstance instance) : AUEffectBase(instance, true) { last = this; }
    static ResetProbe* last;
    // Runs inside each kernel's Process() while set; an empty function is skipped.
    std::function<void()> duringProcess;

    class Kernel : public AUKernelBase {
    public:
        using AUKernelBase::AUKernelBase;
        // The last counter is a copy of resets taken on entry to Process(), which shows whether a
        // reset came before that call's processing.
        int resets = 0, resetsWhileProcessing = 0, resetsSeenAtStart = 0;
        bool processing = false;
        void Reset() override
        {
            ++resets;
            if (processing) ++resetsWhileProcessing;
        }
        void Process(const Float32* in, Float32* out, UInt32 frames, UInt32, bool&) override
        {
            resetsSeenAtStart = resets;
            processing = true;
            // The host's call runs on the same thread, in the middle of processing, so the overlap
            // happens on every run and needs no timing.
            if (auto& call = static_cast<ResetProbe*>(mAudioUnit)->duringProcess) call();
            processing = false;
            for (UInt32 n = 0; n < frames; ++n) out[n] = in[n];
        }
    };
    AUKernelBase* NewKernel() override { return new Kernel(this); }
};
ResetProbe* ResetProbe::last = nullptr;

AUDIOCOMPONENT_ENTRY(ResetProbe)

struct Events {
    std::vector<AudioUnitParameterID> ids;
    static void Listener(void* refCon, const AudioUnitEvent* e)
    {
        static_cast<Events*>(refCon)->ids.push_back(e->mArgument.mParameter.mParameterID);
    }
};

TEST(AudioUnitKit, QueriesAnswerWithTheirErrorCodes)
{
    AudioUnitClient unit;
    ASSERT_EQ(unit.Open(Entry()), noErr);
    EXPECT_EQ(unit.Version(), 0x00010000);
    AudioUnitParameterInfo info{};
    UInt32 size = sizeof info;
    // Ids 0 and 1 exist, so 2 is the first one out of range.
    EXPECT_EQ(unit.GetProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 2, &info, size),
              kAudioUnitErr_InvalidParameter);
    // Readable is bit 30 and writable bit 31, together 0xC0000000. They are visible despite the
    // error because the unit writes straight into the caller's buffer.
    EXPECT_EQ(info.flags, 0xC0000000u) << "flags set first, nothing else";
    // The scope error differs from the InvalidParameter that GetParameterInfo() would give, so the
    // scope is refused before the override is asked.
    EXPECT_EQ(unit.GetProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Input, 0, &info, size),
              kAudioUnitErr_InvalidScope);
    CFArrayRef strings = nullptr;
    size = sizeof strings;
    EXPECT_EQ(unit.GetProperty(kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, 0, &strings, size),
              kAudioUnitErr_InvalidProperty);
    // A buffer smaller than the property is refused, not overrun.
    UInt32 tiny = 0, tinySize = sizeof tiny;
    EXPECT_EQ(unit.GetProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0, &tiny, tinySize),
              kAudio_ParamError);
    // Starts at -1 so that the 0 expected below must have been written by the unit.
    Float64 tail = -1;
    size = sizeof tail;
    EXPECT_EQ(unit.GetProperty(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, &tail, size), noErr);
    EXPECT_EQ(tail, 0.0);
    AudioUnitParameterValue v = 0;
    EXPECT_EQ(unit.GetParameter(7, v), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(unit.SetParameter(7, 1.0f), kAudioUnitErr_InvalidParameter);

    std::vector<ParameterDescription> params;
    ASSERT_EQ(unit.DescribeParameters(params), noErr);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].name, "Level");
    EXPECT_EQ(params[1].valueStrings, (std::vector<std::string>{"Quiet", "Loud"}));
}

TEST(AudioUnitKit, RenderChecksItsArgumentsAndAllocatesNothing)
{
    // Declared before the unit and so destroyed after it.
    Events events;
    AudioUnitClient unit;
    ASSERT_EQ(unit.Open(Entry(), &Events::Listener, &events), noErr);
    std::vector<float> left(256, 1.0f), right(256, 0.5f);
    float* channels[] = {left.data(), right.data()};
    EXPECT_EQ(unit.Process(channels, 2, 256), kAudioUnitErr_Uninitialized);
    ASSERT_EQ(unit.SetFormat(48000.0, 2), noErr);
    // Refused formats must leave the accepted one in place: the two-channel render below still
    // depends on it.
    EXPECT_EQ(unit.SetFormat(48000.0, 0), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(unit.SetFormat(-5.0, 2), kAudioUnitErr_FormatNotSupported);
    ASSERT_EQ(unit.SetMaxFramesPerSlice(256), noErr);
    ASSERT_EQ(unit.Initialize(), noErr);
    EXPECT_EQ(unit.SetMaxFramesPerSlice(512), kAudioUnitErr_Initialized);
    // One frame over the maximum of 256 set above.
    EXPECT_EQ(unit.Process(channels, 2, 257), kAudioUnitErr_TooManyFramesToProcess);
    // The unit was set up for two channels, so a list with one buffer is refused.
    EXPECT_EQ(unit.Process(channels, 1, 256), kAudio_ParamError);

    // Above the kernel's limit of 2, so the next render call lowers the level and sends an event.
    ASSERT_EQ(unit.SetParameter(0, 3.0f), noErr);
    // The listener appends during the counted render call; room reserved here keeps that from
    // allocating.
    events.ids.reserve(16);
    {
        vorntest::AllocationScope scope;
        ASSERT_EQ(unit.Process(channels, 2, 256), noErr);
        EXPECT_EQ(scope.Count(), 0u);
    }
    // The left channel is scaled by the original level: 1.0 times 3 is 3.
    EXPECT_EQ(left[0], 3.0f);
    // The first channel's kernel lowered the level: the second reads it in the same call.
    EXPECT_EQ(right[0], 1.0f);
    // Only the left channel's kernel saw a level above 2.
    ASSERT_EQ(events.ids.size(), 1u);
    AudioUnitParameterValue v = 0;
    unit.GetParameter(0, v);
    EXPECT_EQ(v, 2.0f);

    UInt32 on = 1;
    ASSERT_EQ(unit.SetProperty(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, sizeof on), noErr);
    ASSERT_EQ(unit.Process(channels, 2, 256), noErr);
    // Rendering is in place, so the buffer still held 3 from the earlier call; the level of 2
    // would have made it 6.
    EXPECT_EQ(left[0], 3.0f) << "bypass passes the input";
}

// A reset or the end of a bypass that the host sends while a render call runs reaches
// the kernels at the start of the next call, never in the middle of one.
TEST(AudioUnitKit, AHostResetDuringARenderCallResetsTheKernelsBeforeTheNextOne)
{
    AudioUnitClient unit;
    ASSERT_EQ(unit.Open(reinterpret_cast<AudioComponentEntryProc>(&ResetProbeEntry)), noErr);
    // Set by the constructor, which ran inside Open().
    ResetProbe* effect = ResetProbe::last;
    ASSERT_EQ(unit.SetFormat(44100.0, 1), noErr);
    ASSERT_EQ(unit.Initialize(), noErr);
    // The effect owns the kernel, so this pointer holds only until the next Initialize() or
    // Cleanup().
    auto* kernel = static_cast<ResetProbe::Kernel*>(effect->GetKernel(0));
    ASSERT_NE(kernel, nullptr);
    std::vector<float> x(64, 0.5f);
    float* channels[] = {x.data()};
    UInt32 on = 1, off = 0;
    const std::pair<const char*, std::function<void()>> hostCalls[] = {
        {"reset", [&] { unit.Reset(); }},
        {"bypass ended", [&] {
             // Bypass has to be on first: switching it off asks for a reset only if it was on.
             // Both changes fall within one Process(), after that call has already read the bypass
             // state.
             unit.SetProperty(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, sizeof on);
             unit.SetProperty(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &off, sizeof off);
         }},
    };
    // Counts the resets due so far; each host call in the table adds exactly one.
    int expected = 0;
    for (const auto& [what, call] : hostCalls) {
        effect->duringProcess = call;
        ASSERT_EQ(unit.Process(channels, 1, 64), noErr);
        // Removed so that the following calls make no new request and show only the effect of the
        // first.
        effect->duringProcess = nullptr;
        EXPECT_EQ(kernel->resetsWhileProcessing, 0) << what;
        // The request is still waiting here, so the total has not moved yet.
        EXPECT_EQ(kernel->resets, expected) << what;
        ASSERT_EQ(unit.Process(channels, 1, 64), noErr);
        ++expected;
        // The count taken on entry already includes the reset, so it ran before any sample was
        // processed.
        EXPECT_EQ(kernel->resetsSeenAtStart, expected) << what;
        ASSERT_EQ(unit.Process(channels, 1, 64), noErr);
        // A third call adds nothing, which shows that the request was cleared when it was served.
        EXPECT_EQ(kernel->resets, expected) << what << ": once";
    }
    // Between calls, as an offline host resets: the next call starts reset.
    unit.Reset();
    ASSERT_EQ(unit.Process(channels, 1, 64), noErr);
    // The two table entries leave expected at 2, so this call starts with 3 resets.
    EXPECT_EQ(kernel->resetsSeenAtStart, expected + 1);
    // The probe's kernel copies its input, so the samples pass every call unchanged.
    EXPECT_EQ(x[0], 0.5f);
}

}  // namespace
