#include "room/VornDefaultParameters.h"

namespace Vorn {

// Simple enough to be folded into static initialisation; still, objects that
// other files build at load time must not copy it before this file is
// initialised.
CartesianVector const VornDefaultParameters::DefaultSourcePosition(0.0f, 1.0f, 0.0f);

}  // namespace Vorn
