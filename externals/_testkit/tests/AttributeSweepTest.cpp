// Bad values for attributes across the classes, from the box and as messages.
#include "TestKit.h"

#include <string>
#include <vector>

using namespace testkit;

namespace {

class AttributeSweep : public ObjectTest {};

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
    };
    for (auto const& row : rows) {
        maxhost::ClearConsole();
        t_object* x = Created(row.box);
        if (!x) continue;
        EXPECT_EQ(Times(Errors(x), row.error), 1) << row.box;
        EXPECT_EQ(Texts(x, row.attr), std::vector<std::string>{row.value}) << row.box;
        Free(x);
    }
}

// The view's names (view point, grid mode, resampling quality): a number
// became the empty name, warned about as "unknown grid mode : ...".
TEST_F(AttributeSweep, ANumberIsNoNameOfTheView)
{
    for (std::string const cls : {"vorn.viewer", "vorn.viewer.embedded", "vorn.ruzo", "tarnoverb~.control"}) {
        for (std::string const attr : {"viewpoint", "gridmode", "backgroundimagequality"}) {
            const std::string error = "bad value for attribute " + attr;
            maxhost::ClearConsole();
            t_object* x = Created(cls + " @" + attr + " 3");
            if (!x) continue;
            EXPECT_EQ(Lines(x), std::vector<std::string>{error}) << cls << " box " << attr;
            const std::string kept = Sym(x, attr.c_str());
            EXPECT_NE(kept, "") << cls << " box " << attr;
            for (std::string const bad : {"3", "1e39"}) {
                EXPECT_EQ(LinesAfter(x, attr + " " + bad), std::vector<std::string>{error}) << cls << " " << attr;
                EXPECT_EQ(Sym(x, attr.c_str()), kept) << cls << " " << attr << " " << bad;
            }
            Free(x);
        }
    }
}

}  // namespace
