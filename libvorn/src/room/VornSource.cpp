/*
 * Carries one source's signal through air absorption, a gliding delay and two shelving filters,
 * and defines those building blocks. A mono source passes through the enabled stages in that order
 * and then splits into a face signal on output 0 and an omni signal on output 1; a stereo source
 * skips the first two stages and sends input 0 to the face and input 1 to the omni shelf. Setters
 * turn distances, delays and rates into filter gains or glide targets, which the next processed
 * block picks up. Sample rates must reach the stages before values derived from them are computed,
 * so the rate setters end by reapplying the stored request.
 */
#include "room/VornSource.h"

#include "accelerate/FloatingPointMode.h"
#include "accelerate/VectorOps.h"


#include <algorithm>
#include <cmath>

namespace Vorn {

using P = VornDefaultParameters;

// ---------------------------------------------------------------------------

// A gain of exactly 1 leaves every sample as the section gives it.
void UnitaryHLShelf::Process(float* out, float* in, unsigned long n) { processSection(out, in, n, 1.0f); }

// Runs in place, with each io channel serving as both input and output. A count of 0 does nothing.
void UnitaryHLShelf::ProcessInterleaved(UnitaryHLShelf* const* shelves, float* const* io, unsigned int count,
                                        unsigned long n)
{
    // The shelves' sections side by side, without their global gain.
    constexpr unsigned int Group = 16;
    // Groups of 16 keep the pointer array on the stack, so nothing is allocated: 20 shelves run as
    // 16 and then 4.
    for (unsigned int k = 0; k < count; k += Group) {
        unsigned int const m = std::min(Group, count - k);
        HLShelf* group[Group];
        // An array of derived pointers cannot be passed where an array of base pointers is
        // expected, so the pointers are converted one by one.
        for (unsigned int j = 0; j < m; ++j)
            group[j] = shelves[k + j];
        HLShelf::ProcessChannels(group, io + k, io + k, m, n);
    }
}

void UnitaryHLShelf::SetGaindB(float dB)
{
    // Passes the gain both in dB and as an amplitude factor: -20 dB gives 0.1.
    SetGlobalGaindB(dB, std::pow(10.0f, dB / 20.0f));
}

// ---------------------------------------------------------------------------

float const AirAbsorption::maxDistance = VornDefaultParameters::maxSourceDistance;
HLShelfParameters const AirAbsorption::DefaultHLShelfParams(0.0f, 0.0f, 0.0f, 0.0f,
                                                            0.03162278f * P::DefaultAirRolloffFrequency,
                                                            P::DefaultAirRolloffFrequency);

AirAbsorption::AirAbsorption()
    : parameters(DefaultHLShelfParams), distance(DefaultDistance), requestedRolloff(DefaultHLShelfParams.freqHigh)
{
    shelf.SetParameters(parameters);
    Configure(tarnodsp::SignalProcessing::DefaultSampleRate, 512, true);
}

void AirAbsorption::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    if (!tarnodsp::IsInputActive(activeInputs, 0))
        return;
    shelf.Process(outputs[0], inputs[0], n);
}

// Derives the three band gains from the stored distance and rolloff, then hands them to the shelf.
// Both setters end up here, so the gains match the latest pair of values.
void AirAbsorption::updateGains()
{
    float const d = std::min(distance, maxDistance);
    // The loss grows with the square of the rolloff: 5000 Hz gives k = 5, and at d = 100 m the
    // high band falls by 0.002 * 25 * 100 = 5 dB.
    float const k = parameters.freqHigh / 1000.0f;
    parameters.gainHigh = -0.0019999999f * k * k * d;
    parameters.gainMed = 0.001f * parameters.gainHigh;
    parameters.gainLow = 0.0f;
    // Corners near 0 Hz put both poles next to 1, where the float section
    // drifts off (rolloff 0) or grows without bound (rolloff 5 Hz); below the
    // shelf's lowest corner the air gains stay under a tenth of a dB anyway.
    HLShelfParameters corners = parameters;
    // The floor applies to the copy given to the shelf. The member keeps the unraised corners,
    // which GetParameters returns and SetRolloffFrequency compares against.
    corners.freqLow = std::max(corners.freqLow, P::MinHLShelfFrequency);
    corners.freqHigh = std::max(corners.freqHigh, P::MinHLShelfFrequency);
    shelf.SetParameters(corners);
}

void AirAbsorption::SetRolloffFrequency(float hz)
{
    if (std::isnan(hz))
        return;
    // Kept before limiting. A request of 20000 Hz is held to about 13946 Hz at 44.1 kHz, and
    // SetSamplerate can still restore the full 20000 Hz at 96 kHz.
    requestedRolloff = hz;
    float const f = std::clamp(hz, 0.0f, 0.31622776f * samplerate);
    // Compared before the member is overwritten. An unchanged corner leaves the shelf's signal
    // memory alone.
    bool const moved = f != parameters.freqHigh;
    parameters.freqHigh = f;
    parameters.freqLow = 0.03162278f * f;
    updateGains();
    // Outputs of the old corners taken into the new section excite its poles
    // (a rolloff lowered while running burst out at +33 dB). The air gains
    // leave the lows alone, so the inputs stand in for the outputs there.
    if (moved)
        shelf.TakeInputsAsOutputs();
}

void AirAbsorption::SetDistance(float metres)
{
    if (std::isnan(metres))
        return;
    distance = std::fabs(metres);
    updateGains();
}

void AirAbsorption::SetSamplerate(float sr)
{
    samplerate = sr;
    // The shelf must have the new rate before the rolloff is limited and applied again, since its
    // coefficients depend on both.
    shelf.SetSamplerate(sr);
    SetRolloffFrequency(requestedRolloff);
}

void AirAbsorption::ResetToDefaults()
{
    parameters = DefaultHLShelfParams;
    distance = DefaultDistance;
    requestedRolloff = DefaultHLShelfParams.freqHigh;
}

// ---------------------------------------------------------------------------

Smoother::Smoother() : timeConstant(DefaultTimeConstant), coefficient(0.0f), state(0.0f), work(512, 0.0f)
{
    ramp.SetTimeConstant(timeConstant);
    buffersize = 512;
}

void Smoother::updateCoefficient()
{
    float const samples = timeConstant * samplerate * 0.001f;
    // Raising the coefficient to the power of the sample count gives 0.1, the tenth that is left
    // after one time constant: 150 ms at 48 kHz is 7200 samples. A time constant of 0 gives
    // coefficient 0, so the output is the ramp itself.
    coefficient = samples > 0.0f ? std::pow(10.0f, -1.0f / samples) : 0.0f;
    double const exact = double(timeConstant) * double(samplerate) * 0.001;
    preciseCoefficient = exact > 0.0 ? std::pow(10.0, -1.0 / exact) : 0.0;
}

void Smoother::SetTimeConstant(float ms)
{
    // Written as a negated comparison so that NaN is refused along with negative times.
    if (!(ms >= 0.0f))
        return;
    timeConstant = ms;
    ramp.SetTimeConstant(ms);
    updateCoefficient();
}

void Smoother::SetSamplerate(float sr)
{
    samplerate = sr;
    ramp.SetSamplerate(sr);
    updateCoefficient();
}

void Smoother::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    // At least one element, because Process takes pieces of work.size() samples; with an empty
    // buffer its loop would never advance.
    work.assign(std::max(1u, n), 0.0f);
}

void Smoother::SetValue(float v)
{
    if (std::isnan(v))
        return;
    ramp.SetValue(v);
}

void Smoother::Jump(float v)
{
    // The one-pole feeds its state back, so a NaN stored there would stay in the output from then
    // on.
    if (std::isnan(v))
        return;
    ramp.SetValue(v, true);
    state = v;
}

void Smoother::Process(float* out, unsigned long n)
{
    if (precise) {
        // The same recursion as the float path below, carried in double. The ramp fills the work
        // buffer piece by piece, and the state is written back at the end so the next call
        // continues the glide.
        double const a = preciseCoefficient, b = 1.0 - preciseCoefficient;
        double y = state;
        while (n > 0) {
            int const m = static_cast<int>(std::min<unsigned long>(n, work.size()));
            ramp.Process(work.data(), m);
            for (int i = 0; i < m; ++i) {
                y = b * double(work[i]) + a * y;
                out[i] = static_cast<float>(y);
            }
            out += m;
            n -= static_cast<unsigned long>(m);
        }
        state = y;
        return;
    }
    float const a = coefficient, b = 1.0f - coefficient;
    float y = static_cast<float>(state);
    while (n > 0) {
        int const m = static_cast<int>(std::min<unsigned long>(n, work.size()));
        ramp.Process(work.data(), m);
        for (int i = 0; i < m; ++i) {
            y = b * work[i] + a * y;
            out[i] = y;
        }
        out += m;
        n -= static_cast<unsigned long>(m);
    }
    state = y;
}

void Smoother::Process(float** outputs, float**, unsigned long n, short const* activeInputs)
{
    // An inactive input also leaves the ramp where it is, so the glide pauses rather than running
    // on unheard.
    if (!tarnodsp::IsInputActive(activeInputs, 0))
        return;
    Process(outputs[0], n);
}

// ---------------------------------------------------------------------------

Doppler::Doppler()
    : delay(P::DopplerMaxDelay),
      line(P::DopplerMaxDelay, Delay::Lagrange3),
      delays(512, 0.0f),
      interpolationMode(Delay::Lagrange3),
      allpassState(0.0f)
{
    buffersize = 512;
    Configure(tarnodsp::SignalProcessing::DefaultSampleRate, 512, true);
}

void Doppler::SetDelay(float ms)
{
    if (std::isnan(ms))
        return;
    delay = std::clamp(ms, 0.0f, P::DopplerMaxDelay);
    // The smoother works in samples: 10 ms at 48 kHz becomes a target of 480. Before the first
    // block there is no sound to bend, so the delay is taken at once.
    if (started)
        smoother.SetValue(delay * samplerate * 0.001f);
    else
        smoother.Jump(delay * samplerate * 0.001f);
    if (delay > line.GetMaxDelay())
        line.SetMaxDelay(delay);
}

void Doppler::SetInterpolationMode(Delay::InterpolationMode mode)
{
    interpolationMode = mode;
    line.SetInterpolationMode(mode);
}

void Doppler::SetSamplerate(float sr)
{
    samplerate = sr;
    line.SetSamplerate(sr);
    smoother.SetSamplerate(sr);
    // The glide target is a sample count and is wrong at a new rate: 10 ms moves from 480 to 960
    // samples between 48 and 96 kHz. Resetting the flag first makes SetDelay jump to the new count
    // instead of gliding.
    started = false;
    SetDelay(delay);
}

void Doppler::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    line.SetMaxBlockSize(n);
    smoother.SetMaxBlockSize(n);
    delays.assign(std::max(1u, n), 0.0f);
}

void Doppler::Clear()
{
    line.Clear();
    smoother.Clear();
    allpassState = 0.0f;
    // Must come before SetDelay, which otherwise would glide to the delay instead of starting at
    // it.
    started = false;
    SetDelay(delay);
}

void Doppler::Process(float* out, float* in, unsigned long n)
{
    accelerate::EnableFlushToZero();
    started = true;
    // The line holds one configured block beyond its delay: longer host
    // blocks run in pieces of that size.
    unsigned long const piece = std::max<unsigned long>(1, std::min<unsigned long>(delays.size(), buffersize));
    while (n > 0) {
        int const m = static_cast<int>(std::min(n, piece));
        // The input is stored in the line before anything is written to out, which is what lets
        // out and in be the same buffer.
        line.tapIn(in, m, 0);
        smoother.Process(delays.data(), static_cast<unsigned long>(m));
        line.tapOut(out, delays.data(), m, interpolationMode, allpassState);
        // Interpolating between samples near the float limit can overflow.
        for (int k = 0; k < m; ++k)
            if (!std::isfinite(out[k])) out[k] = 0.0f;
        // Moves on only after the tap has been read, so tapIn and tapOut refer to the same block
        // start.
        line.advanceWritePosition(static_cast<unsigned int>(m));
        in += m;
        out += m;
        n -= static_cast<unsigned long>(m);
    }
}

void Doppler::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    if (!tarnodsp::IsInputActive(activeInputs, 0))
        return;
    Process(outputs[0], inputs[0], n);
}

// ---------------------------------------------------------------------------

Source::Source(unsigned int inputs) : airOn(true), dopplerOn(true), filtersOn(false)
{
    numInputs = inputs;
    numOutputs = 2;
    Configure(tarnodsp::SignalProcessing::DefaultSampleRate, 512, true);
}

void Source::SetSamplerate(float sr)
{
    samplerate = sr;
    air.SetSamplerate(sr);
    doppler.SetSamplerate(sr);
    omni.SetSamplerate(sr);
    face.SetSamplerate(sr);
}

void Source::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    // The Doppler holds buffers sized by the block; the air absorption's own setter merely records
    // the number.
    doppler.SetMaxBlockSize(n);
}

void Source::Clear()
{
    air.Clear();
    doppler.Clear();
    omni.Clear();
    face.Clear();
}

void Source::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    // Decided once and passed on, so that processAfterAir knows whether the current signal lies in
    // outputs[0] or still in inputs[0].
    bool const airFirst = numInputs == 1 && tarnodsp::IsInputActive(activeInputs, 0) && airOn;
    if (airFirst)
        air.Process(outputs[0], inputs[0], n);
    processAfterAir(outputs, inputs, n, activeInputs, airFirst);
}

void Source::ProcessTogether(Source* const* sources, float** const* outputs, float** const* inputs,
                             unsigned int count, unsigned long n, bool copyOmni)
{
    constexpr unsigned int kGroup = 16;
    HLShelf* shelves[kGroup];
    float* out[kGroup];
    float* in[kGroup];
    // Two passes per group: first the air shelves side by side, then the remaining stages source
    // by source. Outputs of one source must therefore not share buffers with inputs of another in
    // the group, or they would be overwritten between the passes.
    for (unsigned int first = 0; first < count; first += kGroup) {
        unsigned int const end = std::min(count, first + kGroup);
        unsigned int k = 0;
        for (unsigned int i = first; i < end; ++i) {
            Source& s = *sources[i];
            // Stereo sources and those with air absorption off are left out, so k counts packed
            // entries and may be smaller than the group.
            if (s.numInputs != 1 || !s.airOn)
                continue;
            shelves[k] = &s.air.GetShelf();
            out[k] = outputs[i][0];
            in[k] = inputs[i][0];
            ++k;
        }
        HLShelf::ProcessChannels(shelves, out, in, k, n);
        for (unsigned int i = first; i < end; ++i) {
            Source& s = *sources[i];
            s.processAfterAir(outputs[i], inputs[i], n, tarnodsp::allActiveInputs, s.numInputs == 1 && s.airOn,
                              copyOmni);
        }
    }
}

void Source::processAfterAir(float** outputs, float** inputs, unsigned long n, short const* activeInputs,
                             bool airDone, bool copyOmni)
{
    auto const count = static_cast<vDSP_Length>(n);
    if (numInputs == 1 && tarnodsp::IsInputActive(activeInputs, 0)) {
        // Points to the latest version of the signal as it passes through the stages. Once a stage
        // has run it equals outputs[0], and moved records that no copy is needed.
        float* s = inputs[0];
        bool moved = false;
        if (airDone) {
            s = outputs[0];
            moved = true;
        }
        if (dopplerOn) {
            doppler.Process(outputs[0], s, n);
            s = outputs[0];
            moved = true;
        }
        if (filtersOn) {
            omni.Process(outputs[1], s, n);  // reads s before the face shelf overwrites it
            face.Process(outputs[0], s, n);
        } else {
            if (!moved && outputs[0] != s)
                vDSP_vcopy(s, 1, outputs[0], 1, count);
            // Skipping this copy leaves output 1 with old content, so a caller passing copyOmni as
            // false has to read output 0 for both signals.
            if (copyOmni && outputs[1] != s)
                vDSP_vcopy(s, 1, outputs[1], 1, count);
        }
        return;
    }
    // Both inputs must be active. Output 0 is written before input 1 is read, so those two may not
    // share a buffer.
    if (numInputs == 2 && tarnodsp::IsInputActive(activeInputs, 0) && tarnodsp::IsInputActive(activeInputs, 1)) {
        if (filtersOn) {
            face.Process(outputs[0], inputs[0], n);
            omni.Process(outputs[1], inputs[1], n);
        } else {
            if (outputs[0] != inputs[0])
                vDSP_vcopy(inputs[0], 1, outputs[0], 1, count);
            if (outputs[1] != inputs[1])
                vDSP_vcopy(inputs[1], 1, outputs[1], 1, count);
        }
        return;
    }
    // Inactive input gives silence on both outputs, and a stereo source with one inactive input is
    // silenced as a whole. The filters and the delay line do not advance meanwhile.
    if (numInputs == 1 || numInputs == 2) {
        vDSP_vclr(outputs[0], 1, count);
        vDSP_vclr(outputs[1], 1, count);
    }
}

}  // namespace Vorn
