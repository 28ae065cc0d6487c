#pragma once
// The shared object-test kit, with what the signal objects' tests add: boxes
// that must be accepted, and the shell record behind an object.
#include "TestKit.h"
#include "signalshell/SignalShell.h"
#include "AllocationCounter.h"

#include <cmath>

namespace signaltest {

using namespace testkit;

class SignalObjectTest : public testkit::ObjectTest {
protected:
    t_object* New(std::string const& text) { return Created(text); }
    static signalshell::SignalObject* Shell(t_object* x) { return reinterpret_cast<signalshell::SignalObject*>(x); }
};

}  // namespace signaltest
