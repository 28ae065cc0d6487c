/*
 * Loads a measured filter set, checks it, and feeds two-channel audio piece by piece to a network
 * that a derived class supplies. A load reads the set into locals, tests its header and its
 * network, and only then takes it over, fits the filters' kind and order to it and fills in the
 * coefficients. New loudspeaker positions end in the same coefficient update, so positions and set
 * may arrive in either order.
 */
#include "decoders/VornTransauralDecoder.h"

#include "decoders/VornTransauralDecoderFeedforward.h"
#include "decoders/VornTransauralDecoderRecursive.h"
#include "decoders/VornTransauralDecoderShuffler.h"
#include "filters/VornBiquadCascade.h"
#include "filters/VornFIRFilter.h"
#include "room/VornDefaultParameters.h"
#include "TarnoDspException.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

// Order 12 stands for six second-order stages. Sizing the scratch buffers is left to the derived
// constructors, because a virtual call to resize made here would not reach their overrides.
TransauralDecoder::TransauralDecoder(unsigned int numFilters, SetKind kind, float tolerance)
    : filterOrder(12), headRadius(VornDefaultParameters::DefaultHeadRadius), symmetricSetup(false), setKind(kind),
      symmetryTolerance(tolerance)
{
    numInputs = 2;
    numOutputs = 2;
    for (unsigned int i = 0; i < numFilters; ++i)
        filters.emplace_back(new BiquadCascade(BiquadCascade::DefaultNumStages));
    updateEarsPositions();
}

void TransauralDecoder::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    // Returning here skips processBlock, so filter states and feedback stay frozen until both
    // inputs are active again.
    if (!tarnodsp::IsInputActive(activeInputs, 0) || !tarnodsp::IsInputActive(activeInputs, 1) || !isReady()) {
        Mute(outputs, n);
        return;
    }
    // pieceSize is at least 1, so the loop advances even when the block size is 0. With a block
    // size of 512, n = 1200 runs as 512, 512 and 176 samples.
    unsigned long const piece = pieceSize();
    for (unsigned long offset = 0; offset < n; offset += piece) {
        unsigned long const count = std::min(piece, n - offset);
        float* outs[2] = {outputs[0] + offset, outputs[1] + offset};
        float* ins[2] = {inputs[0] + offset, inputs[1] + offset};
        processBlock(outs, ins, count);
    }
}

void TransauralDecoder::SetSamplerate(float sr)
{
    samplerate = sr;
    for (auto& f : filters)
        f->SetSamplerate(sr);
}

void TransauralDecoder::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    for (auto& f : filters)
        f->SetMaxBlockSize(n);
    resize(n);
}

void TransauralDecoder::Clear()
{
    for (auto& f : filters)
        f->Clear();
}

void TransauralDecoder::resize(unsigned int) {}

void TransauralDecoder::SetLoudspeakerPositions(CartesianVector const* p)
{
    float const t = symmetryTolerance;
    // Symmetric means mirrored about the plane x = 0. With a tolerance of 0.1, x = -1.00 and x =
    // 1.05 sum to 0.05 and pass, provided y and z agree as closely.
    symmetricSetup = std::fabs(p[0].x + p[1].x) <= t && std::fabs(p[0].y - p[1].y) <= t &&
                     std::fabs(p[0].z - p[1].z) <= t;
    // The smaller x is the left loudspeaker, whatever order the caller used; with equal x, p[1]
    // becomes the left one.
    if (p[0].x < p[1].x) {
        leftSpeaker = p[0];
        rightSpeaker = p[1];
    } else {
        CartesianVector const first = p[0];
        leftSpeaker = p[1];
        rightSpeaker = first;
    }
    updateFiltersCoefficients();
}

bool TransauralDecoder::acceptsHeader(HrtfHeaderInfos const& h) const
{
    if (h.hrtfType != getExpectedHrtfTypeInHrtfFiles())
        return false;
    if (!CanProcessThisTypeOfFilter(h.filterType))
        return false;
    if (h.numChannels != getExpectedNumberOfFiltersInHrtfFiles())
        return false;
    if (h.numCoefficients < 1 || h.numPoints < 1)
        return false;
    // A cascade is one gain plus four coefficients per cell: 25 = 1 + 6 * 4 passes, 26 leaves a
    // remainder of 1 and is refused, and a lone gain passes as a cascade without cells.
    if (h.filterType == BiquadCells)
        return (h.numCoefficients - 1) % 4 == 0;
    return h.filterType == FIR;
}

bool TransauralDecoder::LoadFromFile(char const* path)
{
    char const* name = path ? path : "";
    // The set stays in these locals until every check has passed, so a refusal or an exception up
    // to that point leaves the set in use and the filters untouched.
    std::unique_ptr<HrtfData> symmetric;
    std::unique_ptr<TransauralData> asymmetric;
    HrtfHeaderInfos const* header = nullptr;
    switch (setKind) {
    case SetKind::Symmetric:
        symmetric.reset(new SymmetricTransauralDataLoader(name));
        header = &symmetric->GetHrtfHeaderInfos();
        break;
    case SetKind::Binaural:
        symmetric.reset(new Hrtf(name));
        header = &symmetric->GetHrtfHeaderInfos();
        break;
    case SetKind::Asymmetric:
        asymmetric.reset(new AsymmetricTransauralDataLoader(name));
        header = &asymmetric->GetHrtfHeaderInfos();
        break;
    }
    if (!acceptsHeader(*header))
        return false;
    std::string const problem = networkProblem(symmetric.get(), asymmetric.get());
    if (!problem.empty())
        throw tarnodsp::TarnoDspException("refused: " + problem, "VornTransauralDecoder.cpp", __LINE__);
    // Both members are assigned, so the kind that was not read becomes null and at most one set is
    // held. Moving a unique_ptr does not move the object, so header still points into the set.
    symmetricSet = std::move(symmetric);
    asymmetricSet = std::move(asymmetric);
    // The filters must have the new length first, as setFilter refuses coefficients whose length
    // differs from the filter's.
    prepareFilters(*header);
    updateFiltersCoefficients();
    return true;
}

void TransauralDecoder::prepareFilters(HrtfHeaderInfos const& h)
{
    changeFiltersType(h.filterType);
    // An FIR filter of 128 taps has order 127; a cascade of 25 coefficients has 24 / 4 = 6 cells
    // of order 2, hence 24 / 2 = 12.
    std::uint32_t const order = h.filterType == FIR ? h.numCoefficients - 1 : (h.numCoefficients - 1) / 2;
    if (order != filterOrder) {
        filterOrder = order;
        for (auto& f : filters) {
            f->SetOrder(order);
            // A new length needs its work buffers sized for the block again.
            f->SetMaxBlockSize(buffersize);
        }
    }
}

void TransauralDecoder::changeFiltersType(HrtfFilterType type)
{
    bool replaced = false;
    for (auto& f : filters) {
        if (type == FIR) {
            if (dynamic_cast<FIRFilter*>(f.get()) == nullptr) {
                f.reset(new FIRFilter(1, tarnodsp::Filter::TimeDomain));
                replaced = true;
            }
        } else if (dynamic_cast<BiquadCascade*>(f.get()) == nullptr) {
            f.reset(new BiquadCascade(BiquadCascade::DefaultNumStages));
            replaced = true;
        }
    }
    if (!replaced || filters.empty())
        return;
    // New filters come with their own default order. Reading it back lets prepareFilters compare
    // the set's order with what the filters really have.
    filterOrder = filters[0]->GetOrder();
    for (auto& f : filters)
        f->Configure(samplerate, buffersize, true);
}

HrtfHeaderInfos const* TransauralDecoder::GetHrtfHeaderInfos() const
{
    if (symmetricSet)
        return &symmetricSet->GetHrtfHeaderInfos();
    if (asymmetricSet)
        return &asymmetricSet->GetHrtfHeaderInfos();
    return nullptr;
}

// Acts only on an FIR set already in use, and the request is not remembered otherwise. FIR filters
// made by changeFiltersType start in the time domain, so the method has to be chosen again after a
// change from biquads.
void TransauralDecoder::SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation method)
{
    HrtfHeaderInfos const* h = GetHrtfHeaderInfos();
    if (!isReady() || h == nullptr || h->filterType != FIR)
        return;
    for (auto& f : filters)
        if (auto* fir = dynamic_cast<FIRFilter*>(f.get()))
            fir->SetImplementationMethod(method);
}

void TransauralDecoder::SetFIRFiltersImplementationMethod(char const* methodName)
{
    SetFIRFiltersImplementationMethod(tarnodsp::Filter::GetFIRImplementation(methodName ? methodName : ""));
}

bool TransauralDecoder::CanProcessThisTypeOfFilter(HrtfFilterType type) const
{
    return type == BiquadCells || type == FIR;
}

void TransauralDecoder::GetSpeakersPositions(CartesianVector& left, CartesianVector& right) const
{
    if (!hasSet()) {
        left = CartesianVector();
        right = CartesianVector();
        return;
    }
    left = reportedLeft;
    right = reportedRight;
}

bool TransauralDecoder::IsTransauralRecursiveAsymmetric() const
{
    return dynamic_cast<TransauralDecoderRecursiveAsymmetric const*>(this) != nullptr;
}

// The cast asks for the common base, so both the symmetric and the asymmetric feed-forward
// variants answer true.
bool TransauralDecoder::IsTransauralDecoderFeedforward() const
{
    return dynamic_cast<TransauralDecoderFeedforward const*>(this) != nullptr;
}

bool TransauralDecoder::IsTransauralDecoderShufflerSymmetric() const
{
    return dynamic_cast<TransauralDecoderShufflerSymmetric const*>(this) != nullptr;
}

void TransauralDecoder::SetListenerHeadRadius(float r)
{
    headRadius = r <= 0.01f ? 0.01f : (r >= 0.25f ? 0.25f : r);
    // A NaN fails both comparisons above and comes through the clamp unchanged; it is the one
    // value not equal to itself, and it is replaced by the default radius.
    if (!(headRadius == headRadius))
        headRadius = VornDefaultParameters::DefaultHeadRadius;
    updateEarsPositions();
}

void TransauralDecoder::updateEarsPositions()
{
    leftEar = headCenter - CartesianVector(headRadius, 0.0f, 0.0f);
    rightEar = headCenter + CartesianVector(headRadius, 0.0f, 0.0f);
}

bool TransauralDecoder::setFilter(tarnodsp::Filter& filter, std::vector<float> const& c, unsigned int k,
                                  unsigned int length)
{
    // Filters lie end to end in a point: with length 25, filter 2 starts at 50 and needs at least
    // 75 values. On false the filter keeps its former coefficients.
    std::size_t const start = static_cast<std::size_t>(k) * length;
    if (start + length > c.size() || length != filter.GetNumCoefficients())
        return false;
    filter.SetCoefficients(const_cast<float*>(c.data()) + start);
    return true;
}

void TransauralDecoder::getCoefficients(unsigned int index, std::vector<float>& v) const
{
    // A variant built with no entries in filters fails the index test for every index, so v stays
    // as the caller passed it.
    if (!isReady() || index >= filters.size())
        return;
    v.resize(filters[index]->GetNumCoefficients());
    filters[index]->GetCoefficients(v);
}

tarnodsp::Filter const* TransauralDecoder::GetFilter(unsigned int index) const
{
    return index < filters.size() ? filters[index].get() : nullptr;
}

}  // namespace Vorn
