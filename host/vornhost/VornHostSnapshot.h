#pragma once
// The "snapshot" patch line: what a window or box shows, saved as a PNG.
#include "maxapi/MaxApi.h"

#include <string>

namespace vornhost {

// Paints the object's window (or its box, or its panel) through the drawing
// hook it has and writes the picture to path. Main thread. False with a reason
// when the object draws nothing or the file cannot be written.
bool SaveSnapshot(t_object* x, const std::string& path, std::string& reason);

}  // namespace vornhost
