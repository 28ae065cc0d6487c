#pragma once
// The shared object-test kit, with access to the object's record and
// renderer for the vorn.vorn~ tests.
#include "TestKit.h"

#include "../VornVorn.h"

namespace vorntest {

using namespace testkit;
using VornVornTest = testkit::ObjectTest;

inline vorn_vorn_t* Record(t_object* x) { return reinterpret_cast<vorn_vorn_t*>(x); }

}  // namespace vorntest
