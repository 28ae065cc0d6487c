#pragma once
// Point-set and polygon helpers for loudspeaker layouts and source positions.
// "2D" functions look only at x and y. Single precision, nothing throws.
// GetNClosestPointIndex2D, SortByAscendingAzimuth and the two loudspeaker
// projections allocate; every other function allocates nothing and may run on
// the audio thread.
#include <vector>

#include "geometry/VornCartesianVector.h"

namespace Vorn {

// One point of a set with its squared 2-D distance to a reference point.
struct IndexedDist {
    float dist = 0.0f;
    unsigned int index = 0;

    // Ascending order of distance.
    static bool sortIndexedDist(IndexedDist a, IndexedDist b) { return a.dist < b.dist; }
};

// Three-way comparison of the azimuths atan2(y, x) of two CartesianVector, for qsort.
int CompareAzimuth(void const* a, void const* b);

// Exact incidence (no tolerance) of p with the line / segment through a and b.
bool BelongsToLine2D(CartesianVector const& a, CartesianVector const& b, CartesianVector const& p);
bool BelongsToSegment2D(CartesianVector const& a, CartesianVector const& b, CartesianVector const& p);

// Intersection of line a1a2 with line b1b2; writes out.x and out.y only. False for
// parallel lines or when a pair of points coincides.
bool Intersect2D(CartesianVector const& a1, CartesianVector const& a2, CartesianVector const& b1,
                 CartesianVector const& b2, CartesianVector& out);

// The two points where the line through p1 and p2 meets the sphere; q1 is the one
// farther along p1 -> p2. False (q1, q2 untouched) when the line misses the sphere
// or when p1 == p2, which defines no line.
bool IntersectionBetweenLineAndSphere(CartesianVector const& centre, float radius, CartesianVector const& p1,
                                      CartesianVector const& p2, CartesianVector& q1, CartesianVector& q2);

// Index of the point nearest to p (ties: lowest index; empty set: 0).
unsigned int GetClosestPointIndex(CartesianVector const& p, std::vector<CartesianVector> const& set);
unsigned int GetClosestPointIndex2D(CartesianVector const& p, std::vector<CartesianVector> const& set);

// Indices of the n points nearest to p in XY, nearest first. The request is
// clamped to the size of the set: indices ends up with min(n, set.size()) entries.
void GetNClosestPointIndex2D(CartesianVector const& p, std::vector<CartesianVector> const& set,
                             std::vector<unsigned int>& indices, unsigned int n);

// Sorts by ascending azimuth, from the left (-pi) through back, right and front.
void SortByAscendingAzimuth(std::vector<CartesianVector>& set);

// Signed shoelace area: positive for counter-clockwise vertices seen from above.
float AreaOf2DPolygon(std::vector<CartesianVector> const& vertices);

// Crossing-number inside test.
bool IsInside2DPolygon(CartesianVector const& p, std::vector<CartesianVector> const& vertices);

// Mean of the points; (0, 0, 0) for an empty set.
void ComputeBarycenter(std::vector<CartesianVector> const& set, CartesianVector& out);

// Largest distance of a point from the origin / from centre; 0 for an empty set.
float GetRadiusOfTheLargestSphereEncompassing(std::vector<CartesianVector> const& set);
float GetRadiusOfTheLargestSphereEncompassing(std::vector<CartesianVector> const& set, CartesianVector centre);

// Projects every loudspeaker onto the sphere (centred at the origin) of the
// farthest one. A loudspeaker at the origin has no direction: its projection is
// itself.
void ComputeSpeakersProjectionOnSphere(std::vector<CartesianVector> const& speakers, float& radius,
                                       std::vector<CartesianVector>& projections);

// The same projection, plus the delay in ms (at 340 m/s) that aligns each
// loudspeaker with the farthest one. A loudspeaker at the origin gets no delay.
void ComputeSpeakersTimeDelays(std::vector<CartesianVector> const& speakers, float& radius,
                               std::vector<CartesianVector>& projections, std::vector<float>& delays);

}  // namespace Vorn
