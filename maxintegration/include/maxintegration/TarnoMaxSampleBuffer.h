#pragma once
// Reading and writing one channel of a host sample buffer ("buffer~"),
// always under the buffer's in-use counter and validity flag. Channel
// indices are 0-based here (1-based in console texts).
#include "maxapi/MaxApi.h"

namespace tarnomax {

// Channel count of the buffer bound to the name, 0 when there is none.
long GetNumChannels(symbol* name);
// Copies count samples of one channel from frame 0 on; any thread.
bool GetSamples(object* buffer, float* destination, long count, long channel);
bool GetSamples(symbol* name, float* destination, long count, long channel);
// Schedules a write of count samples into one channel from frame 0 on, run
// later on the main thread. The samples are copied now, so the source may go
// away at once; the buffer is looked up again and re-checked when the write
// runs, and resized to count frames first when its length differs.
void SetSamples(object* buffer, float const* source, long count, long channel);
void SetSamples(symbol* name, float const* source, long count, long channel);
// "sizeinsamps" frames; false for a null pointer or an object that is not a buffer.
bool Resize(object* buffer, long frames);

}  // namespace tarnomax

// The deferred write (host callback): atoms are the buffer's name, the
// sample copy, count and channel.
void SetSamples_deferred(object* buffer, symbol* selector, short count, atom* atoms);
