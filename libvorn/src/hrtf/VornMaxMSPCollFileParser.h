#pragma once
// Reader of coll text files: the numbered rows of numbers that the host's coll object
// saves ("1, 0.5 -1.2 3e-2;"), and the helpers that read a coll file's name and a
// text file of positions. Parsing allocates: never on the audio thread.
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "geometry/VornCartesianVector.h"

namespace Vorn {

class MaxMSPCollFileParser {
public:
    // Reads the whole stream. Rows are accepted only in key order 1, 2, 3, ...; every
    // other line is ignored. Never fails: a text without rows gives 0 rows.
    explicit MaxMSPCollFileParser(std::istream& stream);

    std::map<int, std::vector<float>> rows;  // accepted rows by key
    int numRows = 0;                         // key of the last accepted row
    int rowLength = 0;                       // number of values of row 1; later rows hold at most as many
};

// Subject of a coll file named <prefix>-<subject>-<rate>.coll: the text between the
// first and the second "-" of the whole name; defaultSubject when there are fewer than two.
std::string GetSubjectFromCollFilename(char const* name, char const* defaultSubject);

// Sampling rate of such a name: the integer after the last "-"; defaultRate when there is none.
unsigned GetSamplingRateFromCollFileName(char const* name, unsigned defaultRate);

// Positions from a text file whose first line (of 2 characters or more) contains "xyz",
// then one "x y [z]" per line. False when the file cannot be opened (positions untouched),
// when the first line lacks "xyz", when a line lacks x or y, or on a read error.
bool ReadPositionsFromTextFile(char const* path, std::vector<CartesianVector>& positions);

}  // namespace Vorn
