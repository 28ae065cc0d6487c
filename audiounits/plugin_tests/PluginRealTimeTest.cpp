// The render calls of every spectral plug-in allocate nothing and never take the FFT
// planner's lock, whatever the host does between them: every FFT size in turn, every
// parameter at either end of its range, out-of-range values, host resets.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "Ablinor.h"
#include "Bordakin.h"
#include "Dervalon.h"
#include "Dovrenta.h"
#include "Envarlo.h"
#include "Havrindo.h"
#include "Kelmbrit.h"
#include "Kortavel.h"
#include "Lumaquet.h"
#include "Marvolen.h"
#include "Nuvastor.h"
#include "Orvenail.h"
#include "PluginHarness.h"
#include "Ruvelomb.h"
#include "Tamblix.h"
#include "Tollibar.h"
#include "Vandrico.h"
#include "Yolderan.h"
#include "Zubrelin.h"
#include "accelerate/FFTOps.h"

namespace {

// Builds each spectral plug-in behind one virtual interface, changes its parameters between blocks
// of noise, and counts allocations and planner-lock takes around the render calls alone. A table
// entry carries a factory that wraps the effect type in a harness, so one loop can drive every
// type through the same steps. Construction, parameter changes, resets and noise filling happen
// outside the counted stretch and may allocate. The totals are summed per plug-in and checked once
// after its ten steps, so a failure names the plug-in but not the step.
struct Plugin {
    virtual ~Plugin() = default;
    virtual phasevocoder::VornEffect& Effect() = 0;
    virtual void Set(AudioUnitParameterID id, float value) = 0;
    virtual void Render(float* const* data, UInt32 frames) = 0;
};

template <class E>
struct PluginOf : Plugin {
    PluginHarness<E> h{44100.0, 2, 4096};
    phasevocoder::VornEffect& Effect() override { return *h.effect; }
    void Set(AudioUnitParameterID id, float value) override { h.Set(id, value); }
    void Render(float* const* data, UInt32 frames) override { h.ProcessChannels(data, 0, frames); }
};

struct Case {
    const char* name;
    std::function<std::unique_ptr<Plugin>()> make;
    AudioUnitParameterID fftSize;  // kNoParameter for a fixed size
};

// The effect type is fixed in the lambda by the template argument, so entries for unrelated types
// share one Case type and a new instance is built at each call of make.
template <class E>
Case Entry(const char* name, AudioUnitParameterID fftSize)
{
    return {name, [] { return std::unique_ptr<Plugin>(new PluginOf<E>()); }, fftSize};
}

TEST(SpectralRealTime, RenderCallsNeverAllocateOrPlanWhateverTheHostChanges)
{
    constexpr AudioUnitParameterID kNone = phasevocoder::kNoParameter;
    const Case cases[] = {
        Entry<Marvolen>("Marvolen", Marvolen::kFFTSize),   Entry<Ruvelomb>("Ruvelomb", Ruvelomb::kFFTSize),
        Entry<Tollibar>("Tollibar", Tollibar::kFFTSize),   Entry<Vandrico>("Vandrico", Vandrico::kFFTSize),
        Entry<Zubrelin>("Zubrelin", Zubrelin::kFFTSize),   Entry<Bordakin>("Bordakin", Bordakin::kFFTSize),
        Entry<Lumaquet>("Lumaquet", Lumaquet::kFFTSize),   Entry<Dervalon>("Dervalon", Dervalon::kFFTSize),
        Entry<Orvenail>("Orvenail", Orvenail::kFFTSize),   Entry<Kelmbrit>("Kelmbrit", Kelmbrit::kFFTSize),
        Entry<Nuvastor>("Nuvastor", Nuvastor::kFFTSize),   Entry<Tamblix>("Tamblix", Tamblix::kFFTSize),
        Entry<Havrindo>("Havrindo", Havrindo::kFFTSize),   Entry<Yolderan>("Yolderan", Yolderan::kFFTSize),
        Entry<Dovrenta>("Dovrenta", Dovrenta::kFFTSize),   Entry<Kortavel>("Kortavel", Kortavel::kFFTSize),
        Entry<Envarlo>("Envarlo", kNone),                  Entry<Ablinor>("Ablinor", kNone),
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> l(2048), r(2048);
    float* data[2] = {l.data(), r.data()};
    auto fill = [&] {
        for (std::size_t i = 0; i < l.size(); ++i) l[i] = noise(rng), r[i] = noise(rng);
    };
    // The eight table indices come first, each once and in jumping order, so sizes both grow and
    // shrink; -3 and 12 then lie outside 0 to 7. The list needs one entry for each of the ten
    // steps below.
    const float sizes[] = {0, 7, 3, 1, 6, 2, 5, 4, -3, 12};
    for (const Case& c : cases) {
        std::unique_ptr<Plugin> p = c.make();
        phasevocoder::VornEffect& e = p->Effect();
        const UInt32 count = e.GetParameterCount();
        std::size_t allocations = 0;
        unsigned long locks = 0;
        // The buffers are refilled before the scope opens, so the noise is not part of the count.
        // Both totals add up over all calls for this plug-in.
        auto render = [&](int calls, UInt32 frames) {
            for (int i = 0; i < calls; ++i) {
                fill();
                vorntest::AllocationScope scope;
                const unsigned long before = accelerate::PlannerLockCount();
                p->Render(data, frames);
                locks += accelerate::PlannerLockCount() - before;
                allocations += scope.Count();
            }
        };
        render(4, 512);
        for (std::size_t step = 0; step < 10; ++step) {
            // Every parameter to one end of its range (the FFT size to the next in the list).
            for (UInt32 id = 0; id < count; ++id) {
                const phasevocoder::ParameterSpec* range = e.GetParameterSpec(id);
                // Neighbouring ids get opposite ends and each id swaps ends at the next step: at
                // step 0, id 0 is at its minimum and id 1 at its maximum, at step 1 the reverse.
                p->Set(id, (step + id) % 2 ? range->maxValue : range->minValue);
            }
            // Set after the loop, which has just moved this parameter to an end of its range too;
            // the last value written is the one the render sees.
            if (c.fftSize != kNone) p->Set(c.fftSize, sizes[step]);
            // Steps 0, 3, 6 and 9 use 2048 frames, the full length of the buffers; the others use
            // 333, which is no divisor of the power-of-two FFT sizes, so block edges drift against
            // them.
            render(3, step % 3 == 0 ? 2048 : 333);
            if (step == 6) e.Reset(kAudioUnitScope_Global, 0);
            render(2, 512);
        }
        EXPECT_EQ(allocations, 0u) << c.name;
        EXPECT_EQ(locks, 0u) << c.name;
    }
}

}  // namespace
