// vorn.abs2rel: absolute positions to positions relative to the listener.
#include "VornRelativePositionObject.h"

VORN_EXT_MAIN
{
    (void)r;
    vornutility::SetupRelativePositionClass(false);
}
