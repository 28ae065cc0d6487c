#pragma once
// With flush-to-zero on, a recursion fed silence need not reach 0: just above
// the smallest normal float some of its terms flush while others lift the
// output again, and it cycles there for good. A filter lets go of a state
// this far below hearing (-600 dB) when it stores it, once a block.
#include <cmath>

namespace Vorn {

constexpr float SettledLevel = 1e-30f;

inline bool IsSettled(float v)
{
    return std::fabs(v) < SettledLevel;
}

// The four memories of a second-order section, set to 0 when all are settled.
inline void ReleaseSettledSection(float& x1, float& x2, float& y1, float& y2)
{
    if (IsSettled(x1) && IsSettled(x2) && IsSettled(y1) && IsSettled(y2))
        x1 = x2 = y1 = y2 = 0.0f;
}

}  // namespace Vorn
