#pragma once
// The fixture the control-object tests share: objects made from box text in
// the externals folder and freed after each test, messages delivered with the
// main queue drained, the object's console errors, and the inspection hooks
// through which a test looks at the panel without a display.
#include "TestKit.h"
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace controlpaneltest {

class ControlObjectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        maxhost::Init();
        maxhost::SetExternalsSearchPath({VORN_TEST_EXTERNALS});
    }

    void TearDown() override
    {
        for (t_object* x : objects)
            maxhost::FreeObject(x);
        maxhost::DrainMainQueue();
    }

    // Made from box text and freed after the test.
    t_object* Create(std::string const& text)
    {
        std::string reason;
        t_object* x = maxhost::NewObjectFromText(text, reason);
        EXPECT_NE(x, nullptr) << text << ": " << reason;
        if (x)
            objects.push_back(x);
        return x;
    }

    // Made as Create makes it, with every message of its left outlet handed
    // to `tap` from the start.
    template <class Tap>
    t_object* CreateTapped(std::string const& text, Tap tap)
    {
        t_object* x = Create(text);
        if (!x)
            return nullptr;
        maxhost::TapOutlet(x, 0, tap);
        maxhost::DrainMainQueue();
        return x;
    }

    virtual void Send(t_object* x, std::string const& text)
    {
        maxhost::SendMessageText(x, 0, text);
        maxhost::DrainMainQueue();
    }

    // A processor fed from the control object's left outlet.
    t_object* Driven(t_object* control, std::string const& text)
    {
        t_object* processor = Create(text);
        std::string reason;
        if (control && processor && !maxhost::Connect(control, 0, processor, 0, reason)) {
            ADD_FAILURE() << text << ": " << reason;
            return nullptr;
        }
        return processor;
    }

    struct Refusal {
        const char* message;
        const char* error;
    };

    // The message, sent with a clean console, leaves this one error and no other.
    void ExpectRefused(t_object* x, Refusal const& r)
    {
        maxhost::ClearConsole();
        Send(x, r.message);
        EXPECT_EQ(Errors(x), std::vector<std::string>{r.error}) << r.message;
    }

    static std::vector<std::string> Errors(t_object* x) { return testkit::Errors(x); }

    // The panel hooks of the test kit, for the cases of this fixture.
    static long WindowState(t_object* x) { return testkit::WindowState(x); }
    static bool Snapshot(t_object* x, std::vector<uint32_t>& pixels, long& w, long& h)
    {
        return testkit::Snapshot(x, pixels, w, h);
    }
    static bool Click(t_object* x, double px, double py) { return testkit::Click(x, px, py); }
    static void PressKey(t_object* x, long code, long modifiers) { testkit::PressKey(x, code, modifiers); }

    std::vector<t_object*> objects;
};

}  // namespace controlpaneltest
