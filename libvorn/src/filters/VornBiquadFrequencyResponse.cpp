/*
 * Designs a single biquad section from a type and its parameters, and reports its level in dB at a
 * given frequency. A parameter setter stores its values and runs updateBiquadCoefficients, which
 * works in double, stores six floats and ends in updateResponseTerms; GetMagnitudedB then needs
 * only those terms and one sine. SetCoefficients enters halfway: it replaces the six coefficients
 * and refreshes the terms, so the level stays in step with the coefficients on both paths. The
 * cascade class holds one designer per stage, forwards by index and adds up the levels.
 */
#include "filters/VornBiquadFrequencyResponse.h"

#include "TarnoDspSignalProcessing.h"
#include "room/VornDefaultParameters.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

using Defaults = VornDefaultParameters;

namespace {
float clampTo(float v, float lo, float hi)
{
    return std::min(std::max(v, lo), hi);
}
}  // namespace

BiquadFrequencyResponse::BiquadFrequencyResponse(BiquadFilterType t)
    : samplerate(tarnodsp::SignalProcessing::DefaultSampleRate), b0(1.0f), b1(0.0f), b2(0.0f), a0(1.0f),
      a1(0.0f), a2(0.0f), gainGlobal(0.0f), gainLow(0.0f), gainMed(0.0f), gainHigh(0.0f), freqLow(250.0f),
      freqHigh(4000.0f), frequency(1000.0f), Q(1.0f), dBGain(0.0f), type(t),
      halfOmegaScale(3.1415927f / samplerate), omegaScale(6.2831855f / samplerate), T1(0), T2(0), T3(0), T4(0),
      T5(0), T6(0)
{
    // The name table is built here at the latest, so a later name lookup finds it ready.
    initBiquadFilterTypeMap();
    updateBiquadCoefficients();
}

// A function-local static is built once, on the first call, and its initialisation is thread-safe
// in C++11 and later. It is const afterwards, so concurrent lookups need no lock.
std::map<std::string, BiquadFilterType> const& BiquadFrequencyResponse::biquadFilterTypeMap()
{
    static std::map<std::string, BiquadFilterType> const table = {
        {"VornDoubleShelving", BiquadDoubleShelving},
        {"LowPass", BiquadLowPass},
        {"HighPass", BiquadHighPass},
        {"BandPass", BiquadBandPass},
        {"BandPassPeak", BiquadBandPassPeak},
        {"Notch", BiquadNotch},
        {"AllPass", BiquadAllPass},
        {"PeakingEQ", BiquadPeakingEQ},
        {"LowShelf", BiquadLowShelf},
        {"HighShelf", BiquadHighShelf},
        {"SimpleGain", BiquadSimpleGain},
        {"Gain", BiquadSimpleGain},
        {"Null", BiquadNull},
    };
    return table;
}

void BiquadFrequencyResponse::initBiquadFilterTypeMap()
{
    (void)biquadFilterTypeMap();
}

// Matching is exact and case-sensitive. The result cannot tell an unknown name from "Null", since
// both give BiquadNull; IsFilterTypeName makes that distinction.
BiquadFilterType BiquadFrequencyResponse::GetFilterType(char const* name)
{
    initBiquadFilterTypeMap();
    // The lookup builds a std::string from name, which is undefined for a null pointer, so this
    // test has to come first.
    if (name == nullptr)
        return BiquadNull;
    auto const& table = biquadFilterTypeMap();
    auto const found = table.find(name);
    return found == table.end() ? BiquadNull : found->second;
}

bool BiquadFrequencyResponse::IsFilterTypeName(char const* name)
{
    initBiquadFilterTypeMap();
    return name != nullptr && biquadFilterTypeMap().count(name) > 0;
}

// The strings must stay equal to the keys of the table, or a name written out would read back as
// BiquadNull. "Gain" is accepted as an alias on input but comes back as "SimpleGain". The results
// are literals, so the caller never frees them.
char const* BiquadFrequencyResponse::GetFilterTypeName(BiquadFilterType t)
{
    switch (t) {
    case BiquadDoubleShelving: return "VornDoubleShelving";
    case BiquadLowPass: return "LowPass";
    case BiquadHighPass: return "HighPass";
    case BiquadBandPass: return "BandPass";
    case BiquadBandPassPeak: return "BandPassPeak";
    case BiquadNotch: return "Notch";
    case BiquadAllPass: return "AllPass";
    case BiquadPeakingEQ: return "PeakingEQ";
    case BiquadLowShelf: return "LowShelf";
    case BiquadHighShelf: return "HighShelf";
    case BiquadSimpleGain: return "SimpleGain";
    default: return "Null";
    }
}

void BiquadFrequencyResponse::SetFilterType(BiquadFilterType t)
{
    type = t;
    updateBiquadCoefficients();
}

void BiquadFrequencyResponse::SetFilterType(char const* name)
{
    type = GetFilterType(name);
    updateBiquadCoefficients();
}

void BiquadFrequencyResponse::SetFreq(float f)
{
    frequency = f;
    updateBiquadCoefficients();
}

float BiquadFrequencyResponse::BoundQ(float q)
{
    // Written as a negated comparison because NaN compares false with everything: q >= MinQ fails
    // and NaN becomes 0.01, where a plain q < MinQ would let it through.
    if (!(q >= MinQ))  // NaN too
        return MinQ;
    return q > MaxQ ? MaxQ : q;
}

float BiquadFrequencyResponse::BounddBGain(float g)
{
    // NaN is caught first because std::clamp would hand it back unchanged. Infinite gains do
    // clamp, to plus or minus 60 dB.
    if (std::isnan(g))
        return 0.0f;
    return std::clamp(g, -MaxAbsdBGain, MaxAbsdBGain);
}

void BiquadFrequencyResponse::SetQ(float q)
{
    Q = BoundQ(q);
    updateBiquadCoefficients();
}

void BiquadFrequencyResponse::SetdBGain(float g)
{
    dBGain = BounddBGain(g);
    updateBiquadCoefficients();
}

// Stores the four values before designing once, where separate setters would design four times and
// pass through mixed settings.
void BiquadFrequencyResponse::SetParameters(EqualizerFilterParameters const& p)
{
    type = p.type;
    frequency = p.frequency;
    Q = BoundQ(p.Q);
    dBGain = BounddBGain(p.dBGain);
    updateBiquadCoefficients();
}

// The design depends on the ratio of frequency to rate, so a new rate needs a new design. This
// also replaces coefficients given through SetCoefficients. fs must not be zero, as it is a
// divisor.
void BiquadFrequencyResponse::SetSamplerate(float fs)
{
    samplerate = fs;
    omegaScale = 6.2831855f / fs;
    halfOmegaScale = omegaScale * 0.5f;
    updateBiquadCoefficients();
}

// The global gain takes no part in the design: it is read back by GetDoubleShelvingParameters, but
// the coefficients come out the same.
void BiquadFrequencyResponse::SetGainGlobaldB(float v) { gainGlobal = v; updateBiquadCoefficients(); }
void BiquadFrequencyResponse::SetGainLowdB(float v) { gainLow = v; updateBiquadCoefficients(); }
void BiquadFrequencyResponse::SetGainMeddB(float v) { gainMed = v; updateBiquadCoefficients(); }
void BiquadFrequencyResponse::SetGainHighdB(float v) { gainHigh = v; updateBiquadCoefficients(); }
void BiquadFrequencyResponse::SetFreqLow(float v) { freqLow = v; updateBiquadCoefficients(); }
void BiquadFrequencyResponse::SetFreqHigh(float v) { freqHigh = v; updateBiquadCoefficients(); }

// Sets the values but not the type: they shape the response only while the type is
// BiquadDoubleShelving.
void BiquadFrequencyResponse::SetDoubleShelvingParameters(HLShelfParameters const& p)
{
    gainGlobal = clampTo(p.gain, Defaults::MinHLShelfGlobalGaindB, Defaults::MaxHLShelfGlobalGaindB);
    gainLow = clampTo(p.gainLow, Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
    gainMed = clampTo(p.gainMed, Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
    gainHigh = clampTo(p.gainHigh, Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
    freqLow = clampTo(p.freqLow, Defaults::MinHLShelfFrequency, Defaults::MaxHLShelfFrequency);
    freqHigh = clampTo(p.freqHigh, Defaults::MinHLShelfFrequency, Defaults::MaxHLShelfFrequency);
    updateBiquadCoefficients();
}

HLShelfParameters BiquadFrequencyResponse::GetDoubleShelvingParameters() const
{
    return HLShelfParameters(gainGlobal, gainLow, gainMed, gainHigh, freqLow, freqHigh);
}

// Type, frequency, Q and gains keep their old values, so the getters no longer describe the
// section, and the next parameter setter designs from them and overwrites these coefficients.
void BiquadFrequencyResponse::SetCoefficients(float c0, float c1, float c2, float d0, float d1, float d2)
{
    b0 = c0;
    b1 = c1;
    b2 = c2;
    a0 = d0;
    a1 = d1;
    a2 = d2;
    // Without this, GetMagnitudedB would go on reporting the previous section.
    updateResponseTerms();
}

void BiquadFrequencyResponse::GetCoefficients(float& c0, float& c1, float& c2, float& d0, float& d1,
                                              float& d2) const
{
    c0 = b0;
    c1 = b1;
    c2 = b2;
    d0 = a0;
    d1 = a1;
    d2 = a2;
}

// The coefficients are not divided by a0, so whoever runs them must do so. Types that match no
// branch, BiquadNull among them, keep the identity section set up here.
void BiquadFrequencyResponse::updateBiquadCoefficients()
{
    // Designed in double precision and stored as floats: near 0 Hz the
    // single-precision cosine alone costs several hundredths of a dB.
    double B0 = 1.0, B1 = 0.0, B2 = 0.0, A0 = 1.0, A1 = 0.0, A2 = 0.0;
    // Relies on the enum order: the types from BiquadLowPass to BiquadHighShelf are contiguous. A
    // new type of this family must lie inside the range and get its own case, since the default
    // below is the high shelf.
    if (type >= BiquadLowPass && type <= BiquadHighShelf) {
        double const w0 = 2.0 * M_PI * static_cast<double>(frequency) / static_cast<double>(samplerate);
        double const s = std::sin(w0);
        double const c = std::cos(w0);
        double const alpha = s / (2.0 * static_cast<double>(Q));
        // A is the square root of the linear gain (dB / 40, not dB / 20), because the peak and
        // shelf formulas apply it twice. For 6 dB, A is about 1.413 and A * A about 1.995.
        double const A = std::pow(10.0, 0.025 * static_cast<double>(dBGain));
        double const sqA2alpha = 2.0 * std::sqrt(A) * alpha;
        // Denominator shared by the types up to the all-pass; the peak replaces A0 and A2, the
        // shelves all three.
        A0 = 1.0 + alpha;
        A1 = -2.0 * c;
        A2 = 1.0 - alpha;
        switch (type) {
        case BiquadLowPass:
            B0 = (1.0 - c) / 2.0;
            B1 = 1.0 - c;
            B2 = (1.0 - c) / 2.0;
            break;
        case BiquadHighPass:
            B0 = (1.0 + c) / 2.0;
            B1 = -(1.0 + c);
            B2 = (1.0 + c) / 2.0;
            break;
        // Level at the centre is 0 dB whatever the Q, as numerator and denominator both reduce to
        // alpha there.
        case BiquadBandPass:
            B0 = alpha;
            B1 = 0.0;
            B2 = -alpha;
            break;
        // s / 2 equals Q * alpha, so the centre gain is Q itself: about 12 dB for a Q of 4.
        case BiquadBandPassPeak:
            B0 = s / 2.0;
            B1 = 0.0;
            B2 = -s / 2.0;
            break;
        case BiquadNotch:
            B0 = 1.0;
            B1 = -2.0 * c;
            B2 = 1.0;
            break;
        // The numerator is the denominator in reverse order, which makes the magnitude 1 at all
        // frequencies and leaves only phase.
        case BiquadAllPass:
            B0 = 1.0 - alpha;
            B1 = -2.0 * c;
            B2 = 1.0 + alpha;
            break;
        // At the centre the gain is (alpha * A) / (alpha / A) = A * A, the full dBGain; at 0 Hz
        // and at half the rate it is 1.
        case BiquadPeakingEQ:
            B0 = 1.0 + alpha * A;
            B1 = -2.0 * c;
            B2 = 1.0 - alpha * A;
            A0 = 1.0 + alpha / A;
            A2 = 1.0 - alpha / A;
            break;
        // Gain is A * A at 0 Hz and 1 at half the rate, with half the dB step at the corner
        // frequency. The high shelf is its mirror image.
        case BiquadLowShelf:
            B0 = A * ((A + 1.0) - (A - 1.0) * c + sqA2alpha);
            B1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
            B2 = A * ((A + 1.0) - (A - 1.0) * c - sqA2alpha);
            A0 = (A + 1.0) + (A - 1.0) * c + sqA2alpha;
            A1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
            A2 = (A + 1.0) + (A - 1.0) * c - sqA2alpha;
            break;
        default:  // BiquadHighShelf
            B0 = A * ((A + 1.0) + (A - 1.0) * c + sqA2alpha);
            B1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
            B2 = A * ((A + 1.0) + (A - 1.0) * c - sqA2alpha);
            A0 = (A + 1.0) - (A - 1.0) * c + sqA2alpha;
            A1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
            A2 = (A + 1.0) - (A - 1.0) * c - sqA2alpha;
            break;
        }
    } else if (type == BiquadDoubleShelving) {
        // Corners given in the wrong order are swapped for the design only; the gains stay with
        // their bands and the stored frequencies are untouched.
        double lower = static_cast<double>(freqLow) / static_cast<double>(samplerate);
        double upper = static_cast<double>(freqHigh) / static_cast<double>(samplerate);
        if (upper < lower)
            std::swap(lower, upper);
        // Corners stay a little below half the rate, as in the shelf itself:
        // a corner at fs/2 has no finite prewarped frequency.
        double const maxRatio = static_cast<double>(HLShelfMaxCornerRatio);
        // With no negative corner, kL is not negative either, so the divisor 1 + kL cannot reach
        // zero.
        lower = std::min(std::max(lower, 0.0), maxRatio);
        upper = std::min(upper, maxRatio);
        // Two first-order shelves in series, each with its step at 0 Hz and unity at half the
        // rate, times the high gain. With low 6, mid 0 and high -3 dB the steps are 6 and 3 dB: 6
        // + 3 - 3 = 6 at the bottom, 0 + 3 - 3 = 0 between well-separated corners, -3 at the top.
        double const gL = std::pow(10.0, 0.05 * static_cast<double>(gainLow - gainMed));
        // Dividing by the root of the step puts half of its dB at the corner: a 6 dB step stands
        // at 3 dB there.
        double const kL = std::tan(M_PI * lower) / std::sqrt(gL);
        double const gH = std::pow(10.0, 0.05 * static_cast<double>(gainMed - gainHigh));
        double const kH = std::tan(M_PI * upper) / std::sqrt(gH);
        double const G = std::pow(10.0, 0.05 * static_cast<double>(gainHigh));
        double const zL = (gL * kL - 1.0) / (1.0 + gL * kL);
        double const pL = (kL - 1.0) / (1.0 + kL);
        double const zH = (gH * kH - 1.0) / (1.0 + gH * kH);
        double const pH = (kH - 1.0) / (1.0 + kH);
        B0 = (1.0 + gL * kL) / (1.0 + kL) * (1.0 + gH * kH) / (1.0 + kH) * G;
        // Product of the two first-order sections, with zeros zL, zH and poles pL, pH multiplied
        // out; A0 stays 1.
        B1 = (zH + zL) * B0;
        B2 = B0 * zH * zL;
        A1 = pH + pL;
        A2 = pH * pL;
    } else if (type == BiquadSimpleGain) {
        B0 = std::pow(10.0, 0.05 * static_cast<double>(dBGain));
    }
    b0 = static_cast<float>(B0);
    b1 = static_cast<float>(B1);
    b2 = static_cast<float>(B2);
    a0 = static_cast<float>(A0);
    a1 = static_cast<float>(A1);
    a2 = static_cast<float>(A2);
    updateResponseTerms();
}

// Rewrites the squared magnitude of numerator and denominator as quadratics in m = 4 sin^2(w / 2),
// using cos w = 1 - m / 2. For the numerator that gives T1 * m^2 - T4 * m + T3; T2, T6 and T5 do
// the same for the denominator.
void BiquadFrequencyResponse::updateResponseTerms()
{
    // Widened before multiplying: products of the float members themselves would be rounded to
    // single precision first.
    double const c0 = b0, c1 = b1, c2 = b2, d0 = a0, d1 = a1, d2 = a2;
    T1 = c0 * c2;
    T2 = d0 * d2;
    double const bs = c0 + c1 + c2;
    double const as = d0 + d1 + d2;
    T3 = bs * bs;
    T4 = c1 * (c0 + c2) + 4.0 * c0 * c2;
    T5 = as * as;
    T6 = d1 * (d0 + d2) + 4.0 * d0 * d2;
}

float BiquadFrequencyResponse::GetMagnitudedB(float f) const
{
    double const sn = std::sin(static_cast<double>(f) * M_PI / static_cast<double>(samplerate));
    double const m = 4.0 * sn * sn;
    double const numerator = (T1 * m - T4) * m + T3;
    double const denominator = (T2 * m - T6) * m + T5;
    // Rounding can leave a cancelled quadratic at or below zero, which the logarithm cannot take.
    // The factor is 10, not 20, because these are squared magnitudes.
    if (numerator > 0.0 && denominator > 0.0)
        return static_cast<float>(10.0 * std::log10(numerator / denominator));
    // Nothing left of the terms (a notch or a zero right on the frequency):
    // the section itself at that frequency.
    double const w = 2.0 * M_PI * static_cast<double>(f) / static_cast<double>(samplerate);
    double const c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
    // The imaginary parts leave out their minus sign, which the squaring removes anyway. Sums of
    // squares cannot go negative, but an exact zero, such as a high-pass at 0 Hz, gives minus
    // infinity.
    double const nr = b0 + b1 * c1 + b2 * c2, ni = b1 * s1 + b2 * s2;
    double const dr = a0 + a1 * c1 + a2 * c2, di = a1 * s1 + a2 * s2;
    return static_cast<float>(10.0 * std::log10((nr * nr + ni * ni) / (dr * dr + di * di)));
}

// ---------------------------------------------------------------------------

BiquadCascadeFrequencyResponse::BiquadCascadeFrequencyResponse(unsigned int n)
    : numCascades(n), stages(n, BiquadFrequencyResponse(BiquadNull))
{
}

// Stages that remain keep their settings and surplus ones drop off the end. After growing, call
// SetSamplerate again, or the new stages design for a different rate from the others.
void BiquadCascadeFrequencyResponse::SetNumCascades(unsigned int n)
{
    numCascades = n;
    stages.resize(n, BiquadFrequencyResponse(BiquadNull));
}

void BiquadCascadeFrequencyResponse::SetSamplerate(float fs)
{
    for (auto& s : stages)
        s.SetSamplerate(fs);
}

// i must be below the number of stages; the index is not checked.
void BiquadCascadeFrequencyResponse::SetParameters(unsigned int i, float f, float q, float gain,
                                                   BiquadFilterType t)
{
    stages[i].SetParameters(EqualizerFilterParameters(f, q, gain, t));
}

// Stage i starts at v[6 * i], with its a0 included and not divided out, so this is not the 4 * N +
// 1 layout that BiquadCascade reads.
void BiquadCascadeFrequencyResponse::GetCoefficients(std::vector<float>& v) const
{
    v.resize(6 * numCascades);
    for (unsigned int i = 0; i < numCascades; ++i)
        stages[i].GetCoefficients(v[6 * i], v[6 * i + 1], v[6 * i + 2], v[6 * i + 3], v[6 * i + 4], v[6 * i + 5]);
}

float BiquadCascadeFrequencyResponse::GetMagnitudedB(float f) const
{
    // Stages in series multiply their magnitudes, so their dB values add. An empty cascade gives 0
    // dB.
    float sum = 0.0f;
    for (auto const& s : stages)
        sum += s.GetMagnitudedB(f);
    return sum;
}

}  // namespace Vorn
