/*
 * Checks the conversion between points and coordinate messages in both directions, then the
 * readers that take whole listener, speaker, source and point list messages. Azimuth 0 points
 * along +y and 90 along +x; vorn3 turns the other way, and wfs gives its distance in tenths. The
 * tables of cases cover ordinary values, then the edges: short lists, symbols among numbers, huge
 * angles, infinities and indices out of range. Refused input is expected to leave the target point
 * as it was, with the readers posting an exact text to the object.
 */
#include "TestObject.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

using tarnomax::Point3;

// Expected values are worked out in more than float precision, so the tolerance is left for the
// code being tested.
const long double kPiL = 3.141592653589793238462643383279L;

// Any vector with x, y, z members goes through the same functions.
struct OtherVector {
    float x, y, z;
};

// The base fixture supplies x, the object that the message readers post their texts to.
class CoordinateMessages : public itest::AbObjectTest {};

// The tolerance is absolute and suits coordinates of a few units; the far points further down are
// compared in their own way. The text names the failing case in the output.
void ExpectPoint(Point3 const& p, long double ex, long double ey, long double ez, const std::string& what)
{
    EXPECT_NEAR(p.x, ex, 2e-5) << what;
    EXPECT_NEAR(p.y, ey, 2e-5) << what;
    EXPECT_NEAR(p.z, ez, 2e-5) << what;
}

// The length of the expected list is also the number of atoms asked for, so each case tests its
// format with exactly the room it needs.
TEST_F(CoordinateMessages, VectorToAtoms)
{
    struct Case { Point3 v; CoordinatesFormat format; std::vector<float> expected; };
    // For the point (1, 0, 0), ade gives azimuth 90, vorn3 gives -90 and wfs gives 270 with
    // distance 10. A point straight behind reads -180, not 180. The origin has no direction and is
    // reported as azimuth 90 at distance 0.
    const Case cases[] = {
        {{1, 0, 0}, CoordinatesFormat_ade, {90, 1, 0}},
        {{0, -1, 0}, CoordinatesFormat_ade, {-180, 1, 0}},
        {{0, 0, 1}, CoordinatesFormat_ade, {90, 1, 90}},
        {{0, 0, 0}, CoordinatesFormat_ade, {90, 0, 0}},
        {{1, 0, 0}, CoordinatesFormat_vorn3, {-90, 1, 0}},
        {{1, 0, 0}, CoordinatesFormat_wfs, {270, 10}},
        {{0, 2, 0}, CoordinatesFormat_aed, {0, 0, 2}},
        {{-3, 0, 0}, CoordinatesFormat_ad, {-90, 3}},
        {{1, 2, 3}, CoordinatesFormat_xy, {1, 2}},
        {{1, 2, 3}, CoordinatesFormat_xyz, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        t_atom out[3];
        ASSERT_TRUE(coordinates2atoms(c.v, c.format, static_cast<int>(c.expected.size()), out)) << c.format;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            // Results are float atoms even when the value is a whole number.
            EXPECT_EQ(out[i].a_type, A_FLOAT);
            EXPECT_NEAR(atom_getfloat(&out[i]), c.expected[i], 1e-4) << c.format << " " << i;
        }
    }
    t_atom out[3];
    // Refused are three numbers with room for two, and the formats azim and xplusplus, which are
    // read from messages but not written.
    EXPECT_FALSE(coordinates2atoms(Point3{1, 2, 3}, CoordinatesFormat_xyz, 2, out));
    EXPECT_FALSE(coordinates2atoms(Point3{1, 2, 3}, CoordinatesFormat_azim, 1, out));
    EXPECT_FALSE(coordinates2atoms(Point3{1, 2, 3}, CoordinatesFormat_xplusplus, 1, out));
}

// Formats that change only part of a position work from the point already there, so each case has
// its own start. The full formats don't depend on it.
TEST_F(CoordinateMessages, AtomsToVector)
{
    using maxhost::Float;
    using maxhost::Long;
    // Used for the cases with an elevation of 100 degrees, which is 80 degrees seen from the other
    // side.
    const long double c80 = std::cos(80 * kPiL / 180), s80 = std::sin(80 * kPiL / 180);
    struct Case { Point3 start; CoordinatesFormat format; std::vector<t_atom> atoms; long double x, y, z; };
    // Some neighbours differ on purpose. With ade, elevation 100 goes over the top and y becomes
    // -cos 80, while elev alone stays in front with +cos 80. From (0, 5, 0), az -90 gives distance
    // 1, but azim -90 keeps 5. A distance of -2 in ade lands behind, while dist 0 and distplusplus
    // -10 stop at 0.00001, which keeps the direction. A positive elevplusplus lowers the point: 10
    // gives z = -sin 10.
    const Case cases[] = {
        {{0, 0, 0}, CoordinatesFormat_ade, {Long(90), Long(2), Long(0)}, 2, 0, 0},
        {{0, 0, 0}, CoordinatesFormat_ad, {Long(0), Long(3)}, 0, 3, 0},
        {{0, 0, 0}, CoordinatesFormat_ade, {Long(0), Long(-2), Long(0)}, 0, -2, 0},
        {{0, 0, 0}, CoordinatesFormat_wfs, {Long(90), Long(20)}, -2, 0, 0},
        {{0, 0, 0}, CoordinatesFormat_ade, {Long(0), Long(1), Long(100)}, 0, -c80, s80},
        {{0, 5, 0}, CoordinatesFormat_az, {Long(-90)}, -1, 0, 0},
        {{0, 5, 0}, CoordinatesFormat_azim, {Long(-90)}, -5, 0, 0},
        {{0, 1, 0}, CoordinatesFormat_elev, {Long(100)}, 0, c80, s80},
        {{0, 1, 0}, CoordinatesFormat_elevplusplus, {Long(10)}, 0, std::cos(10 * kPiL / 180), -std::sin(10 * kPiL / 180)},
        {{0, 1, 0}, CoordinatesFormat_elevplusplus, {Long(-10)}, 0, std::cos(10 * kPiL / 180), std::sin(10 * kPiL / 180)},
        {{0, 2, 0}, CoordinatesFormat_dist, {Long(0)}, 0, 0.00001L, 0},
        {{0, 2, 0}, CoordinatesFormat_distplusplus, {Long(-10)}, 0, 0.00001L, 0},
        {{0, 0, 0}, CoordinatesFormat_dist, {Long(3)}, 3, 0, 0},   // the origin moves along +x
        {{0, 0, 0}, CoordinatesFormat_azim, {Long(45)}, 0, 0, 0},  // and stays for the angles
        {{0, 1, 0}, CoordinatesFormat_xplusplus, {Long(1)}, 1, 1, 0},
        {{0, 1, 2}, CoordinatesFormat_x, {Long(3)}, 3, 1, 2},
        {{0, 1, 0}, CoordinatesFormat_azimplusplus, {Long(90)}, 1, 0, 0},
        {{0, 0, 0}, CoordinatesFormat_vorn3, {Long(90), Long(1), Long(0)}, -1, 0, 0},
        {{0, 0, 0}, CoordinatesFormat_xy, {Float(1.5), Long(2), Long(9)}, 1.5, 2, 0},  // extra atoms ignored
    };
    for (const Case& c : cases) {
        Point3 v = c.start;
        // The table is const and the function takes a pointer to atoms that may be changed, so
        // each case works on a copy.
        std::vector<t_atom> atoms = c.atoms;
        ASSERT_TRUE(atoms2coordinates(v, c.format, static_cast<int>(atoms.size()), atoms.data())) << c.format;
        ExpectPoint(v, c.x, c.y, c.z, "format " + std::to_string(c.format));
    }
}

TEST_F(CoordinateMessages, ShortOrNonNumericListsAreRefusedAndLeaveTheVector)
{
    // The atoms after the list are poison: a reader past the count would take them.
    t_atom atoms[3] = {maxhost::Long(1), maxhost::Long(2), maxhost::Long(3)};
    const CoordinatesFormat formats[] = {CoordinatesFormat_xyz, CoordinatesFormat_ade, CoordinatesFormat_aed,
                                         CoordinatesFormat_vorn3, CoordinatesFormat_wfs, CoordinatesFormat_ae};
    for (CoordinatesFormat f : formats) {
        Point3 v{7, 8, 9};
        // The stride is the number of values in one point, so one less is the longest list that
        // still has to be refused.
        const int stride = static_cast<int>(GetCoordinatesFormatStride(f));
        EXPECT_FALSE(atoms2coordinates(v, f, stride - 1, atoms)) << f;
        ExpectPoint(v, 7, 8, 9, "unchanged");
    }
    // The first atom is a good number. The point must still read 7, 8, 9, so nothing may be stored
    // before the whole list has been checked.
    t_atom mixed[3] = {maxhost::Long(1), maxhost::Sym("two"), maxhost::Long(3)};
    Point3 v{7, 8, 9};
    EXPECT_FALSE(atoms2coordinates(v, CoordinatesFormat_xyz, 3, mixed));
    ExpectPoint(v, 7, 8, 9, "unchanged");
    Point3 p{0, 0, 0};
    std::vector<t_atom> listener = {maxhost::Sym("xyz"), maxhost::Long(1), maxhost::Long(2)};
    EXPECT_FALSE(get_listener_coordinates_from_atoms(x, listener.size(), listener.data(), p));
    EXPECT_EQ(itest::Texts(x).back(), "invalid listener message");
    // Source messages name the number of values they expected, 3 for ade, where the listener
    // message only calls the list invalid.
    std::vector<t_atom> source = {maxhost::Long(1), maxhost::Sym("ade"), maxhost::Long(1)};
    unsigned int index = 9;
    EXPECT_FALSE(get_source_coordinates_from_atoms(x, 4, source.size(), source.data(), index, p));
    EXPECT_EQ(itest::Texts(x).back(), "not enough source coordinates. expected 3 coordinates");
    // This form takes one to three numbers, so there is no single expected count to name, and the
    // text is the general one.
    std::vector<t_atom> vorn3 = {maxhost::Sym("vorn3")};
    EXPECT_FALSE(get_source_coordinates_from_atoms(x, 4, vorn3.size(), vorn3.data(), index, p));
    EXPECT_EQ(itest::Texts(x).back(), "error reading source coordinates");
}

TEST_F(CoordinateMessages, FarOutAnglesWrapAndOverflowsAreRefused)
{
    using maxhost::Float;
    // Angles far outside a turn once stepped forever (a step of 360 no
    // longer changes such a float): they wrap like any other.
    struct Wraps { CoordinatesFormat format; std::vector<t_atom> atoms; };
    // Distances are 2 in the full formats, though in a different place: third in aed, second in
    // ade and vorn3. The last two cases give an angle alone and keep the distance of the start
    // point.
    const Wraps wraps[] = {
        {CoordinatesFormat_aed, {Float(1e38), Float(-1e38), Float(2)}},
        {CoordinatesFormat_ade, {Float(-3e38), Float(2), Float(1e30)}},
        {CoordinatesFormat_vorn3, {Float(1e20), Float(2), Float(0)}},
        {CoordinatesFormat_azim, {Float(-1e38)}},
        {CoordinatesFormat_elev, {Float(3e38)}},
    };
    for (const Wraps& w : wraps) {
        Point3 v{0, 2, 0};
        std::vector<t_atom> atoms = w.atoms;
        ASSERT_TRUE(atoms2coordinates(v, w.format, static_cast<int>(atoms.size()), atoms.data())) << w.format;
        const float d = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // Where the point ends up on the sphere is left open. Only the distance is checked, which
        // also fails if a coordinate became a non-number.
        EXPECT_NEAR(d, 2.f, 1e-4) << w.format;
    }
    // Non-numbers, infinities and sums or conversions that overflow leave
    // the point as it was.
    const float inf = INFINITY;
    struct Refused { CoordinatesFormat format; std::vector<t_atom> atoms; };
    // The value 3.4e38 still fits a float by itself. It is the sum with the starting x of 3e38
    // that goes past the largest float, about 3.4028e38, so the two relative cases test the
    // addition and not the input.
    const Refused refused[] = {
        {CoordinatesFormat_xyz, {Float(1), Float(NAN), Float(0)}},
        {CoordinatesFormat_aed, {Float(inf), Float(0), Float(2)}},
        {CoordinatesFormat_ade, {Float(0), Float(-inf), Float(0)}},
        {CoordinatesFormat_xyz, {Float(1e300), Float(0), Float(0)}},  // a double beyond float
        {CoordinatesFormat_xplusplus, {Float(3.4e38)}},
        {CoordinatesFormat_distplusplus, {Float(3.4e38)}},
    };
    for (const Refused& r : refused) {
        Point3 v{3e38f, 0, 0};
        std::vector<t_atom> atoms = r.atoms;
        EXPECT_FALSE(atoms2coordinates(v, r.format, static_cast<int>(atoms.size()), atoms.data())) << r.format;
        // Compared exactly: a refused message must not even rewrite the point with a rounded copy
        // of itself.
        EXPECT_EQ(v.x, 3e38f) << r.format;
        EXPECT_EQ(v.y, 0.f) << r.format;
        EXPECT_EQ(v.z, 0.f) << r.format;
    }
    // The source message's own vorn3 reading (one to three numbers) refuses
    // the same values and keeps the source where it was.
    const std::vector<t_atom> vorn3Refused[] = {
        {Float(10), Float(1e300), Float(0)},
        {Float(10), Float(1), Float(1e300)},
        {Float(10), Float(1e300)},
        {Float(1e300)},
        {Float(NAN), Float(1)},
    };
    for (const std::vector<t_atom>& atoms : vorn3Refused) {
        // Index 1 is valid for a single source, so the refusal can only come from the numbers that
        // follow it.
        std::vector<t_atom> message = {maxhost::Long(1), maxhost::Sym("vorn3")};
        message.insert(message.end(), atoms.begin(), atoms.end());
        Point3 v{0, 2, 0};
        unsigned int index = 0;
        EXPECT_FALSE(get_source_coordinates_from_atoms(x, 1, message.size(), message.data(), index, v))
            << maxhost::AtomsToText(static_cast<long>(message.size()), message.data());
        ExpectPoint(v, 0, 2, 0, "source kept");
        EXPECT_EQ(itest::Texts(x).back(), "error reading source coordinates");
    }
    // A point whose squares overflow a float still has a finite distance, at
    // most the largest float.
    t_atom out[3];
    ASSERT_TRUE(coordinates2atoms(Point3{0, 3e38f, 0}, CoordinatesFormat_ade, 3, out));
    // Neighbouring floats are about 2e31 apart at this size, so the tolerance allows only a few
    // steps.
    EXPECT_NEAR(atom_getfloat(&out[1]), 3e38, 1e32);
    EXPECT_NEAR(atom_getfloat(&out[0]), 0, 1e-4);
    // The true distance is 3e38 times the square root of 2, about 4.24e38. That is more than a
    // float holds, so the largest float is returned, while the angle is still exactly between the
    // axes.
    ASSERT_TRUE(coordinates2atoms(Point3{0, 3e38f, 3e38f}, CoordinatesFormat_aed, 3, out));
    EXPECT_NEAR(atom_getfloat(&out[1]), 45, 1e-4);
    EXPECT_EQ(atom_getfloat(&out[2]), FLT_MAX);
    // Here the factor of ten does it: 1e38 becomes 1e39 and is limited to the largest float, while
    // 3e37 below becomes 3e38 and passes unchanged.
    ASSERT_TRUE(coordinates2atoms(Point3{1e38f, 0, 0}, CoordinatesFormat_wfs, 2, out));
    EXPECT_EQ(atom_getfloat(&out[1]), FLT_MAX);
    ASSERT_TRUE(coordinates2atoms(Point3{3e37f, 0, 0}, CoordinatesFormat_wfs, 2, out));
    EXPECT_NEAR(atom_getfloat(&out[1]), 3e38, 1e32);
}

// A component of 1e20 has the square 1e40, past the float range, and one of 1e-25 has 1e-50, which
// becomes zero. Measured in single precision, the first would give an infinite distance and the
// second no direction.
TEST_F(CoordinateMessages, FarAndTinyPointsAreMeasuredWithoutOverflow)
{
    // Squares of such components overflow or vanish in single precision.
    const float big = FLT_MAX;
    struct Case { Point3 v; CoordinatesFormat format; std::vector<double> expected; };
    // The second case is a 3-4-5 triangle: 3e19 and 4e19 give 5e19, with an elevation of 53.13
    // degrees. With three equal components the elevation is 35.26 degrees at any size, so the
    // large and the tiny point must agree on their angles.
    const Case cases[] = {
        {{1e20f, 1e20f, 0}, CoordinatesFormat_ade, {45, 1.41421356e20, 0}},
        {{3e19f, 0, 4e19f}, CoordinatesFormat_ade, {90, 5e19, 53.1301024}},
        {{0, 0, -1e38f}, CoordinatesFormat_aed, {90, -90, 1e38}},
        {{3e38f, 3e38f, 3e38f}, CoordinatesFormat_ade, {45, big, 35.2643897}},
        {{1e-25f, 1e-25f, 1e-25f}, CoordinatesFormat_ade, {45, 1.73205081e-25, 35.2643897}},
        {{1e38f, 0, 0}, CoordinatesFormat_wfs, {270, big}},
    };
    for (const Case& c : cases) {
        t_atom out[3];
        ASSERT_TRUE(coordinates2atoms(c.v, c.format, static_cast<int>(c.expected.size()), out)) << c.format;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const double value = atom_getfloat(&out[i]);
            EXPECT_TRUE(std::isfinite(value)) << c.format << " " << i;
            // The tolerance grows with values above one, to 5e15 for the distance 5e19, and stays
            // at 1e-4 for those below.
            EXPECT_NEAR(value, c.expected[i], 1e-4 * std::max(1.0, std::fabs(c.expected[i]))) << c.format << " " << i;
        }
    }
    // The one-component forms start from the same measure.
    Point3 v{1e20f, 1e20f, 0};
    t_atom a0[1] = {maxhost::Float(0)};
    ASSERT_TRUE(atoms2coordinates(v, CoordinatesFormat_azim, 1, a0));
    EXPECT_NEAR(v.y, 1.41421356e20, 1e16);
    // The remainder in x is judged against y, because at this size a rounding error that means
    // nothing is still a huge number.
    EXPECT_NEAR(v.x / v.y, 0, 1e-6);
    t_atom a90[1] = {maxhost::Float(90)};
    // Continues from the point the azimuth step left behind: elevation 90 now moves the same
    // distance to z.
    ASSERT_TRUE(atoms2coordinates(v, CoordinatesFormat_elev, 1, a90));
    EXPECT_NEAR(v.z, 1.41421356e20, 1e16);
}

TEST_F(CoordinateMessages, ListenerMessages)
{
    // The start is far from the expected result, so a reader that writes nothing would be noticed.
    Point3 p{5, 5, 5};
    // With no format name in front, the three numbers are read as ade: azimuth 0, distance 1,
    // elevation 0.
    std::vector<t_atom> plain = {maxhost::Long(0), maxhost::Long(1), maxhost::Long(0)};
    ASSERT_TRUE(get_listener_coordinates_from_atoms(x, plain.size(), plain.data(), p));
    ExpectPoint(p, 0, 1, 0, "ahead");
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"using default coordinate type (ade)"}));
    itest::Clear();
    std::vector<t_atom> unknown = {maxhost::Sym("foo"), maxhost::Long(1), maxhost::Long(1), maxhost::Long(1)};
    EXPECT_FALSE(get_listener_coordinates_from_atoms(x, unknown.size(), unknown.data(), p));
    // The xy format uses two of the three numbers. The spare one brings a report but doesn't make
    // the message fail, unlike an unknown format name.
    std::vector<t_atom> many = {maxhost::Sym("xy"), maxhost::Long(1), maxhost::Long(2), maxhost::Long(3)};
    OtherVector other{0, 0, 0};
    ASSERT_TRUE(get_listener_coordinates_from_atoms(x, many.size(), many.data(), other));
    EXPECT_FLOAT_EQ(other.y, 2.f);
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"unknown coordinate type",
                                                         "too many listener positions. only 1 position will be read"}));
}

// Speakers are numbered from 1 in messages and from 0 in the result, so index 3 comes back as 2. A
// message for one speaker carries such an index, while a message for all of them starts with the
// format.
TEST_F(CoordinateMessages, SpeakerMessages)
{
    Point3 p{0, 0, 0};
    unsigned int index = 0;
    std::vector<t_atom> shortMessage = {maxhost::Long(3), maxhost::Sym("xyz"), maxhost::Long(1), maxhost::Long(2)};
    EXPECT_FALSE(get_speaker_coordinates_from_atoms(x, 4, shortMessage.size(), shortMessage.data(), p, index));
    EXPECT_EQ(index, 2u);  // set before the rest is read
    std::vector<t_atom> badIndex = {maxhost::Long(5), maxhost::Sym("xyz"), maxhost::Long(1), maxhost::Long(2), maxhost::Long(3)};
    EXPECT_FALSE(get_speaker_coordinates_from_atoms(x, 4, badIndex.size(), badIndex.data(), p, index));
    // The two refusals differ: a good index with too few numbers, then a good position with index
    // 5 when there are only 4 speakers.
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"invalid speaker message", "invalid speaker index 5"}));
    itest::Clear();
    Point3 four[4] = {};
    std::vector<t_atom> seven = {maxhost::Sym("xy")};
    // Seven numbers make three and a half xy positions, fewer than the four required, so the
    // message is refused.
    for (int i = 0; i < 7; ++i) seven.push_back(maxhost::Long(i));
    EXPECT_FALSE(get_speakers_coordinates_from_atoms(x, 4, seven.size(), seven.data(), four));
    // Nine numbers fill four positions with one left over. That is accepted with a report, and the
    // fourth speaker takes the numbers 6 and 7.
    std::vector<t_atom> nine = seven;
    nine.push_back(maxhost::Long(7));
    nine.push_back(maxhost::Long(8));
    ASSERT_TRUE(get_speakers_coordinates_from_atoms(x, 4, nine.size(), nine.data(), four));
    ExpectPoint(four[3], 6, 7, 0, "fourth");
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"not enough loudspeakers positions. expected 4 loudspeakers positions",
                                                         "too many loudspeakers positions. only 4 positions will be read"}));
}

// An index past the int range is refused and named as sent: cut to an int,
// 4294967297 read "invalid speaker index 1", naming a good index.
TEST_F(CoordinateMessages, IndexPastTheIntRangeIsNamedAsSent)
{
    // Cut to 32 bits, the first two would both become 1, a valid index. The third is one past the
    // largest int and would turn negative.
    const struct {
        t_atom_long index;
        const char* text;
    } cases[] = {{4294967297, "4294967297"}, {-4294967295, "-4294967295"}, {2147483648, "2147483648"}};
    for (const auto& c : cases) {
        Point3 p{1, 2, 3};
        // Neither reader may change this value, and 7 could not come from any of the refused
        // indices.
        unsigned int index = 7;
        std::vector<t_atom> message = {maxhost::Long(c.index), maxhost::Sym("xyz"), maxhost::Long(4), maxhost::Long(5),
                                       maxhost::Long(6)};
        itest::Clear();
        EXPECT_FALSE(get_speaker_coordinates_from_atoms(x, 4, message.size(), message.data(), p, index));
        EXPECT_EQ(itest::Texts(x).back(), std::string("invalid speaker index ") + c.text);
        itest::Clear();
        // Note the order of the last two arguments: the source reader takes the index before the
        // point, the speaker reader after it.
        EXPECT_FALSE(get_source_coordinates_from_atoms(x, 4, message.size(), message.data(), index, p));
        EXPECT_EQ(itest::Texts(x).back(), std::string("invalid source index ") + c.text);
        EXPECT_EQ(index, 7u);
        ExpectPoint(p, 1, 2, 3, c.text);
    }
}

TEST_F(CoordinateMessages, PointListsAndSources)
{
    // There is room for three points, and a shorter list is fine as long as its numbers make up
    // whole points.
    Point3 points[3] = {};
    unsigned int numPoints = 7;
    std::vector<t_atom> five = {maxhost::Sym("xyz")};
    for (int i = 0; i < 5; ++i) five.push_back(maxhost::Long(i));
    // Five numbers hold one whole point and two values of the next. Points are stored as they are
    // read, so the first remains even though the message fails. The count is only set on success,
    // and the report numbers points from 0.
    EXPECT_FALSE(get_points_coordinates_from_atoms(x, 3, five.size(), five.data(), points, numPoints));
    EXPECT_EQ(numPoints, 7u);
    ExpectPoint(points[0], 0, 1, 2, "first point kept");
    EXPECT_EQ(itest::Texts(x).back(), "error reading 1 th point position");
    std::vector<t_atom> six(five);
    six.push_back(maxhost::Long(5));
    // The sixth number completes the second point, and the count then says how many of the three
    // places are in use.
    ASSERT_TRUE(get_points_coordinates_from_atoms(x, 3, six.size(), six.data(), points, numPoints));
    EXPECT_EQ(numPoints, 2u);

    Point3 source{0, 2, 0};
    unsigned int index = 5;
    // A source message may leave out the index, which then means the first source.
    std::vector<t_atom> noIndex = {maxhost::Sym("xyz"), maxhost::Long(1), maxhost::Long(2), maxhost::Long(3)};
    ASSERT_TRUE(get_source_coordinates_from_atoms(x, 4, noIndex.size(), noIndex.data(), index, source));
    EXPECT_EQ(index, 0u);
    // A written index starts at 1, so 0 is refused and not taken for the first source.
    std::vector<t_atom> zero = {maxhost::Long(0), maxhost::Sym("xyz"), maxhost::Long(1), maxhost::Long(2), maxhost::Long(3)};
    EXPECT_FALSE(get_source_coordinates_from_atoms(x, 4, zero.size(), zero.data(), index, source));
    EXPECT_EQ(itest::Texts(x).back(), "invalid source index 0");
    // The accepted message above moved the source, so it goes back to a distance of 2 for the next
    // step.
    source = Point3{0, 2, 0};
    // With one number, vorn3 sets only the angle. From (0, 2, 0), 90 degrees leads to (-2, 0, 0),
    // since this format counts angles to the left.
    std::vector<t_atom> turn = {maxhost::Long(2), maxhost::Sym("vorn3"), maxhost::Long(90)};
    ASSERT_TRUE(get_source_coordinates_from_atoms(x, 4, turn.size(), turn.data(), index, source));
    EXPECT_EQ(index, 1u);
    ExpectPoint(source, -2, 0, 0, "turned left, distance kept");
}

}  // namespace
