// Coll text of any content: the parser and the symmetric transaural loader must
// end without reading past a row, whatever the rows hold.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "TarnoDspException.h"
#include "hrtf/VornMaxMSPCollFileParser.h"
#include "hrtf/VornTransauralDataLoader.h"

namespace {
// Reads the built-in text first and then loads the fuzzed text over it.
class FuzzedSet : public Vorn::SymmetricTransauralDataLoader {
public:
    FuzzedSet() : SymmetricTransauralDataLoader("") {}
    void Load(std::istream& stream) { LoadFromColl(stream); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    {
        std::istringstream stream(text);
        Vorn::MaxMSPCollFileParser parser(stream);
        (void)parser;
    }
    try {
        static FuzzedSet set;
        std::istringstream stream(text);
        set.Load(stream);
    } catch (tarnodsp::TarnoDspException const&) {
    }
    return 0;
}
