#pragma once
// What the vorn.vorn~ tests share: the host set-up, three small test classes
// (an impulse source, a signal recorder and a minimal direct-sound bus
// receiver) and access to the object's record and renderer.
#include "maxapi/MaxHost.h"

#include "../VornVorn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorntest {

// "vtest.impulse~ <channels> <first frame> <spacing> [period]": one signal
// outlet per channel; channel k carries a 1 at frame first + k * spacing,
// repeated every period frames when a period is given.
// "vtest.record~ <channels> <frames>": records its inlets from frame 0.
// "vtest.receive~ <name> <channels> <frames>": attaches to the renderer of
// that name, records each published vector and counts the notifications.
void RegisterTestClasses();

struct Recorder {
    t_pxobject ob;
    long channels;
    long frames;
    long position;
    float** data;
    t_sample* ins[64];
};

struct Receiver {
    t_object ob;
    t_symbol* name;
    long channels;
    long frames;
    long position;
    float** data;
    long performs;
    long frees;
    long attached;
    long vectorSize;
};

std::vector<float> Channel(Recorder const* r, long c);
std::vector<float> Channel(Receiver const* r, long c);
double Energy(std::vector<float> const& x, long from, long to);

inline vorn_vorn_t* Record(t_object* x) { return reinterpret_cast<vorn_vorn_t*>(x); }

// Console lines of one object as "text", in order.
std::vector<std::string> Lines(t_object* x);
bool HasLine(t_object* x, std::string const& text);

// Attribute values as floats / as text.
std::vector<float> Floats(t_object* x, const char* attr);
std::vector<std::string> Texts(t_object* x, const char* attr);

class VornVornTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void TearDown() override;

    // Null, with the host's reason in *reason, when the box is refused.
    t_object* New(std::string const& text, std::string* reason = nullptr);
    void Free(t_object* x);
    void Send(t_object* x, std::string const& message);

    std::vector<t_object*> objects;
};

}  // namespace vorntest
