/*
 * Converts between Max atom lists and cartesian points, and parses the listener, speaker, point
 * and source messages built from such lists. A parser first takes an index if its message has one,
 * then FormatStep consumes the format symbol and sets the stride, and the numbers after it become
 * points, mostly through atoms2coordinates. Points are input as well as output, because some
 * formats change only one component or add to it. Internally angles are radians counted
 * counter-clockwise from +x, while message azimuths are degrees with 0 along +y. The parsers
 * report failures with object_error and return false.
 */
#include "maxintegration/TarnoMaxCoordinateMessages.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using tarnomax::Point3;

namespace {

const float kPi = 3.14159265358979f;
const float kDegrees = 57.295776f;
const float kRadians = kPi / 180.f;
// Floor for the dist and dist++ formats: at distance 0 a point would lose its azimuth and
// elevation, and a later dist could not bring them back.
const float kMinDistance = 0.00001f;

// A remainder, not steps of a turn: far from the range a step no longer
// changes a float, and the loop would never end.
float Wrap360(float t)
{
    float u = std::fmod(t, 360.f);
    if (u < 0.f) u += 360.f;
    return u < 360.f ? u : 0.f;  // a tiny negative remainder rounds up to 360
}

// Into [-pi, pi).
float WrapPi(float t)
{
    // Adding pi first makes the remainder count from the lower end of the range. For 3pi/2 the sum
    // 5pi/2 leaves pi/2, and taking pi off again gives -pi/2.
    float u = std::fmod(t + kPi, 2.f * kPi);
    if (u < 0.f) u += 2.f * kPi;
    return u - kPi;
}

bool IsNumber(atom const& a)
{
    return atom_gettype(&a) == A_LONG || atom_gettype(&a) == A_FLOAT;
}

float Num(atom const& a)
{
    // The narrowing to float can turn a large double into infinity, which is why the callers test
    // the result with isfinite.
    return static_cast<float>(atom_getfloat(&a));
}

// Clockwise azimuth: 0 gives 270 - 180 = 90 degrees, the +y axis, and 90 gives 180 - 180 = 0, the
// +x axis.
float UserAzimuthToAlpha(float a) { return (Wrap360(270.f - a) - 180.f) * kRadians; }
// Counter-clockwise azimuth: 0 is again +y, but 90 wraps 360 to 0 and gives -180 degrees, the -x
// axis.
float LeftAzimuthToAlpha(float a) { return (Wrap360(a + 270.f) - 180.f) * kRadians; }

// Degrees in [-180, 180) mirrored at the poles into [-90, 90].
float MirrorElevation(float e)
{
    // The shift by 180 before and after moves the wrapped range to [-180, 180). An input of 100
    // then becomes 80, and 200 becomes -160 and then -20. The azimuth is not turned here, unlike
    // in Finish.
    e = Wrap360(e + 180.f) - 180.f;
    if (e > 90.f) e = 180.f - e;
    if (e < -90.f) e = -180.f - e;
    return e;
}

Point3 FromSpherical(float alpha, float distance, float epsilon)
{
    return Point3{distance * std::cos(epsilon) * std::cos(alpha), distance * std::cos(epsilon) * std::sin(alpha),
                  distance * std::sin(epsilon)};
}

struct Spherical {
    float alpha, distance, epsilon;
};

// Distance and elevation (radians). The squares of components beyond 1.8e19
// overflow a float and those below 1e-19 vanish: such points are measured in
// double, and a distance past the float range is given as the largest float.
void DistanceAndElevation(Point3 const& v, float& distance, float& epsilon)
{
    // The squares may overflow or vanish here; the range test below decides whether this float
    // result is used.
    const float d = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const bool zero = v.x == 0.f && v.y == 0.f && v.z == 0.f;
    // Within these bounds the sum of squares stays between about 1e-36 and 1e36, well inside the
    // normal float range. The exact origin also takes this path, since the division by wide
    // further down would be 0 / 0.
    if (zero || (d >= 1e-18f && d <= 1e18f)) {
        distance = d;
        // Rounding can push the quotient slightly past 1, where asin returns NaN, hence the clamp.
        // The origin gets elevation 0.
        epsilon = d > 0.f ? std::asin(std::clamp(v.z / d, -1.f, 1.f)) : 0.f;
        return;
    }
    const double x = v.x, y = v.y, z = v.z;
    const double wide = std::sqrt(x * x + y * y + z * z);
    // Three components near the float maximum give a length about 1.7 times that maximum, so the
    // double is capped before the cast.
    distance = static_cast<float>(std::min(wide, static_cast<double>(FLT_MAX)));
    epsilon = static_cast<float>(std::asin(std::clamp(z / wide, -1.0, 1.0)));
}

Spherical ToSpherical(Point3 const& v)
{
    float d, e;
    DistanceAndElevation(v, d, e);
    // The origin has no direction, so it gets alpha 0. A later dist 2 on such a point therefore
    // places it at (2, 0, 0).
    if (d == 0.f) return Spherical{0.f, 0.f, 0.f};
    return Spherical{std::atan2(v.y, v.x), d, e};
}

// Elevation normalisation, the negative-distance rule and the conversion.
Point3 Finish(float alpha, float distance, float epsilon, bool normaliseElevation)
{
    if (normaliseElevation) {
        epsilon = WrapPi(epsilon);
        // An elevation past a pole comes down on the other side: 120 degrees becomes 60 with the
        // azimuth turned by half a circle, which is the same point in space.
        if (epsilon > kPi / 2.f) {
            epsilon = kPi - epsilon;
            alpha += kPi;
        } else if (epsilon < -kPi / 2.f) {
            epsilon = -kPi - epsilon;
            alpha += kPi;
        }
    }
    // A negative distance means the opposite point: turning alpha by pi and negating epsilon flips
    // the sign of all three cartesian components. This comes after the elevation step, so epsilon
    // is already within a quarter turn.
    if (distance < 0.f) {
        distance = -distance;
        epsilon = -epsilon;
        alpha += kPi;
    }
    // Alpha may have gained pi twice by now, so it is wrapped before the conversion.
    return FromSpherical(WrapPi(alpha), distance, epsilon);
}

// The format step of the message parsers; false after the error for an
// unknown format symbol.
bool FormatStep(object* x, unsigned long& argc, atom*& argv, CoordinatesFormat& format, unsigned int& stride)
{
    // On success argc and argv are moved past the symbol, so callers count and read numbers only.
    // Without a leading symbol, even with an empty list, nothing is consumed and ade with stride 3
    // applies after a warning.
    if (argc > 0 && atom_gettype(&argv[0]) == A_SYM) {
        if (GetCoordinatesFormat(atom_getsym(&argv[0]), format)) {
            stride = GetCoordinatesFormatStride(format);
            ++argv;
            --argc;
            return true;
        }
        object_error(x, "unknown coordinate type");
        return false;
    }
    object_warn(x, "using default coordinate type (ade)");
    format = CoordinatesFormat_ade;
    stride = 3;
    return true;
}

// Reads consecutive points; numRead counts the points read.
bool ReadPoints(object* x, unsigned int maxPoints, unsigned long argc, atom* argv, CoordinatesFormat format,
                unsigned int stride, Point3* points, unsigned int& numRead, const char* errorText)
{
    numRead = 0;
    for (unsigned int i = 0; i < maxPoints; ++i) {
        const unsigned long offset = static_cast<unsigned long>(i) * stride;
        // Atoms left for this point. With stride 3 and 7 atoms the points see 7, 4 and 1; the
        // third is too short, so the read fails with index 2 in the message. Points stored before
        // that keep their new values.
        const unsigned long left = offset < argc ? argc - offset : 0;
        // The count is capped at 2^30 so that it fits an int, and the offset is capped at argc so
        // that the pointer never passes the end of the list.
        if (!atoms2coordinates(points[i], format, static_cast<int>(std::min<unsigned long>(left, 1L << 30)),
                               argv + std::min(offset, argc))) {
            object_error(x, errorText, static_cast<int>(i));
            return false;
        }
        numRead = i + 1;
        // Exactly one stride left means this was the last point. With 6 atoms and stride 3 the
        // read ends successfully after two points, even if maxPoints is larger.
        if (i + 1 == maxPoints || left == stride) return true;
    }
    return true;
}

}  // namespace

// The number of atoms must match the format exactly, and formats that only set or add to a single
// value, such as x or dist++, give false. The atoms are written only after these checks.
bool coordinates2atoms(Point3 const& v, CoordinatesFormat format, int numAtoms, atom* atoms)
{
    float r, epsilon;
    DistanceAndElevation(v, r, epsilon);
    const float E = epsilon * kDegrees;
    // Inverse of UserAzimuthToAlpha, in [-180, 180): the point (1, 0, 0) gives 270 - 180 = 90. The
    // origin also reports 90, since atan2(0, 0) is 0.
    const float A = Wrap360(270.f - std::atan2(v.y, v.x) * kDegrees) - 180.f;
    double values[3];
    int n = 0;
    switch (format) {
    case CoordinatesFormat_xyz: values[0] = v.x; values[1] = v.y; values[2] = v.z; n = 3; break;
    case CoordinatesFormat_xy: values[0] = v.x; values[1] = v.y; n = 2; break;
    case CoordinatesFormat_ade: values[0] = A; values[1] = r; values[2] = E; n = 3; break;
    case CoordinatesFormat_aed: values[0] = A; values[1] = E; values[2] = r; n = 3; break;
    case CoordinatesFormat_ae: values[0] = A; values[1] = E; n = 2; break;
    case CoordinatesFormat_ad: values[0] = A; values[1] = r; n = 2; break;
    case CoordinatesFormat_az: values[0] = A; n = 1; break;
    case CoordinatesFormat_vorn3: values[0] = -A; values[1] = r; values[2] = E; n = 3; break;
    // This format counts its azimuth counter-clockwise in [0, 360) and scales the distance by 10;
    // reading multiplies by 0.1 to match. The cap keeps the product finite.
    case CoordinatesFormat_wfs: values[0] = Wrap360(std::atan2(v.y, v.x) * kDegrees + 270.f); values[1] = std::min(10.f * r, FLT_MAX); n = 2; break;
    default: return false;
    }
    if (numAtoms != n || !atoms) return false;
    for (int i = 0; i < n; ++i) atom_setfloat(&atoms[i], values[i]);
    return true;
}

bool atoms2coordinates(Point3& v, CoordinatesFormat format, int numAtoms, atom* atoms)
{
    const unsigned int stride = GetCoordinatesFormatStride(format);
    // Needs at least stride atoms; further ones are ignored. A format outside the enum has stride
    // 0 and is refused here.
    if (stride == 0 || numAtoms < static_cast<int>(stride) || !atoms) return false;
    // All atoms are checked before v is touched, so a symbol or a non-finite number among them
    // leaves the point unchanged.
    for (unsigned int i = 0; i < stride; ++i) {
        if (!IsNumber(atoms[i]) || !std::isfinite(Num(atoms[i]))) return false;
    }
    const float a0 = Num(atoms[0]);
    const float a1 = stride > 1 ? Num(atoms[1]) : 0.f;
    const float a2 = stride > 2 ? Num(atoms[2]) : 0.f;
    // Taken from the old point, because azim, elev, dist and their ++ forms replace one of these
    // values and keep the other two.
    const Spherical s = ToSpherical(v);
    const Point3 before = v;
    switch (format) {
    case CoordinatesFormat_xyz: v = Point3{a0, a1, a2}; break;
    case CoordinatesFormat_xy: v = Point3{a0, a1, 0.f}; break;
    case CoordinatesFormat_x: v.x = a0; break;
    case CoordinatesFormat_y: v.y = a0; break;
    case CoordinatesFormat_z: v.z = a0; break;
    case CoordinatesFormat_xplusplus: v.x += a0; break;
    case CoordinatesFormat_yplusplus: v.y += a0; break;
    case CoordinatesFormat_zplusplus: v.z += a0; break;
    case CoordinatesFormat_ade: v = Finish(UserAzimuthToAlpha(a0), a1, a2 * kRadians, true); break;
    case CoordinatesFormat_aed: v = Finish(UserAzimuthToAlpha(a0), a2, a1 * kRadians, true); break;
    // Formats without a distance place the point on the unit sphere, so writing ae and reading it
    // back loses the original distance.
    case CoordinatesFormat_ae: v = Finish(UserAzimuthToAlpha(a0), 1.f, a1 * kRadians, true); break;
    case CoordinatesFormat_ad: v = Finish(UserAzimuthToAlpha(a0), a1, 0.f, false); break;
    case CoordinatesFormat_az: v = Finish(UserAzimuthToAlpha(a0), 1.f, 0.f, false); break;
    case CoordinatesFormat_vorn3: v = Finish(LeftAzimuthToAlpha(a0), a1, a2 * kRadians, true); break;
    case CoordinatesFormat_wfs: v = Finish(LeftAzimuthToAlpha(a0), 0.1f * a1, 0.f, false); break;
    case CoordinatesFormat_azim: v = FromSpherical(UserAzimuthToAlpha(a0), s.distance, s.epsilon); break;
    // Subtracted because message azimuths grow clockwise while alpha grows counter-clockwise.
    case CoordinatesFormat_azimplusplus: v = FromSpherical(s.alpha - a0 * kRadians, s.distance, s.epsilon); break;
    case CoordinatesFormat_elev: v = FromSpherical(s.alpha, s.distance, MirrorElevation(a0) * kRadians); break;
    case CoordinatesFormat_elevplusplus:
        v = FromSpherical(s.alpha, s.distance, s.epsilon - MirrorElevation(a0) * kRadians);
        break;
    case CoordinatesFormat_dist: v = FromSpherical(s.alpha, std::max(std::fabs(a0), kMinDistance), s.epsilon); break;
    case CoordinatesFormat_distplusplus:
        // A step that would cross the origin stops at the floor: distance 1 with dist++ -3 gives
        // 0.00001 in the same direction.
        v = FromSpherical(s.alpha, std::max(a0 + s.distance, kMinDistance), s.epsilon);
        break;
    default: return false;
    }
    // A sum or a conversion that overflowed leaves the point as it was.
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
        v = before;
        return false;
    }
    return true;
}

bool get_listener_coordinates_from_atoms(object* x, unsigned long argc, atom* argv, Point3& position)
{
    CoordinatesFormat format = CoordinatesFormat_ade;
    unsigned int stride = 3;
    if (!FormatStep(x, argc, argv, format, stride)) return false;
    if (argc < stride) {
        object_error(x, "invalid listener message");
        return false;
    }
    // Surplus atoms only cause a warning; the first stride numbers are still read.
    if (argc > stride) object_warn(x, "too many listener positions. only %d position will be read", 1);
    if (!atoms2coordinates(position, format, static_cast<int>(std::min<unsigned long>(argc, 1L << 30)), argv)) {
        object_error(x, "error reading listener position");
        return false;
    }
    return true;
}

bool get_speaker_coordinates_from_atoms(object* x, unsigned int numSpeakers, unsigned long argc, atom* argv,
                                        Point3& position, unsigned int& index)
{
    // A leading integer is always taken as the 1-based speaker index, so "2 ade 30 1 0" sets index
    // to 1. Without one, index keeps the caller's value. A leading float is not an index.
    if (argc > 0 && atom_gettype(&argv[0]) == A_LONG) {
        const t_atom_long i = atom_getlong(&argv[0]);
        // Compared in the wide signed type before the cast, since a negative or huge value would
        // otherwise wrap to some valid unsigned index.
        if (i < 1 || i > static_cast<t_atom_long>(numSpeakers)) {
            object_error(x, "invalid speaker index %ld", static_cast<long>(i));
            return false;
        }
        index = static_cast<unsigned int>(i - 1);
        ++argv;
        --argc;
    }
    CoordinatesFormat format = CoordinatesFormat_ade;
    unsigned int stride = 3;
    if (!FormatStep(x, argc, argv, format, stride)) return false;
    if (argc < stride) {
        object_error(x, "invalid speaker message");
        return false;
    }
    if (argc > stride) object_warn(x, "too many loudspeakers positions. only %d position will be read", 1);
    if (!atoms2coordinates(position, format, static_cast<int>(std::min<unsigned long>(argc, 1L << 30)), argv)) {
        object_error(x, "error reading speaker position");
        return false;
    }
    return true;
}

bool get_speakers_coordinates_from_atoms(object* x, unsigned int numSpeakers, unsigned long argc, atom* argv,
                                         Point3* positions)
{
    CoordinatesFormat format = CoordinatesFormat_ade;
    unsigned int stride = 3;
    if (!FormatStep(x, argc, argv, format, stride)) return false;
    const unsigned long needed = static_cast<unsigned long>(numSpeakers) * stride;
    if (argc < needed) {
        object_error(x, "not enough loudspeakers positions. expected %d loudspeakers positions", static_cast<int>(numSpeakers));
        return false;
    }
    if (argc > needed) {
        object_warn(x, "too many loudspeakers positions. only %d positions will be read", static_cast<int>(numSpeakers));
    }
    // Reached with no atoms only when no speakers are expected, so there is nothing to read and
    // this counts as success.
    if (argc == 0 || numSpeakers == 0) return true;
    unsigned int read = 0;
    return ReadPoints(x, numSpeakers, argc, argv, format, stride, positions, read, "error reading %d th speaker position");
}

bool get_points_coordinates_from_atoms(object* x, unsigned int maxPoints, unsigned long argc, atom* argv,
                                       Point3* points, unsigned int& numPoints)
{
    CoordinatesFormat format = CoordinatesFormat_ade;
    unsigned int stride = 3;
    if (!FormatStep(x, argc, argv, format, stride)) {
        numPoints = 0;
        return false;
    }
    // Fewer points than maxPoints are accepted without a message, unlike in the speakers parser,
    // but the last point must be complete.
    if (static_cast<unsigned long>(maxPoints) * stride < argc) {
        object_warn(x, "too many point positions. only %d positions will be read", static_cast<int>(maxPoints));
    }
    if (argc == 0 || maxPoints == 0) {
        numPoints = 0;
        return true;
    }
    unsigned int read = 0;
    if (!ReadPoints(x, maxPoints, argc, argv, format, stride, points, read, "error reading %d th point position")) {
        return false;
    }
    // Set only once the whole list has been read.
    numPoints = read;
    return true;
}

bool get_source_coordinates_from_atoms(object* x, unsigned int numSources, unsigned long argc, atom* argv,
                                       unsigned int& index, Point3& position)
{
    // Without a leading integer the message addresses the first source. The range check below
    // covers this default too, so with numSources 0 it fails as index 1.
    t_atom_long u = 0;
    if (argc > 0 && atom_gettype(&argv[0]) == A_LONG) {
        u = atom_getlong(&argv[0]) - 1;
        ++argv;
        --argc;
    }
    if (u < 0 || u >= static_cast<t_atom_long>(numSources)) {
        object_error(x, "invalid source index %ld", static_cast<long>(u + 1));
        return false;
    }
    index = static_cast<unsigned int>(u);
    CoordinatesFormat format = CoordinatesFormat_ade;
    unsigned int stride = 3;
    if (!FormatStep(x, argc, argv, format, stride)) return false;
    // This format may be shortened to one or two numbers, so it bypasses the stride check below.
    // Whatever is left out is taken from the current position, and atoms after the third number
    // are ignored.
    if (format == CoordinatesFormat_vorn3) {
        const Spherical s = ToSpherical(position);
        // The leading numbers, up to three; one past the float range would
        // give an inf or NaN position.
        unsigned long n = 0;
        bool finite = true;
        for (; n < 3 && n < argc && IsNumber(argv[n]); ++n) finite = finite && std::isfinite(Num(argv[n]));
        Point3 p{};
        if (n == 3) {
            p = Finish(LeftAzimuthToAlpha(Num(argv[0])), Num(argv[1]), Num(argv[2]) * kRadians, true);
        } else if (n == 2) {
            // Keeps the old elevation, though a negative distance still flips its sign in Finish.
            p = Finish(LeftAzimuthToAlpha(Num(argv[0])), Num(argv[1]), s.epsilon, false);
        } else if (n == 1) {
            // Only the azimuth changes: a source at (0, 2, 0) given 90 moves to (-2, 0, 0).
            p = FromSpherical(LeftAzimuthToAlpha(Num(argv[0])), s.distance, s.epsilon);
        }
        // The result is built in p and checked first, so a failed message leaves position as it
        // was.
        if (n == 0 || !finite || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            object_error(x, "error reading source coordinates");
            return false;
        }
        position = p;
        return true;
    }
    if (argc < stride) {
        object_error(x, "not enough source coordinates. expected %d coordinates", static_cast<int>(stride));
        return false;
    }
    if (argc > stride) object_warn(x, "too many source coordinates. only %d coordinates will be read", static_cast<int>(stride));
    if (!atoms2coordinates(position, format, static_cast<int>(std::min<unsigned long>(argc, 1L << 30)), argv)) {
        object_error(x, "error reading source coordinates");
        return false;
    }
    return true;
}
