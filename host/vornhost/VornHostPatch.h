#pragma once
// A patch for vornhost: objects written as Max box text, host sources and
// sinks, connections, timed messages, printed outlets. See PATCHFORMAT.md.
#include "maxapi/MaxHost.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vornhost {

struct Settings {
    double samplerate = 44100;
    long vectorSize = 64;
    double duration = 1.0;  // seconds
    std::vector<std::string> externalsPath;
    bool quiet = false;     // no progress line
    // For the fuzz target: files only inside the patch's folder, no externals
    // folder added by the patch, and outputs kept in memory, never written.
    bool confined = false;
    // Whether the patch or the command line chose the rate and vector size
    // (a live run says so when the server's differ).
    bool samplerateSet = false;
    bool vectorSizeSet = false;
    bool durationSet = false;
    // Live runs through JACK.
    bool live = false;
    std::string jackName = "vornhost";
    bool connect = false;   // to the system's capture and playback ports
    bool record = false;    // also write the output files
};

class Patch {
public:
    Patch();
    ~Patch();
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    // Reads and builds the patch; false after posting "line N: ..." for the
    // first line that cannot be used. Settings written in the patch are
    // taken unless the command line fixed them (overrides).
    bool Load(const std::string& path, Settings& settings, const Settings& overrides, unsigned overridden);
    // Runs the audio (offline, or live when settings.live) and writes the
    // output files; false on failure.
    bool Run(const Settings& settings);

    enum Overridden : unsigned { kSamplerate = 1, kVectorSize = 2, kDuration = 4 };

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Posts a host message to the console ("vornhost: text").
void HostError(const std::string& text);
void HostPost(const std::string& text);

}  // namespace vornhost
