// vorntest.gain~: a small signal external built like the real ones (shell
// record head, standard messages, count attribute frozen after creation),
// used by the host tests. out[c] = in[c] * gain, negated in "invert" mode.
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Size of the per-channel arrays below. The clip filter on numchannels uses it as its upper bound,
// and that attribute's maxvalue text repeats it as 8.000000, so the three must change together.
constexpr long kMaxChannels = 8;

// The head comes first because the object pointer doubles as the Max object and MSP header.
// Attributes reach their fields through offsetof, so a field may move but not change type without
// its attribute.
struct vorntest_gain_t {
    tarnomax::_TarnoMspObject head;
    t_int32 numchannels;
    // The value the attribute and the messages see; the perform routine reads pendingGain instead.
    float gain;
    t_symbol* mode;
    float weights[4];
    long weights_count;
    // Hand-over to the audio thread: written by setters, read at block start.
    float pendingGain;
    // 1 for "invert", 0 for "plain": a plain number, so the audio thread needs no symbol look-up.
    t_int32 pendingInvert;
    t_sample* ins[kMaxChannels];
    t_sample* outs[kMaxChannels];
    short connected[kMaxChannels];
    // Set once the box's own attributes are applied; from then on numchannels is refused.
    long created;
    void* info;
    void* dumpout;
};

// Set by the entry point before it adds attributes, because AddProperty, AddLabel and the
// constructor use it.
t_class* vorntest_gain_class = nullptr;

void Notify(vorntest_gain_t* x)
{
    object_notify(x->head.box, common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), nullptr);
}

// Shared setter of numchannels, gain and type, told apart by the attribute's name. Symbols are
// unique per text, so comparing pointers is enough. A custom setter replaces Max's own store, so
// each branch must write its field itself.
t_max_err vorntest_gain_set_attr(vorntest_gain_t* x, t_object* attr, long argc, t_atom* argv)
{
    // An empty value changes nothing, sends no notification and still counts as success.
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    if (name == _tarnomax_common_symbols->s_numchannels) {
        // Inlets, outlets and the signal pointers are laid out for the count at creation; a later
        // change would make the perform routine index vectors that were not set up. The refusal
        // still notifies and returns MAX_ERR_NONE.
        if (x->created) {
            object_error(&x->head.header.z_ob, "could not dynamically change number of channels");
        } else {
            x->numchannels = static_cast<t_int32>(atom_getlong(argv));
        }
    } else if (name == _tarnomax_common_symbols->s_gain) {
        x->gain = static_cast<float>(atom_getfloat(argv));
        // The release store pairs with the acquire load at the start of each block.
        __atomic_store(&x->pendingGain, &x->gain, __ATOMIC_RELEASE);
    } else if (name == _tarnomax_common_symbols->s_type) {
        t_symbol* mode = atom_getsym(argv);
        // Checked before anything is stored: "type sideways" posts an error and leaves both mode
        // and pendingInvert as they were.
        if (mode != gensym("plain") && mode != gensym("invert")) {
            tarnomax::post_error_message(&x->head.header.z_ob, static_cast<unsigned long>(argc), argv, "invalid type");
            return MAX_ERR_GENERIC;
        }
        x->mode = mode;
        __atomic_store_n(&x->pendingInvert, mode == gensym("invert") ? 1 : 0, __ATOMIC_RELEASE);
    }
    Notify(x);
    return MAX_ERR_NONE;
}

// w[0] is the routine itself, w[1] the object and w[2] the vector size, in the order given to
// dsp_add.
t_int* vorntest_gain_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorntest_gain_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    const long channels = x->numchannels;
    const bool muted = __atomic_load_n(&x->head.mute, __ATOMIC_RELAXED) == 1 ||
                       __atomic_load_n(&x->head.header.z_disabled, __ATOMIC_RELAXED) != 0;
    const bool bypassed = __atomic_load_n(&x->head.bypass, __ATOMIC_RELAXED) == 1;
    float gain;
    // Read once per block, so a change lands on a vector boundary: with 64 frames at 8000 Hz, a
    // gain sent at 0.05 s (sample 400) is heard from sample 448. Inverting just flips the sign, 2
    // becoming -2.
    __atomic_load(&x->pendingGain, &gain, __ATOMIC_ACQUIRE);
    if (__atomic_load_n(&x->pendingInvert, __ATOMIC_ACQUIRE)) gain = -gain;
    for (long c = 0; c < channels; ++c) {
        t_sample* out = x->outs[c];
        const t_sample* in = x->ins[c];
        for (long i = 0; i < n; ++i) {
            // Mute wins over bypass, and bypass over gain and inversion. Without either, an
            // unconnected inlet gives zeros.
            out[i] = muted ? 0.f : bypassed ? in[i] : (x->connected[c] ? in[i] * gain : 0.f);
        }
    }
    // Steps over the routine and its two arguments to the next entry of the chain.
    return w + 3;
}

// Runs when the signal chain is built and keeps the vectors for the perform routine. sp lists the
// inlets first, then the outlets: with 2 channels, sp[0] and sp[1] are inputs, sp[2] and sp[3]
// outputs.
void vorntest_gain_dsp(vorntest_gain_t* x, t_signal** sp, short* count)
{
    const long channels = x->numchannels;
    for (long c = 0; c < channels; ++c) {
        x->ins[c] = sp[c]->s_vec;
        x->connected[c] = count[c] ? 1 : 0;
        x->outs[c] = sp[channels + c]->s_vec;
    }
    dsp_add(vorntest_gain_perform, 2, x, sp[0]->s_n);
}

// Indexes count from 0 and texts from 1, so inlet 0 reads "input1". The two message outlets after
// the signals get no text.
void vorntest_gain_assist(vorntest_gain_t* x, void*, long kind, long index, char* text)
{
    if (kind == ASSIST_INLET && index < x->numchannels) std::snprintf(text, 256, "input%ld", index + 1);
    if (kind == ASSIST_OUTLET && index < x->numchannels) std::snprintf(text, 256, "output%ld", index + 1);
}

// Sends the attribute's value, so the sign stays positive in "invert" mode.
void vorntest_gain_bang(vorntest_gain_t* x)
{
    tarnomax::outlet_anything_formatted(x->info, _tarnomax_common_symbols->s_gain, "f", 1, static_cast<double>(x->gain));
}

// "locate <file>": the file look-up the objects use for their data files.
void vorntest_gain_locate(vorntest_gain_t* x, t_symbol* name)
{
    std::string path;
    // Posts only when the look-up succeeds and has filled path.
    if (tarnomax::LocateFileFromSymbol(&x->head.header.z_ob, name, path)) object_post(&x->head.header.z_ob, "found %s", path.c_str());
}

void vorntest_gain_info(vorntest_gain_t* x)
{
    object_post(&x->head.header.z_ob, "%d channels, gain %f, type %s", static_cast<int>(x->numchannels),
                static_cast<double>(x->gain), x->mode->s_name);
}

// Order matters: defaults first, then the box's attributes over them, then the freeze, and only
// then inlets and outlets, whose number depends on the final count.
void* vorntest_gain_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorntest_gain_t*>(object_alloc(vorntest_gain_class));
    if (!x) return nullptr;
    // Max binds #B to the box only while its object is being made, so it is fetched here and kept
    // for Notify.
    x->head.box = gensym("#B")->s_thing;
    x->numchannels = 1;
    x->gain = 1.f;
    x->pendingGain = 1.f;
    x->mode = gensym("plain");
    x->weights_count = 4;
    for (float& w : x->weights) w = 1.f;
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) {
        object_error(&x->head.header.z_ob, "couldnt process dictionnary");
        object_free(x);
        return nullptr;
    }
    attr_dictionary_process(x, d);
    x->created = 1;
    z_dsp_setup(&x->head.header, x->numchannels);
    // Creation order fixes the numbering: with 2 channels, outlets 0 and 1 carry signals, 2 is
    // info and 3 is dumpout.
    for (long c = 0; c < x->numchannels; ++c) outlet_new(x, "signal");
    x->info = outlet_new(x, nullptr);
    x->dumpout = outlet_new(x, nullptr);
    object_obex_store(x, gensym("dumpout"), static_cast<t_object*>(x->dumpout));
    // Asks for separate input and output vectors. The perform routine writes all of channel 0
    // before it reads channel 1, so a shared vector could overwrite input still to be read.
    x->head.header.z_misc |= Z_NO_INPLACE;
    return x;
}

void vorntest_gain_free(vorntest_gain_t* x)
{
    // Takes the object out of signal processing before its memory goes.
    z_dsp_free(&x->head.header);
}

// Parses the text into atoms of the given type, so "1.000000 1.000000 1.000000 1.000000" becomes
// four floats.
void AddProperty(const char* attr, const char* prop, t_symbol* type, const char* text)
{
    class_attr_addattr_parse(vorntest_gain_class, attr, prop, type, 0, text);
}

// Keeps the whole text as one symbol; parsing would split "linear gain" at the space.
void AddLabel(const char* attr, const char* prop, const char* text)
{
    class_attr_addattr_format(vorntest_gain_class, attr, prop, gensym("symbol"), 0, "s", gensym(text));
}

}  // namespace

// Runs once when the module loads. The symbol tables come first because the setter compares
// against them, and registration comes last, when methods and attributes are complete.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorntest.gain~", (method)vorntest_gain_new, (method)vorntest_gain_free,
                           sizeof(vorntest_gain_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorntest_gain_class = c;
    tarnomax::class_addstandardmessages(c, true, true);
    class_addmethod(c, (method)vorntest_gain_bang, "bang", 0);
    class_addmethod(c, (method)vorntest_gain_info, "info", 0);
    class_addmethod(c, (method)vorntest_gain_locate, "locate", A_SYM, 0);
    class_addmethod(c, (method)vorntest_gain_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorntest_gain_assist, "assist", A_CANT, 0);

    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    t_symbol* f32 = gensym("float32");
    const long opaque = ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER;
    class_addattr(c, attr_offset_new("classdescription", sym, opaque, nullptr, nullptr,
                                     offsetof(vorntest_gain_t, head.classdescription)));
    AddLabel("classdescription", "label", "test gain for the host");
    AddProperty("classdescription", "category", sym, "documentation");
    AddProperty("classdescription", "invisible", lng, "1");
    class_addattr(c, attr_offset_new("externalversion", sym, opaque, nullptr, nullptr,
                                     offsetof(vorntest_gain_t, head.externalversion)));
    char version[64];
    std::snprintf(version, sizeof version, "%d.%d.%d (Build %s)", 4, 2, 6, "Nov 15 2010");
    AddLabel("externalversion", "label", version);
    AddProperty("externalversion", "category", sym, "documentation");
    AddProperty("externalversion", "invisible", lng, "1");

    struct Flag { const char* name; size_t offset; const char* label; const char* description; };
    const Flag flags[] = {
        {"mute", offsetof(vorntest_gain_t, head.mute), "mute dsp", "enables/disables signal processing. ensures zero signals out when muted"},
        {"bypass", offsetof(vorntest_gain_t, head.bypass), "bypass dsp", "bypasses signal processing. behavior depends on the number of inlets/outlets"},
    };
    for (const Flag& f : flags) {
        // No setter here: Max writes the field directly and the perform routine picks it up at its
        // next block.
        t_object* a = attr_offset_new(f.name, lng, 0, nullptr, nullptr, static_cast<long>(f.offset));
        // Clips to 0 or 1, so a value such as 5 becomes 1 and meets the perform routine's test for
        // exactly 1.
        attr_addfilter_clip(a, 0, 1, 1, 1);
        // The attribute must be in the class before properties can be attached to it by name.
        class_addattr(c, a);
        AddLabel(f.name, "label", f.label);
        AddLabel(f.name, "style", "onoff");
        AddLabel(f.name, "category", "options");
        AddLabel(f.name, "description", f.description);
        // minvalue and maxvalue only describe the range to users; the clip filter enforces it.
        AddProperty(f.name, "minvalue", lng, "0.000000");
        AddProperty(f.name, "maxvalue", lng, "1.000000");
        AddProperty(f.name, "default", lng, "0");
    }

    t_object* a = attr_offset_new("numchannels", lng, 0, nullptr, (method)vorntest_gain_set_attr,
                                  offsetof(vorntest_gain_t, numchannels));
    attr_addfilter_clip(a, 1, kMaxChannels, 1, 1);
    class_addattr(c, a);
    AddLabel("numchannels", "label", "number of channels");
    AddProperty("numchannels", "default", lng, "1");
    AddProperty("numchannels", "minvalue", lng, "1.000000");
    AddProperty("numchannels", "maxvalue", lng, "8.000000");
    AddProperty("numchannels", "dontreset", lng, "1");
    AddLabel("numchannels", "category", "configuration");

    a = attr_offset_new("gain", f32, 0, nullptr, (method)vorntest_gain_set_attr, offsetof(vorntest_gain_t, gain));
    attr_addfilter_clip(a, 0, 4, 1, 1);
    class_addattr(c, a);
    AddLabel("gain", "label", "linear gain");
    AddProperty("gain", "default", f32, "1.000000");
    AddProperty("gain", "minvalue", f32, "0.000000");
    AddProperty("gain", "maxvalue", f32, "4.000000");
    AddLabel("gain", "units", "lin");
    AddLabel("gain", "category", "parameters");
    AddLabel("gain", "description", "gain applied to every channel");

    a = attr_offset_new("type", sym, 0, nullptr, (method)vorntest_gain_set_attr, offsetof(vorntest_gain_t, mode));
    class_addattr(c, a);
    AddLabel("type", "label", "processing type");
    AddProperty("type", "enumvals", sym, "plain invert");
    AddProperty("type", "default", sym, "plain");
    AddLabel("type", "category", "parameters");

    a = attr_offset_array_new("weights", f32, 4, 0, nullptr, nullptr, offsetof(vorntest_gain_t, weights_count),
                              offsetof(vorntest_gain_t, weights));
    attr_addfilter_clip(a, 0, 1, 1, 1);
    class_addattr(c, a);
    AddLabel("weights", "label", "channel weights");
    AddProperty("weights", "default", f32, "1.000000 1.000000 1.000000 1.000000");
    AddLabel("weights", "category", "parameters");

    class_dspinit(c);
    class_register(gensym("box"), c);
}
