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
};

inline t_object* AsObject(SignalObject* x) { return &x->head.header.z_ob; }

// ---- class registration --------------------------------------------------
// The nine standard messages in the shell's order ("postdspstatus" last).
void AddStandardMessages(t_class* c);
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

void NotifyBox(SignalObject* x);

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
    } else if (__atomic_load_n(&x->head.bypass, __ATOMIC_RELAXED) == 1) {
        p->Bypass(x->outs, x->ins, frames);
    } else {
        p->Process(x->outs, x->ins, frames, x->connected);
    }
    x->guard->LeaveProcess();
}

// "assist" helper: writes format with index + 1 into text.
void AssistIndexed(char* text, char const* format, long index);

// Reading atoms as the setters do: longs converted, floats unchanged, other 0.
double AtomNumber(t_atom const* a);
bool IsNumber(t_atom const* a);

}  // namespace signalshell
