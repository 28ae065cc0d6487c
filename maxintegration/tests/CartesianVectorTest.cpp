/*
 * Runs the position message functions on Vorn::CartesianVector, to show that they work with the
 * geometry library's own vector type.
 */
#include "TestObject.h"
#include "geometry/VornCartesianVector.h"

#include <gtest/gtest.h>

namespace {

TEST(CartesianVector, PositionMessagesFillTheGeometryVectors)
{
    t_object* x = itest::New("vorntest.ab");
    Vorn::CartesianVector listener(0, 0, 0);
    // Azimuth 90 at distance 2 lies on the +x axis, so the listener lands at (2, 0).
    t_atom ade[3] = {maxhost::Long(90), maxhost::Long(2), maxhost::Long(0)};
    ASSERT_TRUE(get_listener_coordinates_from_atoms(x, 3, ade, listener));
    EXPECT_NEAR(listener.x, 2.f, 1e-5);
    EXPECT_NEAR(listener.y, 0.f, 1e-5);
    Vorn::CartesianVector speakers[2];
    // Two numbers per speaker: the second one starts at the 3.
    t_atom xy[5] = {maxhost::Sym("xy"), maxhost::Long(1), maxhost::Long(2), maxhost::Long(3), maxhost::Long(4)};
    ASSERT_TRUE(get_speakers_coordinates_from_atoms(x, 2, 5, xy, speakers));
    EXPECT_FLOAT_EQ(speakers[1].x, 3.f);
    t_atom out[3];
    ASSERT_TRUE(coordinates2atoms(Vorn::CartesianVector(0, -1, 0), CoordinatesFormat_ade, 3, out));
    EXPECT_NEAR(atom_getfloat(&out[0]), -180.f, 1e-4);
    maxhost::FreeObject(x);
}

}  // namespace
