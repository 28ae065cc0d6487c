#pragma once
// Test helpers for the signal objects: a player that feeds given signals, a
// recorder that keeps what reaches its inlets, and a fixture that makes
// objects from box text and reads their console.
#include "maxapi/MaxHost.h"
#include "signalshell/SignalShell.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace signaltest {

// "test.player~ <channels>": outlet k plays channel k, then zeros.
struct Player {
    t_pxobject ob;
    std::vector<std::vector<float>>* signals;
    long position;
    long channels;
    t_sample* outs[16];
};

// "test.recorder~ <channels>": keeps up to its capacity of every inlet.
struct Recorder {
    t_pxobject ob;
    std::vector<std::vector<float>>* recorded;
    long channels;
    long frames;
    t_sample* ins[64];
};

void RegisterTestClasses();

class SignalObjectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    // Frees every object and starts again with a new engine (no connections).
    void Reset();

    t_object* New(std::string const& text);
    // Creation that is expected to fail: the console lines it left.
    std::vector<std::string> Refused(std::string const& text);
    Player* NewPlayer(std::vector<std::vector<float>> const& signals);
    Recorder* NewRecorder(long channels, long frames);

    void Send(t_object* x, std::string const& text);
    void ConnectPlayer(Player* p, t_object* to, long inlets = -1);
    void ConnectRecorder(t_object* from, Recorder* r, long outlets = -1);
    bool Start(double samplerate, long vectorSize);

    std::vector<std::string> Errors(t_object* x);
    std::vector<std::string> Lines(t_object* x);
    bool HasError(t_object* x, std::string const& text);

    // The object's "assist" text ("" when it writes none).
    std::string Assist(t_object* x, long kind, long index);
    std::vector<float> FloatAttr(t_object* x, char const* name);
    long LongAttr(t_object* x, char const* name);
    std::string SymAttr(t_object* x, char const* name);
    std::vector<std::string> SymsAttr(t_object* x, char const* name);

    static signalshell::SignalObject* Shell(t_object* x) { return reinterpret_cast<signalshell::SignalObject*>(x); }

    maxhost::Engine engine;
    std::vector<t_object*> objects;
    std::vector<std::vector<std::vector<float>>*> ownedSignals;
};

// Helpers for reference signals.
std::vector<float> Noise(long frames, unsigned seed, float amplitude = 0.5f);
std::vector<float> Impulse(long frames, long at = 0);
float MaxAbsDifference(std::vector<float> const& a, std::vector<float> const& b, long from = 0);
float Rms(std::vector<float> const& a, long from = 0, long to = -1);

}  // namespace signaltest
