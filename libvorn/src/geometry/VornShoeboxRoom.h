#pragma once
// Rectangular room seen from above, walls parallel to the x and y axes, and the
// first-order image sources of a source. "Top" is the front (larger y), "left"
// the smaller x.
#include <vector>

#include "geometry/VornCartesianVector.h"

namespace Vorn {

class Shoebox2D {
public:
    // 3 m along x, 2 m along y: corners (-1, 1), (2, 1), (2, -1), (-1, -1).
    Shoebox2D();
    // Two opposite corners, top-left and bottom-right in either order.
    Shoebox2D(CartesianVector const& a, CartesianVector const& b);

    // Stores corners top-left, top-right, bottom-right, bottom-left (z = 0).
    void SetCorners(CartesianVector const& a, CartesianVector const& b);

    // Strictly inside (a point on a wall is outside); z is ignored.
    bool IsInside(CartesianVector const& p) const;

    CartesianVector GetTopLeftCorner() const { return corners[0]; }
    CartesianVector GetBottomRightCorner() const { return corners[2]; }
    float GetWidth() const;   // extent along y
    float GetLength() const;  // extent along x

    // Resizes v to 4 and copies the corners in order.
    void GetCorners(std::vector<CartesianVector>& v) const;

    // Resizes v to 4: images on the left, right, front and back walls (z = 0).
    void GetFirstOrderImageSourcesPositions(CartesianVector const& s, std::vector<CartesianVector>& v) const;

private:
    CartesianVector corners[4];
};

}  // namespace Vorn
