#pragma once
// Position messages: one point to atoms and back in every coordinate format,
// and the parsers of the listener, loudspeaker(s), point-list and source
// messages. The functions work on tarnomax::Point3 and, through the
// templates below, on any vector with float members x, y and z (the
// geometry library's Cartesian vector among them). Stateless; any message
// thread. Axes: x right, y front, z up, metres; user azimuth in degrees, 0
// ahead and positive to the right; elevation in degrees, positive up.
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMaxCoordinates.h"

#include <vector>

namespace tarnomax {

struct Point3 {
    float x;
    float y;
    float z;
};

}  // namespace tarnomax

// Writes the point as float atoms; false, writing nothing, for a format that
// cannot be written or a numAtoms other than its stride.
bool coordinates2atoms(tarnomax::Point3 const& v, CoordinatesFormat format, int numAtoms, atom* atoms);
// Reads one point from the first stride atoms; v is read too (relative and
// single-component formats). False, v unchanged, with fewer atoms than the
// stride or an atom that is not a number.
bool atoms2coordinates(tarnomax::Point3& v, CoordinatesFormat format, int numAtoms, atom* atoms);

bool get_listener_coordinates_from_atoms(object* x, unsigned long argc, atom* argv, tarnomax::Point3& position);
bool get_speaker_coordinates_from_atoms(object* x, unsigned int numSpeakers, unsigned long argc, atom* argv,
                                        tarnomax::Point3& position, unsigned int& index);
bool get_speakers_coordinates_from_atoms(object* x, unsigned int numSpeakers, unsigned long argc, atom* argv,
                                         tarnomax::Point3* positions);
bool get_points_coordinates_from_atoms(object* x, unsigned int maxPoints, unsigned long argc, atom* argv,
                                       tarnomax::Point3* points, unsigned int& numPoints);
bool get_source_coordinates_from_atoms(object* x, unsigned int numSources, unsigned long argc, atom* argv,
                                       unsigned int& index, tarnomax::Point3& position);

// ---- the same for any vector type with x, y, z --------------------------------
namespace tarnomax::detail {
template <typename V>
Point3 ToPoint(V const& v)
{
    return Point3{v.x, v.y, v.z};
}
template <typename V>
void FromPoint(Point3 const& p, V& v)
{
    v.x = p.x;
    v.y = p.y;
    v.z = p.z;
}
template <typename V>
std::vector<Point3> ToPoints(V const* v, unsigned int n)
{
    std::vector<Point3> points;
    for (unsigned int i = 0; i < n; ++i) points.push_back(ToPoint(v[i]));
    return points;
}
}  // namespace tarnomax::detail

template <typename V>
bool coordinates2atoms(V const& v, CoordinatesFormat format, int numAtoms, atom* atoms)
{
    return coordinates2atoms(tarnomax::detail::ToPoint(v), format, numAtoms, atoms);
}

template <typename V>
bool atoms2coordinates(V& v, CoordinatesFormat format, int numAtoms, atom* atoms)
{
    tarnomax::Point3 p = tarnomax::detail::ToPoint(v);
    if (!atoms2coordinates(p, format, numAtoms, atoms)) return false;
    tarnomax::detail::FromPoint(p, v);
    return true;
}

template <typename V>
bool get_listener_coordinates_from_atoms(object* x, unsigned long argc, atom* argv, V& position)
{
    tarnomax::Point3 p = tarnomax::detail::ToPoint(position);
    const bool ok = get_listener_coordinates_from_atoms(x, argc, argv, p);
    tarnomax::detail::FromPoint(p, position);
    return ok;
}

template <typename V>
bool get_speaker_coordinates_from_atoms(object* x, unsigned int numSpeakers, unsigned long argc, atom* argv,
                                        V& position, unsigned int& index)
{
    tarnomax::Point3 p = tarnomax::detail::ToPoint(position);
    const bool ok = get_speaker_coordinates_from_atoms(x, numSpeakers, argc, argv, p, index);
    tarnomax::detail::FromPoint(p, position);
    return ok;
}

template <typename V>
bool get_speakers_coordinates_from_atoms(object* x, unsigned int numSpeakers, unsigned long argc, atom* argv,
                                         V* positions)
{
    std::vector<tarnomax::Point3> p = tarnomax::detail::ToPoints(positions, numSpeakers);
    const bool ok = get_speakers_coordinates_from_atoms(x, numSpeakers, argc, argv, p.data());
    for (unsigned int i = 0; i < numSpeakers; ++i) tarnomax::detail::FromPoint(p[i], positions[i]);
    return ok;
}

template <typename V>
bool get_points_coordinates_from_atoms(object* x, unsigned int maxPoints, unsigned long argc, atom* argv,
                                       V* points, unsigned int& numPoints)
{
    std::vector<tarnomax::Point3> p = tarnomax::detail::ToPoints(points, maxPoints);
    const bool ok = get_points_coordinates_from_atoms(x, maxPoints, argc, argv, p.data(), numPoints);
    for (unsigned int i = 0; i < maxPoints; ++i) tarnomax::detail::FromPoint(p[i], points[i]);
    return ok;
}

template <typename V>
bool get_source_coordinates_from_atoms(object* x, unsigned int numSources, unsigned long argc, atom* argv,
                                       unsigned int& index, V& position)
{
    tarnomax::Point3 p = tarnomax::detail::ToPoint(position);
    const bool ok = get_source_coordinates_from_atoms(x, numSources, argc, argv, index, p);
    tarnomax::detail::FromPoint(p, position);
    return ok;
}
