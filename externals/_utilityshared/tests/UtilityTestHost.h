#pragma once
// Test-side helpers for the utility objects: host set-up, console queries,
// outlet capture, and two signal objects of the test process: a source whose
// channel c plays Source(c, frame) and a sink that records its inlets.
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utiltest {

// Channel c, frame k of the test source (scaled by its gain).
inline float Source(long c, long k)
{
    return 0.1f * static_cast<float>(c + 1) + 0.001f * static_cast<float>(k % 97);
}

struct sink_t {
    t_pxobject header;
    long channels;
    long position;
    std::vector<std::vector<float>>* recording;
    t_sample* ins[64];
};

void RegisterTestClasses();

class UtilityTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    t_object* Make(const std::string& box);
    t_object* Source(long channels, float gain = 1.f);
    sink_t* Sink(long channels);
    void Send(t_object* x, const std::string& text, long inlet = 0);
    void Free(t_object* x);
    // Texts of one object's console entries, or of all entries.
    std::vector<std::string> Console(const void* x, maxhost::Level level) const;
    bool Posted(const void* x, maxhost::Level level, const std::string& text) const;
    // Every message leaving the outlet, as "selector atoms".
    std::vector<std::string>& Tap(t_object* x, long outlet);
    std::vector<t_object*> objects;
    std::vector<std::unique_ptr<std::vector<std::string>>> taps;
};

std::vector<float> Floats(const std::string& message);

}  // namespace utiltest
