// Patch text through vornhost in process: the patch reader, box text, the
// attribute arguments, attributes and messages of every non-GUI external, and
// a short run. Each input gets a fresh patch (new objects, an empty console);
// the loaded classes stay, as they would in a host.
#include "../VornHostPatch.h"

#include "maxapi/MaxHost.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Objects with windows or panels are left to the GUI tests.
bool IsGuiClass(const std::string& name)
{
    return name.find(".control") != std::string::npos || name == "vorn.ruzo" || name.rfind("vorn.viewer", 0) == 0;
}

std::string work;
std::string caller;  // the folder libFuzzer reads its corpus from, relative names included
std::vector<std::string> externals;

void SetUp()
{
    char pattern[] = "/tmp/vornhost-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    work = pattern;
    std::atexit([] { std::error_code ignored; std::filesystem::remove_all(work, ignored); });
    // Only the non-GUI externals are there to be found.
    const std::string folder = work + "/externals";
    ::mkdir(folder.c_str(), 0755);
    if (DIR* d = ::opendir(VORN_FUZZ_EXTERNALS)) {
        while (const dirent* e = ::readdir(d)) {
            const std::string file = e->d_name;
            if (file.size() < 4 || file.compare(file.size() - 3, 3, ".so") != 0) continue;
            if (IsGuiClass(file.substr(0, file.size() - 3))) continue;
            const std::string from = std::string(VORN_FUZZ_EXTERNALS) + "/" + file;
            if (::symlink(from.c_str(), (folder + "/" + file).c_str()) != 0) std::abort();
        }
        ::closedir(d);
    }
    externals = {folder};
    // Data files a patch may name: a short sound and an HRTF set.
    maxhost::SoundFile sound;
    sound.samplerate = 44100;
    sound.channels = 2;
    sound.frames = 256;
    for (long i = 0; i < sound.frames * 2; ++i) sound.samples.push_back(0.5f * static_cast<float>((i * 37) % 101) / 101.f);
    std::string reason;
    if (!maxhost::WriteSoundFile(work + "/in.wav", sound, reason)) std::abort();
    const std::string copy = "cp '" VORN_FUZZ_HRTF "' '" + work + "/set.hrtf'";
    if (std::system(copy.c_str()) != 0) std::abort();
    char here[4096];
    if (!::getcwd(here, sizeof here)) std::abort();
    caller = here;
    maxhost::Init();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (SetUp(), true);
    (void)ready;
    if (size > 1 << 16) return 0;
    const std::string patch = work + "/patch.txt";
    if (std::FILE* f = std::fopen(patch.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    // generatexml writes into the working folder: the private one while the
    // patch runs, the caller's again before libFuzzer reads its next input.
    if (::chdir(work.c_str()) != 0) std::abort();
    vornhost::Settings settings, overrides;
    settings.quiet = true;
    settings.confined = true;
    settings.externalsPath = externals;
    overrides.samplerate = 44100;
    overrides.duration = 0.003;
    {
        vornhost::Patch p;
        if (p.Load(patch, settings, overrides, vornhost::Patch::kSamplerate | vornhost::Patch::kDuration)) p.Run(settings);
    }
    maxhost::DrainMainQueue();
    maxhost::ClearConsole();
    if (::chdir(caller.c_str()) != 0) std::abort();
    return 0;
}
