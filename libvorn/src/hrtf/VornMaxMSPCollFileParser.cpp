/*
 * Turns text into numbers and takes file names apart. The constructor pulls lines through getLine
 * and cleanup, accepts a row when readInteger finds the key expected next, and lets row 1 fix how
 * many values later rows may keep. ReadPositionsFromTextFile uses the same two line helpers, but
 * gives up at a malformed line where the constructor skips it. The two name functions look only at
 * the string they get and open nothing.
 */
#include "hrtf/VornMaxMSPCollFileParser.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Vorn {

namespace {

// One line, ended by CR or LF (consumed, not stored) or by the end of the stream.
void getLine(std::istream& stream, std::string& line)
{
    line.clear();
    if (!stream.good())
        return;
    // The true argument keeps leading white space; without it the sentry would swallow blank lines
    // and line ends before the loop sees them.
    std::istream::sentry guard(stream, true);
    std::streambuf* buffer = stream.rdbuf();
    if (!guard || !buffer) {
        stream.setstate(std::ios::failbit);
        return;
    }
    for (;;) {
        int const c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            // Only eofbit is set, so a last line without a line end still reaches the callers,
            // which test bad() and not fail(). CR LF yields one extra empty line, which they skip.
            stream.setstate(std::ios::eofbit);
            return;
        }
        if (c == '\r' || c == '\n')
            return;
        line.push_back(static_cast<char>(c));
    }
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Trims white space at both ends, in place.
void cleanup(std::string& text)
{
    std::size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin]))
        ++begin;
    std::size_t end = text.size();
    while (end > begin && isBlank(text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);
}

// Reads a decimal integer from the start of text (leading white space skipped).
bool readInteger(std::string const& text, long& value)
{
    char const* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    long const v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE)
        return false;
    value = v;
    return true;
}

}  // namespace

MaxMSPCollFileParser::MaxMSPCollFileParser(std::istream& stream)
{
    long expectedKey = 1;
    std::string line;
    while (stream.good()) {
        getLine(stream, line);
        if (stream.bad())
            break;
        cleanup(line);
        if (line.empty())
            continue;
        std::size_t const comma = line.find(',');
        std::size_t const semicolon = line.find(';');
        if (comma == std::string::npos || semicolon == std::string::npos)
            continue;
        long key = 0;
        // The expected key moves only when a row is accepted: with keys 1, 3, 2 in the text, rows
        // 1 and 2 are kept and 3 is dropped.
        if (!readInteger(line.substr(0, comma), key) || key != expectedKey)
            continue;

        // The values: what follows the comma, at most as many characters as the
        // semicolon's position, which takes everything up to and including it.
        std::string values = line.substr(comma + 1, semicolon);
        cleanup(values);
        std::vector<float>& row = rows[static_cast<int>(key)];
        row.clear();
        char const* cursor = values.c_str();
        bool const firstRow = (key == 1);
        // A row 1 of "1, 0.5 -1.2 3e-2;" sets rowLength to 3; a row 2 with five values then keeps
        // the first three, and one with two values stays at two. strtof stops at the semicolon.
        while (firstRow || static_cast<int>(row.size()) < rowLength) {
            char* end = nullptr;
            float const v = std::strtof(cursor, &end);
            if (end == cursor)
                break;
            row.push_back(v);
            cursor = end;
        }
        if (firstRow)
            rowLength = static_cast<int>(row.size());
        numRows = static_cast<int>(key);
        expectedKey = key + 1;
    }
}

std::string GetSubjectFromCollFilename(char const* name, char const* defaultSubject)
{
    // "set-ab-44100.coll" has hyphens at 3 and 6, so the two characters from position 4 are
    // returned: "ab".
    std::string const text = name ? name : "";
    std::size_t const first = text.find('-');
    std::size_t const second = first == std::string::npos ? std::string::npos : text.find('-', first + 1);
    if (second == std::string::npos)
        return defaultSubject ? defaultSubject : "";
    return text.substr(first + 1, second - first - 1);
}

unsigned GetSamplingRateFromCollFileName(char const* name, unsigned defaultRate)
{
    std::string const text = name ? name : "";
    std::size_t const last = text.rfind('-');
    if (last == std::string::npos)
        return defaultRate;
    std::string const tail = text.substr(last + 1);
    if (tail.find_first_of(".col") == std::string::npos)
        return defaultRate;
    std::size_t digits = 0;
    while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9')
        ++digits;
    if (digits == 0)
        return defaultRate;
    // The test after each digit keeps the value below 2^32 before it is multiplied again, so 64
    // bits cannot wrap however long the digit run is.
    unsigned long long value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        value = value * 10 + static_cast<unsigned>(tail[i] - '0');
        if (value > 0xFFFFFFFFull)
            return defaultRate;  // no sampling rate is that large
    }
    return static_cast<unsigned>(value);
}

bool ReadPositionsFromTextFile(char const* path, std::vector<CartesianVector>& positions)
{
    std::ifstream file(path ? path : "");
    if (!file.is_open())
        return false;
    positions.clear();
    bool headerSeen = false;
    std::string line;
    while (file.good()) {
        getLine(file, line);
        if (file.bad())
            return false;
        cleanup(line);
        if (line.size() < 2)
            continue;
        if (!headerSeen) {
            if (line.find("xyz") == std::string::npos)
                return false;
            headerSeen = true;
            continue;
        }
        std::istringstream values(line);
        float x = 0.f, y = 0.f, z = 0.f;
        if (!(values >> x) || !(values >> y))
            return false;
        // z is optional: "1 2" gives (1, 2, 0). The reset matters because a failed read can leave
        // another value in z, such as the largest float on overflow.
        if (!(values >> z))
            z = 0.f;
        positions.emplace_back(x, y, z);
    }
    return true;
}

}  // namespace Vorn
