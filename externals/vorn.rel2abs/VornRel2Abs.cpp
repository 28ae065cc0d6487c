// vorn.rel2abs: positions relative to the listener to absolute positions.
#include "VornRelativePositionObject.h"

VORN_EXT_MAIN
{
    (void)r;
    vornutility::SetupRelativePositionClass(true);
}
