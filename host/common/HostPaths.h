#pragma once
// Folders the hosts search by default: the build's own folder first, then the
// installed one, found from where the running program lies, whatever the
// install prefix was.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace vornhosts {

// The folder of the running program, or empty when it cannot be told.
inline std::string ProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = '\0';
    std::string text(path);
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

// buildFolder, then installedRelative taken from the program's folder when
// that folder exists.
inline std::vector<std::string> DefaultSearchFolders(const std::string& buildFolder, const std::string& installedRelative)
{
    std::vector<std::string> folders{buildFolder};
    const std::string program = ProgramFolder();
    if (program.empty() || installedRelative.empty()) return folders;
    const std::string installed = program + "/" + installedRelative;
    struct stat st{};
    if (::stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(installed);
    return folders;
}

}  // namespace vornhosts
