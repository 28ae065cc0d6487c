// vorn.times~: output = input x operand, channel by channel.
#include "VornArithmeticObject.h"

VORN_EXT_MAIN
{
    (void)r;
    vornutility::SetupArithmeticClass({"vorn.times~", "Multichannel times~", "gain", "1.000000", 1.f, true});
}
