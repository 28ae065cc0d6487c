#pragma once
// Helpers shared by vorn.pan~, vorn.pan, vorn.decoder~,
// vorn.ambisonictransform~ and vorn.hrtf.infos.
//
// ProcessorGuard is how a message thread changes a library processor that
// the audio thread runs: the library setters are not synchronised with
// Process, so a message thread takes the guard (waiting at most for the
// block in progress) and the perform routine only tries it. A perform
// routine that finds the guard taken outputs silence for that one vector
// rather than wait; the message side holds it only for the duration of a
// setter, never across file reads.
#include "maxapi/MaxApi.h"

#include <atomic>
#include <initializer_list>
#include <string>

namespace panshared {

class ProcessorGuard {
public:
    // Audio thread: never waits. False while a message thread holds it.
    bool TryEnterAudio() noexcept
    {
        int expected = kFree;
        return state.compare_exchange_strong(expected, kAudio, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    void ExitAudio() noexcept { state.store(kFree, std::memory_order_release); }
    // Message threads: waits until the audio thread has left its block (and
    // until any other message thread is done).
    void EnterControl() noexcept;
    void ExitControl() noexcept { state.store(kFree, std::memory_order_release); }

private:
    static constexpr int kFree = 0;
    static constexpr int kAudio = 1;
    static constexpr int kControl = 2;
    std::atomic<int> state{kFree};
};

// Holds the guard for a message-thread change.
class ControlScope {
public:
    explicit ControlScope(ProcessorGuard& g) : guard(g) { guard.EnterControl(); }
    ~ControlScope() { guard.ExitControl(); }
    ControlScope(ControlScope const&) = delete;
    ControlScope& operator=(ControlScope const&) = delete;

private:
    ProcessorGuard& guard;
};

// ---- audio helpers (real-time safe) ------------------------------------------
void ZeroOutputs(t_sample** outputs, long numOutputs, long n);
// The first min(numInputs, numOutputs) inputs copied, the other outputs zeroed.
void CopyThrough(t_sample** outputs, t_sample** inputs, long numInputs, long numOutputs, long n);
inline bool Muted(t_pxobject const& header, t_int32 const& mute)
{
    return __atomic_load_n(&mute, __ATOMIC_RELAXED) == 1 ||
           __atomic_load_n(&header.z_disabled, __ATOMIC_RELAXED) != 0;
}
inline bool Bypassed(t_int32 const& bypass) { return __atomic_load_n(&bypass, __ATOMIC_RELAXED) == 1; }

// ---- message-thread helpers --------------------------------------------------
// The host's change notification to the object's patcher box.
void NotifyBox(t_object* box);
// "4.2.6 (Build Nov 15 2010)".
char const* VersionText();
// Spread percentages: anything not above 0 (NaN included) is 0, at most 100.
float ClampPercent(float value);
bool Contains(std::string const& text, char const* part);
bool IsKemar(t_symbol* name);
// The path to load for a file name: "kemar" for the built-in set, else the
// host's file look-up. Posts "couldnt locate file %s" and returns false when
// the file cannot be found.
bool ResolveDataFile(t_object* x, t_symbol* name, std::string& path);
// True for the empty symbol, which the host sends for a missing argument.
bool IsEmptySymbol(t_symbol* s);

// The first pass of a box's attributes, before the per-type attributes
// exist: applies only the named (class) attributes the box gives, so the
// host does not report the others as unknown; they follow in the second pass.
void ApplyClassAttributes(t_object* x, t_dictionary* d, std::initializer_list<char const*> names);

// ---- attribute properties -----------------------------------------------------
// Class attributes.
void ClassText(t_class* c, char const* attr, char const* prop, char const* text);  // one symbol
void ClassParse(t_class* c, char const* attr, char const* prop, t_symbol* type, char const* text);
// Instance attributes.
void AttrText(t_object* attr, char const* prop, char const* text);  // one symbol
void AttrParse(t_object* attr, char const* prop, t_symbol* type, char const* text);
// "%f" of each value, blank-separated.
std::string FloatList(float value, unsigned int count);

// classdescription and externalversion (read-only, invisible, "documentation").
void AddDocumentationAttributes(t_class* c, long descriptionOffset, long versionOffset, char const* description);
// mute and bypass (0..1, "onoff", "options").
void AddMuteAndBypass(t_class* c, long muteOffset, long bypassOffset);

}  // namespace panshared
