#pragma once
// A private folder for the files one test (or one fuzzer or bench run) writes:
// unique per run, so parallel runs and work trees never collide, and removed
// with everything in it when the object goes away.
//
//   vorntest::ScratchFolder scratch;
//   WriteFile(scratch.Path("in.wav"));
//
// Header only and free of GoogleTest, so fuzzers and benches can use it too.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace vorntest {

class ScratchFolder {
public:
    // The folder is made under `base`; by default the same place as
    // testing::TempDir(): $TEST_TMPDIR, else $TMPDIR, else /tmp.
    explicit ScratchFolder(const std::string& base = DefaultBase())
    {
        std::string pattern = base;
        if (pattern.empty()) pattern = "/tmp";
        if (pattern.back() != '/') pattern += '/';
        pattern += "vorn_test_XXXXXX";  // no dash: some readers take names apart at dashes
        if (!mkdtemp(pattern.data())) throw std::runtime_error("can't make a scratch folder under " + base);
        dir_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Tests build command lines and messages from these paths as text, and
    // the coll readers take the whole path apart at dashes: a base holding a
    // space, a quote or a dash gives way to /tmp.
    static std::string DefaultBase()
    {
        for (const char* variable : {"TEST_TMPDIR", "TMPDIR"}) {
            const char* value = std::getenv(variable);
            if (value && *value) return std::string(value).find_first_of(" \t\n'\"-") == std::string::npos ? value : "/tmp";
        }
        return "/tmp";
    }

private:
    std::string dir_;
};

}  // namespace vorntest
