#pragma once
// auhost's input: a sound file opened with the limits the plug-ins take,
// then read block by block (shared with the sound-file fuzz target).
#include <sndfile.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "audiounit/AudioUnitTypes.h"

namespace auhost {

// The open file, or null with the reason to print after "auhost: ".
inline SNDFILE* OpenInput(const std::string& path, SF_INFO& info, std::string& reason)
{
    info = SF_INFO{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
    if (!in) {
        // The library calls a header without a rate, a channel count or a length that
        // fits an internal error, which reads as auhost's own fault. Its log of the
        // failed open ends with what it read (" Sample rate :   0", " Frames      :   -2").
        std::string why = sf_strerror(nullptr);
        if (why.rfind("Internal error : SF_INFO struct incomplete", 0) == 0) {
            char log[4096] = {};
            sf_command(nullptr, SFC_GET_LOG_INFO, log, sizeof log);
            auto value = [&](const char* key, long long& v) {
                const char* at = std::strstr(log, key);
                return at && std::sscanf(at + std::strlen(key), " : %lld", &v) == 1;
            };
            long long rate = 1, frames = 0;
            if (value(" Sample rate", rate) && rate < 1)
                why = "its header gives a sample rate of " + std::to_string(rate) + " Hz";
            else if (value(" Frames", frames) && frames < 0)
                why = "its header gives a length that does not fit the file";
            else
                why = "its header gives no usable sample rate, channel count or length";
        }
        reason = "cannot read " + path + ": " + why;
        return nullptr;
    }
    // The rates the kit's stream formats take.
    if (info.channels < 1 || info.channels > kAudioBufferListMaxBuffers || info.samplerate < 1000 ||
        info.samplerate > 1536000) {
        reason = path + " has " + std::to_string(info.channels) + (info.channels == 1 ? " channel" : " channels") +
                 " at " + std::to_string(info.samplerate) + " Hz: the plug-ins take 1 to " +
                 std::to_string(kAudioBufferListMaxBuffers) + " channels at 1000 to 1536000 Hz";
        sf_close(in);
        return nullptr;
    }
    return in;
}

// What a header that does not fit its file leaves out of the render, said before it
// starts (empty when the header and the file agree).
inline std::string InputNote(const std::string& path, SNDFILE* in, const SF_INFO& info)
{
    // A recording that was never closed keeps a data length of 0 in its header: the
    // library then reads nothing, and the render would be empty without a word.
    struct stat st {};
    if (info.frames == 0 && ::stat(path.c_str(), &st) == 0 && st.st_size > 16384)
        return path + " holds " + std::to_string((long long)st.st_size) +
               " bytes, but its header gives 0 frames of sound: none of it is rendered (a recording that was not "
               "closed leaves its length at 0)";
    // A file cut short (a copy that stopped) is read up to its end: the library's log
    // has the sound chunk's length as "data : 12000 (should be 10999)". Streams that
    // cannot know their length write a placeholder there, which is no fault.
    char log[4096] = {};
    sf_command(in, SFC_GET_LOG_INFO, log, sizeof log);
    const char* line = log;
    while (*line) {
        const char* end = std::strchr(line, '\n');
        const std::string text(line, end ? std::size_t(end - line) : std::strlen(line));
        long long said = 0, there = 0;
        char tag[8] = {};
        if (std::sscanf(text.c_str(), " %4s : %lld (should be %lld)", tag, &said, &there) == 3 &&
            (std::strcmp(tag, "data") == 0 || std::strcmp(tag, "SSND") == 0) && there < said &&
            said != 0xFFFFFFFFLL && said != 0x7FFFFFFFLL && said != 0x7FFFF000LL)
            return path + " is cut short: its header gives " + std::to_string(said) + " bytes of sound, the file holds " +
                   std::to_string(there) + "; the " + std::to_string((long long)info.frames) +
                   " frames there are rendered";
        if (!end) break;
        line = end + 1;
    }
    return "";
}

}  // namespace auhost
