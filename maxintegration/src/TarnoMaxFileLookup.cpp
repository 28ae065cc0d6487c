/*
 * Turns file names and Max paths into UTF-8 POSIX paths that stat can take, and answers simple
 * questions about them. FindFile is the centre: an absolute name is translated and then tested on
 * disk, while another name goes through Max's search path and the path found is translated the
 * same way. An empty string is the failure value of the functions that return a path, and
 * LocateFileFromSymbol turns it into an error for the user.
 */
#include "maxintegration/TarnoMaxFileLookup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

// Unicode code points of the Mac Roman bytes 0x80 to 0xFF.
const unsigned short kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// Steps from lead byte to lead byte, with extra as the number of continuation bytes each lead
// demands. Empty and plain ASCII strings pass, so they are never converted.
bool IsValidUtf8(std::string const& s)
{
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // Must come before the loop below, which reads s[i + extra]. With n = 3 and a three-byte
        // lead at i = 1, 1 + 2 >= 3 refuses the cut sequence.
        if (i + extra >= n && extra > 0) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// Bytes below 0x80 are the same in both encodings and pass through. Byte 0x8E reads entry 14,
// 0x00E9, and comes out as C3 A9; byte 0xA0 reads entry 32, 0x2020, and comes out as E2 80 A0. No
// entry exceeds 0xFFFF, so three bytes are enough.
std::string MacRomanToUtf8(std::string const& s)
{
    std::string out;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
            continue;
        }
        const unsigned cp = kMacRoman[c - 0x80];
        if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace

namespace tarnomax {

std::string TranslateAbsolutePath(std::string const& path)
{
    std::string posix;
    if (!path.empty() && path[0] == '/') {
        posix = path;
    } else {
        const size_t colon = path.find(':');
        if (colon == std::string::npos) return std::string();
        // Drops the colon and keeps the slash after it: "Disk:/a/b.wav" becomes
        // "/Volumes/Disk/a/b.wav".
        posix = "/Volumes/" + path.substr(0, colon) + path.substr(colon + 1);
    }
    // Converted only when it is not valid UTF-8 already, otherwise accented letters would be
    // encoded twice.
    std::string text = IsValidUtf8(posix) ? posix : MacRomanToUtf8(posix);
    // Measured after the conversion, which can turn one byte into three.
    if (text.size() > 4095) return std::string();  // not a path the readers take
    return text;
}

bool IsPathAbsolute(std::string const& path)
{
    return (!path.empty() && path[0] == '/') || path.find(":/") != std::string::npos;
}

// True for a directory as well. stat follows links, so a link whose target is gone counts as
// missing.
bool FileExists(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool DirectoryExists(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the link itself, where stat would report on its target.
bool IsSymlink(std::string const& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsSpecialDirectory(std::string const& name)
{
    return name == "." || name == "..";
}

std::string FindFile(std::string const& name)
{
    if (IsPathAbsolute(name)) {
        std::string translated = TranslateAbsolutePath(name);
        return !translated.empty() && FileExists(translated) ? translated : std::string();
    }
    // A cut name could find another file: one that does not fit is not found.
    char filename[MAX_FILENAME_CHARS];
    if (name.size() >= sizeof filename) return std::string();
    // Works on a local copy because the search writes the name it found back into this buffer.
    strncpy_zero(filename, name.c_str(), sizeof filename);
    short folder = 0;
    t_fourcc type = 0;
    // The null type list with length 0 accepts files of every type.
    if (locatefile_extended(filename, &folder, &type, nullptr, 0) != 0) return std::string();
    char full[MAX_PATH_CHARS];
    if (path_topathname(folder, filename, full) != 0) return std::string();
    return TranslateAbsolutePath(full);
}

// path is overwritten in either case and is left empty on failure.
bool LocateFileFromSymbol(object* x, symbol* name, std::string& path)
{
    const char* text = name ? name->s_name : "";
    path = FindFile(text);
    if (!path.empty()) return true;
    object_error(x, "Couldnt locate file %s", text);
    return false;
}

void GetUserHomeDirectory(char* destination, long length)
{
    if (!destination || length <= 0) return;
    const char* home = std::getenv("HOME");
    strncpy_zero(destination, home ? home : "./", length);
}

// Copies the path as it stands; wasAlias is set to false even when nothing can be copied.
void ResolveIfAlias(char const* source, char* destination, bool& wasAlias, long length)
{
    wasAlias = false;
    if (!destination || length <= 0) return;
    strncpy_zero(destination, source ? source : "", length);
}

}  // namespace tarnomax
