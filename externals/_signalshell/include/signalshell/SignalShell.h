#pragma once
// The shell shared by the single-processor signal objects (vorn.eq~,
// vorn.reverb~, ...): the head of their records, class registration helpers,
// creation from the box dictionary, "dsp", the perform routine, free and the
// box notification. Each object adds its attributes, messages and the
// application of its pending parameters.
//
// Threads: everything here runs on the main or scheduler thread except
// PerformVector, which is the audio thread's.
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"
#include "signalshell/ParameterHandOver.h"
#include "TarnoDspSignalProcessing.h"

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace signalshell {

constexpr long MaxSignals = 256;

// Head of every signal object's record, in this order.
struct SignalObject {
    tarnomax::_TarnoMspObject head;
    t_sample* ins[MaxSignals];
    t_sample* outs[MaxSignals];
    short connected[MaxSignals];
    tarnodsp::SignalProcessing* processor;  // owned; the object's concrete class
    // Shell bookkeeping, set by Attach and "dsp".
    ProcessorGuard* guard;
    long numIns;
    long numOuts;
    // numIns x cleanFrames samples, sized by "dsp": the copies of inputs that
    // hold NaN or inf, so that the filters' state never takes them in.
    t_sample* clean;
    long cleanFrames;
};

inline t_object* AsObject(SignalObject* x) { return &x->head.header.z_ob; }

// ---- class registration --------------------------------------------------
// The nine standard messages in the shell's order ("postdspstatus" last).
void AddStandardMessages(t_class* c);
// After AddStandardMessages: a pattr or preset restore that does not set the
// named attributes again when the state gives back what they read, since
// each setting is heard (lines emptied, delays or positions glided again).
void AddRestoreKeepingUnchanged(t_class* c, std::vector<std::string> keep);
// "classdescription", "externalversion", "mute" and "bypass".
void AddShellAttributes(t_class* c, char const* description);
// The version text of every object: "4.2.6 (Build Nov 15 2010)".
char const* ExternalVersionText();

// A property parsed from text with the given type ("long", "float32", ...).
void AddProperty(t_class* c, char const* attr, char const* prop, char const* type, char const* text);
// A property holding one symbol (labels, units, styles, descriptions).
void AddSymbolProperty(t_class* c, char const* attr, char const* prop, char const* text);
// "minvalue"/"maxvalue" printed with "%f" and parsed with the attribute's type.
void AddRangeProperties(t_class* c, char const* attr, char const* type, double minimum, double maximum);
// "default": "%ld" for long, "%f" repeated count times for float32.
void AddDefaultLong(t_class* c, char const* attr, long value);
void AddDefaultFloat(t_class* c, char const* attr, double value, long count = 1);
void AddOrder(t_class* c, char const* attr, long order);

// Scalar or array attribute on a record field, with the host's getter and
// the given setter (null: the host's own), clipped when clip is set.
t_object* AddAttribute(t_class* c, char const* name, char const* type, long offset, method setter,
                       bool clipMin = false, double minimum = 0, bool clipMax = false, double maximum = 0);
t_object* AddArrayAttribute(t_class* c, char const* name, char const* type, long maxCount, long countOffset,
                            long offset, method setter);

// ---- creation and free ---------------------------------------------------
// Shell steps 1 and 2: stores the box, no processor yet; makes the guard.
// False (object freed) when the guard cannot be made.
bool Attach(SignalObject* x);
// The box dictionary, or null after "couldnt process dictionnary".
t_dictionary* TakeDictionary(SignalObject* x, long argc, t_atom* argv);
// Signal inlets, signal outlets and (when asked) the no-in-place flag.
void MakeSignals(SignalObject* x, long numInlets, long numOutlets, bool noInPlace);
// z_dsp_free, then the processor through deleter (default: delete) and the guard.
void Detach(SignalObject* x, void (*deleter)(tarnodsp::SignalProcessing*) = nullptr);
// Refuses creation: posts text (when given), frees what was made, returns null.
void* Refuse(SignalObject* x, char const* text, void (*deleter)(tarnodsp::SignalProcessing*) = nullptr);
// Detach and Refuse, also deleting the object's hand-over record.
template <class Audio>
void Detach(SignalObject* x, Audio*& audio)
{
    Detach(x);
    delete audio;
    audio = nullptr;
}
template <class Audio>
void* Refuse(SignalObject* x, char const* text, Audio*& audio)
{
    delete audio;
    audio = nullptr;
    return Refuse(x, text);
}

void NotifyBox(SignalObject* x);
// A count attribute once the object is made (frozen): an unchanged value is
// taken silently (a preset or pattr recall sends every count back), another
// one is refused with `refusal`. False while the count may still be stored.
bool CountIsFrozen(SignalObject* x, bool frozen, long current, t_atom const* value, char const* refusal);

// ---- edits -----------------------------------------------------------------
// Exclusive use of the processor on a message thread (see ProcessorGuard).
class Edit {
public:
    explicit Edit(SignalObject* x) : guard(x->guard) { guard->BeginEdit(); }
    ~Edit() { guard->EndEdit(); }
    Edit(Edit const&) = delete;
    Edit& operator=(Edit const&) = delete;

private:
    ProcessorGuard* guard;
};

// ---- dsp and perform -----------------------------------------------------
struct DspOptions {
    bool configure = true;         // Configure(rate, n, true); else SetMaxBlockSize(n) only
    bool rateFromSignals = false;  // the rate of the first signal instead of sys_getsr()
    bool storeConnected = true;    // connected flags from the counts; else all 0
};
// Configures the processor (as an edit), stores numIns input and numOuts
// output vectors and adds perform with the object and the vector size.
void Dsp(SignalObject* x, t_signal** sp, short* count, long numIns, long numOuts, DspOptions const& options,
         t_perfroutine perform);

// Zeroes the outputs the last "dsp" stored. Real-time safe.
void SilenceOutputs(SignalObject* x, long n);

// The input vectors with every non-finite sample taken as silence: x->ins
// itself when all are finite, else `spare` filled with copies in x->clean.
// Real-time safe.
t_sample** FiniteInputs(SignalObject* x, unsigned long n, t_sample** spare);

// The body of every perform routine: applyPending() (the object's pending
// parameters, applied at block start), then exactly one of Mute, Bypass or
// Process. Outputs silence while an edit holds the processor. Real-time safe
// when applyPending is.
template <class ApplyPending>
inline void PerformVector(SignalObject* x, long n, ApplyPending&& applyPending)
{
    tarnodsp::SignalProcessing* p = x->processor;
    if (!p) {
        SilenceOutputs(x, n);
        return;
    }
    if (!x->guard->EnterProcess()) {
        SilenceOutputs(x, n);
        return;
    }
    applyPending();
    const bool muted = __atomic_load_n(&x->head.mute, __ATOMIC_RELAXED) == 1 ||
                       __atomic_load_n(&x->head.header.z_disabled, __ATOMIC_RELAXED) != 0;
    const unsigned long frames = static_cast<unsigned long>(n);
    if (muted) {
        p->Mute(x->outs, frames);
    } else {
        t_sample* spare[MaxSignals];
        t_sample** ins = FiniteInputs(x, frames, spare);
        if (__atomic_load_n(&x->head.bypass, __ATOMIC_RELAXED) == 1)
            p->Bypass(x->outs, ins, frames);
        else
            p->Process(x->outs, ins, frames, x->connected);
    }
    x->guard->LeaveProcess();
}

// Perform of the one-input filters, which leave their output untouched
// without an input: silence instead of whatever the vector held.
template <class ApplyPending>
inline void PerformConnectedVector(SignalObject* x, long n, ApplyPending&& applyPending)
{
    if (!x->connected[0]) {
        SilenceOutputs(x, n);
        return;
    }
    PerformVector(x, n, static_cast<ApplyPending&&>(applyPending));
}

// "assist" helper: writes format with index + 1 into text.
void AssistIndexed(char* text, char const* format, long index);
// Numbered inlets and outlets, count of each: inlet or outlet names for
// index < count, nothing else.
void AssistInOut(char* text, long kind, long index, long count, char const* inletFormat, char const* outletFormat);

// ---- multi-line objects (delay~, reverb~, early~, cluster~) -----------------
// "delay <line> <ms>": the 0-based line and the delay, negatives made 0 (a
// delay past the float range is malformed).
// False when there is nothing to set: a malformed message (reported with
// badMessage; ignored silently when null) or a line out of range (reported).
bool ReadDelayMessage(SignalObject* x, long numLines, long argc, t_atom* argv, char const* badMessage, long& line,
                      float& ms);
// The "delay" message as a whole, once the processor exists: the delay
// stored in delays, then set(line, ms) under an edit. False when nothing
// was set.
template <class Set>
bool SetLineDelay(SignalObject* x, long numLines, long argc, t_atom* argv, char const* badMessage, float* delays,
                  Set&& set)
{
    long line = 0;
    float ms = 0;
    if (!ReadDelayMessage(x, numLines, argc, argv, badMessage, line, ms) || !x->processor) return false;
    delays[line] = ms;
    Edit edit(x);
    set(static_cast<unsigned>(line), ms);
    return true;
}
// The "delays" attribute: needs the processor (what names the object in the
// refusal) and exactly numLines values (else countError). Stores them,
// negatives made 0. False after a reported refusal.
bool ReadDelayList(SignalObject* x, char const* what, char const* countError, long numLines, long argc, t_atom* argv,
                   float* delays);
// Delays above longest (ms) are made longest, with one warning naming it:
// for processors that hold no longer delay, so that the attribute reads
// what is heard. True when one was limited.
bool LimitLineDelays(SignalObject* x, float* delays, long count, float longest);
// A "delays" list for a cluster's or a reverb's lines: the lines that grow
// are sized off the edit (made under it, they kept the audio out, silent,
// for whole vectors) and taken under it, with the delays. readBack: the
// delays the lines took are read back into `delays`. False, with the delays
// in effect read back, after "couldnt allocate the delay lines".
template <class Lines>
bool SetGrowingLineDelays(SignalObject* x, Lines& lines, float* delays, bool readBack)
{
    decltype(lines.SizedFor(delays)) rings;  // then the former rings, freed here
    try {
        rings = lines.SizedFor(delays);
    } catch (std::exception const&) {
        object_error(AsObject(x), "couldnt allocate the delay lines");
        lines.GetDelays(delays);
        return false;
    }
    Edit edit(x);
    lines.TakeRings(rings, delays);
    lines.SetDelays(delays);
    if (readBack) lines.GetDelays(delays);
    return true;
}
// The line delays the processor chose, set as the "delays" attribute (count
// values, through a copy: the setter writes the record's array), then the
// box notified.
void ShowDelays(SignalObject* x, float const* delays, long count);

// ---- number attribute tables -----------------------------------------------
// A clipped "long" or "float32" attribute with its range, default, label and
// optional style and category, as reverb~ and source~ declare theirs.
struct NumberAttribute {
    char const* name;
    char const* type;
    long offset;
    double minimum, maximum, value;
    char const* label;
    char const* style;
    char const* category;
    long order = 0;  // for the caller's "order" pass; AddNumberAttributes leaves it
};
void AddNumberAttributes(t_class* c, NumberAttribute const* attributes, long count, method setter);

// Reading atoms as the setters do: longs converted, floats unchanged, other 0.
double AtomNumber(t_atom const* a);
bool IsNumber(t_atom const* a);

}  // namespace signalshell
