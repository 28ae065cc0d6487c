#pragma once
// Helpers the HRTF tests share: coll texts written to files in a test's scratch
// folder and the message of the loader exception a construction throws.
#include <gtest/gtest.h>

#include "ScratchFolder.h"

#include <fstream>
#include <sstream>
#include <string>

#include "TarnoDspException.h"

namespace vorntest {

inline std::string writeFile(ScratchFolder const& folder, std::string const& name, std::string const& text)
{
    std::string const path = folder.Path(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// rows rows of `length` values each, row `shortRow` three values short.
inline std::string collText(int rows, int length, int shortRow = -1)
{
    std::ostringstream out;
    for (int k = 1; k <= rows; ++k) {
        out << k << ",";
        int const n = k == shortRow ? length - 3 : length;
        for (int i = 0; i < n; ++i)
            out << " " << 0.001 * k + 0.0001 * i;
        out << ";\n";
    }
    return out.str();
}

// The message of the tarnodsp::TarnoDspException make() throws; empty when none.
template <typename Make>
std::string errorOf(Make make)
{
    try {
        make();
    } catch (tarnodsp::TarnoDspException const& e) {
        return e.what();
    }
    return "";
}

}  // namespace vorntest
