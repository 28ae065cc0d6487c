/*
 * Shared groundwork for panner objects: it guards a processor, moves signal vectors, turns message
 * atoms into loudspeaker, corner and source values, checks attribute values and registers
 * attributes by field offset. Positions are kept as flat x, y, z triples and become
 * CartesianVectors while a message is parsed; the loudspeaker and corner readers write to the
 * caller's array only once the message has been accepted. A false result from a reader or checker
 * means the input must not be applied. Attributes are created first, then given their properties,
 * and per-object ones are reset last, once their default is attached.
 */
#include "PanShared.h"

#include "maxintegration/TarnoMaxAttributes.h"

#include "accelerate/VectorOps.h"
#include "maxintegration/TarnoMax.h"
#include "maxintegration/TarnoMaxCoordinateMessages.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace panshared {

// Spins until the state goes from free to control, giving up the time slice between tries. The
// wait has no limit, and a thread that already holds control would wait for itself forever.
// Acquire ordering keeps the caller's accesses to the guarded data from moving ahead of the entry.
void ProcessorGuard::EnterControl() noexcept
{
    for (;;) {
        // Set anew on each round because a failed exchange overwrites it with the state it found;
        // kept, the next try could match another holder's state and take over. The weak form may
        // also fail on a free state, which the loop absorbs.
        int expected = kFree;
        if (state.compare_exchange_weak(expected, kControl, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        std::this_thread::yield();
    }
}

void ZeroOutputs(t_sample** outputs, long numOutputs, long n)
{
    for (long j = 0; j < numOutputs; ++j) vDSP_vclr(outputs[j], 1, static_cast<unsigned long>(n));
}

// Passes input j to output j as far as both exist. With two inputs and four outputs, outputs 0 and
// 1 are copied and 2 and 3 silenced; with more inputs than outputs the extra inputs are dropped.
void CopyThrough(t_sample** outputs, t_sample** inputs, long numInputs, long numOutputs, long n)
{
    const long common = numInputs < numOutputs ? numInputs : numOutputs;
    for (long j = 0; j < common; ++j) vDSP_vcopy(inputs[j], 1, outputs[j], 1, static_cast<unsigned long>(n));
    for (long j = common; j < numOutputs; ++j) vDSP_vclr(outputs[j], 1, static_cast<unsigned long>(n));
}

// Collects the vector pointers of one signal chain; MSP lists the inputs first, so output j is
// found at numInputs + j. At least one signal must exist, since the first supplies the sample
// rate, with the system rate standing in when it is not positive.
float TakeSignals(t_signal** sp, short const* count, long numInputs, long numOutputs, t_sample** ins,
                  t_sample** outs, short* connected)
{
    for (long i = 0; i < numInputs; ++i) {
        ins[i] = sp[i]->s_vec;
        connected[i] = count[i] ? 1 : 0;
    }
    for (long j = 0; j < numOutputs; ++j) outs[j] = sp[numInputs + j]->s_vec;
    return static_cast<float>(sp[0]->s_sr > 0 ? sp[0]->s_sr : sys_getsr());
}

void ConfigureForChain(ProcessorState& state, tarnodsp::SignalProcessing& processor, t_signal** sp,
                       short const* count, long numInputs, long numOutputs, t_sample** ins, t_sample** outs,
                       short* connected)
{
    // The signals are taken first because the processor is configured below from the stored rate
    // and vector size.
    state.samplerate = TakeSignals(sp, count, numInputs, numOutputs, ins, outs, connected);
    state.vectorSize = static_cast<unsigned int>(sp[0]->s_n);
    state.configured = true;
    state.finite.Prepare(numInputs, sp[0]->s_n);
    processor.Configure(state.samplerate, state.vectorSize, true);
}

// Unpacks flat triples: loudspeaker 2 comes from floats 6, 7 and 8. A zero or negative count gives
// an empty layout.
std::vector<Vorn::CartesianVector> LayoutOf(float const* positions, long count)
{
    std::vector<Vorn::CartesianVector> layout(static_cast<size_t>(count > 0 ? count : 0));
    for (long j = 0; j < count; ++j)
        layout[static_cast<size_t>(j)] =
            Vorn::CartesianVector(positions[3 * j], positions[3 * j + 1], positions[3 * j + 2]);
    return layout;
}

void StoreLayout(float* positions, Vorn::CartesianVector const* layout, long count)
{
    for (long j = 0; j < count; ++j) {
        positions[3 * j] = layout[j].x;
        positions[3 * j + 1] = layout[j].y;
        positions[3 * j + 2] = layout[j].z;
    }
}

bool ReadLoudspeakers(t_object* x, long count, long argc, t_atom* argv, float* positions)
{
    if (count <= 0) return false;
    // Parsing starts from a copy of the current layout. A refused message leaves the stored
    // positions untouched, and a loudspeaker the parser does not set is written back as it was.
    std::vector<Vorn::CartesianVector> layout = LayoutOf(positions, count);
    if (!get_speakers_coordinates_from_atoms(x, static_cast<unsigned int>(count), static_cast<unsigned long>(argc),
                                             argv, layout.data()))
        return false;
    StoreLayout(positions, layout.data(), count);
    return true;
}

bool ReadLoudspeaker(t_object* x, long count, long argc, t_atom* argv, float* positions)
{
    if (count <= 0) return false;
    // Without an index the position would have no loudspeaker to go to.
    if (argc < 1 || atom_gettype(argv) != A_LONG) {
        tarnomax::post_error_message(x, static_cast<unsigned long>(argc), argv, "invalid speaker message");
        return false;
    }
    Vorn::CartesianVector position(0.f, 0.f, 0.f);
    unsigned int index = 0;
    if (!get_speaker_coordinates_from_atoms(x, static_cast<unsigned int>(count), static_cast<unsigned long>(argc),
                                            argv, position, index))
        return false;
    // The index is zero-based and goes straight into the offset below, so it is checked against
    // the count before use. Index 2 writes floats 6 to 8 and leaves the other loudspeakers alone.
    if (index >= static_cast<unsigned int>(count)) return false;
    StoreLayout(positions + 3 * index, &position, 1);
    return true;
}

// Takes exactly the first four numbers: more draw a warning, fewer are refused. The caller's
// corners are written after all four have passed, so a refusal never leaves them half changed.
bool ReadCorners(t_object* x, long argc, t_atom* argv, float corners[4])
{
    if (argc > 4) object_warn(x, "Too many corners arguments. only %d corners values will be read", 4);
    // Starts false with fewer than four atoms, which also keeps the loop from reading past the end
    // of the list.
    bool numbers = argc >= 4;
    // An infinite corner would be taken as 0 by the law: refused like a word.
    for (long k = 0; numbers && k < 4; ++k)
        numbers = atom_gettype(argv + k) == A_LONG ||
                  (atom_gettype(argv + k) == A_FLOAT && std::isfinite(static_cast<float>(atom_getfloat(argv + k))));
    if (!numbers) {
        tarnomax::post_error_message(x, static_cast<unsigned long>(argc), argv, "invalid corners parameters");
        return false;
    }
    for (long k = 0; k < 4; ++k) corners[k] = static_cast<float>(atom_getfloat(argv + k));
    return true;
}

// Sorts a "<index> <name> <values>" message into a request whose kind tells which fields count.
// For example "2 spread 30" gives index 1, kSpread and a first value of 30. The index may already
// be filled in when the result is false, so the request is to be used only after true.
bool ReadSourceMessage(t_object* x, long numSources, float const* positions, bool acceptMute, long argc,
                       t_atom* argv, SourceRequest& request)
{
    const unsigned long count = static_cast<unsigned long>(argc);
    if (argc < 2 || atom_gettype(argv) != A_LONG || atom_gettype(argv + 1) != A_SYM) {
        tarnomax::post_error_message(x, count, argv, "unknown source message");
        return false;
    }
    const long given = static_cast<long>(atom_getlong(argv));
    // Messages count sources from 1 and the arrays from 0. A given 0 becomes -1 and is refused,
    // while the error quotes the number as it was sent.
    const long i = given - 1;
    if (i < 0 || i >= numSources) {
        object_error(x, "invalid source index %ld", static_cast<long>(given));
        return false;
    }
    request.index = i;
    t_symbol* key = atom_getsym(argv + 1);
    const bool hasValue = argc >= 3 && (atom_gettype(argv + 2) == A_LONG || atom_gettype(argv + 2) == A_FLOAT);
    // Symbols are interned, so comparing pointers compares names. Where mute is not accepted, the
    // word falls through to the coordinate parser below.
    if (key == gensym("spread") || (acceptMute && key == gensym("mute"))) {
        const bool spread = key == gensym("spread");
        if (!hasValue) {
            tarnomax::post_error_message(x, count, argv, spread ? "invalid spread message" : "invalid mute message");
            return false;
        }
        request.kind = spread ? SourceRequest::kSpread : SourceRequest::kMute;
        // Both fields are filled for either kind and the reader goes by the kind. As a mute value,
        // 0 and negatives unmute and 1 mutes.
        request.values[0] = static_cast<float>(atom_getfloat(argv + 2));
        request.muted = !(atom_getfloat(argv + 2) <= 0.0);  // NaN mutes
        return true;
    }
    if (key == gensym("spreadxyz")) {
        // Five atoms are the index, the name and one value for each of three axes.
        if (argc != 5) {
            object_error(x, "invalid spreadxyz message");
            return false;
        }
        request.kind = SourceRequest::kSpreadXyz;
        for (int k = 0; k < 3; ++k) request.values[k] = static_cast<float>(atom_getfloat(argv + 2 + k));
        return true;
    }
    request.kind = SourceRequest::kPosition;
    // The parser is handed the source's present position to start from, so a coordinate it does
    // not set keeps its value.
    request.position = Vorn::CartesianVector(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
    request.positionIndex = 0;
    if (!get_source_coordinates_from_atoms(x, static_cast<unsigned int>(numSources), count, argv,
                                           request.positionIndex, request.position)) {
        tarnomax::post_error_message(x, count, argv, "unknown source message");
        return false;
    }
    // This index is the parser's own, separate from the one checked at the top, so it needs its
    // own range check.
    return request.positionIndex < static_cast<unsigned int>(numSources);
}

void MakeSignals(t_pxobject* header, long numInlets, long numOutlets)
{
    z_dsp_setup(header, numInlets);
    for (long j = 0; j < numOutlets; ++j) outlet_new(header, "signal");
    // Asks MSP for output vectors that are separate from the inputs. CopyThrough relies on it: it
    // writes output 0 before it reads input 1.
    header->z_misc |= Z_NO_INPLACE;
}

void NotifyBox(t_object* box)
{
    if (box) object_notify(box, common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), nullptr);
}

// Formatted on the first call into a static buffer, so the pointer stays valid and must not be
// freed.
char const* VersionText()
{
    static char text[64] = {0};
    if (!text[0]) std::snprintf(text, sizeof text, "%d.%d.%d (Build %s)", 4, 2, 6, "Nov 15 2010");
    return text;
}

float ClampPercent(float value)
{
    // Written as a negated comparison so that NaN, which fails every comparison, ends up as 0 as
    // well. -5 gives 0 and 250 gives 100.
    if (!(value > 0.f)) return 0.f;
    return value >= 100.f ? 100.f : value;
}

// Accepts integers and finite floats and stops at the first other atom with a single error. An
// empty list passes.
bool CheckNumbers(t_object* x, t_symbol* attribute, long argc, t_atom const* argv)
{
    for (long i = 0; i < argc; ++i) {
        // Finiteness is tested after narrowing to float: a double such as 1e300 is finite itself
        // but becomes infinite in a float field.
        const bool number = argv[i].a_type == A_LONG ||
                            (argv[i].a_type == A_FLOAT && std::isfinite(static_cast<float>(argv[i].a_w.w_float)));
        if (!number) {
            object_error(x, "bad value for attribute %s", attribute->s_name);
            return false;
        }
    }
    return true;
}

// Reads the first atom without a count, so the caller must have made sure there is one.
bool CheckName(t_object* x, t_symbol* attribute, t_atom const* argv)
{
    if (argv[0].a_type == A_SYM) return true;
    object_error(x, "bad value for attribute %s", attribute->s_name);
    return false;
}

bool Contains(std::string const& text, char const* part)
{
    return text.find(part) != std::string::npos;
}

// Matches just the two spellings; "Kemar" is looked up as a file like other names.
bool IsKemar(t_symbol* name)
{
    return name && (std::strcmp(name->s_name, "kemar") == 0 || std::strcmp(name->s_name, "KEMAR") == 0);
}

bool IsEmptySymbol(t_symbol* s)
{
    return !s || !s->s_name || s->s_name[0] == '\0';
}

// Yields either the word "kemar", which is a marker and not a path, or the place where the file
// was found. An exception from the search counts as not found, so both failures end in the same
// error and an empty path. The name must not be null.
bool ResolveDataFile(t_object* x, t_symbol* name, std::string& path)
{
    if (IsKemar(name)) {
        path = "kemar";
        return true;
    }
    path.clear();
    try {
        path = tarnomax::FindFile(name->s_name);
    } catch (...) {
        path.clear();
    }
    if (path.empty()) {
        object_error(x, "couldnt locate file %s", name->s_name);
        return false;
    }
    return true;
}

void ApplyClassAttributes(t_object* x, t_dictionary* d, std::initializer_list<char const*> names)
{
    tarnomax::ApplyBoxAttributes(x, d, names);
}

// Stores the text as one symbol, so a label with spaces stays whole. ClassParse instead has Max
// split its text into atoms, as a list of menu values or numbers needs.
void ClassText(t_class* c, char const* attr, char const* prop, char const* text)
{
    class_attr_addattr_format(c, attr, prop, gensym("symbol"), 0, "s", gensym(text));
}

void ClassParse(t_class* c, char const* attr, char const* prop, t_symbol* type, char const* text)
{
    class_attr_addattr_parse(c, attr, prop, type, 0, text);
}

// The per-object counterpart of ClassText: it sets the property on one attribute object instead of
// looking an attribute up in a class.
void AttrText(t_object* attr, char const* prop, char const* text)
{
    t_atom a;
    atom_setsym(&a, gensym(text));
    attr_addattr_atoms(attr, prop, gensym("symbol"), 0, 1, &a);
}

void AttrParse(t_object* attr, char const* prop, t_symbol* type, char const* text)
{
    attr_addattr_parse(attr, prop, type, 0, text);
}

std::string FloatList(float value, unsigned int count)
{
    std::string text;
    char one[64];
    for (unsigned int i = 0; i < count; ++i) {
        std::snprintf(one, sizeof one, i ? " %f" : "%f", static_cast<double>(value));
        text += one;
    }
    return text;
}

// Adds an attribute to this one object, not to its class. The offset is the field's byte position
// in the object, and as no getter is given, Max reads the field directly. The attribute is
// returned so the caller can add filters and further properties.
t_object* AddInstanceAttr(t_object* x, char const* name, char const* type, method setter, long offset,
                          char const* label, char const* category)
{
    t_object* a = attr_offset_new(name, gensym(type), 0, nullptr, setter, offset);
    object_addattr(x, a);
    AttrText(a, "label", label);
    AttrText(a, "category", category);
    return a;
}

// The array form: size is the most values the field can hold, and the field at countOffset holds
// how many are in use.
t_object* AddInstanceArray(t_object* x, char const* name, long size, method setter, long countOffset, long offset,
                           char const* label, char const* category)
{
    t_object* a = attr_offset_array_new(name, gensym("float32"), size, 0, nullptr, setter, countOffset, offset);
    object_addattr(x, a);
    AttrText(a, "label", label);
    AttrText(a, "category", category);
    return a;
}

void ResetAttribute(t_object* x, char const* name) { tarnomax::ResetAttributeToDefault(x, name, true, false); }

// Done per object because the default encoding depends on its dimension: SN2D when twoD is set,
// SN3D otherwise.
void AddHoaPanAttributes(t_object* x, method setter, long encodingOffset, long sortingOffset, bool twoD)
{
    struct Name {
        char const* name;
        long offset;
        char const* label;
        char const* values;
        char const* def;
    };
    const Name names[] = {
        {"encoding", encodingOffset, "HOA encoding convention", "SN3D N3D SN2D N2D", twoD ? "SN2D" : "SN3D"},
        {"hoasorting", sortingOffset, "HOA sorting of components", "IncreasingDegrees AlternateDegrees",
         "IncreasingDegrees"},
    };
    for (Name const& n : names) {
        t_object* a = AddInstanceAttr(x, n.name, "symbol", setter, n.offset, n.label, "hoa");
        AttrText(a, "style", "enum");
        AttrParse(a, "enumvals", gensym("symbol"), n.values);
        AttrText(a, "default", n.def);
        // Has to follow the default property, which is the value the reset goes back to.
        ResetAttribute(x, n.name);
    }
}

void AddDbapAttributes(t_object* x, method setter, DbapFields const& fields, long maxSources, long numSources)
{
    t_object* a = AddInstanceAttr(x, "spreadmode", "symbol", setter, fields.spreadmode, "spread mode", "dbap");
    AttrText(a, "style", "enum");
    AttrParse(a, "enumvals", gensym("symbol"), "omni directional");
    AttrText(a, "default", "omni");
    ResetAttribute(x, "spreadmode");
    a = AddInstanceAttr(x, "muteoutside", "long", setter, fields.muteoutside, "mute sources outside speakers hull",
                        "dbap");
    // The last two arguments switch on the lower and the upper limit, so a value of 5 is stored as
    // 1.
    attr_addfilter_clip(a, 0, 1, 1, 1);
    AttrText(a, "style", "onoff");
    AttrParse(a, "default", gensym("long"), "0");
    ResetAttribute(x, "muteoutside");
    struct Spread {
        char const* name;
        // Values per source: one for a plain spread, three for a spread by axis.
        long stride;
        long countOffset;
        long offset;
        char const* label;
    };
    const Spread spreads[] = {
        {"spread", 1, fields.spreadCount, fields.spread, "omnidirectionnal spread"},
        {"spreadxyz", 3, fields.spreadxyzCount, fields.spreadxyz, "directionnal spread"},
    };
    for (Spread const& s : spreads) {
        a = AddInstanceArray(x, s.name, s.stride * maxSources, setter, s.countOffset, s.offset, s.label, "dbap");
        attr_addfilter_clip(a, 0, 100, 1, 1);
        // The attribute has room for maxSources, but its default covers the sources in use: with 4
        // sources, "spread" starts with 4 zeros and "spreadxyz" with 12.
        AttrParse(a, "default", gensym("float32"),
                  FloatList(0.f, static_cast<unsigned int>(s.stride * numSources)).c_str());
        ResetAttribute(x, s.name);
    }
}

// Registers a table of class attributes. An entry with enumvals becomes a symbol chosen from a
// menu; one without becomes an integer clipped to 1 up to maxChannels. Each attribute joins the
// class before its properties are set, since those calls find it by name.
void AddFixedAttributes(t_class* c, method setter, long maxChannels, FixedAttribute const* attributes, long count)
{
    t_symbol* lng = gensym("long");
    t_symbol* sym = gensym("symbol");
    char maximum[32];
    // Properties are parsed from text, so the limit is printed once for the whole table; 64
    // becomes "64.000000".
    std::snprintf(maximum, sizeof maximum, "%f", static_cast<double>(maxChannels));
    for (long i = 0; i < count; ++i) {
        FixedAttribute const& k = attributes[i];
        if (k.enumvals) {
            class_addattr(c, attr_offset_new(k.name, sym, 0, nullptr, setter, k.offset));
            ClassText(c, k.name, "label", k.label);
            ClassText(c, k.name, "style", "enum");
            ClassParse(c, k.name, "enumvals", sym, k.enumvals);
            ClassParse(c, k.name, "default", sym, k.def);
        } else {
            t_object* a = attr_offset_new(k.name, lng, 0, nullptr, setter, k.offset);
            attr_addfilter_clip(a, 1, static_cast<double>(maxChannels), 1, 1);
            class_addattr(c, a);
            ClassText(c, k.name, "label", k.label);
            ClassParse(c, k.name, "minvalue", lng, "1.000000");
            ClassParse(c, k.name, "maxvalue", lng, maximum);
            ClassParse(c, k.name, "default", lng, k.def);
        }
        // One optional extra property per entry, whose value is parsed as an integer; a null name
        // skips it.
        if (k.lastProperty) ClassParse(c, k.name, k.lastProperty, lng, k.lastValue);
    }
}

// The opaque flags keep users from reading or setting these two attributes. What they have to tell
// is in their label property, not in the fields at the offsets.
void AddDocumentationAttributes(t_class* c, long descriptionOffset, long versionOffset, char const* description)
{
    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    const long opaque = ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER;
    class_addattr(c, attr_offset_new("classdescription", sym, opaque, nullptr, nullptr, descriptionOffset));
    ClassText(c, "classdescription", "label", description);
    ClassParse(c, "classdescription", "category", sym, "documentation");
    ClassParse(c, "classdescription", "invisible", lng, "1");
    class_addattr(c, attr_offset_new("externalversion", sym, opaque, nullptr, nullptr, versionOffset));
    ClassText(c, "externalversion", "label", VersionText());
    ClassParse(c, "externalversion", "category", sym, "documentation");
    ClassParse(c, "externalversion", "invisible", lng, "1");
}

// With no setter given, Max writes the new value straight into the field and no code of the object
// runs on a change. The clip filter still applies, so the field receives 0 or 1 from the
// attribute.
void AddMuteAndBypass(t_class* c, long muteOffset, long bypassOffset)
{
    struct Flag {
        char const* name;
        long offset;
        char const* label;
        char const* description;
    };
    const Flag flags[] = {
        {"mute", muteOffset, "mute dsp", "enables/disables signal processing. ensures zero signals out when muted"},
        {"bypass", bypassOffset, "bypass dsp",
         "bypasses signal processing. behavior depends on the number of inlets/outlets"},
    };
    t_symbol* lng = gensym("long");
    for (Flag const& f : flags) {
        t_object* a = attr_offset_new(f.name, lng, 0, nullptr, nullptr, f.offset);
        attr_addfilter_clip(a, 0, 1, 1, 1);
        class_addattr(c, a);
        ClassText(c, f.name, "label", f.label);
        ClassText(c, f.name, "style", "onoff");
        ClassText(c, f.name, "category", "options");
        ClassText(c, f.name, "description", f.description);
        ClassParse(c, f.name, "minvalue", lng, "0.000000");
        ClassParse(c, f.name, "maxvalue", lng, "1.000000");
        ClassParse(c, f.name, "default", lng, "0");
    }
}

}  // namespace panshared
