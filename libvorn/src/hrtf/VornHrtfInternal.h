#pragma once
// Helpers shared by the HRTF readers; not part of the module's face.
#include <cstdint>
#include <string>

#include "geometry/VornCartesianVector.h"

namespace Vorn {
namespace hrtfdetail {

// One non-fatal diagnostic line on the error stream:
// "<message> (<file> <line> <function>)". File texts are passed as data, never as a format.
void PostDiagnostic(std::string const& message, char const* file, unsigned line, char const* function);

// Unit conversion of a direction in the user convention (azimuth a in degrees,
// 0 straight ahead, positive to the right; elevation e in degrees, positive upward;
// distance d in metres) to the system's axes, after bringing the triple into range:
// e wrapped into [-180, 180), reflected over a pole beyond +-90 with a half turn of a,
// a negative d made positive with e negated and a half turn of a, a wrapped.
// Ends for every input; a non-number stays a non-number.
CartesianVector PositionFromAED(float azimuthDeg, float elevationDeg, float distance);

// Wraps degrees into [-180, 180) without a loop.
float WrapDegrees(float degrees);

// Refuses (returns false with a reason) counts whose data could not fit in a file of
// fileSize bytes: every point needs a frame header of 24 bytes and every value at
// least one byte. Products are computed in 64 bits.
bool CountsFitInFile(std::uint64_t numPoints, std::uint64_t numChannels, std::uint64_t numCoefficients,
                     std::uint64_t fileSize, std::string& reason);

// Size of a file in bytes, 0 when it cannot be read.
std::uint64_t FileSize(char const* fileName);

}  // namespace hrtfdetail
}  // namespace Vorn

#include <functional>
#include <vector>

#include "hrtf/VornHRTF.h"

namespace Vorn {
namespace hrtfdetail {

// Where the frame pass of an HRTF SDIF set file puts what it reads for point `index`.
struct FrameSink {
    unsigned numPoints = 0;
    unsigned positionRows = 1;  // rows an XPOS or XAED matrix must have
    std::function<void(unsigned index, std::vector<CartesianVector> const& rows)> setPositions;
    std::function<void(unsigned index, float itd)> setItd;
    std::function<std::vector<float>&(unsigned index)> coefficients;
    std::function<void(unsigned index)> setIndex;
};

// Steps shared by every SDIF set loader: checks the file, reads the header into
// `header`, refuses counts the file cannot hold, then `prepare` sizes the points and
// the frames are read into `sink`. Every failure throws tarnodsp::TarnoDspException
// carrying `sourceTag`; nothing else leaves (no bad_alloc). `function` names the
// caller in the diagnostic for frames of other kinds.
void LoadSdifSet(char const* fileName, HrtfHeaderInfos& header, char const* sourceTag, char const* function,
                 std::function<void(HrtfHeaderInfos const&)> const& prepare, FrameSink& sink);

// Why the filters of one point cannot be run, or "" when they can: a value or the
// delay that is not a finite number, or (biquad cells: gain, then b1 b2 a1 a2 per
// cell) a cell with a pole on or outside the unit circle.
std::string FilterProblem(HrtfFilterType type, std::vector<float> const& coefficients, unsigned filterLength,
                          unsigned numChannels, float itd);
// "point 3 (azimuth 90, elevation 0)": a point as a user names it.
std::string DescribePoint(unsigned index, CartesianVector const& position);

}  // namespace hrtfdetail
}  // namespace Vorn
