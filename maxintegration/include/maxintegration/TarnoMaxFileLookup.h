#pragma once
// Turning a file name from a message into a path the readers can open: a
// full path (POSIX, or the host's "Volume:/path" form) or a bare name found
// on the host's search path. Message threads only (file-system calls).
#include "maxapi/MaxApi.h"

#include <string>

namespace tarnomax {

// The POSIX path of the file, or empty when it is not found.
std::string FindFile(std::string const& name);
bool LocateFileFromSymbol(object* x, symbol* name, std::string& path);
// POSIX form of a path beginning with "/" or containing ":/"; "Disk:/a/b"
// becomes "/Volumes/Disk/a/b". Bytes that are not UTF-8 are read as Mac
// Roman text and converted; valid UTF-8 is kept as it is.
std::string TranslateAbsolutePath(std::string const& path);
bool IsPathAbsolute(std::string const& path);
bool FileExists(std::string const& path);
bool DirectoryExists(std::string const& path);
bool IsSymlink(std::string const& path);
bool IsSpecialDirectory(std::string const& name);
// "HOME" (or "./" when unset) into destination, at most length bytes, terminated.
void GetUserHomeDirectory(char* destination, long length);
// Copies the path unchanged (no aliases here); wasAlias becomes false.
void ResolveIfAlias(char const* source, char* destination, bool& wasAlias, long length);

}  // namespace tarnomax
