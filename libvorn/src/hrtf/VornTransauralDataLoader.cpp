/*
 * Loads the filters that turn binaural sound into loudspeaker signals, and finds the filter point
 * closest to a given pair of speakers. Asymmetric sets come from ".bin2trans" files through a sink
 * of callbacks that write into points, followed by a filter check. Symmetric sets come from a
 * ".bin2trans" file, a ".coll" text file or the built-in KEMAR text. Both text sources fill
 * headerInfos first and then share one stream reader, which takes its expected sizes from that
 * header.
 */
#include "hrtf/VornTransauralDataLoader.h"

#include <strings.h>

#include <cassert>
#include <fstream>
#include <sstream>
#include <string>

#include "TarnoDspException.h"
#include "hrtf/VornHrtfInternal.h"
#include "hrtf/VornMaxMSPCollFileParser.h"
#include "hrtf/VornSdifUtils.h"

namespace Vorn {

// The built-in symmetric KEMAR pairs, as coll text.
#include "hrtf/VornTransauralKemarColl.inc"

namespace {

char const* const kSourceTag = "hrtf/VornTransauralDataLoader";

// Starts from a fresh header so that nothing is left over from earlier use, then sets the two
// fields that have a fixed starting value.
void presetHeader(HrtfHeaderInfos& header, HrtfType type)
{
    header = HrtfHeaderInfos();
    header.hrtfType = type;
    header.filterType = BiquadCells;
}

// Turns anything a load throws into the library's exception, keeping its text.
template <typename Load>
void guardedLoad(Load load, std::string const& unknownMessage)
{
    // The library's own exception is caught first and rethrown untouched. This lets guarded loads
    // nest, as LoadFromColl does, without the outer guard replacing the inner message.
    try {
        load();
    } catch (tarnodsp::TarnoDspException const&) {
        throw;
    } catch (std::exception const& e) {
        throw tarnodsp::TarnoDspException(e.what(), kSourceTag, __LINE__);
    } catch (...) {
        throw tarnodsp::TarnoDspException(unknownMessage, kSourceTag, __LINE__);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TransauralData

TransauralPoint& TransauralData::GetTransauralPoint(unsigned i)
{
    // The assert disappears when NDEBUG is defined, so callers must keep i below the number of
    // points themselves.
    assert(i < points.size());
    return points[i];
}

// Compares speaker pairs by the sum of both squared distances: a left speaker off by 1 and a right
// one off by 2 give 1 + 4 = 5. The square root is left out because it would not change which is
// smallest. Left and right are not interchangeable, and the result refers to the stored point, not
// a copy.
TransauralPoint& TransauralData::GetNearestTransauralPoint(CartesianVector const& left, CartesianVector const& right)
{
    if (points.empty()) {
        // Never reached through a loaded set; never read a point that is not there.
        static TransauralPoint noPoint;
        // Reset on each call because the caller gets a writable reference and may have changed the
        // shared object.
        noPoint = TransauralPoint();
        return noPoint;
    }
    if (points.size() == 1)
        return points[0];
    std::size_t best = 0;
    float bestDistance = 0.f;
    for (std::size_t i = 0; i < points.size(); ++i) {
        CartesianVector const& l = points[i].leftSpeakerPosition;
        CartesianVector const& r = points[i].rightSpeakerPosition;
        float const d = (left.x - l.x) * (left.x - l.x) + (left.y - l.y) * (left.y - l.y) +
                        (left.z - l.z) * (left.z - l.z) + (right.x - r.x) * (right.x - r.x) +
                        (right.y - r.y) * (right.y - r.y) + (right.z - r.z) * (right.z - r.z);
        // The first point seeds the search, and the strict comparison keeps the lowest index when
        // distances are equal.
        if (i == 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return points[best];
}

// ---------------------------------------------------------------------------
// Asymmetric sets

AsymmetricTransauralDataLoader::AsymmetricTransauralDataLoader(char const* fileName)
{
    // The header must be preset before the load, which works on headerInfos.
    presetHeader(headerInfos, BinauralToTransauralRecursiveAsymmetric);
    LoadFromFile(fileName);
}

void AsymmetricTransauralDataLoader::LoadFromFile(char const* fileName)
{
    std::string const name = fileName ? fileName : "";
    // Only this one kind is accepted, and there is no built-in asymmetric set to fall back on.
    if (!CheckFileExtension(name.c_str(), ".bin2trans"))
        throw tarnodsp::TarnoDspException("invalid file extension " + name, kSourceTag, __LINE__);
    LoadFromB2T(name.c_str());
}

void AsymmetricTransauralDataLoader::LoadFromB2T(char const* fileName)
{
    hrtfdetail::FrameSink sink;
    // Each point has two positions, the left speaker in row 0 and the right one in row 1;
    // setPositions below reads both without checking the count.
    sink.positionRows = 2;
    // The callbacks index points directly, so the header callback that sizes it has to run before
    // any of them.
    sink.setIndex = [this](unsigned index) { points[index].index = index; };
    sink.setPositions = [this](unsigned index, std::vector<CartesianVector> const& rows) {
        points[index].leftSpeakerPosition = rows[0];
        points[index].rightSpeakerPosition = rows[1];
    };
    sink.setItd = [this](unsigned index, float itd) { points[index].itd = itd; };
    // The explicit return type matters: without the reference the lambda would return a copy, and
    // the values read would never reach the point.
    sink.coefficients = [this](unsigned index) -> std::vector<float>& { return points[index].coefficients; };
    hrtfdetail::LoadSdifSet(
        fileName, headerInfos, kSourceTag, "LoadFromB2T",
        [this](HrtfHeaderInfos const& header) {
            // Sizes everything from the header before the frames are stored, with the position in
            // the list as a default index.
            points.resize(header.numPoints);
            for (std::size_t i = 0; i < points.size(); ++i) {
                TransauralPoint& point = points[i];
                point.index = static_cast<unsigned>(i);
                // The matrix readers keep the vector's size and require it to equal the matrix's
                // value count, so it must be exact here: 25 coefficients and 2 channels need 50.
                // The cast makes the product size_t, so it cannot wrap at 32 bits.
                point.coefficients.resize(static_cast<std::size_t>(header.numCoefficients) * header.numChannels, 0.f);
                point.filterLength = header.numCoefficients;
                point.numChannels = header.numChannels;
            }
        },
        sink);
    // Runs after the whole file is in, since a filter can be judged only with its coefficients,
    // sizes and delay together. The message counts points from 1, so index 0 is reported as point
    // 1.
    for (TransauralPoint const& point : points) {
        std::string const problem = hrtfdetail::FilterProblem(headerInfos.filterType, point.coefficients,
                                                              point.filterLength, point.numChannels, point.itd);
        if (!problem.empty())
            throw tarnodsp::TarnoDspException("refused: point " + std::to_string(point.index + 1) + ": " + problem,
                                              kSourceTag, __LINE__);
    }
}

// ---------------------------------------------------------------------------
// Symmetric sets

SymmetricTransauralDataLoader::SymmetricTransauralDataLoader(char const* fileName)
{
    presetHeader(headerInfos, BinauralToTransauralShufflerSymmetric);
    LoadFromFile(fileName);
}

void SymmetricTransauralDataLoader::LoadFromFile(char const* fileName)
{
    char const* name = fileName ? fileName : "";
    // The tests look for the text anywhere in the name, so their order counts: "a.coll.bin2trans"
    // is read as a coll file. The built-in set is chosen only for an empty name or "kemar" in any
    // letter case.
    if (CheckFileExtension(name, ".coll"))
        LoadFromColl(name);
    else if (CheckFileExtension(name, ".bin2trans"))
        LoadFromB2T(name);
    else if (name[0] == '\0' || strcasecmp(name, "kemar") == 0)
        LoadDefault();
    else
        // A file of another kind (a binaural .hrtf set, say) is not silently
        // replaced by the built-in set.
        throw tarnodsp::TarnoDspException("invalid file extension " + std::string(name) +
                                              " (a symmetric transaural set is a .coll or .bin2trans file)",
                                          kSourceTag, __LINE__);
}

void SymmetricTransauralDataLoader::LoadFromB2T(char const* fileName)
{
    std::string const name = fileName ? fileName : "";
    // Capturing by reference is fine because guardedLoad runs the lambda before name goes out of
    // scope.
    guardedLoad([&] { LoadFromHRTF(name.c_str()); }, "unknown exception while loading file " + name);
}

void SymmetricTransauralDataLoader::LoadFromColl(char const* fileName)
{
    std::string const name = fileName ? fileName : "";
    guardedLoad(
        [&] {
            // Opened before the header is touched, so a file that cannot be opened leaves
            // headerInfos as it was.
            std::ifstream file(name);
            if (!file.is_open())
                throw tarnodsp::TarnoDspException("can't open the file", kSourceTag, __LINE__);
            headerInfos.owner = "TARNO";
            headerInfos.copyright = "Public";
            // The header is not read from the coll text: subject and sampling rate are taken from
            // the file name, and the other fields are fixed.
            headerInfos.subject = GetSubjectFromCollFilename(name.c_str(), "");
            headerInfos.samplingRate = GetSamplingRateFromCollFileName(name.c_str(), 0);
            headerInfos.originalMeasurementSet = "Orvane";
            headerInfos.interpolationSet = "unknown";
            headerInfos.hrtfType = BinauralToTransauralShufflerSymmetric;
            headerInfos.filterType = BiquadCells;
            headerInfos.flagItdExtracted = ItdExtracted;
            headerInfos.flagInterp = DataInterpolated;
            headerInfos.numChannels = 2;
            // These two counts are what the stream reader checks against: 25 coefficients mean 26
            // values a row, and 17 points mean 34 rows. A coll file of another size is refused.
            headerInfos.numCoefficients = 25;
            headerInfos.numPoints = 17;
            LoadFromColl(file);
        },
        "unknown exception");
}

void SymmetricTransauralDataLoader::LoadDefault()
{
    headerInfos.owner = "MIT";
    headerInfos.copyright = "MIT";
    headerInfos.subject = "KEMAR";
    headerInfos.originalMeasurementSet = "MIT";
    headerInfos.interpolationSet = "unknown";
    headerInfos.hrtfType = BinauralToTransauralShufflerSymmetric;
    headerInfos.filterType = BiquadCells;
    // The built-in set differs here from coll files, which are marked as ItdExtracted and
    // DataInterpolated.
    headerInfos.flagItdExtracted = ItdNotExtracted;
    headerInfos.flagInterp = DataNotInterpolated;
    headerInfos.numChannels = 2;
    headerInfos.samplingRate = 44100;
    headerInfos.numCoefficients = 25;
    headerInfos.numPoints = 17;
    // Wrapping the text in a stream sends the built-in data through the same parser and checks as
    // a file.
    std::istringstream text(hrtf_2bt_KEMAR_44100_coll);
    LoadFromColl(text);
}

// Needs numCoefficients and numPoints in headerInfos to be set already.
void SymmetricTransauralDataLoader::LoadFromColl(std::istream& stream)
{
    guardedLoad(
        [&] {
            unsigned const n = headerInfos.numCoefficients;
            unsigned const p = headerInfos.numPoints;
            MaxMSPCollFileParser const parser(stream);
            // The extra value is the first one in each row, which is not a coefficient. Both sides
            // are widened to long long so that mixing signed and unsigned counts, or adding 1,
            // cannot wrap.
            if (static_cast<long long>(parser.rowLength) != static_cast<long long>(n) + 1)
                throw tarnodsp::TarnoDspException("the number of coefficients doesn't match", kSourceTag, __LINE__);
            // Each point takes two rows, one for each of its two filters.
            if (static_cast<long long>(parser.numRows) != 2ll * p)
                throw tarnodsp::TarnoDspException("not enough measures", kSourceTag, __LINE__);
            // Later rows may be shorter than row 1: refuse them rather than read past.
            for (auto const& row : parser.rows)
                if (row.second.size() < static_cast<std::size_t>(n) + 1)
                    throw tarnodsp::TarnoDspException("too few values in row " + std::to_string(row.first),
                                                      kSourceTag, __LINE__);
            // Done only after the shape checks, so text of the wrong size leaves points as they
            // were.
            points.resize(p);
            for (unsigned c = 0; c < p; ++c) {
                HrtfPoint& point = points[c];
                // Points are 10 degrees apart at elevation 0 and distance 1: c = 0 is at azimuth
                // -10 and c = 16 at -170.
                point.position = hrtfdetail::PositionFromAED(-10.0f * static_cast<float>(c + 1), 0.0f, 1.0f);
                point.filterLength = n;
                point.numChannels = 2;
                point.index = c;
                point.itd = 0.f;
                // Rows are keyed from 1, so c = 0 uses rows 1 and 2, and c = 16 uses 33 and 34. A
                // gap in the numbering makes at() throw, which guardedLoad turns into the
                // library's exception.
                std::vector<float> const& first = parser.rows.at(static_cast<int>(2 * c + 1));
                std::vector<float> const& second = parser.rows.at(static_cast<int>(2 * c + 2));
                // Skips the row's first value and copies the next n.
                point.coefficients.assign(first.begin() + 1, first.begin() + 1 + n);
                // The second filter follows the first directly, so it starts at offset n: values 0
                // to 24 are the first filter and 25 to 49 the second.
                point.coefficients.insert(point.coefficients.end(), second.begin() + 1, second.begin() + 1 + n);
            }
            // Comes last, once the points are complete, and inside the guard so that whatever it
            // throws is converted too.
            CheckFilters();
        },
        "unknown exception");
}

}  // namespace Vorn
