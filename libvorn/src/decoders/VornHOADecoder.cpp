/*
 * Decodes ambisonic channels to loudspeakers by weighting each input channel and mixing the result
 * through a gain matrix. A layout or setting change re-encodes the stored loudspeaker directions
 * into a matrix, derives the projection and the pseudo-inverse from it, and loads the columns of
 * the selected one into the gain matrix. Audio is cut into pieces of at most the configured block
 * size, split into two bands where the weighting type needs it, weighted into scratch and then
 * mixed. A change of weighting type after playback has begun cross-fades between both weightings.
 * The 2-D and 3-D classes supply the order, the encoding and the weights.
 */
#include "decoders/VornHOADecoder.h"

#include "accelerate/VectorOps.h"
#include "decoders/VornNullDecoder.h"
#include "geometry/VornAmbisonicEncoding.h"
#include "math/TarnoDspLU.h"
#include "math/TarnoDspSVD.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vorn {

double HOADecoder::DecoderConditionningThreshold = 20.0;

namespace {

// The table is a function-local static: C++ builds it on the first call, once even if several
// threads arrive together, and it stays unchanged afterwards. The other three tables work the same
// way.
std::map<std::string, HOADecoder::HOADecoderMethod> const& methodsMap()
{
    static std::map<std::string, HOADecoder::HOADecoderMethod> const map = {
        {"projection", HOADecoder::Projection}, {"pseudoinverse", HOADecoder::PseudoInverse}};
    return map;
}

std::map<std::string, HOADecoder::HOADecoderType> const& typeMap()
{
    static std::map<std::string, HOADecoder::HOADecoderType> const map = {
        {"basic", HOADecoder::Basic},           {"Basic", HOADecoder::Basic},
        {"inphase", HOADecoder::InPhase},       {"InIhase", HOADecoder::InPhase},
        {"maxre", HOADecoder::MaxRe},           {"MaxRe", HOADecoder::MaxRe},
        {"basicmaxre", HOADecoder::BasicMaxRe}, {"BasicMaxRe", HOADecoder::BasicMaxRe},
        {"maxreinphase", HOADecoder::MaxReInPhase}, {"MaxReInPhase", HOADecoder::MaxReInPhase},
    };
    return map;
}

std::map<std::string, HOADecoder::HOADecodingConvention> const& conventionMap()
{
    static std::map<std::string, HOADecoder::HOADecodingConvention> const map = {
        {"SemiNormalization3D", HOADecoder::SN3D}, {"seminormalized3d", HOADecoder::SN3D},
        {"SN3D", HOADecoder::SN3D},                {"sn3d", HOADecoder::SN3D},
        {"sn3D", HOADecoder::SN3D},                {"FullNormalization3D", HOADecoder::N3D},
        {"fullnormalized3d", HOADecoder::N3D},     {"N3D", HOADecoder::N3D},
        {"n3d", HOADecoder::N3D},                  {"n3D", HOADecoder::N3D},
        {"SemiNormalization2D", HOADecoder::SN2D}, {"seminormalized2d", HOADecoder::SN2D},
        {"SN2D", HOADecoder::SN2D},                {"sn2d", HOADecoder::SN2D},
        {"sn2D", HOADecoder::SN2D},                {"FullNormalization2D", HOADecoder::N2D},
        {"fullnormalized2d", HOADecoder::N2D},     {"N2D", HOADecoder::N2D},
        {"n2d", HOADecoder::N2D},                  {"n2D", HOADecoder::N2D},
    };
    return map;
}

std::map<std::string, SphericalHarmonicsSorting> const& sortingMap()
{
    static std::map<std::string, SphericalHarmonicsSorting> const map = {
        {"IncreasingDegrees", IncreasingDegrees}, {"increasingdegrees", IncreasingDegrees},
        {"AlternateDegrees", AlternateDegrees},   {"alternatedegrees", AlternateDegrees}};
    return map;
}

template <typename Map>
typename Map::mapped_type lookup(Map const& map, char const* name)
{
    // The map's keys are std::string, which must not be built from a null pointer.
    if (name == nullptr)
        return typename Map::mapped_type(0);
    auto const it = map.find(name);
    return it == map.end() ? typename Map::mapped_type(0) : it->second;
}

SphericalHarmonicsNormalization normalizationOf(HOADecoder::HOADecodingConvention convention)
{
    switch (convention) {
    case HOADecoder::SN2D:
        return SchmidtSeminormalized2D;
    case HOADecoder::N2D:
        return FullyNormalized2D;
    case HOADecoder::SN3D:
        return SchmidtSeminormalized3D;
    default:
        return FullyNormalized3D;
    }
}

// The types that split each input into two bands.
bool isDualBand(HOADecoder::HOADecoderType t)
{
    return t == HOADecoder::BasicMaxRe || t == HOADecoder::MaxReInPhase;
}

}  // namespace

// Calling the accessor is enough to build the table, so these functions move that allocation to a
// moment the caller chooses.
void HOADecoder::initHOADecoderMethodsMap() { methodsMap(); }
void HOADecoder::initHOADecoderTypeMap() { typeMap(); }
void HOADecoder::initHOADecoderConventionMap() { conventionMap(); }
void HOADecoder::initSphericalHarmonicsSortingMap() { sortingMap(); }

bool HOADecoder::IsHOADecoderMethodName(char const* name) { return name && methodsMap().count(name) > 0; }
bool HOADecoder::IsHOADecoderTypeName(char const* name) { return name && typeMap().count(name) > 0; }
bool HOADecoder::IsHOADecoderConventionName(char const* name) { return name && conventionMap().count(name) > 0; }

HOADecoder::HOADecoderMethod HOADecoder::GetHOADecoderMethod(char const* name) { return lookup(methodsMap(), name); }
HOADecoder::HOADecoderType HOADecoder::GetHOADecoderType(char const* name) { return lookup(typeMap(), name); }
HOADecoder::HOADecodingConvention HOADecoder::GetHOADecoderConvention(char const* name)
{
    return lookup(conventionMap(), name);
}
SphericalHarmonicsSorting HOADecoder::GetSphericalHarmonicsSorting(char const* name)
{
    return lookup(sortingMap(), name);
}

char const* HOADecoder::GetHOADecoderMethodName(HOADecoderMethod m)
{
    return m == PseudoInverse ? "pseudoinverse" : "projection";
}

char const* HOADecoder::GetHOADecoderTypeName(HOADecoderType t)
{
    switch (t) {
    case InPhase:
        return "inphase";
    case MaxRe:
        return "maxre";
    case BasicMaxRe:
        return "basicmaxre";
    case MaxReInPhase:
        return "maxreinphase";
    default:
        return "basic";
    }
}

char const* HOADecoder::GetHOADecoderSubTypeName(HOADecoderSubType s) { return s == TwoD ? "2D" : "3D"; }

char const* HOADecoder::GetHOADecoderConventionName(HOADecodingConvention c)
{
    switch (c) {
    case SN3D:
        return "SN3D";
    case N3D:
        return "N3D";
    case SN2D:
        return "SN2D";
    case N2D:
        return "N2D";
    }
    return "";
}

char const* HOADecoder::GetSphericalHarmonicsSortingName(SphericalHarmonicsSorting s)
{
    return s == AlternateDegrees ? "AlternateDegrees" : "IncreasingDegrees";
}

// ---------------------------------------------------------------------------

HOADecoder::HOADecoder(unsigned int nIn, unsigned int nOut, HOADecoderMethod m, HOADecoderType t,
                       HOADecodingConvention c)
    : order(0), method(m), type(t), subtype(ThreeD), convention(c), gainMatrix(nIn, nOut),
      projection(nIn, nOut, 0.0), pseudoInverse(nIn, nOut, 0.0), conditioning(0.0), positions(nOut),
      sorting(IncreasingDegrees), bandSplitters(nIn), maxReWeightsF(nIn, 1.0f), inPhaseWeightsF(nIn, 1.0f),
      lowChannels(nIn, nullptr), highChannels(nIn, nullptr), inputViews(nIn, nullptr), outputChannels(nOut, nullptr),
      played(false), fadingFrom(t), fadeLength(0), fadeRemaining(0), newChannels(nIn, nullptr), oldChannels(nIn, nullptr)
{
    // The scratch is sized last because SetMaxBlockSize fills the per-channel pointer vectors,
    // which the initialiser list has already given one entry per input. The weights stay at 1
    // until the derived constructor calls computeWeights, which is pure virtual and cannot be
    // called from here.
    bandSplitters.SetCrossover(AmbisonicShelving::DefaultCrossover);
    initDecoder(nIn, nOut);
    SetMaxBlockSize(buffersize);
}

// Process multiplies in single precision, so the double weights are copied here after each
// computation. An input beyond the end of a weight vector gets 0 and is silent in the types that
// use that weight.
void HOADecoder::updateWeightCopies()
{
    for (unsigned int i = 0; i < numInputs; ++i) {
        maxReWeightsF[i] = i < maxReWeights.size() ? static_cast<float>(maxReWeights[i]) : 0.0f;
        inPhaseWeightsF[i] = i < inPhaseWeights.size() ? static_cast<float>(inPhaseWeights[i]) : 0.0f;
    }
}

// Stores the layout, rebuilds both candidate matrices and loads the one the method selects, one
// loudspeaker at a time. The pointer must give numOutputs positions.
void HOADecoder::SetLoudspeakerPositions(CartesianVector const* p)
{
    // forceUpdate passes the stored array itself, and std::copy must not be given a destination
    // that starts inside its source range.
    if (p != positions.data())
        std::copy(p, p + numOutputs, positions.begin());
    computeReencodingMatrix();
    std::vector<double> gains(numInputs, 0.0);
    std::vector<float> column(numInputs, 0.0f);
    for (unsigned int j = 0; j < numOutputs; ++j) {
        getSpeakerGains(j, gains.data());
        for (unsigned int i = 0; i < numInputs; ++i)
            column[i] = static_cast<float>(gains[i]);
        gainMatrix.SetColumnGains(j, column.data());
    }
}

// C has one row per input and one column per loudspeaker. Its pseudo-inverse has the opposite
// shape, so it is transposed to be stored like the projection: with 5 inputs and 8 loudspeakers, C
// is 5 x 8, the inverse 8 x 5 and both stored matrices 5 x 8.
void HOADecoder::computeMatricesFromEncoding()
{
    unsigned int const L = numOutputs;
    tarnodsp::MatrixDouble C(numInputs, L, 0.0);
    for (unsigned int j = 0; j < L; ++j) {
        std::vector<double> const v = encode(positions[j]);
        for (unsigned int i = 0; i < numInputs && i < v.size(); ++i)
            C[i][j] = v[i];
    }
    tarnodsp::MatrixDouble inverse;
    double conditionNumber = 0.0;
    tarnodsp::PseudoInverse(C, inverse, conditionNumber);
    pseudoInverse = tarnodsp::Transpose(inverse);
    projection = C;
    // With 8 loudspeakers each projection gain is the encoding gain times 0.125, or times 0.0625
    // in the N2D rows after the first.
    double const scale = L > 0 ? 1.0 / static_cast<double>(L) : 0.0;
    for (unsigned int i = 0; i < numInputs; ++i) {
        // N2D keeps the omnidirectional harmonic at sqrt(1/2) but raises the
        // others to sqrt(2): they count half here, or the projection would
        // weight the omnidirectional channel by one half against the rest
        // (rV 2 on a regular ring). So it stays the basic decoder, and
        // proportional to the pseudo-inverse on a regular layout.
        double const weight = (subtype == TwoD && convention == N2D && i > 0) ? 0.5 : 1.0;
        for (unsigned int j = 0; j < L; ++j)
            projection[i][j] *= scale * weight;
    }
    // Kept in decibels as 10 log10 of the condition number: 1 gives 0 dB, and 100 gives 20 dB, the
    // value of DecoderConditionningThreshold.
    conditioning = static_cast<double>(10.0f * std::log10(static_cast<float>(conditionNumber)));
    computeWeights();
}

// Reads column j of the selected matrix, which holds the gains from each input to loudspeaker j. A
// method value outside the enumeration gives zero gains.
void HOADecoder::getSpeakerGains(unsigned int j, double* gains)
{
    for (unsigned int i = 0; i < numInputs; ++i) {
        if (method == Projection)
            gains[i] = projection[i][j];
        else if (method == PseudoInverse)
            gains[i] = pseudoInverse[i][j];
        else
            gains[i] = 0.0;
    }
}

void HOADecoder::GetDecoderMatrix(tarnodsp::MatrixDouble& matrix) const
{
    if (method == Projection)
        matrix = projection;
    else if (method == PseudoInverse)
        matrix = pseudoInverse;
    else
        return;
    // The stored matrices have inputs as rows; callers receive loudspeakers as rows.
    matrix.Transpose();
}

// The product is square with one row per input, and its rank cannot exceed the number of
// loudspeakers. With fewer loudspeakers than inputs the determinant is therefore zero, apart from
// rounding. The projection is used even when the pseudo-inverse is the active method.
float HOADecoder::CheckLoudspeakersSetupSemiRegularity() const
{
    tarnodsp::MatrixDouble const product = projection * tarnodsp::Transpose(projection);
    return static_cast<float>(tarnodsp::Determinant(product));
}

float HOADecoder::CheckLoudspeakersSetupRegularity() const
{
    tarnodsp::MatrixDouble product = projection * tarnodsp::Transpose(projection);
    double const scale = numOutputs > 0 ? 1.0 / static_cast<double>(numOutputs) : 0.0;
    // Scaling each entry by 1 / L divides the determinant by L to the power numInputs: for 3
    // inputs and 4 loudspeakers the result is the semi-regularity figure divided by 64.
    for (unsigned int i = 0; i < product.GetNumRows(); ++i)
        for (unsigned int j = 0; j < product.GetNumColumns(); ++j)
            product[i][j] *= scale;
    return static_cast<float>(tarnodsp::Determinant(product));
}

// Both regularity figures are worked out anew on each call through matrix products and
// determinants, so this costs far more than the plain getters.
void HOADecoder::GetDecoderInfos(HOADecoderInfos& infos) const
{
    infos.order = order;
    infos.method = method;
    infos.type = type;
    infos.subtype = subtype;
    infos.convention = convention;
    infos.conditioning = static_cast<float>(conditioning);
    infos.regularity = CheckLoudspeakersSetupRegularity();
    infos.semiRegularity = CheckLoudspeakersSetupSemiRegularity();
    infos.sorting = sorting;
}

// Runs the whole computation again on the stored positions, which are default-constructed until a
// layout has been set.
void HOADecoder::forceUpdate() { SetLoudspeakerPositions(positions.data()); }

void HOADecoder::SetDecoderMethod(HOADecoderMethod m)
{
    method = m;
    forceUpdate();
}

void HOADecoder::SetDecoderMethod(char const* name) { SetDecoderMethod(GetHOADecoderMethod(name)); }

// Call it on the new decoder before its first block. With differing channel counts it does
// nothing, and the new decoder starts from its own state.
void HOADecoder::ContinueFrom(HOADecoder const& playing)
{
    if (playing.numInputs != numInputs || playing.numOutputs != numOutputs)
        return;
    gainMatrix.ContinueFrom(playing.gainMatrix);
    // Of another weighting type: cross-fade from it, as a change in place does.
    if (playing.played && playing.type != type) {
        fadingFrom = playing.type;
        fadeLength = static_cast<unsigned long>(0.03f * samplerate);
        fadeRemaining = fadeLength;
    }
    // Carried over so that a later type change on this decoder fades too, even before it has
    // processed a block itself.
    played = played || playing.played;
    // The fade set up above counts here: when a dual-band type is replaced by a single-band one,
    // the splitters still feed the outgoing side and need their memories until the fade ends.
    if (isDualBand(playing.type) && (isDualBand(type) || fadeRemaining > 0))
        bandSplitters.ContinueFrom(playing.bandSplitters);
}

// An out-of-range type is ignored. The splitter test and the saving of fadingFrom both read the
// former type, so they must come before the assignment.
void HOADecoder::SetDecoderType(HOADecoderType t)
{
    if (t > MaxReInPhase)
        return;
    // The band splitters only run in the dual-band types: coming back to one,
    // they would release what they held when last used.
    if (isDualBand(t) && !splittersRunning())
        bandSplitters.Clear();
    // Setting the same type again starts no fade. The length is 30 ms in samples, 1440 at 48 kHz.
    if (t != type && played) {
        fadingFrom = type;
        fadeLength = static_cast<unsigned long>(0.03f * samplerate);
        fadeRemaining = fadeLength;
    }
    type = t;
    forceUpdate();
}

void HOADecoder::SetDecoderType(char const* name) { SetDecoderType(GetHOADecoderType(name)); }

// A null or unknown name resolves to SN3D, which a 2-D decoder ignores but a 3-D decoder adopts.
void HOADecoder::SetDecodingConvention(char const* name) { SetDecodingConvention(GetHOADecoderConvention(name)); }

void HOADecoder::SetSphericalHarmonicsSorting(SphericalHarmonicsSorting s)
{
    sorting = s;
    forceUpdate();
}

void HOADecoder::SetSphericalHarmonicsSorting(char const* name)
{
    SetSphericalHarmonicsSorting(GetSphericalHarmonicsSorting(name));
}

void HOADecoder::SetCrossover(float hertz) { bandSplitters.SetCrossover(hertz); }

void HOADecoder::SetSamplerate(float sr)
{
    // A fade already running keeps its length in samples; the new rate counts from the next type
    // change.
    samplerate = sr;
    gainMatrix.SetSamplerate(sr);
    bandSplitters.SetSamplerate(sr);
}

void HOADecoder::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    // A size of 0 still gets one frame per channel, matching the one-frame pieces Process then
    // uses.
    unsigned int const size = n > 0 ? n : 1;
    gainMatrix.SetMaxBlockSize(n);
    bandSplitters.SetMaxBlockSize(n);
    scratchLow.assign(static_cast<std::size_t>(numInputs) * size, 0.0f);
    scratchHigh.assign(static_cast<std::size_t>(numInputs) * size, 0.0f);
    scratchNew.assign(static_cast<std::size_t>(numInputs) * size, 0.0f);
    scratchOld.assign(static_cast<std::size_t>(numInputs) * size, 0.0f);
    // The assignments above may move the storage, so the channel pointers are set again. Channels
    // lie end to end: with 512 frames, channel 3 starts at sample 1536.
    for (unsigned int i = 0; i < numInputs; ++i) {
        lowChannels[i] = scratchLow.data() + static_cast<std::size_t>(i) * size;
        highChannels[i] = scratchHigh.data() + static_cast<std::size_t>(i) * size;
        newChannels[i] = scratchNew.data() + static_cast<std::size_t>(i) * size;
        oldChannels[i] = scratchOld.data() + static_cast<std::size_t>(i) * size;
    }
}

void HOADecoder::Clear()
{
    gainMatrix.Clear();
    bandSplitters.Clear();
    // Dropping the fade and the played flag makes the next type change take effect at once, since
    // no earlier sound is left to fade from.
    fadeRemaining = 0;
    played = false;
}

void HOADecoder::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    // The inputs are weighted into scratch, never in the caller's buffers, and
    // the mix reads only scratch, so outputs may alias inputs. Blocks longer
    // than the configured size run in pieces.
    unsigned long const piece = buffersize > 0 ? buffersize : 1;
    unsigned long offset = 0;
    // With a configured size of 512, a call for 1200 frames runs as 512, 512 and 176. The filters,
    // the fade and the gain matrix carry their state across the pieces.
    while (offset < n) {
        unsigned long const count = std::min(n - offset, piece);
        for (unsigned int o = 0; o < numOutputs; ++o)
            outputChannels[o] = outputs[o] + offset;
        for (unsigned int i = 0; i < numInputs; ++i)
            inputViews[i] = inputs[i] + offset;
        processChunk(outputChannels.data(), inputViews.data(), count);
        offset += count;
    }
}

// Also true while a fade leaves a dual-band type, as the outgoing weighting still reads the bands.
// SetDecoderType relies on this to keep the filter memories when such a fade is turned back.
bool HOADecoder::splittersRunning() const
{
    return isDualBand(type) || (fadeRemaining > 0 && isDualBand(fadingFrom));
}

void HOADecoder::weightInto(HOADecoderType t, float** destination, float** inputs, unsigned long n) const
{
    // Written in place (destination the low bands) in a steady block.
    for (unsigned int i = 0; i < numInputs; ++i) {
        float* d = destination[i];
        float const* low = lowChannels[i];
        // Single-band types read the inputs directly. Dual-band types read the split bands, so the
        // splitters must already have run on this piece. Both apply max-rE weights to the high
        // band; the low band is plain in BasicMaxRe and in-phase weighted in MaxReInPhase.
        switch (t) {
        case InPhase:
        case MaxRe:
            vDSP_vsmul(inputs[i], 1, t == InPhase ? &inPhaseWeightsF[i] : &maxReWeightsF[i], d, 1, n);
            break;
        case BasicMaxRe:
        case MaxReInPhase:
            if (t == MaxReInPhase)
                vDSP_vsmul(low, 1, &inPhaseWeightsF[i], d, 1, n);
            else if (d != low)
                vDSP_vcopy(low, 1, d, 1, n);
            // Adds the weighted high band to what d holds, so the low band has to be there first.
            // In BasicMaxRe, a low sample of 0.5 and a high one of 0.25 with weight 0.8 give 0.7.
            vDSP_vsma(highChannels[i], 1, &maxReWeightsF[i], d, 1, d, 1, n);
            break;
        // Basic applies no weight, but the copy is still needed because the mix reads scratch.
        default:
            vDSP_vcopy(inputs[i], 1, d, 1, n);
            break;
        }
    }
}

// Expects n to be no larger than the scratch channels, which Process ensures.
void HOADecoder::processChunk(float** outputs, float** inputs, unsigned long n)
{
    float** lows = lowChannels.data();
    float** highs = highChannels.data();
    played = true;
    if (fadeRemaining > 0) {
        // One split serves both sides of the fade. Neither side may be written into the low bands
        // here, because the second weighting still has to read them; hence the two extra scratch
        // sets.
        if (splittersRunning())
            bandSplitters.Process(inputs, lows, highs, n, tarnodsp::allActiveInputs);
        float** now = newChannels.data();
        float** before = oldChannels.data();
        weightInto(type, now, inputs, n);
        weightInto(fadingFrom, before, inputs, n);
        // If the fade ends inside this piece, the remaining samples keep the new weighting as it
        // is.
        unsigned long const steps = std::min(n, fadeRemaining);
        float const length = static_cast<float>(fadeLength);
        for (unsigned int i = 0; i < numInputs; ++i) {
            for (unsigned long s = 0; s < steps; ++s) {
                // The ramp resumes where the last piece stopped. With a length of 1440, the first
                // sample has a = 0; after a piece of 512, 928 remain and the next starts at 512 /
                // 1440, about 0.36. The length cannot be 0 while samples remain to fade.
                float const a = static_cast<float>(fadeLength - fadeRemaining + s) / length;
                now[i][s] = before[i][s] + (now[i][s] - before[i][s]) * a;
            }
        }
        // Reduced after the channel loop so that each channel follows the same ramp.
        fadeRemaining -= steps;
        gainMatrix.Process(outputs, now, n, tarnodsp::allActiveInputs);
        return;
    }
    if (isDualBand(type))
        bandSplitters.Process(inputs, lows, highs, n, tarnodsp::allActiveInputs);
    // Outside a fade the low-band scratch doubles as the destination, which saves a copy in
    // BasicMaxRe.
    weightInto(type, lows, inputs, n);
    gainMatrix.Process(outputs, lows, n, tarnodsp::allActiveInputs);
}

// ---------------------------------------------------------------------------

HOA2DDecoder::HOA2DDecoder(unsigned int nIn, unsigned int nOut, HOADecoderMethod m, HOADecoderType t)
    : HOADecoder(nIn, nOut, m, t, N3D)
{
    // 7 inputs give order 3. The test for a positive x keeps 0 inputs, where x is -0.5, from being
    // converted to an unsigned value.
    float const x = (static_cast<float>(nIn) - 1.0f) * 0.5f;
    order = x > 0.0f ? static_cast<unsigned int>(x) : 0u;
    subtype = TwoD;
    // The 2-D encoder's default: decoding what it sends unchanged.
    convention = SN2D;
    computeWeights();
}

Decoder* HOA2DDecoder::Create(unsigned int nIn, unsigned int nOut)
{
    // 5 inputs give 2 and are accepted; 4 give 1.5 and 1 gives 0, and both lead to the
    // pass-through.
    float const x = (static_cast<float>(nIn) - 1.0f) * 0.5f;
    if (!IsWholeOrder(x) || x < 1.0f)
        return NullDecoder::Create(nIn, nOut);
    return new HOA2DDecoder(nIn, nOut, PseudoInverse, Basic);
}

void HOA2DDecoder::SetDecodingConvention(HOADecodingConvention c)
{
    if (c == SN2D || c == N2D)
        convention = c;
    forceUpdate();
}

void HOA2DDecoder::computeReencodingMatrix() { computeMatricesFromEncoding(); }

// The convention and sorting must match those of the incoming channels, since row i of the matrix
// is applied to input i.
std::vector<double> HOA2DDecoder::encode(CartesianVector const& p) const
{
    return AmbisonicEncodingVector2D(order, p, normalizationOf(convention), sorting);
}

// Runs at construction and again with each matrix computation; the float copies are refreshed
// last, from the new values.
void HOA2DDecoder::computeWeights()
{
    AmbisonicInPhaseOptimizedGains2D(order, inPhaseWeights);
    AmbisonicMaxReOptimizedGains2D(order, maxReWeights);
    updateWeightCopies();
}

HOA3DDecoder::HOA3DDecoder(unsigned int nIn, unsigned int nOut, HOADecoderMethod m, HOADecoderType t)
    : HOADecoder(nIn, nOut, m, t, N3D)
{
    // 16 inputs give order 3, as the square root of 16 is 4.
    float const x = std::sqrt(static_cast<float>(nIn)) - 1.0f;
    order = x > 0.0f ? static_cast<unsigned int>(x) : 0u;
    subtype = ThreeD;
    convention = N3D;
    computeWeights();
}

Decoder* HOA3DDecoder::Create(unsigned int nIn, unsigned int nOut)
{
    // 9 inputs give 2 and are accepted; 10 give about 2.16 and 1 gives 0, so both get the
    // pass-through.
    float const x = std::sqrt(static_cast<float>(nIn)) - 1.0f;
    if (!IsWholeOrder(x) || x < 1.0f)
        return NullDecoder::Create(nIn, nOut);
    return new HOA3DDecoder(nIn, nOut, PseudoInverse, Basic);
}

void HOA3DDecoder::SetDecodingConvention(HOADecodingConvention c)
{
    // The 2-D conventions are left out, as encode here works with spherical harmonics.
    if (c == SN3D || c == N3D)
        convention = c;
    forceUpdate();
}

void HOA3DDecoder::computeReencodingMatrix() { computeMatricesFromEncoding(); }

std::vector<double> HOA3DDecoder::encode(CartesianVector const& p) const
{
    return AmbisonicEncodingVector(order, p, normalizationOf(convention), sorting);
}

void HOA3DDecoder::computeWeights()
{
    AmbisonicInPhaseOptimizedGains(order, inPhaseWeights);
    AmbisonicMaxReOptimizedGains(order, maxReWeights);
    updateWeightCopies();
}

}  // namespace Vorn
