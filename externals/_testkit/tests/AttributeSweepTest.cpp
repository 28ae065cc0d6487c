// Bad values for attributes across the classes, from the box and as messages.
#include "TestKit.h"

#include <string>
#include <vector>

using namespace testkit;

namespace {

// Gives malformed attribute values to boxes of many classes and checks how they are refused. Each
// test walks a table: the fixture makes a box from the row's text, the console lines of that
// object are counted, the attribute is read back as text, and the box is freed before the next
// one. The console is cleared before each creation, so a count belongs to one box. One test looks
// at the values given beside a refused one, the other at the value that must survive a refusal.
class AttributeSweep : public ObjectTest {};

// Counts whole-line matches, so a line that only contains the text does not count. Expecting 1
// catches both a missing report and a repeated one.
long Times(std::vector<std::string> const& lines, std::string const& text)
{
    long n = 0;
    for (auto const& line : lines) n += line == text;
    return n;
}

// Several classes apply the box's attributes a second time once their
// processor or view exists; a value the first pass refused was reported again.
// The value given after the bad one must still arrive.
TEST_F(AttributeSweep, ABoxValueRefusedIsReportedOnceAndTheOthersStillApply)
{
    struct Row {
        std::string box;
        std::string error;
        char const* attr;
        std::string value;
    };
    auto unknownFormat = [](std::string const& name) {
        return "unknown coordinate type: " + name + ". using default coordinate type (ade)";
    };
    // Where the last column is not "ade", it is the value given after the bad one in the same box
    // text. The "ade" rows read the format itself, which must have fallen back to the default.
    // 1e39 is a valid double but beyond a float, whose largest value is about 3.4e38.
    const std::vector<Row> rows = {
        {"vorn.pan~ @bypass foo @interpolationtime 50", "bad value for attribute bypass", "interpolationtime", "50"},
        {"vorn.decoder~ @speakerspositions foo @mute 1", "bad value for attribute speakerspositions", "mute", "1"},
        {"vorn.ambisonictransform~ @order foo @mute 1", "bad value for attribute order", "mute", "1"},
        {"vorn.rel2abs @yaw foo @numsources 2", "bad value for attribute yaw", "numsources", "2"},
        {"vorn.abs2rel @listeneryaw nan @numsources 2", "bad value for attribute listeneryaw", "numsources", "2"},
        {"vorn.delay~ @numchannels foo @interpolationtime 50", "bad value for attribute numchannels",
         "interpolationtime", "50"},
        {"vorn.delay~ @nosuch 3 @interpolationtime 50", "no attribute nosuch", "interpolationtime", "50"},
        {"vorn.eq~ @freq foo @numchannels 2", "bad value for attribute freq", "numchannels", "2"},
        {"vorn.vorn~ @numsources inf @numspeakers 4", "bad value for attribute numsources", "numspeakers", "4"},
        {"vorn.ruzo @bril foo @zoom 2", "bad value for attribute bril", "zoom", "2"},
        {"vorn.viewer @zoom foo @gridlines 3", "bad value for attribute zoom", "gridlines", "3"},
        {"tarnoverb~.control @tr0 foo @zoom 2", "bad value for attribute tr0", "zoom", "2"},
        {"vorn.delay~ @interpolationtime 1e39 @maxlength 500", "invalid interpolationtime message", "maxlength", "500"},
        {"vorn.delay~ @interpolationmode 3 @interpolationtime 50", "invalid interpolationmode message",
         "interpolationtime", "50"},
        {"vorn.rel2abs @format 3 @numsources 2", unknownFormat("3"), "format", "ade"},
        {"vorn.viewer @format xyzz @zoom 2", unknownFormat("xyzz"), "zoom", "2"},
        {"vorn.ruzo @format xyzz @zoom 2", unknownFormat("xyzz"), "format", "ade"},
    };
    for (auto const& row : rows) {
        maxhost::ClearConsole();
        t_object* x = Created(row.box);
        if (!x) continue;
        EXPECT_EQ(Times(Lines(x), row.error), 1) << row.box;
        // Texts gives one string per atom, so an attribute holding more than one atom fails here
        // too.
        EXPECT_EQ(Texts(x, row.attr), std::vector<std::string>{row.value}) << row.box;
        Free(x);
    }
}

// Names given as numbers (a view's grid mode or picture, a source's colour, a title, the
// name a viewer registers under) became the empty name, often with a warning
// naming nothing ("unknown grid mode : circular is used").
TEST_F(AttributeSweep, ANumberIsNoNameAndTheNameIsKept)
{
    struct Row {
        std::string cls;
        std::vector<std::string> attrs;
    };
    const std::vector<std::string> view = {"viewpoint", "gridmode", "backgroundimagequality", "backgroundimage"};
    const std::vector<std::string> lists = {"name", "sourcecolor", "orientationmode"};
    // Takes its first list by value, so the shared lists stay as they are and calls can be nested.
    auto join = [](std::vector<std::string> a, std::vector<std::string> const& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Row> rows = {
        {"vorn.viewer @numsources 2", join(join(view, lists), {"viewername", "windowtitle"})},
        {"vorn.viewer.embedded @numsources 2", join(join(view, lists), {"viewername"})},
        {"vorn.ruzo @numsources 2", join(join(view, lists), {"windowtitle"})},
        {"tarnoverb~.control @numsources 2", join(view, lists)},
        {"vorn.ambisonictransform~", {"type"}},
    };
    for (auto const& row : rows) {
        for (auto const& attr : row.attrs) {
            const std::string where = row.cls + " " + attr;
            maxhost::ClearConsole();
            // The bad value follows the row's own arguments, as in "vorn.viewer @numsources 2
            // @viewpoint 3".
            t_object* x = Created(row.cls + " @" + attr + " 3");
            if (!x) continue;
            // What the box holds after refusing the value in its text; the messages below must
            // leave exactly this.
            const auto kept = Texts(x, attr.c_str());
            EXPECT_EQ(Errors(x).size(), 1u) << where << " in the box";
            // Stops the test here, since the next check reads the first element.
            ASSERT_FALSE(kept.empty()) << where;
            EXPECT_NE(kept[0], "") << where << " in the box";
            if (row.cls != "vorn.ambisonictransform~") {  // its type is fixed once built
                for (std::string const bad : {"3", "1e39"}) {
                    // Counts lines of whatever level, while the box check above counts errors
                    // only.
                    const auto lines = LinesAfter(x, attr + " " + bad);
                    EXPECT_EQ(lines.size(), 1u) << where << " " << bad;
                    EXPECT_EQ(Texts(x, attr.c_str()), kept) << where << " " << bad;
                }
            }
            Free(x);
        }
    }
}

}  // namespace
