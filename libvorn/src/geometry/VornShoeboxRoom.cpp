/*
 * Keeps an axis-parallel rectangle as four corners, clockwise from the top left, and derives
 * inside tests, extents and mirror positions from them. SetCorners establishes that order. The
 * calculations rely on it, since corners[0] and corners[2] alone supply all four wall coordinates.
 */
#include "geometry/VornShoeboxRoom.h"

#include <cmath>

namespace Vorn {

Shoebox2D::Shoebox2D() : corners{{-1.0f, 1.0f, 0.0f}, {2.0f, 1.0f, 0.0f}, {2.0f, -1.0f, 0.0f}, {-1.0f, -1.0f, 0.0f}} {}

Shoebox2D::Shoebox2D(CartesianVector const& a, CartesianVector const& b) {
    SetCorners(a, b);
}

void Shoebox2D::SetCorners(CartesianVector const& a, CartesianVector const& b) {
    if (a.x < b.x && a.y > b.y) {
        corners[0] = CartesianVector(a.x, a.y, 0.0f);
        corners[1] = CartesianVector(b.x, a.y, 0.0f);
        corners[2] = CartesianVector(b.x, b.y, 0.0f);
        corners[3] = CartesianVector(a.x, b.y, 0.0f);
    } else {
        corners[0] = CartesianVector(b.x, b.y, 0.0f);
        corners[1] = CartesianVector(a.x, b.y, 0.0f);
        corners[2] = CartesianVector(a.x, a.y, 0.0f);
        corners[3] = CartesianVector(b.x, a.y, 0.0f);
    }
}

bool Shoebox2D::IsInside(CartesianVector const& p) const {
    return corners[0].x < p.x && p.x < corners[2].x && corners[2].y < p.y && p.y < corners[0].y;
}

float Shoebox2D::GetWidth() const {
    return std::fabs(corners[0].y - corners[2].y);
}

float Shoebox2D::GetLength() const {
    return std::fabs(corners[0].x - corners[2].x);
}

void Shoebox2D::GetCorners(std::vector<CartesianVector>& v) const {
    v.assign(corners, corners + 4);
}

// Each image lies as far behind its wall as s, inside the room, lies in front of it. In the
// default room with s.x = 0, the left image is at 0 - 2 * 1 = -2 and the right one at 0 + 2 * 2 =
// 4.
void Shoebox2D::GetFirstOrderImageSourcesPositions(CartesianVector const& s, std::vector<CartesianVector>& v) const {
    v.resize(4);
    v[0] = CartesianVector(s.x - 2.0f * std::fabs(corners[0].x - s.x), s.y, 0.0f);
    v[1] = CartesianVector(s.x + 2.0f * std::fabs(corners[2].x - s.x), s.y, 0.0f);
    v[2] = CartesianVector(s.x, s.y + 2.0f * std::fabs(corners[0].y - s.y), 0.0f);
    v[3] = CartesianVector(s.x, s.y - 2.0f * std::fabs(corners[2].y - s.y), 0.0f);
}

}  // namespace Vorn
