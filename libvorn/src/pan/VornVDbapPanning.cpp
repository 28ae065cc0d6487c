/*
 * Blends the gain rows of two inner panners, one distance-based and one vector-base, by the
 * source's distance from the layout's barycentre. SetLoudspeakerPositions derives barycentre and
 * radius and hands the layout to both inner panners; convert then picks the zone, lets the inner
 * panners it needs fill their rows, and mixes them. The row tables hold numOutputs floats per
 * source, so they must change size together with the inputs, the outputs and the inner panners.
 */
#include "pan/VornVDbapPanning.h"

#include "geometry/VornGeometryUtils.h"
#include "pan/VornNullPanning.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

Pan* VDbapPanning::Create(unsigned int numInputs, unsigned int numOutputs)
{
    if (numOutputs < 3)
        return new NullPanning(numOutputs);
    return new VDbapPanning(numInputs, numOutputs);
}

VDbapPanning::VDbapPanning(unsigned int numInputs_, unsigned int numOutputs_)
    : AmplitudePanning(numInputs_, numOutputs_)
{
    loudspeakerPositions.assign(numOutputs_, CartesianVector());
    std::size_t const size = static_cast<std::size_t>(numInputs_) * numOutputs_;
    vbapGains.assign(size, 0.f);
    dbapGains.assign(size, 0.f);
    makeInnerPanners();
    // A copy, because SetLoudspeakerPositions assigns to loudspeakerPositions and a vector must
    // not be assigned from a range of its own elements.
    std::vector<CartesianVector> const layout = loudspeakerPositions;
    SetLoudspeakerPositions(layout.data());
}

VDbapPanning::~VDbapPanning()
{
    delete ownedVbap;
    delete ownedDbap;
}

// Builds both inner panners for the current numInputs and numOutputs, so these must be up to date
// before the call. The casts give null when the factory returns another type; the owned pointers
// still hold that object, so it gets deleted all the same. The new panners know nothing of the
// layout until SetLoudspeakerPositions runs.
void VDbapPanning::makeInnerPanners()
{
    delete ownedVbap;
    delete ownedDbap;
    ownedVbap = Pan::factory(numInputs, numOutputs, "vbap3d", "direct");
    ownedDbap = Pan::factory(numInputs, numOutputs, "dbap3d", "direct");
    vbapPanner = dynamic_cast<VbapPanning*>(ownedVbap);
    dbapPanner = dynamic_cast<DbapPanning3D*>(ownedDbap);
}

// Reads numOutputs entries from positions; null leaves the layout as it is. The barycentre comes
// before the radius, which is measured from it.
void VDbapPanning::SetLoudspeakerPositions(CartesianVector const* positions)
{
    if (positions == nullptr)
        return;
    loudspeakerPositions.assign(positions, positions + numOutputs);
    ComputeBarycenter(loudspeakerPositions, barycenter);
    radius = GetRadiusOfTheLargestSphereEncompassing(loudspeakerPositions, barycenter);
    if (dbapPanner != nullptr)
        dbapPanner->SetLoudspeakerPositions(loudspeakerPositions.data());
    if (vbapPanner != nullptr)
        vbapPanner->SetLoudspeakerPositions(loudspeakerPositions.data());
    forceUpdate(false);
}

bool VDbapPanning::CopyLoudspeakerLayout(Pan const& other)
{
    auto const* o = dynamic_cast<VDbapPanning const*>(&other);
    if (o == nullptr || o == this || o->numOutputs != numOutputs || o->loudspeakerPositions.size() != numOutputs ||
        vbapPanner == nullptr || o->vbapPanner == nullptr || dbapPanner == nullptr)
        return false;
    // The step that can refuse comes before the first change to this object, so a false return
    // leaves the old layout whole.
    if (!vbapPanner->CopyLoudspeakerLayout(*o->vbapPanner))
        return false;
    loudspeakerPositions = o->loudspeakerPositions;
    barycenter = o->barycenter;
    radius = o->radius;
    dbapPanner->SetLoudspeakerPositions(loudspeakerPositions.data());
    forceUpdate(false);
    return true;
}

// Rows lie one source after another, so resizing keeps the rows of the remaining sources in place
// and gives new sources zeros.
void VDbapPanning::SetNumInputs(unsigned int n)
{
    auto resizeRows = [&](std::vector<float>& table) {
        table.resize(static_cast<std::size_t>(n) * numOutputs, 0.f);
    };
    resizeRows(vbapGains);
    resizeRows(dbapGains);
    if (dbapPanner != nullptr)
        dbapPanner->SetNumInputs(n);
    if (vbapPanner != nullptr)
        vbapPanner->SetNumInputs(n);
    AmplitudePanning::SetNumInputs(n);
}

void VDbapPanning::SetNumOutputs(unsigned int n)
{
    // The old positions are saved first, since the members are overwritten below. Going from 4 to
    // 6 outputs keeps the first four loudspeakers and puts the last two at the origin.
    std::vector<CartesianVector> layout(n);
    std::copy_n(loudspeakerPositions.begin(), std::min<std::size_t>(n, loudspeakerPositions.size()),
                layout.begin());
    AmplitudePanning::SetNumOutputs(n);
    std::size_t const size = static_cast<std::size_t>(numInputs) * n;
    vbapGains.assign(size, 0.f);
    dbapGains.assign(size, 0.f);
    makeInnerPanners();
    loudspeakerPositions.assign(n, CartesianVector());
    SetLoudspeakerPositions(layout.data());
}

// Mixes the rows linearly and does not normalise the sum again. With R = 2 the crossfade runs from
// 1.4 to 2.6, so a source at distance 2 gets wV = 0.6 / 1.2 = 0.5, half of each row. A row that is
// not needed is not refreshed and enters the sum with weight 0.
void VDbapPanning::convert(CartesianVector const& S, float* gains, unsigned int source)
{
    if (source >= numInputs)
        return;
    float* vbapRow = vbapGains.data() + static_cast<std::size_t>(source) * numOutputs;
    float* dbapRow = dbapGains.data() + static_cast<std::size_t>(source) * numOutputs;
    float c = (S - barycenter).radius();
    float band = radius;
    float inner = 0.7f * radius;
    float outer = 1.3f * radius;
    if (!std::isfinite(c) || !std::isfinite(outer)) {
        // A source or layout beyond the float range of a length: the band is
        // placed in double and only the ratios are kept.
        auto length = [](CartesianVector const& a, CartesianVector const& b) {
            return std::hypot(double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z);
        };
        double r = 0.0;
        for (CartesianVector const& L : loudspeakerPositions)
            r = std::max(r, length(L, barycenter));
        double const d = length(S, barycenter);
        // Dividing by the larger length brings both into [0, 1]: r = 3e38 and d = 1.5e38 give band
        // 1 and c 0.5, which lies below inner = 0.7. The 1.0 avoids a division by zero.
        double const scale = std::max(r, d) > 0.0 ? std::max(r, d) : 1.0;
        c = float(d / scale);
        band = float(r / scale);
        inner = float(0.7 * r / scale);
        outer = float(1.3 * r / scale);
    }

    float wV;
    // Without this branch a source at that same point would reach the crossfade with inner and
    // outer both 0 and divide 0 by 0. The negated test also takes a NaN band.
    if (!(band > 0.f)) {
        // All loudspeakers at one point: the band has no width.
        if (dbapPanner != nullptr)
            dbapPanner->convert(S, dbapRow, source);
        wV = 0.f;
    } else if (c > outer) {
        if (vbapPanner != nullptr)
            vbapPanner->convert(S, vbapRow, source);
        wV = 1.f;
    } else if (c >= inner) {
        if (dbapPanner != nullptr)
            dbapPanner->convert(S, dbapRow, source);
        if (vbapPanner != nullptr)
            vbapPanner->convert(S, vbapRow, source);
        wV = (c - inner) / (outer - inner);
    } else {
        if (dbapPanner != nullptr)
            dbapPanner->convert(S, dbapRow, source);
        wV = 0.f;
    }
    float const wD = 1.f - wV;
    for (unsigned int k = 0; k < numOutputs; ++k)
        gains[k] = wV * vbapRow[k] + wD * dbapRow[k];
}

// Null means nothing to report, which includes a missing vector-base panner. Asking for the number
// of triplets may run a pending triangulation.
char const* VDbapPanning::GetLayoutProblem()
{
    if (vbapPanner == nullptr || vbapPanner->GetNumTriplets() > 0)
        return nullptr;
    return "vdbap needs a layout with elevation (loudspeakers above or below the horizon) for its 3-D VBAP part: "
           "this layout has no loudspeaker triplet, so sources fade out beyond 0.7 times the layout's radius and "
           "are silent beyond 1.3 times";
}

}  // namespace Vorn
