#pragma once
// The shared object-test kit, with what the signal objects' tests add: boxes
// that must be accepted, and the shell record behind an object.
#include "TestKit.h"
#include "signalshell/SignalShell.h"
#include "AllocationCounter.h"

#include <cmath>
#include <string>
#include <vector>

namespace signaltest {

using namespace testkit;

class SignalObjectTest : public testkit::ObjectTest {
protected:
    t_object* New(std::string const& text) { return Created(text); }
    static signalshell::SignalObject* Shell(t_object* x) { return reinterpret_cast<signalshell::SignalObject*>(x); }

    // A box made, then a message (or none) sent: the warnings it gives.
    struct WarningCase {
        const char* box;
        const char* message;
        std::vector<std::string> warnings;
    };
    void ExpectWarnings(std::vector<WarningCase> const& cases)
    {
        for (WarningCase const& c : cases) {
            maxhost::ClearConsole();
            t_object* x = New(c.box);
            if (*c.message) Send(x, c.message);
            EXPECT_EQ(Console(x, maxhost::Level::warn), c.warnings) << c.box << " " << c.message;
            Reset();
        }
    }
};

}  // namespace signaltest
