#pragma once
// n independent delay lines, one per channel, with per-channel delays and
// common settings. Delay changes always glide (over the interpolation time).
#include "TarnoDspSignalProcessing.h"
#include "filters/VornDelay.h"

#include <memory>
#include <vector>

namespace Vorn {

class MultiDelay : public tarnodsp::SignalProcessing {
public:
    // numDelays linear-interpolating lines of maxDelay ms. May allocate.
    MultiDelay(unsigned int numDelays, float maxDelay);
    ~MultiDelay() override;
    MultiDelay(MultiDelay const&) = delete;
    MultiDelay& operator=(MultiDelay const&) = delete;

    // Inactive channels get zeros and their lines do not advance.
    // Real-time safe.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // Process with every input active, for a caller that knows no output is
    // another line's input: the lines run side by side without the check.
    void ProcessApart(float** outputs, float** inputs, unsigned long n)
    {
        Delay::ProcessLines(lines.data(), outputs, inputs, static_cast<unsigned int>(lines.size()), static_cast<int>(n));
    }
    // Sizing: may allocate, clears the lines.
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;

    unsigned int GetNumDelays() const { return static_cast<unsigned int>(lines.size()); }
    void SetMaxDelay(float ms);
    void SetMaxDelay(unsigned int index, float ms);
    float GetMaxDelay(unsigned int index) const { return lines[index]->GetMaxDelay(); }
    // The largest stored maximum, at least 0.
    float GetMaxDelay() const;
    void SetDelay(unsigned int index, float ms);
    // One value per line.
    void SetDelays(float* ms);
    void GetDelays(float* ms) const;
    void SetInterpolationMode(Delay::InterpolationMode mode);
    void SetInterpolationMode(char const* name);
    void SetInterpolationTime(float ms);

    Delay& GetLine(unsigned int index) { return *lines[index]; }
    Delay* const* Lines() const { return lines.data(); }
    // Cache hint for the table of lines, which Prefetch walks first.
    void PrefetchTable() const { __builtin_prefetch(lines.data()); }
    // Cache hints for the next n samples (Delay::Prefetch).
    void Prefetch(unsigned int n) const
    {
        Delay::PrefetchLines(lines.data(), static_cast<unsigned int>(lines.size()), n);
    }

private:
    std::vector<Delay*> lines;
};

}  // namespace Vorn
