// vorn.plus~: output = input + operand, channel by channel.
#include "VornArithmeticObject.h"

VORN_EXT_MAIN
{
    (void)r;
    vornutility::SetupArithmeticClass({"vorn.plus~", "Multichannel plus~", "offset", "0.000000", 0.f, false});
}
