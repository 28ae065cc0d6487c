/*
 * Loads sets of direction-dependent ear filters and finds the point nearest to a given position. A
 * set is filled from one of three sources: a built-in table, a text file with one row per grid
 * point, or a binary set file read through callbacks. The first two hold one ear per row and go
 * through a shared grid routine, which takes the other ear from the mirrored direction. Both file
 * loaders end by checking every point's delay, stability and gain, and turn a bad set into an
 * exception. The header must be filled and the points sized before filters are written, since the
 * later steps index by those counts.
 */
#include "hrtf/VornHRTF.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "TarnoDspException.h"
#include "hrtf/VornHrtfInternal.h"
#include "hrtf/VornMaxMSPCollFileParser.h"
#include "hrtf/VornSdifUtils.h"

namespace Vorn {

// The built-in KEMAR set: 710 rows of the left-ear delay (ms) and the left ear's
// gain and six biquad cells, on the full-sphere grid.
#include "hrtf/VornHRTFKemarTable.inc"

namespace {

char const* const kSourceTag = "hrtf/VornHRTF";

// Queries within this distance (m) keep the plain float search.
float const kFloatSearchReach = 100.0f;

struct NameEntry {
    char const* name;
    int value;
};

// Both the value-to-name lookup and the parser's map are built from this table, so one new entry
// here serves both directions.
NameEntry const kHrtfTypeNames[] = {
    {"Binaural", Binaural},
    {"NearfieldCompensationFilter", NearfieldCompensationFilter},
    {"BinauralToTransauralShufflerSymmetric", BinauralToTransauralShufflerSymmetric},
    {"BinauralToTransauralShufflerAsymmetric", BinauralToTransauralShufflerAsymmetric},
    {"BinauralToTransauralRecursiveSymmetric", BinauralToTransauralRecursiveSymmetric},
    {"BinauralToTransauralRecursiveAsymmetric", BinauralToTransauralRecursiveAsymmetric},
    {"BinauralToTransauralFeedForwardSymmetric", BinauralToTransauralFeedForwardSymmetric},
    {"BinauralToTransauralFeedForwardAsymmetric", BinauralToTransauralFeedForwardAsymmetric},
    {"BinauralToTransauralLeastSquares", BinauralToTransauralLeastSquares},
};

// First name of each value, then the further names accepted by the parser.
NameEntry const kHrtfFilterTypeNames[] = {
    {"BiquadCells", BiquadCells}, {"FIR", FIR},           {"FFT", FFT},           {"MultiChannel", MultiChannel},
    {"ARMA", ARMA},               {"SH_COEFF", SH_COEFF}, {"Biquads", BiquadCells}, {"Biquad", BiquadCells},
    {"BIQUAD", BiquadCells},
};

// Both maps start empty and are to be read only through the filled... functions below; a direct
// lookup before the first such call would find nothing.
std::map<std::string, HrtfType> hrtfTypeMap;
std::map<std::string, HrtfFilterType> hrtfFilterTypeMap;

void initHrtfTypeMap()
{
    // emplace keeps the entry already present, so if a name were listed twice the first value
    // would win.
    for (auto const& entry : kHrtfTypeNames)
        hrtfTypeMap.emplace(entry.name, static_cast<HrtfType>(entry.value));
}

void initHrtfFilterTypeMap()
{
    for (auto const& entry : kHrtfFilterTypeNames)
        hrtfFilterTypeMap.emplace(entry.name, static_cast<HrtfFilterType>(entry.value));
}

// Each map is filled once, under the language's guard for local statics, so the
// parsers may be used from more than one thread.
std::map<std::string, HrtfType> const& filledHrtfTypeMap()
{
    // The comma expression runs the fill and then yields true, which makes the filling part of the
    // static's initialisation. A second thread arriving meanwhile waits until it is complete.
    static bool const filled = (initHrtfTypeMap(), true);
    (void)filled;
    return hrtfTypeMap;
}

std::map<std::string, HrtfFilterType> const& filledHrtfFilterTypeMap()
{
    static bool const filled = (initHrtfFilterTypeMap(), true);
    (void)filled;
    return hrtfFilterTypeMap;
}

// Rings run from elevation -40 to 90 in steps of 10, and each offset is the sum of the counts
// before it: 56 + 60 = 116 for the third ring. The last ring is the single point overhead, at 709,
// which makes 710 points. Change both tables together.
unsigned const kFullSpherePointsPerRing[14] = {56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1};
unsigned const kFullSphereOffsets[14] = {0, 56, 116, 188, 260, 332, 404, 476, 536, 592, 637, 673, 697, 709};

// Fills the points from a table on the grid: left ear from the point's row, right ear
// from its mirror's row, itd the difference of their delays. rowValues(k) gives row k,
// of at least numCoefficients + 1 values.
template <typename RowAccess>
void fillPointsFromGrid(HrtfInfo const& grid, std::vector<HrtfPoint>& points, unsigned numCoefficients,
                        RowAccess rowValues)
{
    // Both tables are indexed by ring below, so they must cover every ring; longer tables are
    // accepted and their tail is ignored.
    if (grid.pointsPerRing.size() < grid.numElevations || grid.ringOffsets.size() < grid.numElevations)
        throw tarnodsp::TarnoDspException("inconsistent measurement grid", kSourceTag, __LINE__);
    for (unsigned ring = 0; ring < grid.numElevations; ++ring) {
        unsigned const n = grid.pointsPerRing[ring];
        unsigned const offset = grid.ringOffsets[ring];
        int const elevation = grid.firstElevation + static_cast<int>(ring) * grid.elevationStep;
        for (unsigned j = 0; j < n; ++j) {
            unsigned const k = offset + j;
            // The mirror of step j is step n - j on the same ring. With n = 56, step 1 pairs with
            // 55; the remainder sends step 0 to itself instead of to the first point of the next
            // ring.
            unsigned const m = offset + (n - j) % n;
            if (k >= points.size() || m >= points.size())
                throw tarnodsp::TarnoDspException("measurement grid larger than its point count", kSourceTag,
                                                  __LINE__);
            float const* row = rowValues(k);
            float const* mirror = rowValues(m);
            HrtfPoint& point = points[k];
            // Azimuth falls as j grows, so points run from the front towards the left: step 14 of
            // 56 is at -90 degrees, which PositionFromAED places on -x.
            point.position = hrtfdetail::PositionFromAED(-360.0f * static_cast<float>(j) / static_cast<float>(n),
                                                         static_cast<float>(elevation), 1.0f);
            point.filterLength = numCoefficients;
            point.numChannels = 2;
            point.index = k;
            // A point that is its own mirror, such as straight ahead, gets exactly 0 here; a
            // mirrored pair gets opposite signs.
            point.itd = row[0] - mirror[0];
            // Value 0 of a row is the delay, so the filter starts at 1. assign replaces whatever a
            // former load left, and the mirror's values then follow as channel 1, giving 2 *
            // numCoefficients values in all.
            point.coefficients.assign(row + 1, row + 1 + numCoefficients);
            point.coefficients.insert(point.coefficients.end(), mirror + 1, mirror + 1 + numCoefficients);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

namespace hrtfdetail {

namespace {

// The largest magnitude on a grid of 1,024 frequencies, after each cell (the
// cascade's intermediate signals must stay finite too); a resonance between
// grid points still shows within a small factor of its peak. FIR: the sum of
// the taps' magnitudes, which bounds every frequency.
double PeakGain(HrtfFilterType type, float const* c, unsigned length)
{
    if (type != BiquadCells) {
        double sum = 0.0;
        for (unsigned i = 0; i < length; ++i)
            sum += std::fabs(static_cast<double>(c[i]));
        return sum;
    }
    // A channel is one gain followed by b1, b2, a1, a2 for each cell, so 25 values give 6 cells.
    // The length must be at least 1, or the unsigned subtraction wraps; FilterProblem returns
    // early for 0.
    unsigned const cells = (length - 1) / 4;
    double peak = 0.0;
    // Both ends are included: step 0 is 0 Hz and step 1024 is half the sampling rate.
    for (int i = 0; i <= 1024; ++i) {
        double const w = 3.141592653589793 * i / 1024.0;
        double const cr = std::cos(w), ci = -std::sin(w), c2r = std::cos(2 * w), c2i = -std::sin(2 * w);
        double magnitude = std::fabs(static_cast<double>(c[0]));
        for (unsigned k = 0; k < cells; ++k) {
            double const b1 = c[1 + 4 * k], b2 = c[2 + 4 * k], a1 = c[3 + 4 * k], a2 = c[4 + 4 * k];
            double const nr = 1.0 + b1 * cr + b2 * c2r, ni = b1 * ci + b2 * c2i;
            double const dr = 1.0 + a1 * cr + a2 * c2r, di = a1 * ci + a2 * c2i;
            // This is the size of the numerator over the size of the denominator on the unit
            // circle. The division relies on the stability check having run first, since a pole on
            // the circle would make the denominator 0.
            magnitude *= std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
            peak = std::max(peak, magnitude);
        }
        // Needed for a channel without any cell, where the inner loop never runs and the gain
        // alone is the peak.
        peak = std::max(peak, magnitude);
    }
    return peak;
}

}  // namespace

// Returns the first problem found as text, or an empty string for an acceptable filter. The order
// of the checks matters: PeakGain keeps its running maximum with std::max, which drops a NaN in
// the second argument, so non-finite values must be refused before it runs, and unstable cells
// too, because their frequency response says nothing about a growing output.
std::string FilterProblem(HrtfFilterType type, std::vector<float> const& coefficients, unsigned filterLength,
                          unsigned numChannels, float itd)
{
    if (!std::isfinite(itd))
        return "its delay is not a number";
    // The panners' ear lines hold 300 ms; a longer delay grew them by up to
    // a hundred megabytes each and then read round the ring.
    if (std::fabs(itd) > 300.0f) {
        char text[96];
        std::snprintf(text, sizeof text, "its interaural delay of %g ms is beyond 300 ms", static_cast<double>(itd));
        return text;
    }
    for (float v : coefficients)
        if (!std::isfinite(v))
            return "a filter value is not a finite number";
    // A point without filters is acceptable, and leaving here keeps the cell count below from
    // wrapping on 0 - 1.
    if (filterLength == 0)
        return "";
    if (type == BiquadCells) {
        unsigned const cells = (filterLength - 1) / 4;
        for (unsigned c = 0; c < numChannels; ++c) {
            std::size_t const base = static_cast<std::size_t>(c) * filterLength;
            for (unsigned k = 0; k < cells; ++k) {
                // Skips the channels before this one, the channel's gain and the earlier cells.
                // For channel 1 of length 25, cell 2 starts at 25 + 1 + 8 = 34, so its a1 is at 36
                // and its a2 at 37.
                std::size_t const at = base + 1 + 4 * static_cast<std::size_t>(k);
                if (at + 3 >= coefficients.size())
                    break;
                // 1 + a1 z^-1 + a2 z^-2 has both roots inside the unit circle.
                double const a1 = coefficients[at + 2], a2 = coefficients[at + 3];
                // The pair of conditions is the stability triangle of a second-order denominator.
                // For example a1 = -1.5, a2 = 0.5625 passes since 1.5 < 1.5625 (a double pole at
                // 0.75), while a1 = -1.5, a2 = 0.5 fails since 1.5 is not below 1.5 (a pole at 1).
                if (!(std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2))
                    return "channel " + std::to_string(c + 1) + ", cell " + std::to_string(k + 1) +
                           " is unstable (a pole on or outside the unit circle)";
            }
        }
    }
    // Stable and finite is not enough: a numerator of 1e20 makes a float
    // output infinite. +300 dB keeps any block far inside the float range.
    for (unsigned c = 0; c < numChannels; ++c) {
        std::size_t const base = static_cast<std::size_t>(c) * filterLength;
        if (base + filterLength > coefficients.size())
            break;
        double const peak = PeakGain(type, coefficients.data() + base, filterLength);
        // An amplitude ratio of 1e15 is 20 * 15 = 300 dB. The negated comparison also refuses a
        // peak that is not a number, which a plain peak > 1e15 would let through.
        if (!(peak <= 1e15)) {
            char text[96];
            std::snprintf(text, sizeof text, "channel %u has a gain of %+.0f dB, above +300 dB", c + 1,
                          20.0 * std::log10(peak));
            return text;
        }
    }
    return "";
}

std::string DescribePoint(unsigned index, CartesianVector const& p)
{
    double const r = std::sqrt(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y +
                               static_cast<double>(p.z) * p.z);
    // With x to the right and y to the front, atan2(x, y) counts clockwise from the front, the
    // same convention as PositionFromAED takes: (1, 0, 0) reads as azimuth 90.
    double const azimuth = std::atan2(static_cast<double>(p.x), static_cast<double>(p.y)) * 57.29577951308232;
    // A point at the origin has no direction, so it is given elevation 0 instead of a division by
    // zero.
    double const elevation = r > 0.0 ? std::asin(p.z / r) * 57.29577951308232 : 0.0;
    char text[96];
    // The index is printed counting from 1, and angles are rounded to a tenth of a degree so that
    // float noise does not show.
    std::snprintf(text, sizeof text, "point %u (azimuth %g, elevation %g)", index + 1, std::round(azimuth * 10) / 10,
                  std::round(elevation * 10) / 10);
    return text;
}

void PostDiagnostic(std::string const& message, char const* file, unsigned line, char const* function)
{
    std::fprintf(stderr, "%s (%s %u %s)\n", message.c_str(), file, line, function);
}

// Brings an angle into [-180, 180). 190 becomes fmod(370, 360) = 10 and then -170; -190 becomes
// -10, then 350, then 170; 180 itself becomes -180.
float WrapDegrees(float degrees)
{
    // The remainder of an infinity is NaN, so non-finite input is handed back as it came.
    if (!std::isfinite(degrees))
        return degrees;
    float wrapped = std::fmod(degrees + 180.0f, 360.0f);
    // fmod keeps the sign of its first argument, so a negative remainder needs one more turn.
    if (wrapped < 0.0f)
        wrapped += 360.0f;
    wrapped -= 180.0f;
    // Adding 360 to a tiny negative remainder can round to exactly 360 and leave 180 here, which
    // the half-open range excludes.
    return wrapped >= 180.0f ? wrapped - 360.0f : wrapped;
}

// Turns degrees (azimuth clockwise from the front, elevation up) and a distance into x right, y
// front, z up. Out-of-range input is folded into an equivalent direction rather than refused.
CartesianVector PositionFromAED(float azimuthDeg, float elevationDeg, float distance)
{
    float a = azimuthDeg;
    float e = WrapDegrees(elevationDeg);
    float d = distance;
    // Going past a pole comes down on the opposite side: elevation 100 at azimuth 0 becomes
    // elevation 80 at azimuth 180.
    if (e > 90.0f) {
        e = 180.0f - e;
        a += 180.0f;
    } else if (e < -90.0f) {
        e = -180.0f - e;
        a += 180.0f;
    }
    // A negative distance is the opposite direction at the positive distance: azimuth 0, elevation
    // 30, distance -1 becomes 180, -30, 1. Elevation is already within 90 degrees of level here,
    // so flipping its sign keeps it so.
    if (d < 0.0f) {
        d = -d;
        e = -e;
        a += 180.0f;
    }
    a = WrapDegrees(a);
    float const degToRad = 0.017453292f;
    // SphericalVector counts azimuth from +x towards +y, so the clockwise angle is subtracted from
    // 90: front (0) becomes 90 degrees on +y, right (90) becomes 0 on +x.
    SphericalVector spherical(WrapAzimuth((90.0f - a) * degToRad), d, e * degToRad);
    CartesianVector position;
    position = spherical;
    return position;
}

// Tells whether the declared counts could be held by a file of this size, so that absurd counts
// are refused before memory is reserved for them. It is a lower bound only: passing does not prove
// that the data is there. reason is written only when the result is false.
bool CountsFitInFile(std::uint64_t numPoints, std::uint64_t numChannels, std::uint64_t numCoefficients,
                     std::uint64_t fileSize, std::string& reason)
{
    if (numPoints == 0) {
        reason = "no points in file ";
        return false;
    }
    if (numChannels == 0) {
        reason = "no channels in file ";
        return false;
    }
    if (numCoefficients == 0) {
        reason = "filter length of 0 in file ";
        return false;
    }
    // Each count is below 2^32, so the first product cannot overflow; the second is
    // only formed once the first is known to be small.
    std::uint64_t const valuesPerPoint = numChannels * numCoefficients;
    // The tests must stay in this order, since || stops at the first true one and so guards the
    // last product. With a file of 1,000 bytes, 50 points already fail the first test: 50 * 24 =
    // 1,200.
    if (numPoints * 24u > fileSize || valuesPerPoint > fileSize || numPoints * valuesPerPoint > fileSize) {
        reason = "declared sizes exceed the file ";
        return false;
    }
    return true;
}

std::uint64_t FileSize(char const* fileName)
{
    // Opening at the end makes the read position equal to the size. A file that cannot be opened
    // counts as 0 bytes, and with that size CountsFitInFile refuses any counts.
    std::ifstream file(fileName, std::ios::binary | std::ios::ate);
    if (!file)
        return 0;
    std::streamoff const size = file.tellg();
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

}  // namespace hrtfdetail

// ---------------------------------------------------------------------------
// Names

char const* GetHrtfTypeName(HrtfType type)
{
    for (auto const& entry : kHrtfTypeNames)
        if (entry.value == static_cast<int>(type))
            return entry.name;
    return "";
}

// The bound 6 ties this loop to the table's layout: a new filter type must have its first name
// placed before the further names and the bound raised, or its name is not found here.
char const* GetHrtfFilterTypeName(HrtfFilterType type)
{
    // The first six entries hold the first name of each value.
    for (unsigned i = 0; i < 6; ++i)
        if (kHrtfFilterTypeNames[i].value == static_cast<int>(type))
            return kHrtfFilterTypeNames[i].name;
    return "";
}

char const* GetFlagItdExtracted(FlagItdExtracted flag)
{
    // The flag may hold any integer read from a file, so the switch works on the plain value and
    // the default branch can really be reached.
    switch (static_cast<int>(flag)) {
    case 0: return "itd not extracted";
    case 1: return "itd extracted";
    default: return "unknown itd flag";
    }
}

char const* GetFlagDataInterpolated(FlagDataIterpolated flag)
{
    switch (static_cast<int>(flag)) {
    case 0: return "data have not been interpolated";
    case 1: return "data have been interpolated";
    default: return "unknown data interpolated flag";
    }
}

HrtfType GetHrtfType(char const* name)
{
    auto const& map = filledHrtfTypeMap();
    // A std::string may not be built from a null pointer, so null is treated as the empty name,
    // which is not in the table and takes the unknown-name path.
    std::string const key = name ? name : "";
    auto const it = map.find(key);
    if (it != map.end())
        return it->second;
    hrtfdetail::PostDiagnostic("unknown hrtf type " + key, kSourceTag, __LINE__, "GetHrtfType");
    return Binaural;
}

// Several names may lead to one value: "Biquad", "Biquads" and "BIQUAD" all give BiquadCells,
// whose own name is the one GetHrtfFilterTypeName returns.
HrtfFilterType GetHrtfFilterType(char const* name)
{
    auto const& map = filledHrtfFilterTypeMap();
    std::string const key = name ? name : "";
    auto const it = map.find(key);
    if (it != map.end())
        return it->second;
    hrtfdetail::PostDiagnostic("unknown hrtf filter type " + key, kSourceTag, __LINE__, "GetHrtfFilterType");
    return BiquadCells;
}

// ---------------------------------------------------------------------------
// HrtfData

HrtfPoint& HrtfData::GetHrtfPoint(unsigned i)
{
    assert(i < points.size());
    return points[i];
}

HrtfPoint& HrtfData::GetNearestHrtfPoint(CartesianVector const& position)
{
    if (points.empty()) {
        // Only an empty near-field set (made from an empty name) gets here: hand out a
        // point without filters rather than read past the end or throw into a panner.
        static HrtfPoint noPoint;
        // The caller receives a mutable reference to this shared object, so it is reset on each
        // call to discard anything written to it earlier.
        noPoint = HrtfPoint();
        return noPoint;
    }
    if (points.size() == 1)
        return points[0];
    std::size_t best = 0;
    // Far away, float squared distances lose the direction: |q|^2 swamps what tells
    // the points apart (a source at 100 km picked a point 5 degrees off, at 1e8 m any
    // point). There |q|^2, common to all, is dropped and the rest taken in double.
    float const reach = position.x * position.x + position.y * position.y + position.z * position.z;
    if (reach > kFloatSearchReach * kFloatSearchReach) {
        double const qx = position.x, qy = position.y, qz = position.z;
        double bestScore = 0.0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            CartesianVector const& p = points[i].position;
            double const px = p.x, py = p.y, pz = p.z;
            // Expands |q - p|^2 to |p|^2 - 2 q.p + |q|^2 and leaves out the last term. For q = (0,
            // 1000, 0), a point at (0, 1, 0) scores 1 - 2000 = -1999 and one at (1, 0, 0) scores
            // 1, so the point in front wins.
            double const score = px * px + py * py + pz * pz - 2.0 * (qx * px + qy * py + qz * pz);
            // The first point always sets the starting score, because scores are mostly negative
            // or small and no fixed start value would do. The strict comparison keeps the earlier
            // point on a tie.
            if (i == 0 || score < bestScore) {
                best = i;
                bestScore = score;
            }
        }
        return points[best];
    }
    float bestDistance = 0.0f;
    for (std::size_t i = 0; i < points.size(); ++i) {
        CartesianVector const& p = points[i].position;
        float const dx = position.x - p.x;
        float const dy = position.y - p.y;
        float const dz = position.z - p.z;
        float const distance = dx * dx + dy * dy + dz * dz;
        // If the position holds a NaN, every comparison after the first point is false and point 0
        // is returned, so the result is still a valid element.
        if (i == 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return points[best];
}

void HrtfData::LoadFromHRTF(char const* fileName)
{
    // The sink hands the reader access to this set's points, one callback for each kind of data.
    // The callbacks index points without a check, so the header callback below must have sized the
    // vector before any of them runs, and the index must be below the declared number of points.
    hrtfdetail::FrameSink sink;
    sink.positionRows = 1;
    sink.setIndex = [this](unsigned index) { points[index].index = index; };
    sink.setPositions = [this](unsigned index, std::vector<CartesianVector> const& rows) {
        points[index].position = rows[0];
    };
    sink.setItd = [this](unsigned index, float itd) { points[index].itd = itd; };
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // the point's own coefficients would not be the ones filled.
    sink.coefficients = [this](unsigned index) -> std::vector<float>& { return points[index].coefficients; };
    hrtfdetail::LoadSdifSet(
        fileName, headerInfos, kSourceTag, "LoadFromHRTF",
        [this](HrtfHeaderInfos const& header) {
            points.resize(header.numPoints);
            for (std::size_t i = 0; i < points.size(); ++i) {
                HrtfPoint& point = points[i];
                point.index = static_cast<std::uint32_t>(i);
                // Each filter gets its full size up front, all channels in one block. The cast
                // makes the product std::size_t, so two large 32-bit counts do not wrap where that
                // type is 64 bits wide.
                point.coefficients.resize(static_cast<std::size_t>(header.numCoefficients) * header.numChannels, 0.f);
                point.filterLength = header.numCoefficients;
                point.numChannels = header.numChannels;
            }
        },
        sink);
    // Runs last because it needs the positions, delays and filters of all points together. When it
    // throws during construction, the object never comes into being.
    CheckFilters();
}

// Stops at the first bad point and names it by number and direction. The filter type comes from
// the header, so the header must be set before this is called.
void HrtfData::CheckFilters() const
{
    for (HrtfPoint const& point : points) {
        std::string const problem = hrtfdetail::FilterProblem(headerInfos.filterType, point.coefficients,
                                                              point.filterLength, point.numChannels, point.itd);
        if (!problem.empty())
            throw tarnodsp::TarnoDspException(
                "refused: " + hrtfdetail::DescribePoint(point.index, point.position) + ": " + problem, kSourceTag,
                __LINE__);
    }
}

// ---------------------------------------------------------------------------
// Grids

HrtfInfo::HrtfInfo()
    : firstElevation(-40), lastElevation(90), elevationStep(10), numElevations(14), firstAzimuth(-180),
      lastAzimuth(180), valuesPerRow(26), pointsPerRing(360, 0u), ringOffsets(360, 0u)
{
}

// Relies on the last ring having the highest offset: 709 + 1 = 710 for the full sphere. Tables
// shorter than the number of rings give 0 instead of a read past their end.
unsigned HrtfInfo::GetNumPoints() const
{
    if (numElevations == 0 || pointsPerRing.size() < numElevations || ringOffsets.size() < numElevations)
        return 0;
    return ringOffsets[numElevations - 1] + pointsPerRing[numElevations - 1];
}

// The base constructor already sets 14 rings from -40 to 90 degrees and 26 values per row; only
// its placeholder ring tables of 360 zeros are replaced here.
HrtfInfoBinauralBiquadFullSphere::HrtfInfoBinauralBiquadFullSphere()
{
    pointsPerRing.assign(std::begin(kFullSpherePointsPerRing), std::end(kFullSpherePointsPerRing));
    ringOffsets.assign(std::begin(kFullSphereOffsets), std::end(kFullSphereOffsets));
}

// ---------------------------------------------------------------------------
// Hrtf

Hrtf::Hrtf(char const* fileName)
{
    // A virtual call inside a constructor runs this class's own version, so an override in a class
    // derived from Hrtf would not be used here.
    LoadFromFile(fileName);
}

void Hrtf::LoadFromFile(char const* fileName)
{
    char const* name = fileName ? fileName : "";
    if (CheckFileExtension(name, ".coll")) {
        // The grid only has to outlive the call, as LoadFromColl reads it without keeping the
        // pointer.
        HrtfInfoBinauralBiquadFullSphere grid;
        LoadFromColl(name, &grid);
    } else if (CheckFileExtension(name, ".hrtf")) {
        LoadFromHRTF(name);
    } else {
        LoadDefault();
    }
}

void Hrtf::LoadDefault()
{
    HrtfInfoBinauralBiquadFullSphere const grid;
    headerInfos.owner = "MIT";
    headerInfos.subject = "KEMAR";
    headerInfos.copyright = "MIT";
    headerInfos.hrtfType = Binaural;
    headerInfos.filterType = BiquadCells;
    headerInfos.flagItdExtracted = ItdNotExtracted;
    headerInfos.flagInterp = DataNotInterpolated;
    headerInfos.originalMeasurementSet = "unknown";
    headerInfos.interpolationSet = "none";
    // 26 values per row less the delay leave 25: one gain and six cells of four.
    headerInfos.numCoefficients = static_cast<std::uint32_t>(grid.valuesPerRow - 1);
    headerInfos.numChannels = 2;
    headerInfos.samplingRate = 44100;
    headerInfos.numPoints = grid.GetNumPoints();
    // Must come before the fill, which writes into existing points and throws when a grid index
    // lies beyond them.
    points.resize(headerInfos.numPoints);
    fillPointsFromGrid(grid, points, headerInfos.numCoefficients,
                       [](unsigned k) { return &hrtf_2b_KEMAR_44100[k][0]; });
}

void Hrtf::LoadFromColl(char const* fileName, HrtfInfo const* grid)
{
    std::string const name = fileName ? fileName : "";
    // Everything that goes wrong inside leaves as a TarnoDspException, so callers need to catch
    // one type only. This covers errors from the standard library, such as a failed allocation or
    // a missing row key.
    try {
        std::ifstream file(name);
        if (!file.is_open())
            throw tarnodsp::TarnoDspException("can't open the file " + name, kSourceTag, __LINE__);
        MaxMSPCollFileParser const parser(file);
        if (!grid)
            throw tarnodsp::TarnoDspException("no measurement grid for " + name, kSourceTag, __LINE__);

        headerInfos.owner = "TARNO";
        headerInfos.copyright = "Public";
        headerInfos.subject = GetSubjectFromCollFilename(name.c_str(), "");
        headerInfos.originalMeasurementSet = "Orvane";
        headerInfos.interpolationSet = "unknown";
        headerInfos.hrtfType = Binaural;
        headerInfos.filterType = BiquadCells;
        headerInfos.flagItdExtracted = ItdExtracted;
        headerInfos.flagInterp = DataInterpolated;
        headerInfos.numChannels = 2;
        headerInfos.samplingRate = GetSamplingRateFromCollFileName(name.c_str(), 0);
        // The row length is a signed int; without this test a value of 0 would turn into a huge
        // unsigned count.
        headerInfos.numCoefficients = grid->valuesPerRow > 0 ? static_cast<std::uint32_t>(grid->valuesPerRow - 1) : 0;
        headerInfos.numPoints = grid->GetNumPoints();

        unsigned const rowLength = headerInfos.numCoefficients + 1;
        if (parser.rowLength != static_cast<int>(rowLength))
            throw tarnodsp::TarnoDspException("the number of coefficients doesn't match", kSourceTag, __LINE__);
        // The match must be exact, so a file with extra rows is refused as well as one with too
        // few.
        if (parser.numRows != static_cast<int>(headerInfos.numPoints))
            throw tarnodsp::TarnoDspException("not enough measures", kSourceTag, __LINE__);
        // Later rows may be shorter than row 1; such a file is refused rather than read past.
        for (auto const& row : parser.rows)
            if (row.second.size() < rowLength)
                throw tarnodsp::TarnoDspException("too few values in row " + std::to_string(row.first) + " of " + name,
                                                  kSourceTag, __LINE__);

        points.resize(headerInfos.numPoints);
        // Rows are keyed from 1 and grid indices start at 0, hence the + 1: grid point 0 reads row
        // 1 and point 709 reads row 710. A gap in the keys makes at() throw, which the handlers
        // below convert. The returned pointers stay valid because the parser outlives the call.
        fillPointsFromGrid(*grid, points, headerInfos.numCoefficients,
                           [&parser](unsigned k) { return parser.rows.at(static_cast<int>(k) + 1).data(); });
        CheckFilters();
    } catch (tarnodsp::TarnoDspException const&) {
        // Rethrown unchanged, so the original message and line survive; without this handler the
        // next one could wrap the exception again.
        throw;
    } catch (std::exception const& e) {
        throw tarnodsp::TarnoDspException(e.what(), kSourceTag, __LINE__);
    } catch (...) {
        throw tarnodsp::TarnoDspException("unknown exception while loading coll file " + name, kSourceTag, __LINE__);
    }
}

// ---------------------------------------------------------------------------
// Near-field compensation filters

NearfieldCompensationFilters::NearfieldCompensationFilters(char const* fileName)
{
    // Set before loading, so that the empty set made from an empty name still reports what kind of
    // data it is.
    headerInfos.hrtfType = NearfieldCompensationFilter;
    headerInfos.filterType = BiquadCells;
    LoadFromFile(fileName);
}

void NearfieldCompensationFilters::LoadFromFile(char const* fileName)
{
    std::string const name = fileName ? fileName : "";
    if (CheckFileExtension(name.c_str(), ".near"))
        LoadFromNear(name.c_str());
    else if (!name.empty())
        throw tarnodsp::TarnoDspException("invalid file extension " + name, kSourceTag, __LINE__);
}

void NearfieldCompensationFilters::LoadFromNear(char const* fileName)
{
    // The format is the same as that of an HRTF set, so a near-field file also passes through the
    // filter checks.
    LoadFromHRTF(fileName);
}

float NearfieldCompensationFilters::GetMaxDistance() const
{
    float maximum = 0.0f;
    // The smaller of the declared and the actual count bounds the loop, so it never reads past the
    // vector even if the two differ.
    std::size_t const count = std::min<std::size_t>(headerInfos.numPoints, points.size());
    for (std::size_t i = 0; i < count; ++i)
        maximum = std::max(maximum, points[i].position.radius());
    return maximum;
}

}  // namespace Vorn
