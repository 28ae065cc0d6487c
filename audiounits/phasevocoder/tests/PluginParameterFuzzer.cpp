// Drives the time-domain plug-ins with arbitrary parameter values (out of range, NaN,
// infinities) and block sizes, looking for reads or writes outside their buffers.
//   byte 0: plug-in, byte 1: sample rate, then records of 6 bytes:
//   parameter id, 4 bytes of float value, block length.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Nembrosa.h"
#include "PluginHarness.h"
#include "Quembrol.h"
#include "Rabelin.h"
#include "Ulmirad.h"

namespace {

template <class Effect>
void Drive(double rate, const uint8_t* data, size_t size)
{
    PluginHarness<Effect> h(rate, 2, 4096);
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
    switch (data[0] % 4) {
    case 0: Drive<Quembrol>(rate, data + 2, size - 2); break;
    case 1: Drive<Nembrosa>(rate, data + 2, size - 2); break;
    case 2: Drive<Rabelin>(rate, data + 2, size - 2); break;
    default: Drive<Ulmirad>(rate, data + 2, size - 2); break;
    }
    return 0;
}
