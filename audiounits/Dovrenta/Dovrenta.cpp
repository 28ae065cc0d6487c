#include "Dovrenta.h"

#include <cstdlib>
#include <ctime>

using phasevocoder::kFFTSizeValueStrings;
using phasevocoder::ParameterSpec;

namespace {
constexpr const char* kNumFramesName = "Number of frames";
constexpr const char* kBrightnessName = "Brightness";
constexpr const char* kLoBinName = "Lo bin cutoff";
constexpr const char* kHiBinName = "Hi bin cutoff";
constexpr const char* kRandomizePhasesName = "Randomize phases";
constexpr const char* kFFTSizeName = "FFT Size";
constexpr const char* kGainName = "Gain";
}  // namespace

const ParameterSpec Dovrenta::kParameters[kNumberOfParameters] = {
    {kNumFramesName, kAudioUnitParameterUnit_Indexed, 2, 1000, 200, 0, nullptr, 0, 0},
    {kBrightnessName, kAudioUnitParameterUnit_Percent, -100, 100, 0, 0, nullptr, 0, 0},
    {kLoBinName, kAudioUnitParameterUnit_Percent, 0, 100, 0, 0, nullptr, 0, 0},
    {kHiBinName, kAudioUnitParameterUnit_Percent, 0, 100, 100, 0, nullptr, 0, 0},
    {kRandomizePhasesName, kAudioUnitParameterUnit_Boolean, 0, 1, 1, 0, nullptr, 0, 0},
    {kFFTSizeName, kAudioUnitParameterUnit_Indexed, 0, 7, 2, 0, kFFTSizeValueStrings, 8, 0},
    {kGainName, kAudioUnitParameterUnit_Decibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Dovrenta::Dovrenta(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, true) {}

Dovrenta::DovrentaKernel::DovrentaKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, phasevocoder::SpectralFrameSettings{}, kFFTSize, kGain)
{
}

Dovrenta::DovrentaKernel::~DovrentaKernel() { std::free(history_); }

bool Dovrenta::DovrentaKernel::OnReallocate()
{
    const std::size_t K = Frame().Bins();
    const std::size_t floats = (std::size_t(kMaxFrames) + 2) * 2 * K;  // history, S and the fresh sum
    hops_ = 0;
    count_ = 0;
    freshHops_ = 0;
    if (!history_ || floats > capacity_) {
        // Host thread, largest size first. calloc: a large block comes as untouched zero
        // pages, so the history commits memory only as hops fill it (at N = 65536 it
        // reaches 262 MB after 1000 hops).
        std::free(history_);
        capacity_ = 0;
        history_ = static_cast<float*>(std::calloc(floats, sizeof(float)));
        if (!history_) return false;
        capacity_ = floats;
    }
    // On the render thread (a reset, another size) the block is reused as it is: only
    // slots written since now are ever read, so only the sums need clearing.
    bins_ = K;
    sum_.realp = history_ + std::size_t(kMaxFrames) * 2 * bins_;
    sum_.imagp = sum_.realp + bins_;
    fresh_.realp = sum_.imagp + bins_;
    fresh_.imagp = fresh_.realp + bins_;
    vDSP_vclr(sum_.realp, 1, vDSP_Length(4 * bins_));
    return true;
}

void Dovrenta::DovrentaKernel::OnReset()
{
    count_ = 0;
    std::srand(unsigned(std::time(nullptr)));
}

void Dovrenta::DovrentaKernel::ClearHistory()
{
    const uint64_t written = hops_ < kMaxFrames ? hops_ : kMaxFrames;
    vDSP_vclr(history_, 1, vDSP_Length(written * 2 * bins_));
    vDSP_vclr(sum_.realp, 1, vDSP_Length(4 * bins_));  // S and the fresh sum
    hops_ = 0;
    freshHops_ = 0;
}

void Dovrenta::DovrentaKernel::OnNonFiniteRecovery()
{
    // A non-finite spectrum in the running sum would stay there for good.
    ClearHistory();
    count_ = 0;
}

void Dovrenta::DovrentaKernel::AddPast(uint32_t from, uint32_t to, float sign)
{
    for (uint32_t ago = from; ago <= to && ago <= hops_; ++ago) {
        const uint64_t hop = hops_ - ago;
        vDSP_vsma(Slot(hop, false), 1, &sign, sum_.realp, 1, sum_.realp, 1, bins_);
        vDSP_vsma(Slot(hop, true), 1, &sign, sum_.imagp, 1, sum_.imagp, 1, bins_);
    }
}

void Dovrenta::DovrentaKernel::ReadParameters()
{
    uint32_t n = uint32_t(int(Param(kNumFrames)));
    if (n < 2) n = 2;
    if (n > kMaxFrames) n = kMaxFrames;
    if (n != count_) {
        if (count_ == 0) {
            // A fresh sum: after a rebuild or a recovery the history is already clear.
            hops_ = 0;
        } else {
            // The spectra that enter or leave the window (zero for hops before the
            // rebuild), so the sum stays the exact sum of the last n and no stale part of
            // it lingers.
            if (n > count_)
                AddPast(count_ + 1, n, 1.0f);
            else
                AddPast(n + 1, count_, -1.0f);
        }
        count_ = n;
        scale_ = 1.0f / float(n);
        // A window of another length: the fresh sum starts over.
        vDSP_vclr(fresh_.realp, 1, vDSP_Length(2 * bins_));
        freshHops_ = 0;
    }
    brightness_ = Param(kBrightness);
    lo_ = Param(kLoBin);
    hi_ = Param(kHiBin);
    randomizePhases_ = uint8_t(Param(kRandomizePhases)) != 0;
}

const DSPSplitComplex& Dovrenta::DovrentaKernel::EffectStep(DSPSplitComplex& A, DSPSplitComplex&)
{
    const vDSP_Length K = bins_;
    // The spectrum n hops old leaves the sum (zero while fewer were written), the new
    // one takes its slot and enters.
    if (hops_ >= count_) {
        const uint64_t oldest = hops_ - count_;
        vDSP_vsub(Slot(oldest, false), 1, sum_.realp, 1, sum_.realp, 1, K);
        vDSP_vsub(Slot(oldest, true), 1, sum_.imagp, 1, sum_.imagp, 1, K);
    }
    vDSP_vcopy(A.realp, 1, Slot(hops_, false), 1, K);
    vDSP_vcopy(A.imagp, 1, Slot(hops_, true), 1, K);
    ++hops_;
    vDSP_vadd(sum_.realp, 1, A.realp, 1, sum_.realp, 1, K);
    vDSP_vadd(sum_.imagp, 1, A.imagp, 1, sum_.imagp, 1, K);
    // Each spectrum leaves S by a subtraction that does not quite cancel its addition: the
    // residue would play on for ever after the input stops. Once the fresh sum holds the
    // whole window it takes S's place.
    vDSP_vadd(fresh_.realp, 1, A.realp, 1, fresh_.realp, 1, K);
    vDSP_vadd(fresh_.imagp, 1, A.imagp, 1, fresh_.imagp, 1, K);
    if (++freshHops_ >= count_) {
        vDSP_vcopy(fresh_.realp, 1, sum_.realp, 1, 2 * K);
        vDSP_vclr(fresh_.realp, 1, 2 * K);
        freshHops_ = 0;
    }
    vDSP_vsmul(sum_.realp, 1, &scale_, A.realp, 1, K);
    vDSP_vsmul(sum_.imagp, 1, &scale_, A.imagp, 1, K);

    auto& frame = Frame();
    const uint32_t half = frame.FFTSize() / 2;
    if (randomizePhases_) frame.RandomPhases(A, phasevocoder::RotationVariant::A);
    frame.LowCutoff(A, lo_, half);
    frame.HighCutoff(A, hi_, half);
    frame.Brightness(A, brightness_, 1e5);
    return A;
}

AUDIOCOMPONENT_ENTRY(Dovrenta)
