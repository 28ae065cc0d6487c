#pragma once
// Delaunay triangulation of points in the horizontal plane (x, y; z ignored), by
// the incremental algorithm with diagonal edge swaps. Recomputing allocates: not
// for the audio thread. Not to be shared between threads while it changes.
#include <vector>

#include "geometry/VornCartesianVector.h"

namespace Vorn {

// A triangle of the plane with its circumscribed circle (single precision).
class TriangleXY {
public:
    TriangleXY() = default;
    TriangleXY(CartesianVector const& a, CartesianVector const& b, CartesianVector const& c);

    // Stores the corners with z = 0 and recomputes the circumcircle.
    void SetVertices(CartesianVector const& a, CartesianVector const& b, CartesianVector const& c);
    void updateCircumCircle();

    CartesianVector vertex1, vertex2, vertex3;  // counter-clockwise from the triangulation
    CartesianVector circumCenter;
    float circumRadius = 0.0f;
};

class DelaunayTriangulation2D {
public:
    struct DelaunayPoint {
        CartesianVector position;                   // the input point, z = 0
        std::vector<unsigned int> triangleIndices;  // triangles with this corner, ascending
    };

    DelaunayTriangulation2D() = default;
    explicit DelaunayTriangulation2D(std::vector<CartesianVector> const& points);
    DelaunayTriangulation2D(CartesianVector const* points, unsigned int n);

    // Stores the points and triangulates them. Fewer than 3 points, two points
    // equal within the tolerance, all points on one line, or a non-finite
    // coordinate give no triangles.
    void SetPoints(CartesianVector const* points, unsigned int n);
    void SetPoints(std::vector<CartesianVector> const& points);

    // Recompute from the stored positions.
    void updateFast();
    void updateTriangulation() { updateFast(); }

    unsigned int GetNumTriangles() const { return static_cast<unsigned int>(triangles.size()); }

    // Copy of triangle i; an all-zero triangle for an index outside the list.
    TriangleXY GetTriangle(unsigned int i) const;
    void GetTriangles(std::vector<TriangleXY>& out) const { out = triangles; }
    // Corners of triangle i. False, outputs untouched, for an index outside the list.
    bool GetTriangleVertices(unsigned int i, CartesianVector& a, CartesianVector& b, CartesianVector& c) const;
    // Copy of point record i; an empty record for an index outside the input.
    DelaunayPoint GetDelaunayPoint(unsigned int i) const;

private:
    std::vector<DelaunayPoint> points;
    unsigned int numPoints = 0;
    std::vector<TriangleXY> triangles;
};

}  // namespace Vorn

// The triangulation proper, on plain arrays: coordinates x0, y0, x1, y1, ... in
// double; 1-based point and triangle numbers; 3 corners and 3 neighbours per
// triangle (a negative neighbour links a hull edge to the next one
// counter-clockwise: -(3 t + e - 1)).

// Triangulates n points. vertices and neighbours are grown to 6 n - 6 entries
// when smaller. False on failure (see DelaunayTriangulation2D::SetPoints), when
// the coordinate array may be left in sorted order.
bool buildDelaunayTriangulation2D(unsigned int n, std::vector<double>& xy, int& numTriangles,
                                  std::vector<int>& vertices, std::vector<int>& neighbours);

// +1 right of, 0 on, -1 left of the directed line v1 -> v2 shifted by dv.
int lrline(double xu, double yu, double xv1, double yv1, double xv2, double yv2, double dv);

// Convex quadrilateral 0-1-2-3 counter-clockwise: +1 take diagonal 0-2, -1 take
// 1-3, 0 when the four points are cocircular.
int chooseDiagonalEdge(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3);

// Range of hull edges visible from (x, y). Returns 0, or 9 when the arrays do not
// describe a triangulation.
int visibleBoundaryEdges(double x, double y, unsigned int n, std::vector<double> const& xy, int numTriangles,
                         std::vector<int> const& vertices, std::vector<int> const& neighbours, int& ltri, int& ledg,
                         int& rtri, int& redg);

// Restores the Delaunay property after point i was added. Returns 0, 8 on stack
// overflow, or 9 when the arrays do not describe a triangulation.
int swapEdges(int i, int& top, int& btri, int& bedg, unsigned int n, std::vector<double> const& xy, int numTriangles,
              std::vector<int>& vertices, std::vector<int>& neighbours, std::vector<int>& stack);

// 1-based heap-sort index of the points in ascending (x, then y) order.
void createAscendingSortHeapIndex(unsigned int n, std::vector<double> const& xy, std::vector<int>& index);

// New pair k = old pair index[k] (1-based). False, xy untouched, when index is
// not a permutation of 1 .. n.
bool inplacePermutation(unsigned int n, std::vector<double>& xy, std::vector<int> const& index);

// Inverts a permutation of any base in place. False, index untouched, when it is
// not a permutation.
bool inversePermutation(int n, std::vector<int>& index);

// Every value base .. base + n - 1 occurs in the first n entries.
bool IsAValidPermutation(int n, std::vector<int> const& index, int base);

// v wrapped into [min(lo, hi), max(lo, hi)].
int wrapInt(int v, int lo, int hi);

// a mod b made non-negative; 0 for b = 0.
int nonNegativeModulo(int a, int b);
