/*
 * Builds the parts that signal objects have in common: class registration, creation and release of
 * the record, the "dsp" step and the checks on messages. Attach has to run first, because it
 * clears the pointers that Dsp, Detach and Refuse later test or free. Dsp then configures the
 * processor under an Edit and stores the vectors, counts and clean buffer that SilenceOutputs and
 * FiniteInputs read on the audio thread. The delay helpers check a whole message before they write
 * its values, so a refused one leaves the caller's delays as they were.
 */
#include "signalshell/SignalShell.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "maxintegration/TarnoMaxPresets.h"

namespace signalshell {

namespace {

t_symbol* Type(char const* type) { return gensym(type); }

// The getter is always passed as null, so reads go straight to the record field at the attribute's
// offset; only writing can be taken over by an object.
void SetMethod(t_object* attr, method setter)
{
    object_method(attr, gensym("getmethod"), gensym("get"), static_cast<method>(nullptr));
    object_method(attr, gensym("setmethod"), gensym("set"), setter);
}

}  // namespace

void AddStandardMessages(t_class* c)
{
    tarnomax::class_addstandardmessages(c, true, false);
}

namespace {

// One class a module: the names its restore leaves alone when unchanged.
std::vector<std::string>& KeptUnchanged()
{
    // The host's callbacks have fixed signatures with no room for this list, so it lives in a
    // function static that both the registration and the callbacks reach.
    static std::vector<std::string> names;
    return names;
}

t_max_err RestoreKeepingUnchanged(t_object* x, long count, t_atom* values)
{
    return tarnomax::SetValueOfKeepingUnchanged(x, count, values, {}, KeptUnchanged());
}

// A preset recall also brings its selector, which is dropped here so that presets and pattr share
// one restore path.
t_max_err RecallPresetKeepingUnchanged(t_object* x, t_symbol*, short count, t_atom* values)
{
    return RestoreKeepingUnchanged(x, count, values);
}

}  // namespace

void AddRestoreKeepingUnchanged(t_class* c, std::vector<std::string> keep)
{
    // The list is replaced, not extended: a second call would drop the names given by the first.
    KeptUnchanged() = std::move(keep);
    class_addmethod(c, (method)RestoreKeepingUnchanged, "setvalueof", A_CANT, 0);
    class_addmethod(c, (method)RecallPresetKeepingUnchanged, "recallpreset", A_GIMME, 0);
}

char const* ExternalVersionText()
{
    static char text[64] = {0};
    // The first byte stays 0 until the text has been formatted, so this happens once. Callers get
    // the static buffer itself and must not free it.
    if (text[0] == 0) std::snprintf(text, sizeof text, "%d.%d.%d (Build %s)", 4, 2, 6, "Nov 15 2010");
    return text;
}

void AddProperty(t_class* c, char const* attr, char const* prop, char const* type, char const* text)
{
    class_attr_addattr_parse(c, attr, prop, Type(type), 0, text);
}

void AddSymbolProperty(t_class* c, char const* attr, char const* prop, char const* text)
{
    class_attr_addattr_format(c, attr, prop, Type("symbol"), 0, "s", gensym(text));
}

void AddRangeProperties(t_class* c, char const* attr, char const* type, double minimum, double maximum)
{
    // Large enough for about 55 digits before the point plus six decimals; snprintf cuts longer
    // text instead of overrunning.
    char text[64];
    std::snprintf(text, sizeof text, "%f", maximum);
    AddProperty(c, attr, "maxvalue", type, text);
    std::snprintf(text, sizeof text, "%f", minimum);
    AddProperty(c, attr, "minvalue", type, text);
}

void AddDefaultLong(t_class* c, char const* attr, long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld", value);
    AddProperty(c, attr, "default", "long", text);
}

void AddDefaultFloat(t_class* c, char const* attr, double value, long count)
{
    char one[64];
    std::snprintf(one, sizeof one, "%f", value);
    // The first copy is unconditional, so a count of 0 or 1 gives one value; 0.5 with count 3
    // gives "0.500000 0.500000 0.500000".
    std::string text = one;
    for (long i = 1; i < count; ++i) {
        text += ' ';
        text += one;
    }
    AddProperty(c, attr, "default", "float32", text.c_str());
}

void AddOrder(t_class* c, char const* attr, long order)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld", order);
    AddProperty(c, attr, "order", "long", text);
}

t_object* AddAttribute(t_class* c, char const* name, char const* type, long offset, method setter, bool clipMin,
                       double minimum, bool clipMax, double maximum)
{
    t_object* a = attr_offset_new(name, Type(type), 0, nullptr, nullptr, offset);
    class_addattr(c, a);
    SetMethod(a, setter);
    // Both numbers are passed even when one bound is in use; the two flags say which of them
    // counts, so the unused one may keep its default of 0.
    if (clipMin || clipMax) attr_addfilter_clip(a, minimum, maximum, clipMin ? 1 : 0, clipMax ? 1 : 0);
    return a;
}

t_object* AddArrayAttribute(t_class* c, char const* name, char const* type, long maxCount, long countOffset,
                            long offset, method setter)
{
    // countOffset must lead to a long in the record that holds the array's current length;
    // maxCount is the capacity of the field at offset.
    t_object* a = attr_offset_array_new(name, Type(type), maxCount, 0, nullptr, nullptr, countOffset, offset);
    class_addattr(c, a);
    SetMethod(a, setter);
    return a;
}

void AddShellAttributes(t_class* c, char const* description)
{
    const long opaque = ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER;
    // The host counts attribute offsets from the start of the whole record, so each field's offset
    // within head needs head's own offset added. It is 0 while head stays the first member.
    const long head = static_cast<long>(offsetof(SignalObject, head));
    class_addattr(c, attr_offset_new("classdescription", Type("symbol"), opaque, nullptr, nullptr,
                                     head + static_cast<long>(offsetof(tarnomax::_TarnoMspObject, classdescription))));
    AddSymbolProperty(c, "classdescription", "label", description);
    AddSymbolProperty(c, "classdescription", "category", "documentation");
    AddProperty(c, "classdescription", "invisible", "long", "1");
    class_addattr(c, attr_offset_new("externalversion", Type("symbol"), opaque, nullptr, nullptr,
                                     head + static_cast<long>(offsetof(tarnomax::_TarnoMspObject, externalversion))));
    AddSymbolProperty(c, "externalversion", "label", ExternalVersionText());
    AddSymbolProperty(c, "externalversion", "category", "documentation");
    AddProperty(c, "externalversion", "invisible", "long", "1");

    struct Flag {
        char const* name;
        long offset;
        char const* label;
        char const* description;
    };
    const Flag flags[] = {
        {"mute", head + static_cast<long>(offsetof(tarnomax::_TarnoMspObject, mute)), "mute dsp",
         "enables/disables signal processing. ensures zero signals out when muted"},
        {"bypass", head + static_cast<long>(offsetof(tarnomax::_TarnoMspObject, bypass)), "bypass dsp",
         "bypasses signal processing. behavior depends on the number of inlets/outlets"},
    };
    for (Flag const& f : flags) {
        // Clipping matters to PerformVector, which compares both flags with exactly 1: "mute 5" is
        // stored as 1 and does mute.
        AddAttribute(c, f.name, "long", f.offset, nullptr, true, 0, true, 1);
        AddRangeProperties(c, f.name, "long", 0, 1);
        AddDefaultLong(c, f.name, 0);
        AddSymbolProperty(c, f.name, "label", f.label);
        AddSymbolProperty(c, f.name, "style", "onoff");
        AddSymbolProperty(c, f.name, "category", "options");
        AddSymbolProperty(c, f.name, "description", f.description);
    }
}

bool Attach(SignalObject* x)
{
    // The host keeps the box being created in this symbol while the object is made, so Attach
    // belongs in the new routine.
    x->head.box = gensym("#B")->s_thing;
    // Cleared before the guard is requested: if that fails, object_free runs the object's free
    // routine, which must find null here and not stray pointers.
    x->processor = nullptr;
    x->clean = nullptr;
    x->cleanFrames = 0;
    x->guard = new (std::nothrow) ProcessorGuard();
    if (!x->guard) {
        object_error(AsObject(x), "couldnt create object");
        object_free(x);
        return false;
    }
    return true;
}

t_dictionary* TakeDictionary(SignalObject* x, long argc, t_atom* argv)
{
    t_dictionary* d = object_dictionaryarg(argc, argv);
    // This only reports. Unlike a failed Attach it frees nothing, so the caller still has to end
    // the creation, for instance through Refuse.
    if (!d) object_error(AsObject(x), "couldnt process dictionnary");
    return d;
}

void MakeSignals(SignalObject* x, long numInlets, long numOutlets, bool noInPlace)
{
    z_dsp_setup(&x->head.header, numInlets);
    // The host places outlets from right to left, so an outlet meant to stand to the right of the
    // signal outlets has to be made before this call.
    for (long i = 0; i < numOutlets; ++i) outlet_new(x, "signal");
    // Keeps the host from giving an output the same memory as an input, which a processor needs if
    // it writes one output before it has read all its inputs.
    if (noInPlace) x->head.header.z_misc |= Z_NO_INPLACE;
}

namespace {

// Can run twice on one record: every field is nulled after its release, so when Refuse has called
// it and object_free then leads to Detach, the second pass finds nothing left to free.
void ReleaseProcessorAndGuard(SignalObject* x, void (*deleter)(tarnodsp::SignalProcessing*))
{
    if (x->processor) {
        if (deleter)
            deleter(x->processor);
        else
            delete x->processor;
        x->processor = nullptr;
    }
    delete x->guard;
    x->guard = nullptr;
    delete[] x->clean;
    x->clean = nullptr;
    x->cleanFrames = 0;
}

}  // namespace

void Detach(SignalObject* x, void (*deleter)(tarnodsp::SignalProcessing*))
{
    // Has to come first: it takes the object out of the signal chain, and the perform routine
    // reads the processor, the guard and the clean buffer that are deleted next.
    z_dsp_free(&x->head.header);
    ReleaseProcessorAndGuard(x, deleter);
}

void* Refuse(SignalObject* x, char const* text, void (*deleter)(tarnodsp::SignalProcessing*))
{
    // Passed through "%s" so that a percent sign in the text is not taken as a format.
    if (text) object_error(AsObject(x), "%s", text);
    // Done before object_free so that the caller's own deleter is used; the free routine then
    // meets a null processor. The null returned at the end tells the host that no object was made.
    ReleaseProcessorAndGuard(x, deleter);
    object_free(x);
    return nullptr;
}

void NotifyBox(SignalObject* x)
{
    object_notify(x->head.box, common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), nullptr);
}

bool CountIsFrozen(SignalObject* x, bool frozen, long current, t_atom const* value, char const* refusal)
{
    if (!frozen) return false;
    // With a count of 8, a recalled 8 is silent and a 4 posts the refusal. Both return true, so
    // the setter stores nothing in either case.
    if (atom_getlong(value) != current) object_error(AsObject(x), "%s", refusal);
    return true;
}

void Dsp(SignalObject* x, t_signal** sp, short* count, long numIns, long numOuts, DspOptions const& options,
         t_perfroutine perform)
{
    // Without a processor nothing is added to the chain, and the vectors stored earlier stay as
    // they are.
    if (!x->processor) return;
    if (numIns > MaxSignals) numIns = MaxSignals;
    if (numOuts > MaxSignals) numOuts = MaxSignals;
    const long n = sp[0]->s_n;
    {
        // The previous chain may still be running while the host builds this one.
        Edit edit(x);
        if (options.configure) {
            const float rate = options.rateFromSignals ? sp[0]->s_sr : static_cast<float>(sys_getsr());
            x->processor->Configure(rate, static_cast<unsigned int>(n), true);
        } else {
            x->processor->SetMaxBlockSize(static_cast<unsigned int>(n));
        }
        for (long i = 0; i < numIns; ++i) {
            x->ins[i] = sp[i]->s_vec;
            // The host's number of connections is reduced to 0 or 1; processors receive it as the
            // active flags, and PerformConnectedVector tests the first one.
            x->connected[i] = options.storeConnected ? (count[i] ? 1 : 0) : 0;
        }
        // The host lists inputs first and outputs after them: with two of each, sp[0] and sp[1]
        // are inputs, sp[2] and sp[3] outputs.
        for (long j = 0; j < numOuts; ++j) x->outs[j] = sp[numIns + j]->s_vec;
        // Replaced inside the edit because the former chain's perform routine may still read this
        // buffer through FiniteInputs.
        delete[] x->clean;
        x->clean = new (std::nothrow) t_sample[static_cast<size_t>(numIns > 0 ? numIns : 1) * static_cast<size_t>(n)];
        // If the allocation failed, a length of 0 makes FiniteInputs skip copying, so it never
        // writes through the null pointer.
        x->cleanFrames = x->clean ? n : 0;
        x->numIns = numIns;
        x->numOuts = numOuts;
    }
    // The perform routine finds x at w[1] and n at w[2], and has to return w + 3.
    dsp_add(perform, 2, x, n);
}

void SilenceOutputs(SignalObject* x, long n)
{
    for (long j = 0; j < x->numOuts; ++j) {
        if (x->outs[j]) std::memset(x->outs[j], 0, sizeof(t_sample) * static_cast<size_t>(n));
    }
}

t_sample** FiniteInputs(SignalObject* x, unsigned long n, t_sample** spare)
{
    bool copied = false;
    for (long i = 0; i < x->numIns; ++i) {
        t_sample* in = x->ins[i];
        // Filled for finite channels too, since one copied channel makes the whole spare array the
        // result. The caller's array therefore needs room for numIns pointers.
        spare[i] = in;
        if (!in) continue;
        unsigned long k = 0;
        while (k < n && std::isfinite(in[k])) ++k;
        // Either the scan met no bad sample, or the vector is longer than a row of the clean
        // buffer; both leave the host's vector in use.
        if (k == n || n > static_cast<unsigned long>(x->cleanFrames)) continue;
        // Rows lie cleanFrames apart: with 64 frames, the copy of input 1 begins at sample 64.
        t_sample* c = x->clean + static_cast<size_t>(i) * static_cast<size_t>(x->cleanFrames);
        // Writes to the copy, never to the input, which other objects in the chain may also read.
        // 0.5, NaN, 0.2 becomes 0.5, 0, 0.2.
        for (unsigned long j = 0; j < n; ++j) c[j] = std::isfinite(in[j]) ? in[j] : 0;
        spare[i] = c;
        copied = true;
    }
    return copied ? spare : x->ins;
}

void AssistIndexed(char* text, char const* format, long index)
{
    // The format needs exactly one conversion, for a long, and text must have room for 256 bytes.
    // Index 0 is shown as 1.
    std::snprintf(text, 256, format, index + 1);
}

double AtomNumber(t_atom const* a)
{
    if (a->a_type == A_LONG) return static_cast<double>(a->a_w.w_long);
    if (a->a_type == A_FLOAT) return a->a_w.w_float;
    // A word reads as 0, so a caller that must tell it from a real zero asks IsNumber first.
    return 0.0;
}

bool IsNumber(t_atom const* a) { return a->a_type == A_LONG || a->a_type == A_FLOAT; }

void AssistInOut(char* text, long kind, long index, long count, char const* inletFormat, char const* outletFormat)
{
    if (index < 0 || index >= count) return;
    if (kind == ASSIST_INLET) AssistIndexed(text, inletFormat, index);
    if (kind == ASSIST_OUTLET) AssistIndexed(text, outletFormat, index);
}

// The argument count is tested before any atom is read, and line and ms are written only after
// every check, so on false they keep the caller's values. The line number has to be a long; 1.0 is
// refused.
bool ReadDelayMessage(SignalObject* x, long numLines, long argc, t_atom* argv, char const* badMessage, long& line,
                      float& ms)
{
    t_object* o = AsObject(x);
    // A delay past the float range is as malformed as a word.
    if (argc < 2 || argv[0].a_type != A_LONG || !IsNumber(argv + 1) ||
        !std::isfinite(static_cast<float>(AtomNumber(argv + 1)))) {
        if (badMessage) tarnomax::post_error_message(o, static_cast<unsigned long>(argc), argv, badMessage);
        return false;
    }
    const long k = static_cast<long>(atom_getlong(argv));
    // Users count lines from 1: with four lines, 1 to 4 become 0 to 3, while 0 and 5 are refused
    // with the number as typed.
    if (k - 1 < 0 || k - 1 >= numLines) {
        object_error(o, "invalid delay index %ld", k);
        return false;
    }
    line = k - 1;
    const float d = static_cast<float>(AtomNumber(argv + 1));
    ms = d < 0 ? 0 : d;
    return true;
}

bool ReadDelayList(SignalObject* x, char const* what, char const* countError, long numLines, long argc, t_atom* argv,
                   float* delays)
{
    t_object* o = AsObject(x);
    if (!x->processor) {
        object_error(o, "couldnt set delays because %s is not yet initialized. numchannels should be the first attribute",
                     what);
        return false;
    }
    if (argc != numLines) {
        object_error(o, "%s", countError);
        return false;
    }
    // A word would read as 0 ms and a value past the float range as inf.
    for (long i = 0; i < numLines; ++i) {
        if (!IsNumber(argv + i) || !std::isfinite(static_cast<float>(AtomNumber(argv + i)))) {
            object_error(o, "bad value for attribute delays");
            return false;
        }
    }
    // A separate pass, reached only when the whole list is good, so that a bad third value cannot
    // leave the first two already stored.
    for (long i = 0; i < numLines; ++i) {
        const float d = static_cast<float>(AtomNumber(argv + i));
        delays[i] = d < 0 ? 0 : d;
    }
    return true;
}

bool LimitLineDelays(SignalObject* x, float* delays, long count, float longest)
{
    bool limited = false;
    for (long i = 0; i < count; ++i) {
        if (delays[i] > longest) {
            delays[i] = longest;
            limited = true;
        }
    }
    // Warned after the loop, so a list with several long delays posts one line. With a longest of
    // 1000, 500 and 1500 become 500 and 1000.
    if (limited) object_warn(AsObject(x), "delays limited to %g ms (the longest line)", static_cast<double>(longest));
    return limited;
}

void ShowDelays(SignalObject* x, float const* delays, long count)
{
    float copy[MaxSignals];
    // Bounds the stack copy; a negative count is handled in the next step, which then copies
    // nothing.
    if (count > MaxSignals) count = MaxSignals;
    std::memcpy(copy, delays, sizeof(float) * static_cast<size_t>(count > 0 ? count : 0));
    object_attr_setfloat_array(x, _tarnomax_common_symbols->s_delays, count, copy);
    NotifyBox(x);
}

void AddNumberAttributes(t_class* c, NumberAttribute const* attributes, long count, method setter)
{
    for (long i = 0; i < count; ++i) {
        NumberAttribute const& p = attributes[i];
        AddAttribute(c, p.name, p.type, p.offset, setter, true, p.minimum, true, p.maximum);
        AddRangeProperties(c, p.name, p.type, p.minimum, p.maximum);
        // Only "long" is told apart, and its default loses any fraction (2.9 becomes 2); every
        // other type is declared as float32.
        if (std::strcmp(p.type, "long") == 0)
            AddDefaultLong(c, p.name, static_cast<long>(p.value));
        else
            AddDefaultFloat(c, p.name, p.value);
        AddSymbolProperty(c, p.name, "label", p.label);
        // Style and category may be null and are then left out. The label has no such test, so
        // each row must give one.
        if (p.style) AddSymbolProperty(c, p.name, "style", p.style);
        if (p.category) AddSymbolProperty(c, p.name, "category", p.category);
    }
}

}  // namespace signalshell
