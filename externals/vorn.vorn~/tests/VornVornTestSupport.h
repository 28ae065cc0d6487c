#pragma once
// The shared object-test kit, with access to the object's record and
// renderer for the vorn.vorn~ tests.
#include "TestKit.h"

#include "../VornVorn.h"

namespace vorntest {

using namespace testkit;
using VornVornTest = testkit::ObjectTest;

inline vorn_vorn_t* Record(t_object* x) { return reinterpret_cast<vorn_vorn_t*>(x); }

// Runs one silent block on the calling thread, so the pending block reaches
// the renderer, and returns what it applied.
inline Vorn::VornalizerThreadSafe::VornalizerTSParams const& Applied(t_object* x)
{
    Vorn::VornalizerThreadSafe* r = Record(x)->renderer;
    static float zeros[64][64];
    static float out[64][64];
    float* ins[64];
    float* outs[64];
    for (int k = 0; k < 64; ++k) {
        ins[k] = zeros[k];
        outs[k] = out[k];
    }
    static const short connected[64] = {};
    r->Process(outs, ins, 64, connected);
    return r->GetAppliedParameters();
}

}  // namespace vorntest
