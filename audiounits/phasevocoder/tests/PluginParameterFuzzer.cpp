// Drives every plug-in of the family with arbitrary parameter values (out of range, NaN,
// infinities) and block sizes, rendering between changes, looking for reads or writes
// outside their buffers, hangs and non-finite output.
//   byte 0: plug-in, byte 1: sample rate, then records of 6 bytes:
//   parameter id (0xFF also resets), 4 bytes of float value, block length.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <vector>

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
#include "Nembrosa.h"
#include "Nuvastor.h"
#include "Orvenail.h"
#include "PluginHarness.h"
#include "Quembrol.h"
#include "Rabelin.h"
#include "Ruvelomb.h"
#include "Tamblix.h"
#include "Tollibar.h"
#include "Ulmirad.h"
#include "Vandrico.h"
#include "Yolderan.h"
#include "Zubrelin.h"

namespace {

// Making a spectral instance prepares every FFT size it allows, which would take
// most of the run: one instance per plug-in and rate is kept, and each input
// starts from its defaults and a reset, as a fresh instance would.
template <class Effect>
PluginHarness<Effect>& Instance(double rate, UInt32 channelCount)
{
    struct Kept {
        double rate;
        std::unique_ptr<PluginHarness<Effect>> harness;
        std::vector<float> defaults;
    };
    static std::vector<Kept> kept;
    for (Kept& k : kept)
        if (k.rate == rate) {
            for (UInt32 id = 0; id < k.defaults.size(); ++id) k.harness->Set(id, k.defaults[id]);
            k.harness->effect->Reset(kAudioUnitScope_Global, 0);
            return *k.harness;
        }
    Kept k{rate, std::make_unique<PluginHarness<Effect>>(rate, channelCount, 4096), {}};
    const UInt32 count = k.harness->effect->GetParameterCount();
    for (UInt32 id = 0; id < count; ++id) {
        AudioUnitParameterInfo info{};
        k.harness->effect->GetParameterInfo(kAudioUnitScope_Global, id, info);
        k.defaults.push_back(info.defaultValue);
    }
    kept.push_back(std::move(k));
    return *kept.back().harness;
}

template <class Effect>
void Drive(double rate, const uint8_t* data, size_t size, UInt32 channelCount)
{
    PluginHarness<Effect>& h = Instance<Effect>(rate, channelCount);
    const UInt32 count = h.effect->GetParameterCount();
    std::vector<float> l(4096), r(4096);
    float* channels[2] = {l.data(), r.data()};
    uint32_t phase = 0;
    size_t total = 0;
    for (size_t at = 0; at + 6 <= size && total < 200000; at += 6) {
        float value;
        std::memcpy(&value, data + at + 1, sizeof value);
        h.Set(data[at] % count, value);
        const UInt32 frames = 1 + UInt32(data[at + 5]) * 16;
        for (UInt32 n = 0; n < frames; ++n, ++phase) {
            l[n] = std::sin(0.01f * float(phase)) * ((phase / 700) % 3 == 0 ? 0.9f : 0.01f);
            r[n] = -l[n];
        }
        h.ProcessChannels(channels, 0, frames);
        for (UInt32 n = 0; n < frames; ++n)
            if (!std::isfinite(l[n]) || !std::isfinite(r[n])) std::abort();  // a non-finite output
        total += frames;
        if (data[at] == 0xFF) h.effect->Reset(kAudioUnitScope_Global, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const double rates[4] = {1000.0, 4000.0, 8000.0, 11025.0};
    const double rate = rates[data[1] % 4];
    using Driver = void (*)(double, const uint8_t*, size_t, UInt32);
    // The four time-domain plug-ins first (the older seeds select them), in stereo; the
    // spectral ones in mono, since each kernel prepares every FFT size when it is made.
    static const Driver drivers[22] = {
        Drive<Quembrol>, Drive<Nembrosa>, Drive<Rabelin>,  Drive<Ulmirad>,  Drive<Marvolen>, Drive<Ruvelomb>,
        Drive<Tollibar>, Drive<Vandrico>, Drive<Zubrelin>, Drive<Bordakin>, Drive<Lumaquet>, Drive<Dervalon>,
        Drive<Orvenail>, Drive<Kelmbrit>, Drive<Nuvastor>, Drive<Tamblix>,  Drive<Havrindo>, Drive<Yolderan>,
        Drive<Envarlo>,  Drive<Dovrenta>, Drive<Ablinor>,  Drive<Kortavel>,
    };
    const unsigned which = data[0] % 22;
    drivers[which](rate, data + 2, size - 2, which < 4 ? 2 : 1);
    return 0;
}
