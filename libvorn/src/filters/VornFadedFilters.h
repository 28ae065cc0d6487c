#pragma once
// Click-free coefficient changes for any single-channel filter type T: two
// instances of T, one playing, and a linear equal-gain cross-fade to the
// other when a new coefficient set is taken.
//
//   SetCoefficients(c, hold)  stores c as the pending set (message thread,
//                             between blocks). Never starts a fade itself.
//   ProcessBlock(out, in, n)  at the start of a block takes the pending set
//                             (unless held or a fade is running), loads it
//                             into the idle filter, hands it the playing
//                             filter's memory through T::SetState, and fades
//                             over the cross-fade time. Real-time safe.
//
// T must provide: default and copy construction, SetCoefficients(float*),
// SetState(Filter const&), Process(float* out, float* in, unsigned long n),
// SetSamplerate, SetMaxBlockSize, Clear.
#include "TarnoDspSignalProcessing.h"

#include <algorithm>
#include <vector>

namespace tarnodsp {

template <class T>
class FadedFilters : public SignalProcessing {
public:
    static constexpr float DefaultCrossFadeTime = 5.0f;

    FadedFilters()
        : firstBuffer(DefaultBlockSize, 0.0f), secondBuffer(DefaultBlockSize, 0.0f), pending(false),
          hold(false)
    {
        numInputs = 1;
        numOutputs = 1;
    }
    FadedFilters(FadedFilters const&) = default;
    FadedFilters& operator=(FadedFilters const&) = default;
    ~FadedFilters() override = default;

    // Stores a new set (as many values as the pending vector holds). With hold
    // set the set waits until a later call without hold replaces it.
    void SetCoefficients(float* coefficients, bool hold = false)
    {
        pending = true;
        std::copy(coefficients, coefficients + pendingCoefficients.size(), pendingCoefficients.begin());
        this->hold = hold;
    }

    // Length of later fades; a running fade keeps its own.
    void SetCrossFadeTime(float ms) { crossFadeTime = ms; }
    float GetCrossFadeTime() const { return crossFadeTime; }

    // The fade-start step that every block runs first.
    void update()
    {
        if (!pending || hold || (fadeState != 0 && fadeState != 1))
            return;
        float const product = samplerate * crossFadeTime * 0.001f;
        int length = 1;
        // Out-of-range and negative products give the shortest fade.
        if (product >= 0.0f && product < 2147483520.0f)
            length = static_cast<int>(product) + 1;
        if (length < 1)
            length = 1;
        float const step = 1.0f / static_cast<float>(length);
        if (fadeState == 0) {
            secondFilter.SetCoefficients(pendingCoefficients.data());
            secondFilter.SetState(firstFilter);
            firstGain = 1.0f;
            secondGain = 0.0f;
            secondGainStep = step;
            firstGainStep = -step;
            fadeState = 2;
        } else {
            firstFilter.SetCoefficients(pendingCoefficients.data());
            firstFilter.SetState(secondFilter);
            firstGain = 0.0f;
            secondGain = 1.0f;
            firstGainStep = step;
            secondGainStep = -step;
            fadeState = 3;
        }
        pending = false;
        fadeSamplesLeft = length;
    }

    // One block; with adding the result is added to out. out may be in when
    // T's Process works in place. Blocks longer than the configured maximum
    // are processed in pieces, so nothing is allocated here.
    void ProcessBlock(float* out, float* in, unsigned long n, bool adding)
    {
        update();
        unsigned long const piece = firstBuffer.size();
        if (piece == 0) {
            return;
        }
        while (n > 0) {
            unsigned long const count = std::min(n, piece);
            processPiece(out, in, count, adding);
            out += count;
            in += count;
            n -= count;
        }
    }

    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = allActiveInputs) override
    {
        if (!IsInputActive(activeInputs, 0))
            return;
        ProcessBlock(outputs[0], inputs[0], n, false);
    }

    void SetSamplerate(float sr) override
    {
        samplerate = sr;
        firstFilter.SetSamplerate(sr);
        secondFilter.SetSamplerate(sr);
    }

    // May allocate: not for the audio thread.
    void SetMaxBlockSize(unsigned int n) override
    {
        buffersize = n;
        // Keep at least one sample so that ProcessBlock always advances.
        unsigned int const size = n > 0 ? n : 1;
        firstBuffer.assign(size, 0.0f);
        secondBuffer.assign(size, 0.0f);
        firstFilter.SetMaxBlockSize(n);
        secondFilter.SetMaxBlockSize(n);
    }

    // Filter memory only; the fade goes on.
    void Clear() override
    {
        firstFilter.Clear();
        secondFilter.Clear();
    }

    // Ends a running fade and takes a pending set at once, without a fade:
    // the filter a block would reach after every fade plays from the next
    // block on. For the start of audio. Real-time safe.
    void Settle()
    {
        if (fadeState == 2)
            fadeState = 1;
        else if (fadeState == 3)
            fadeState = 0;
        fadeSamplesLeft = 0;
        if (pending && !hold) {
            (fadeState == 1 ? secondFilter : firstFilter).SetCoefficients(pendingCoefficients.data());
            pending = false;
        }
    }

    bool IsFading() const { return fadeState == 2 || fadeState == 3; }

    // Starts the block as ProcessBlock does; the filter that plays alone
    // through it, or null while a fade runs. A caller that runs the block
    // through that filter itself gets what ProcessBlock would give.
    // Real-time safe.
    T* BeginSteadyBlock()
    {
        update();
        if (fadeSamplesLeft > 0)
            return nullptr;
        return fadeState == 1 ? &secondFilter : &firstFilter;
    }
    int GetFadeState() const { return fadeState; }
    bool HasPendingCoefficients() const { return pending; }

protected:
    // The filter that plays or is being faded in.
    T& currentFilter() { return (fadeState == 0 || fadeState == 3) ? firstFilter : secondFilter; }
    T const& currentFilter() const
    {
        return (fadeState == 0 || fadeState == 3) ? firstFilter : secondFilter;
    }

    T firstFilter;
    T secondFilter;
    std::vector<float> pendingCoefficients;
    std::vector<float> firstBuffer;
    std::vector<float> secondBuffer;
    float firstGain = 1.0f;
    float secondGain = 0.0f;
    float firstGainStep = 0.0f;
    float secondGainStep = 0.0f;
    float crossFadeTime = DefaultCrossFadeTime;
    int fadeSamplesLeft = 0;
    int fadeState = 0;
    bool pending : 1;
    bool hold : 1;

private:
    // n is at most the buffer size.
    void processPiece(float* out, float* in, unsigned long n, bool adding)
    {
        long const remaining = fadeSamplesLeft;
        if (remaining <= 0) {
            playAlone(out, in, n, adding);
            return;
        }
        unsigned long const faded = static_cast<unsigned long>(remaining) < n ? remaining : n;
        float* a = firstBuffer.data();
        float* b = secondBuffer.data();
        firstFilter.Process(a, in, faded);
        secondFilter.Process(b, in, faded);
        float g1 = firstGain;
        float g2 = secondGain;
        float const s1 = firstGainStep;
        float const s2 = secondGainStep;
        if (adding) {
            for (unsigned long i = 0; i < faded; ++i) {
                out[i] = (g1 * a[i] + out[i]) + g2 * b[i];
                g1 += s1;
                g2 += s2;
            }
        } else {
            for (unsigned long i = 0; i < faded; ++i) {
                out[i] = g1 * a[i] + g2 * b[i];
                g1 += s1;
                g2 += s2;
            }
        }
        firstGain = g1;
        secondGain = g2;
        fadeSamplesLeft = remaining - static_cast<long>(faded);
        if (fadeSamplesLeft > 0)
            return;
        fadeSamplesLeft = 0;
        fadeState = (fadeState == 2) ? 1 : 0;
        if (faded < n)
            playAlone(out + faded, in + faded, n - faded, adding);
    }

    void playAlone(float* out, float* in, unsigned long n, bool adding)
    {
        T& playing = (fadeState == 1) ? secondFilter : firstFilter;
        if (!adding) {
            playing.Process(out, in, n);
            return;
        }
        float* buffer = firstBuffer.data();
        playing.Process(buffer, in, n);
        for (unsigned long i = 0; i < n; ++i)
            out[i] += buffer[i];
    }
};

}  // namespace tarnodsp
