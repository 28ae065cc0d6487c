#pragma once
// The fixture the control-object tests share: objects made from box text in
// the externals folder and freed after each test, messages delivered with the
// main queue drained, the object's console errors, and the inspection hooks
// through which a test looks at the panel without a display.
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

    static std::vector<std::string> Errors(t_object* x)
    {
        std::vector<std::string> lines;
        for (auto const& e : maxhost::ConsoleEntriesFor(x))
            if (e.level == maxhost::Level::error)
                lines.push_back(e.text);
        return lines;
    }

    // 0 no window, 1 hidden, 2 shown.
    static long WindowState(t_object* x) { return reinterpret_cast<long>(object_method(x, gensym("windowstate"))); }

    // The panel painted by the module's own toolkit: ARGB words, row major.
    static bool Snapshot(t_object* x, std::vector<uint32_t>& pixels, long& w, long& h)
    {
        pixels.assign(400 * 400, 0u);
        const bool ok =
            object_method(x, gensym("snapshot"), pixels.data(), static_cast<long>(pixels.size()), &w, &h) != nullptr;
        pixels.resize(ok ? static_cast<size_t>(w * h) : 0u);
        return ok;
    }

    // A press and release at one window point; true when the window took the press.
    static bool Click(t_object* x, double px, double py)
    {
        const bool taken = object_method(x, gensym("mouse"), 0L, px, py, 0L) != nullptr;
        object_method(x, gensym("mouse"), 2L, px, py, 0L);
        maxhost::DrainMainQueue();
        return taken;
    }

    static void PressKey(t_object* x, long code, long modifiers)
    {
        object_method(x, gensym("keypress"), code, modifiers);
        maxhost::DrainMainQueue();
    }

    std::vector<t_object*> objects;
};

}  // namespace controlpaneltest
