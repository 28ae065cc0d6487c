// The module's entry point: registers vorn.ruzo when the host loads it.
#include "VornRuzo.h"

VORN_EXT_MAIN
{
    (void)r;
    vorn_ruzo_setup();
}
