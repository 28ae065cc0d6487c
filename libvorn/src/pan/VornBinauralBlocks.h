#pragma once
// The block structure the binaural models share, so that each model writes
// only how one source reaches the two ears. Real-time safe: no allocation.
#include "TarnoDspSignalProcessing.h"
#include "hrtf/VornHRTF.h"
#include "pan/VornBinauralPanningHrtfFiltering.h"

#include <algorithm>
#include <cstddef>

namespace Vorn {
namespace binaural {

inline void SilenceEars(float** outputs, unsigned long n)
{
    std::fill(outputs[0], outputs[0] + n, 0.0f);
    std::fill(outputs[1], outputs[1] + n, 0.0f);
}

// A block longer than the model's scratch (capacity frames) gives silence
// rather than overrunning it. A lone source (single) renders straight into
// the ears through renderSingle; otherwise the first `cleared` outputs (the
// two ears unless the model says otherwise) are cleared and the model's
// ProcessAdding sums every source into them.
template <class Model, class RenderSingle>
void ProcessEars(Model& model, float** outputs, float** inputs, unsigned long n, short const* activeInputs,
                 std::size_t capacity, bool single, RenderSingle renderSingle, unsigned int cleared = 2)
{
    if (n > capacity) {
        SilenceEars(outputs, n);
        return;
    }
    if (single) {
        if (tarnodsp::IsInputActive(activeInputs, 0))
            renderSingle();
        else
            SilenceEars(outputs, n);
        return;
    }
    for (unsigned int c = 0; c < cleared; ++c)
        std::fill(outputs[c], outputs[c] + n, 0.0f);
    model.ProcessAdding(outputs, inputs, n, activeInputs);
}

// True for a set a two-ear model can load: of the given kind, two channels,
// a filter form the units run (returned in type) and points with coefficients.
bool IsUsableEarSet(HrtfData const& set, HrtfType kind, HRTFFilterType& type);

// Calls addSource(i) for every active input that has a voice.
template <class AddSource>
void ForEachActiveSource(unsigned int numInputs, std::size_t numVoices, short const* activeInputs,
                         AddSource addSource)
{
    unsigned int const count = std::min<unsigned int>(numInputs, static_cast<unsigned int>(numVoices));
    for (unsigned int i = 0; i < count; ++i)
        if (tarnodsp::IsInputActive(activeInputs, i))
            addSource(i);
}

}  // namespace binaural
}  // namespace Vorn
