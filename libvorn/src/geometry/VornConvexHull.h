#pragma once
// Convex hull of points in the horizontal plane (x, y), by a Graham scan.
// SetPoints allocates: not for the audio thread; Contains and IsHullVertex
// allocate nothing. Not to be shared between threads while it is updated.
#include <vector>

#include "geometry/VornCartesianVector.h"

namespace Vorn {

class ConvexHull2D {
public:
    // Work record of the scan.
    struct Point2D {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        int inputIndex = 0;                   // 1-based position in the input
        bool deleted = false;                 // set by the comparison when the point is dropped
        float pivot[3] = {0.0f, 0.0f, 0.0f};  // the comparison receives no context
    };

    ConvexHull2D() = default;
    ConvexHull2D(CartesianVector const* points, unsigned int n);
    explicit ConvexHull2D(std::vector<CartesianVector> const& points);

    // Copies the points and recomputes the hull.
    void SetPoints(CartesianVector const* points, unsigned int n);
    void SetPoints(std::vector<CartesianVector> const& points);

    // The hull clockwise seen from above, ending with the pivot (lowest, then
    // rightmost point); z of every vertex is 0 except in the single-point case.
    void GetHullVertex(std::vector<CartesianVector>& vertices) const;

    // True when p (XY) lies inside or on the hull; an empty hull contains everything.
    bool Contains(CartesianVector const& p) const;

    // True when input point i equals (in x and y) a hull vertex. False for an
    // index outside the input.
    bool IsHullVertex(unsigned int i) const;

private:
    void update();
    static void graham(Point2D const* sorted, std::vector<CartesianVector>& hull, unsigned int count);
    static void sortByAscendingAzimuth(std::vector<Point2D>& records, std::vector<Point2D>& tmp);

    std::vector<CartesianVector> points;
    unsigned int numPoints = 0;
    std::vector<CartesianVector> hullVertices;
    std::vector<Point2D> sortedPoints;
    std::vector<Point2D> sortScratch;
};

// Hull vertices of n points, in the order of ConvexHull2D::GetHullVertex.
void ComputeConvexHull2D(CartesianVector const* points, unsigned int n, std::vector<CartesianVector>& out);

}  // namespace Vorn
