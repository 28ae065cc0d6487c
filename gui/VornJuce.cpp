// JUCE's module sources are added to this library by the module targets; this
// file only gives the library a source of its own.
#include "VornJuce.h"
