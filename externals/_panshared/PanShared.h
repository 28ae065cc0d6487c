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
#include "maxintegration/TarnoMaxFiniteInputs.h"
#include "geometry/VornCartesianVector.h"
#include "TarnoDspSignalProcessing.h"

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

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

// What vorn.pan~ and vorn.decoder~ keep beside their attribute fields: the
// hand-over guard and what a replacement processor must be configured with.
struct ProcessorState {
    ProcessorGuard guard;
    // Serialises the message threads (main and scheduler): a load swaps the
    // processor, which no other handler may hold meanwhile. Never taken by
    // the audio thread.
    std::recursive_mutex messageLock;
    float samplerate = 0.f;
    unsigned int vectorSize = 0;
    bool configured = false;
    bool secondPass = false;
    std::string implementation;
    // Sized by ConfigureForChain; the perform routines hand these to
    // processors whose filters a NaN input would poison.
    tarnomax::FiniteInputs finite;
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

// The perform routine of a guarded object: the mute and bypass flags, then
// process() with the guard held, or one silent vector while a message
// thread holds it. muteFirst: which flag wins when both are set.
template <typename Process>
void GuardedPerform(t_pxobject const& header, t_int32 const& mute, t_int32 const& bypass, ProcessorGuard& guard,
                    bool muteFirst, t_sample** outs, t_sample** ins, long numInputs, long numOutputs, long n,
                    Process&& process)
{
    const bool muted = Muted(header, mute);
    const bool bypassed = Bypassed(bypass);
    if (muted && (muteFirst || !bypassed)) {
        ZeroOutputs(outs, numOutputs, n);
    } else if (bypassed) {
        CopyThrough(outs, ins, numInputs, numOutputs, n);
    } else if (!guard.TryEnterAudio()) {
        ZeroOutputs(outs, numOutputs, n);
    } else {
        process();
        guard.ExitAudio();
    }
}

// "dsp": the vectors and connections perform reads. Returns the chain's
// sample rate (the host's when the signal carries none).
float TakeSignals(t_signal** sp, short const* count, long numInputs, long numOutputs, t_sample** ins,
                  t_sample** outs, short* connected);
// TakeSignals, then the processor configured for the chain, its rate and
// vector size kept in state for replacements. Call with the guard held.
void ConfigureForChain(ProcessorState& state, tarnodsp::SignalProcessing& processor, t_signal** sp,
                       short const* count, long numInputs, long numOutputs, t_sample** ins, t_sample** outs,
                       short* connected);

// ---- message-thread helpers --------------------------------------------------
// The signal inlets and outlets of a guarded object. Outputs never share the
// inputs' vectors: the processors write outputs while still reading inputs.
void MakeSignals(t_pxobject* header, long numInlets, long numOutlets);
// Loudspeaker layouts kept as x y z triples.
std::vector<Vorn::CartesianVector> LayoutOf(float const* positions, long count);
void StoreLayout(float* positions, Vorn::CartesianVector const* layout, long count);
// "loudspeakers" and "loudspeaker": the positions the message gives stored
// into positions (count loudspeakers). False, positions unchanged, when it
// gives none (the parsers or this report why).
bool ReadLoudspeakers(t_object* x, long count, long argc, t_atom* argv, float* positions);
bool ReadLoudspeaker(t_object* x, long count, long argc, t_atom* argv, float* positions);
// "corners": four numbers. False after a reported refusal.
bool ReadCorners(t_object* x, long argc, t_atom* argv, float corners[4]);

// "source <n> ...": the 1-based index checked, then what the rest asks for.
// False after a reported refusal.
struct SourceRequest {
    enum Kind { kSpread, kSpreadXyz, kMute, kPosition } kind = kPosition;
    long index = 0;           // 0-based
    float values[3] = {};     // spread, spreadxyz
    bool muted = false;       // kMute
    Vorn::CartesianVector position;  // kPosition: where, and which source
    unsigned int positionIndex = 0;
};
// acceptMute: "mute" is a key of its own rather than a coordinate message.
bool ReadSourceMessage(t_object* x, long numSources, float const* positions, bool acceptMute, long argc,
                       t_atom* argv, SourceRequest& request);
// The per-source lists of the "spread" (one value a source) and "spreadxyz"
// (three) attributes: apply(i, values) for each source the list covers.
template <typename Apply>
void ForEachSpread(long numSources, int stride, long argc, t_atom* argv, Apply&& apply)
{
    for (long i = 0; i < numSources && stride * i + stride - 1 < argc; ++i) {
        float v[3] = {};
        for (int k = 0; k < stride; ++k) v[k] = static_cast<float>(atom_getfloat(argv + stride * i + k));
        apply(i, v);
    }
}
// The host's change notification to the object's patcher box.
void NotifyBox(t_object* box);
// "4.2.6 (Build Nov 15 2010)".
char const* VersionText();
// Spread percentages: anything not above 0 (NaN included) is 0, at most 100.
float ClampPercent(float value);
// False, after "bad value for attribute %s", when a value is a word or not
// finite: position and angle setters without a range would read a word as 0
// (the host refuses words only for clipped attributes) and would pass on
// values past the float range as inf.
bool CheckNumbers(t_object* x, t_symbol* attribute, long argc, t_atom const* argv);
// The same for a name attribute given a number: read as the empty name, it
// would reset the setting to its default or blank a file name.
bool CheckName(t_object* x, t_symbol* attribute, t_atom const* argv);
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

// An instance attribute (a scalar, or a float32 array with its count field)
// with its label and category.
t_object* AddInstanceAttr(t_object* x, char const* name, char const* type, method setter, long offset,
                          char const* label, char const* category);
t_object* AddInstanceArray(t_object* x, char const* name, long size, method setter, long countOffset, long offset,
                           char const* label, char const* category);
void ResetAttribute(t_object* x, char const* name);

// The per-type instance attributes of the hoa and dbap panners.
// The encoding starts at the dimension's SN convention, as the decoders do.
void AddHoaPanAttributes(t_object* x, method setter, long encodingOffset, long sortingOffset, bool twoD);
struct DbapFields {
    long spreadmode, muteoutside, spreadCount, spread, spreadxyzCount, spreadxyz;
};
// The spread arrays (maxSources of one and three values) start with
// numSources entries; the caller has set the count fields to match.
void AddDbapAttributes(t_object* x, method setter, DbapFields const& fields, long maxSources, long numSources);
template <typename T>
void AddDbapAttributesOf(T* x, method setter, long maxSources)
{
    x->spreadCount = x->numinputs;
    x->spreadxyzCount = 3 * x->numinputs;
    AddDbapAttributes(reinterpret_cast<t_object*>(x), setter,
                      {offsetof(T, spreadmode), offsetof(T, muteoutside), offsetof(T, spreadCount), offsetof(T, spread),
                       offsetof(T, spreadxyzCount), offsetof(T, spreadxyz)},
                      maxSources, x->numinputs);
}

// The class attributes of the creation-time settings: a channel count
// (1..maxChannels) or an enum symbol, with "label", the range or the enum,
// "default", then lastProperty ("order", "dontreset") when given.
struct FixedAttribute {
    char const* name;
    long offset;
    char const* label;
    char const* enumvals;  // null for a count
    char const* def;
    char const* lastProperty;
    char const* lastValue;
};
void AddFixedAttributes(t_class* c, method setter, long maxChannels, FixedAttribute const* attributes, long count);

// classdescription and externalversion (read-only, invisible, "documentation").
void AddDocumentationAttributes(t_class* c, long descriptionOffset, long versionOffset, char const* description);
// mute and bypass (0..1, "onoff", "options").
void AddMuteAndBypass(t_class* c, long muteOffset, long bypassOffset);

// "free" of a signal object that owns one processor and its state.
template <typename Processor, typename State>
void FreeSignalObject(t_pxobject* header, Processor*& processor, State*& state)
{
    z_dsp_free(header);
    delete processor;
    processor = nullptr;
    delete state;
    state = nullptr;
}

}  // namespace panshared
