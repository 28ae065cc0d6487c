/*
 * Checks the corner list, the inside test and the first-order image sources of Shoebox2D on a 3 by
 * 2 room. ExpectCorners carries the corner comparison for both the default and the rearranged
 * rooms, in exact floats since the coordinates are small whole numbers. The image test needs only
 * the default room.
 */
#include <gtest/gtest.h>

#include <vector>

#include "geometry/VornShoeboxRoom.h"

using Vorn::CartesianVector;
using Vorn::Shoebox2D;

namespace {
void ExpectCorners(Shoebox2D const& room, std::vector<CartesianVector> const& expected) {
    // Starts with nine elements so that the size check fails if GetCorners appends to the vector
    // or leaves old entries behind.
    std::vector<CartesianVector> corners(9);
    room.GetCorners(corners);
    ASSERT_EQ(corners.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(corners[i].x, expected[i].x) << i;
        EXPECT_EQ(corners[i].y, expected[i].y) << i;
        EXPECT_EQ(corners[i].z, 0.0f) << i;
    }
}
}  // namespace

TEST(ShoeboxRoom, DefaultRoom) {
    Shoebox2D const room;
    ExpectCorners(room, {{-1, 1, 0}, {2, 1, 0}, {2, -1, 0}, {-1, -1, 0}});
    EXPECT_TRUE(room.IsInside({0, 0, 0}));
    EXPECT_TRUE(room.IsInside({0, 0, 100}));  // z ignored
    EXPECT_FALSE(room.IsInside({-1, 0, 0}));  // on the wall
    EXPECT_FALSE(room.IsInside({0, 1, 0}));
    EXPECT_FALSE(room.IsInside({2.5f, 0, 0}));
    EXPECT_EQ(room.GetWidth(), 2.0f);
    EXPECT_EQ(room.GetLength(), 3.0f);
    EXPECT_EQ(room.GetTopLeftCorner().x, -1.0f);
    EXPECT_EQ(room.GetBottomRightCorner().y, -1.0f);
}

TEST(ShoeboxRoom, CornersInEitherOrder) {
    std::vector<CartesianVector> const expected = {{-1, 1, 0}, {2, 1, 0}, {2, -1, 0}, {-1, -1, 0}};
    Shoebox2D room({5, 5, 0}, {6, 4, 0});
    room.SetCorners({-1, 1, 3}, {2, -1, 4});
    ExpectCorners(room, expected);
    room.SetCorners({2, -1, 0}, {-1, 1, 0});
    ExpectCorners(room, expected);
    ExpectCorners(Shoebox2D({2, -1, 0}, {-1, 1, 0}), expected);

    // the other diagonal is stored as given and contains nothing
    room.SetCorners({-1, -1, 0}, {2, 1, 0});
    // The list starts at (2, 1), the second argument. With 2 as the left bound and -1 as the right
    // one, no x lies between them.
    ExpectCorners(room, {{2, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {2, -1, 0}});
    EXPECT_FALSE(room.IsInside({0, 0, 0}));
}

TEST(ShoeboxRoom, FirstOrderImages) {
    Shoebox2D const room;
    struct Case {
        CartesianVector source;
        std::vector<CartesianVector> images;
    };
    // Images come in the order left, right, top, bottom, each twice the unsigned wall distance
    // from the source. Source x = 1 gives 1 - 2 * 2 = -3 and 1 + 2 * 1 = 3; x = 3 gives 3 + 2 * 1
    // = 5.
    Case const cases[] = {
        {{0, 0, 5}, {{-2, 0, 0}, {4, 0, 0}, {0, 2, 0}, {0, -2, 0}}},
        {{3, 0, 0}, {{-5, 0, 0}, {5, 0, 0}, {3, 2, 0}, {3, -2, 0}}},  // outside, right of the room
        {{1, 0.5f, 0}, {{-3, 0.5f, 0}, {3, 0.5f, 0}, {1, 1.5f, 0}, {1, -2.5f, 0}}},
    };
    for (Case const& c : cases) {
        std::vector<CartesianVector> images(7);
        room.GetFirstOrderImageSourcesPositions(c.source, images);
        ASSERT_EQ(images.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(images[i].x, c.images[i].x) << i;
            EXPECT_FLOAT_EQ(images[i].y, c.images[i].y) << i;
            EXPECT_EQ(images[i].z, 0.0f);
        }
    }
}
