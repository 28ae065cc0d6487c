#include "maxintegration/TarnoMaxShelf.h"

#include "maxintegration/TarnoMaxCoordinates.h"
#include "maxintegration/TarnoMaxPost.h"

bool atoms2hlshelf(Vorn::HLShelfParameters& p, int argc, atom* argv)
{
    return atoms2hlshelf(p.gain, p.gainLow, p.gainMed, p.gainHigh, p.freqLow, p.freqHigh, argc, argv);
}

void post_hlshelf_parameters(object* x, Vorn::HLShelfParameters const& p, char const* label)
{
    float values[6];
    hlshelf2floats(p, values);
    tarnomax::post_float_array(x, values, 6, label);
}
