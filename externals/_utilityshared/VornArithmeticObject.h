#pragma once
// The twins vorn.plus~ and vorn.times~: numchannels signal inlets and outlets
// plus one operand inlet whose signal, or else the scalar attribute, is added
// to (multiplied with) every channel. Each external calls SetupArithmeticClass
// with its traits from ext_main.
#include "maxapi/MaxApi.h"

namespace vornutility {

struct ArithmeticTraits {
    const char* className;          // "vorn.plus~"
    const char* description;        // "Multichannel plus~"
    const char* scalarName;         // "offset" / "gain"
    const char* scalarDefault;      // "0.000000" / "1.000000"
    float scalarInitial;            // 0 / 1
    bool multiply;                  // false: add
};

void SetupArithmeticClass(ArithmeticTraits const& traits);

}  // namespace vornutility
