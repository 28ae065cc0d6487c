/*
 * Converts shelf parameters between Max atoms, the Vorn struct and flat arrays of six floats per
 * shelf.
 */
#include "maxintegration/TarnoMaxShelf.h"

#include "maxintegration/TarnoMaxCoordinates.h"
#include "maxintegration/TarnoMaxPost.h"

#include <cmath>

bool atoms2hlshelf(Vorn::HLShelfParameters& p, int argc, atom* argv)
{
    return atoms2hlshelf(p.gain, p.gainLow, p.gainMed, p.gainHigh, p.freqLow, p.freqHigh, argc, argv);
}

bool atoms2hlshelfFloats(float* stored, long count, atom* argv)
{
    // Checks all atoms before writing any, so a refused list leaves stored untouched.
    for (long k = 0; k < count; ++k) {
        const short type = atom_gettype(argv + k);
        if ((type != A_LONG && type != A_FLOAT) || !std::isfinite(static_cast<float>(atom_getfloat(argv + k))))
            return false;
    }
    // Takes whole groups of six: 14 atoms fill two shelves and the last two are ignored.
    for (long i = 0; i + 6 <= count; i += 6) {
        Vorn::HLShelfParameters shelf;
        atoms2hlshelf(shelf, 6, argv + i);
        hlshelf2floats(shelf, stored + i);
    }
    return true;
}

void post_hlshelf_parameters(object* x, Vorn::HLShelfParameters const& p, char const* label)
{
    float values[6];
    hlshelf2floats(p, values);
    tarnomax::post_float_array(x, values, 6, label);
}
