#pragma once
// In-process test classes for the integration library and helpers to read
// what they post and send.
#include "maxapi/MaxHost.h"
#include "maxintegration/TarnoMax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace itest {

// "vorntest.obj": a signal-object head and attributes covering the cases of
// the library (see TestObject.cpp for each attribute's properties).
struct obj_t {
    tarnomax::_TarnoMspObject head;
    float a[3];
    long a_count;
    t_symbol* b;
    float shelf[6];
    long shelf_count;
    t_int32 locked;
    t_int32 hidden;
    t_int32 floatinv;
    t_int32 nodefault;
    t_symbol* mode;
    t_atom odd;
    void* dumpout;
};

// "vorntest.ab": only "a" (3 floats) and "b" (a symbol), plus a dump outlet.
// "vorntest.empty": only the two class-information attributes, no outlet.
void RegisterClasses();
t_object* New(const std::string& boxText);

// Console texts posted for x (or with no object when x is null) since the
// last Clear().
std::vector<std::string> Texts(const void* x);
void Clear();

// Messages leaving an outlet, as "selector atoms".
struct Capture {
    std::vector<std::string> messages;
    std::vector<std::vector<t_atom>> atoms;
    void Attach(t_object* x, long outlet);
};

// A fresh "vorntest.ab" in x, with what its creation posted cleared.
class AbObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterClasses();
        x = New("vorntest.ab");
        Clear();
    }
    void TearDown() override { maxhost::FreeObject(x); }
    t_object* x = nullptr;
};

}  // namespace itest
