#pragma once
// The twins vorn.rel2abs and vorn.abs2rel: source positions between the
// frame of a listener (position, yaw, pitch, roll) and the room's, with a
// relative yaw per source. Each external calls SetupRelativePositionClass.
#include "maxapi/MaxApi.h"

namespace vornutility {

struct PositionConversion {
    float x, y, z;
};

struct ListenerFrame {
    PositionConversion position;
    float yaw, pitch, roll;  // radians
};

// The conversions (angles of exactly 0 are skipped) and the relative yaw
// rules; exposed for the tests' reference.
PositionConversion ConvertRelativeToAbsolute(PositionConversion const& relative, ListenerFrame const& listener);
PositionConversion ConvertAbsoluteToRelative(PositionConversion const& absolute, ListenerFrame const& listener);
// User azimuth in degrees: 0 ahead, positive to the right, in [-180, 180).
float UserAzimuth(float x, float y);
// Into [0, 360) without looping, so huge values cannot hang a handler.
float Wrap360(float degrees);

void SetupRelativePositionClass(bool relativeToAbsolute);

}  // namespace vornutility
