// The kit's own signal boxes.
#include "TestKit.h"

#include <string>
#include <vector>

using namespace testkit;

namespace {

class Fixture : public ObjectTest {};

// Each perform routine takes its vector size from the first signal: a box
// with none crashed when DSP started.
TEST_F(Fixture, ABoxWithNoSignalsOrTooManyIsRefused)
{
    for (std::string const name : {"player~", "recorder~", "source~", "noise~", "impulse~"}) {
        for (std::string const count : {"0", "-3", "65"}) {
            const std::string box = "testkit." + name + " " + count;
            EXPECT_EQ(Refused(box), (std::vector<std::string>{"channel count " + count + " out of range (1 to 64)"}))
                << box;
        }
        EXPECT_NE(New("testkit." + name + " 64"), nullptr) << name;
    }
    EXPECT_TRUE(Start(44100, 64));
    engine.Run(2);
}

}  // namespace
