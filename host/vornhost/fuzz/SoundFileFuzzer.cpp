// Sound files as both hosts read them: vornhost's input and buffer~ reader,
// and auhost's input opened with its limits and read block by block.
#include "../../auhost/src/AuhostInput.h"

#include "maxapi/MaxHost.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string SoundPath()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/soundfile-fuzz-XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd < 0) std::abort();
        ::close(fd);
        static std::string made(pattern);
        std::atexit([] { std::error_code ignored; std::filesystem::remove(made, ignored); });
        return made;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (maxhost::Init(), true);
    (void)ready;
    const std::string path = SoundPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The bound keeps a short file that decodes to hours of silence inside the
    // fuzzer's memory limit; the hosts use the same code with a larger one.
    constexpr long kBound = 1L << 22;
    maxhost::SoundFile file;
    std::string reason;
    maxhost::ReadSoundFile(path, file, reason, kBound);
    if (t_buffer* b = maxhost::NewBufferFromFile("fuzzbuffer", path, reason, kBound)) object_free(b);

    SF_INFO info;
    if (SNDFILE* in = auhost::OpenInput(path, info, reason)) {
        (void)auhost::InputNote(path, in, info);
        std::vector<float> block(static_cast<size_t>(512) * static_cast<size_t>(info.channels));
        for (int guard = 0; guard < 4096 && sf_readf_float(in, block.data(), 512) > 0; ++guard) {
        }
        sf_close(in);
    }
    maxhost::ClearConsole();
    return 0;
}
