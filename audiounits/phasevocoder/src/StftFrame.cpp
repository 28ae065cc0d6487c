#include "phasevocoder/StftFrame.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "phasevocoder/PhaseVocoder.h"
#include "phasevocoder/PluginShell.h"
#include "phasevocoder/RandomTools.h"

namespace phasevocoder {

SpectralFrame::SpectralFrame(const SpectralFrameSettings& settings) : settings_(settings)
{
    if (settings_.hopDivisor != 4) settings_.hopDivisor = 2;
    if (settings_.ringFactor < 3) settings_.ringFactor = 3;
}

SpectralFrame::~SpectralFrame() { Free(); }

void SpectralFrame::Free()
{
    if (reserved_) {
        for (FFTSetup& s : setups_) {
            if (s) vDSP_destroy_fftsetup(s);
            s = nullptr;
        }
    } else if (fft_) {
        vDSP_destroy_fftsetup(fft_);
    }
    fft_ = nullptr;
    memory_.reset();
    windows_.reset();
    for (float*& w : windowsFor_) w = nullptr;
    capacity_ = 0;
    reserved_ = false;
    N_ = 0;
}

void SpectralFrame::Invalidate()
{
    // Keeps the memory (no release on the render thread) but forces a re-allocation.
    N_ = 0;
    rampValid_ = feedbackValid_ = gainValid_ = false;
}

namespace {

bool UsableSize(uint32_t N) { return N >= 16 && (N & (N - 1)) == 0 && N <= (1u << 24); }

uint32_t Log2(uint32_t N)
{
    uint32_t log2N = 0;
    while ((1u << log2N) < N) ++log2N;
    return log2N;
}

}  // namespace

std::size_t SpectralFrame::FloatsFor(uint32_t N, uint32_t hopDivisor, uint32_t ringFactor)
{
    // hop, analysis, 2 windows, folded, time, accumulator, ring, rotation, ramp,
    // A, B, F, phases (2K each).
    const std::size_t D = N / hopDivisor, K = N / 2 + 1;
    return D + 2 * std::size_t(N) + 4 * std::size_t(N) + N + N + 2 * std::size_t(N) + std::size_t(ringFactor) * N +
           K / 2 + K + 8 * K;
}

bool SpectralFrame::Reserve(const uint32_t* sizes, uint32_t count)
{
    Free();
    std::size_t floats = 0, windowFloats = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!UsableSize(sizes[i])) return false;
        const std::size_t n = FloatsFor(sizes[i], settings_.hopDivisor, settings_.ringFactor);
        if (n > floats) floats = n;
        windowFloats += 4 * std::size_t(sizes[i]);
    }
    float* m = new (std::nothrow) float[floats]();
    windows_.reset(new (std::nothrow) float[windowFloats]);
    if (!m || !windows_) {
        delete[] m;
        windows_.reset();
        std::printf("\nmalloc failed to allocate memory for the real FFT section of the sample.\n");
        return false;
    }
    memory_.reset(m);
    capacity_ = floats;
    reserved_ = true;
    float* w = windows_.get();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t N = sizes[i];
        if (!windowsFor_[Log2(N)]) {
            MakeWindows(w, w + 2 * N, 2 * N, N, N / settings_.hopDivisor);
            windowsFor_[Log2(N)] = w;
            w += 4 * std::size_t(N);
        }
        FFTSetup& s = setups_[Log2(N)];
        if (!s) s = vDSP_create_fftsetup(Log2(N), kFFTRadix2);
        if (!s) {
            std::printf("\nFFT_Setup failed to allocate enough memory for the real FFT.\n");
            Free();
            return false;
        }
    }
    return true;
}

bool SpectralFrame::Prepare(uint32_t N)
{
    reallocated_ = false;
    if (N == N_ && N_ != 0) return true;
    N_ = 0;
    fill_ = 0;
    ringRead_ = ringWrite_ = 0;
    rampValid_ = feedbackValid_ = gainValid_ = false;
    if (!UsableSize(N)) return false;

    const uint32_t D = N / settings_.hopDivisor;
    const uint32_t K = N / 2 + 1;
    const uint32_t ring = settings_.ringFactor * N;
    const std::size_t total = FloatsFor(N, settings_.hopDivisor, settings_.ringFactor);
    float* m = nullptr;
    if (reserved_) {
        // Only the reserved memory and plans: nothing is allocated, planned or locked.
        fft_ = setups_[Log2(N)];
        if (!fft_ || total > capacity_) {
            fft_ = nullptr;
            return false;
        }
        m = memory_.get();
        vDSP_vclr(m, 1, total);
    } else {
        Free();
        m = new (std::nothrow) float[total]();
        if (!m) {
            std::printf("\nmalloc failed to allocate memory for the real FFT section of the sample.\n");
            return false;
        }
        memory_.reset(m);
        fft_ = vDSP_create_fftsetup(Log2(N), kFFTRadix2);
        if (!fft_) {
            std::printf("\nFFT_Setup failed to allocate enough memory for the real FFT.\n");
            memory_.reset();
            return false;
        }
    }
    hop_ = m; m += D;
    analysisBuffer_ = m; m += 2 * N;
    analysisWindow_ = m; m += 2 * N;
    synthesisWindow_ = m; m += 2 * N;
    const float* windows = reserved_ ? windowsFor_[Log2(N)] : nullptr;
    folded_ = m; m += N;
    timeFrame_ = m; m += N;
    accumulator_ = m; m += 2 * N;
    ring_ = m; m += ring;
    rotation_ = m; m += K / 2;
    ramp_ = m; m += K;
    auto take = [&m, K](DSPSplitComplex& z) {
        z.realp = m; m += K;
        z.imagp = m; m += K;
    };
    take(A_);
    take(B_);
    take(F_);
    take(phases_);

    N_ = N;
    D_ = D;
    K_ = K;
    ringSize_ = ring;
    buffered_ = 0;
    inFlight_ = inFlightNeeded_ = 0;
    inputTime_ = outputTime_ = -int64_t(2) * N;
    started_ = false;
    for (uint32_t k = 0; k < K; ++k) {
        const float angle = RandomAngle();
        phases_.realp[k] = std::cos(angle);
        phases_.imagp[k] = std::sin(angle);
    }
    if (windows) {
        std::memcpy(analysisWindow_, windows, sizeof(float) * 4 * N);  // both, as made at Reserve
    } else {
        MakeWindows(analysisWindow_, synthesisWindow_, 2 * N, N, D);
    }
    reallocated_ = true;
    return true;
}

float SpectralFrame::SineBinMagnitude(float dBFS) const
{
    // The analysis scale D / N^2, the fold weights summing to 1 and the transform's 2N/2
    // for a cosine give a bin-centred sine of amplitude a the magnitude a D / N.
    return N_ ? DecibelsToAmplitude(dBFS) * float(D_) / float(N_) : 0.0f;
}

void SpectralFrame::SetGain(float gainDb)
{
    if (gainValid_ && gainDb == gainDb_) return;
    gainDb_ = gainDb;
    gainFactor_ = DecibelsToAmplitude(gainDb);
    gainValid_ = true;
}

uint32_t SpectralFrame::Gather(const float* source, uint32_t count)
{
    const uint32_t n = count < D_ - fill_ ? count : D_ - fill_;
    std::memcpy(hop_ + fill_, source, sizeof(float) * n);
    fill_ = (fill_ + n) % D_;
    return n;
}

void SpectralFrame::Analyse()
{
    ShiftIn(hop_, analysisBuffer_, 2 * N_, D_, 1.0f);
    Fold(analysisBuffer_, analysisWindow_, 2 * N_, folded_, N_, inputTime_);
    // Same scale and layout as the packed transform with bin N/2 unpacked into A[N/2].
    accelerate::RealFFTForward(fft_, folded_, A_.realp, A_.imagp);
}

void SpectralFrame::Synthesise(const DSPSplitComplex& spectrum)
{
    accelerate::RealFFTInverse(fft_, spectrum.realp, spectrum.imagp, timeFrame_);
    OverlapAdd(timeFrame_, N_, synthesisWindow_, accumulator_, 2 * N_, outputTime_);
    float* out = ring_ + ringWrite_;
    ShiftOut(out, accumulator_, 2 * N_, D_);
    if (gainFactor_ != 1.0f) vDSP_vsmul(out, 1, &gainFactor_, out, 1, D_);

    // A feedback loop or the input can drive the frame to inf or NaN; clear the signal
    // memory so it recovers by itself instead of staying broken until a host reset.
    float sum = 0.0f;
    vDSP_sve(out, 1, &sum, D_);
    if (!std::isfinite(sum)) {
        vDSP_vclr(out, 1, D_);
        ClearSignalMemory();
        ++recoveries_;
    }

    ringWrite_ = (ringWrite_ + D_) % ringSize_;
    buffered_ += D_;
    inputTime_ += D_;
    outputTime_ += D_;
}

void SpectralFrame::ClearSignalMemory()
{
    vDSP_vclr(analysisBuffer_, 1, 2 * N_);
    vDSP_vclr(accumulator_, 1, 2 * N_);
    vDSP_vclr(F_.realp, 1, K_);
    vDSP_vclr(F_.imagp, 1, K_);
}

void SpectralFrame::BeginCall(uint32_t frames)
{
    if (settings_.outputStart != OutputStart::WhenEnough || frames == 0) return;
    // A call of F frames is gathered in chunks of N and a remainder; N is a multiple of D,
    // so the chunk ends fall on multiples of g = gcd(F, D) within the hop. With at least
    // D - g frames in flight, a hop has always completed by the end of every chunk that
    // needs it: no chunk finds the ring short, and the latency stays what it was at the
    // start. A call that some chunk of would find the ring short (the host's blocks
    // changed, or a last short call) outputs silence and consumes nothing; a call of more
    // than N frames, which the ring could not keep, waits chunk by chunk for the start
    // rule again instead.
    uint32_t a = frames, b = D_;
    while (b) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    // Calls of more than N frames start with D - 1 in flight, enough for a later call of
    // any size: a file's last block joined to its tail would otherwise restart the output
    // with a hole of a whole piece inside the sound.
    inFlightNeeded_ = frames > N_ ? D_ - 1 : D_ - a;
    silentCall_ = false;
    if (!started_) return;
    uint64_t taken = 0;
    for (uint32_t left = frames; left > 0;) {
        const uint32_t chunk = left < N_ ? left : N_;
        taken += chunk;
        if (buffered_ + uint64_t(D_) * ((fill_ + taken) / D_) < taken) {
            if (frames <= N_)
                silentCall_ = true;
            else
                started_ = false;
            return;
        }
        left -= chunk;
    }
}

void SpectralFrame::Release(float* destination, uint32_t frames)
{
    if (settings_.outputStart == OutputStart::AfterN) {
        if (!started_) {
            if (buffered_ <= N_) {
                vDSP_vclr(destination, 1, frames);
                return;
            }
            started_ = true;
        }
    } else if (silentCall_) {
        vDSP_vclr(destination, 1, frames);
        return;
    } else if (!started_) {
        // Output begins at the first chunk with a chunk's worth buffered once enough input
        // is in flight (BeginCall); from then on every chunk finds its samples.
        if (inFlight_ - frames < inFlightNeeded_ || buffered_ < frames) {
            vDSP_vclr(destination, 1, frames);
            return;
        }
        started_ = true;
    }
    // Chunks of at most N frames keep the ring from under- or overrunning; should the
    // count ever fall short, the missing samples are silence rather than stale ring data.
    uint32_t available = buffered_ < frames ? uint32_t(buffered_) : frames;
    uint32_t done = 0;
    while (done < available) {
        uint32_t run = ringSize_ - ringRead_;
        if (run > available - done) run = available - done;
        std::memcpy(destination + done, ring_ + ringRead_, sizeof(float) * run);
        ringRead_ = (ringRead_ + run) % ringSize_;
        done += run;
    }
    if (available < frames) vDSP_vclr(destination + available, 1, frames - available);
    buffered_ -= available;
    inFlight_ -= frames;
}

void SpectralFrame::Brightness(DSPSplitComplex& spectrum, float percent, double base)
{
    if (!rampValid_ || percent != rampPercent_ || base != rampBase_) {
        rampPercent_ = percent;
        rampBase_ = base;
        const double g = std::pow(std::pow(base, 1.0 / double(N_)), double(percent) / 100.0);
        rampG_ = double(float(g));
        double v = 1.0;
        for (uint32_t k = 0; k < K_; ++k) {
            ramp_[k] = float(v);
            v *= rampG_;
        }
        rampValid_ = true;
    }
    if (rampG_ == 1.0) return;
    vDSP_zrvmul(&spectrum, 1, ramp_, 1, &spectrum, 1, K_);
}

void SpectralFrame::RandomPhases(DSPSplitComplex& spectrum, RotationVariant variant)
{
    vDSP_zvmul(&spectrum, 1, &phases_, 1, &spectrum, 1, K_, 1);
    const uint32_t M = K_ / 2;
    uint32_t s = 0;
    if (variant == RotationVariant::A) {
        s = (uint32_t(std::rand()) % K_) / 2 + 1;
        if (s > M) s = M;
    } else {
        s = uint32_t(std::rand()) % M + 1;
    }
    for (float* a : {phases_.realp, phases_.imagp}) {
        std::memcpy(rotation_, a, sizeof(float) * s);
        std::memmove(a, a + s, sizeof(float) * (K_ - s));
        std::memcpy(a + (K_ - s), rotation_, sizeof(float) * s);
    }
}

namespace {

uint32_t CutoffBin(float percent, uint32_t reference, uint32_t K)
{
    if (!(percent >= 0.0f)) percent = 0.0f;
    if (percent > 100.0f) percent = 100.0f;
    if (reference > K) reference = K;
    const uint32_t bin = uint32_t(percent * float(reference) / 100.0f);
    return bin < reference ? bin : reference;
}

void ClearBins(DSPSplitComplex& z, uint32_t from, uint32_t to)
{
    if (to <= from) return;
    vDSP_vclr(z.realp + from, 1, to - from);
    vDSP_vclr(z.imagp + from, 1, to - from);
}

}  // namespace

void SpectralFrame::LowCutoff(DSPSplitComplex& spectrum, float percent, uint32_t reference, CutoffVariant variant)
{
    const uint32_t lo = CutoffBin(percent, reference, K_);
    if (lo == 0) return;
    if (variant == CutoffVariant::B && lo > K_ - 1) return;
    ClearBins(spectrum, 0, lo);
}

void SpectralFrame::HighCutoff(DSPSplitComplex& spectrum, float percent, uint32_t reference, CutoffVariant variant)
{
    const uint32_t hi = CutoffBin(percent, reference, K_);
    const uint32_t top = variant == CutoffVariant::A ? (reference < K_ ? reference : K_) : K_;
    if (hi < top) ClearBins(spectrum, hi, top);
}

void SpectralFrame::AddDelayed(const float* re, const float* im, float w, float* dstRe, float* dstIm, uint32_t bin,
                               uint32_t count, uint64_t hops) const
{
    // A delay of h hops is h * D = h * N / hopDivisor samples; bin b turns by
    // e^(-2 pi i b h D / N), a whole number of quarter turns.
    const uint32_t quartersPerHop = 4 / settings_.hopDivisor;
    const uint32_t step = uint32_t((hops & 3) * quartersPerHop) & 3;
    if (step == 0) {
        vDSP_vsma(re, 1, &w, dstRe, 1, dstRe, 1, count);
        vDSP_vsma(im, 1, &w, dstIm, 1, dstIm, 1, count);
        return;
    }
    uint32_t q = (uint32_t(bin & 3) * step) & 3;
    for (uint32_t j = 0; j < count; ++j, q = (q + step) & 3) {
        const float r = w * re[j], i = w * im[j];
        switch (q) {
        case 0: dstRe[j] += r, dstIm[j] += i; break;
        case 1: dstRe[j] += i, dstIm[j] -= r; break;
        case 2: dstRe[j] -= r, dstIm[j] -= i; break;
        default: dstRe[j] -= i, dstIm[j] += r; break;
        }
    }
}

void SpectralFrame::AddFeedback(DSPSplitComplex& spectrum)
{
    vDSP_zvadd(&spectrum, 1, &F_, 1, &spectrum, 1, K_);
}

void SpectralFrame::ClearFeedback()
{
    vDSP_vclr(F_.realp, 1, K_);
    vDSP_vclr(F_.imagp, 1, K_);
}

float SpectralFrame::FeedbackFactor(float percent)
{
    if (!feedbackValid_ || percent != feedbackPercent_) {
        feedbackPercent_ = percent;
        float f = percent / 100.0f;
        if (!(f >= 0.0f)) f = 0.0f;
        feedbackFactor_ = f < kMaxLoopGain ? f : kMaxLoopGain;
        feedbackValid_ = true;
    }
    return feedbackFactor_;
}

void SpectralFrame::StoreFeedback(const DSPSplitComplex& spectrum, float percent)
{
    const float f = FeedbackFactor(percent);
    vDSP_vsmul(spectrum.realp, 1, &f, F_.realp, 1, K_);
    vDSP_vsmul(spectrum.imagp, 1, &f, F_.imagp, 1, K_);
}

}  // namespace phasevocoder
