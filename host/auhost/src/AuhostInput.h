#pragma once
// auhost's input: a sound file opened with the limits the plug-ins take,
// then read block by block (shared with the sound-file fuzz target).
#include <sndfile.h>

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
        // fits an internal error, which reads as auhost's own fault.
        const std::string why = sf_strerror(nullptr);
        reason = "cannot read " + path + ": " +
                 (why.rfind("Internal error : SF_INFO struct incomplete", 0) == 0
                      ? "its header gives no usable sample rate, channel count or length"
                      : why);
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

}  // namespace auhost
