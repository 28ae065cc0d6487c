/*
 * Adds an operand to each channel of a signal, or multiplies each channel by it, as an
 * ArithmeticTraits record chooses. SetupArithmeticClass stores the traits and the class in module
 * globals, which creation, the setter and the dsp method read later. The operand is the signal in
 * the last inlet when that is connected, otherwise a scalar set by attribute, "float" or "int".
 * The dsp method copies vectors and connection flags into the object for perform to use. The
 * scalar may change while audio runs and is accessed atomically; the channel count is fixed once
 * the object is created.
 */
#include "VornArithmeticObject.h"

#include "UtilityShared.h"
#include "accelerate/VectorOps.h"
#include "maxintegration/TarnoMax.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

namespace vornutility {

namespace {

constexpr long kMaxChannels = 63;  // plus the operand inlet: 64 signal inlets

// vorn_plus_t / vorn_times_t
struct vorn_arithmetic_t {
    // Must stay the first member, because Max treats a pointer to the object as a pointer to this
    // header.
    t_pxobject header;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    // The operand sits right after the channels: with 2 channels, ins[0] and ins[1] are inputs and
    // ins[2] is the operand.
    t_sample* ins[kMaxChannels + 1];
    t_sample* outs[kMaxChannels];
    short connected[kMaxChannels + 1];
    // Set at the end of arithmetic_new; from then on the setter refuses a different channel count,
    // as the inlets and outlets exist.
    bool created;
    t_int32 numchannels;
    float scalar;  // read by perform: atomic access only
};

// One class per module, so one set of traits.
t_class* the_class = nullptr;
ArithmeticTraits the_traits;

t_object* Obj(vorn_arithmetic_t* x) { return &x->header.z_ob; }

// The attribute, "float" and "int" all store through here, so each change is atomic and reported
// to the box.
void StoreScalar(vorn_arithmetic_t* x, float value)
{
    __atomic_store(&x->scalar, &value, __ATOMIC_RELAXED);
    NotifyBox(x->box);
}

t_max_err arithmetic_set_attr(vorn_arithmetic_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc < 1 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    if (!CheckNumbers(Obj(x), name, 1, argv)) return MAX_ERR_GENERIC;
    if (name == _tarnomax_common_symbols->s_numchannels) {
        const auto n = static_cast<t_int32>(atom_getlong(argv));
        if (x->created) {
            // Repeating the current count is accepted quietly: on a 4-channel object 4 passes and
            // 8 is refused.
            if (n == x->numchannels) return MAX_ERR_NONE;
            object_error(Obj(x), "could not dynamically change number of channels");
            return MAX_ERR_GENERIC;
        }
        x->numchannels = n;
        NotifyBox(x->box);
    } else if (name == gensym(the_traits.scalarName)) {
        StoreScalar(x, static_cast<float>(atom_getfloat(argv)));
    } else {
        object_error(Obj(x), "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    return MAX_ERR_NONE;
}

// "float" and "int" in any inlet set the scalar operand.
void arithmetic_float(vorn_arithmetic_t* x, double value)
{
    // Tested after narrowing, because a value such as 1e39 is finite as a double but not as a
    // float.
    if (!std::isfinite(static_cast<float>(value))) {
        object_error(Obj(x), "bad value for attribute %s", the_traits.scalarName);
        return;
    }
    StoreScalar(x, static_cast<float>(value));
}

void arithmetic_int(vorn_arithmetic_t* x, long value)
{
    // Any long lies within the float range, so no check is needed, though large values round:
    // 16777217 is stored as 16777216.
    StoreScalar(x, static_cast<float>(value));
}

// The operation is a template parameter, so each instance contains one kind of arithmetic and no
// run-time choice in the channel loop.
template <bool Multiply>
t_int* arithmetic_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_arithmetic_t*>(w[1]);
    const auto n = static_cast<vDSP_Length>(w[2]);
    const long channels = x->numchannels;
    // A null operand selects the scalar for the whole vector.
    const t_sample* operand = x->connected[channels] ? x->ins[channels] : nullptr;
    for (long c = 0; c < channels; ++c) {
        t_sample* out = x->outs[c];
        const t_sample* in = x->ins[c];
        if (!x->connected[c]) {
            // An unconnected channel stays silent even when adding: with a scalar of 1 it sends 0,
            // not 1.
            vDSP_vclr(out, 1, n);
        } else if (operand) {
            if (Multiply) {
                vDSP_vmul(in, 1, operand, 1, out, 1, n);
            } else {
                vDSP_vadd(in, 1, operand, 1, out, 1, n);
            }
        } else {
            float scalar;
            // Read once per channel, so a channel uses one value throughout the vector; a change
            // arriving midway may affect only the later channels.
            __atomic_load(&x->scalar, &scalar, __ATOMIC_RELAXED);
            if (Multiply) {
                vDSP_vsmul(in, 1, &scalar, out, 1, n);
            } else {
                vDSP_vsadd(in, 1, &scalar, out, 1, n);
            }
        }
        // A NaN or infinite input, or a sum or product past the float range,
        // must not reach the objects downstream.
        for (vDSP_Length k = 0; k < n; ++k)
            if (!std::isfinite(out[k])) out[k] = 0.f;
    }
    // Skips the routine's own slot and its two arguments, the object and the vector size, to reach
    // the next entry in the chain.
    return w + 3;
}

void arithmetic_dsp(vorn_arithmetic_t* x, t_signal** sp, short* count)
{
    const long channels = x->numchannels;
    // The signals come inlets first, then outlets. With 2 channels sp[0] and sp[1] are inputs,
    // sp[2] is the operand, and sp[3] and sp[4] are outputs, hence the inclusive bound here and
    // the offset below.
    for (long i = 0; i <= channels; ++i) {
        x->ins[i] = sp[i]->s_vec;
        x->connected[i] = count[i] ? 1 : 0;
    }
    for (long c = 0; c < channels; ++c) x->outs[c] = sp[channels + 1 + c]->s_vec;
    dsp_add(the_traits.multiply ? arithmetic_perform<true> : arithmetic_perform<false>, 2, x,
            static_cast<t_int>(sp[0]->s_n));
}

void arithmetic_assist(vorn_arithmetic_t* x, void*, long kind, long index, char* text)
{
    if (kind == ASSIST_INLET) {
        if (index >= 0 && index < x->numchannels) std::snprintf(text, 256, "input %ld", index + 1);
        if (index == x->numchannels) std::snprintf(text, 256, "%s", the_traits.scalarName);
    } else if (kind == ASSIST_OUTLET && index >= 0 && index < x->numchannels) {
        std::snprintf(text, 256, "output %ld", index + 1);
    }
}

void* arithmetic_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_arithmetic_t*>(object_alloc(the_class));
    if (!x) return nullptr;
    // Max binds "#B" to the box while it is being created, so the pointer is fetched now and kept.
    x->box = gensym("#B")->s_thing;
    SetClassInfo(&x->classdescription, &x->externalversion, the_traits.description);
    // Usable values stand before the dictionary is applied, since a refused argument leaves the
    // field as it was.
    x->numchannels = 1;
    x->scalar = the_traits.scalarInitial;
    t_dictionary* d = vornutility::BoxDictionary(Obj(x), argc, argv);
    if (!d) {
        object_free(x);
        return nullptr;
    }
    // Has to come before the inlets and outlets are made, because their number follows from
    // numchannels.
    ApplyDictionary(Obj(x), d, {"numchannels", the_traits.scalarName});
    z_dsp_setup(&x->header, x->numchannels + 1);
    for (long c = 0; c < x->numchannels; ++c) outlet_new(x, "signal");
    // Inputs and outputs must not share vectors: writing the first output could otherwise
    // overwrite the operand or an input that a later channel still needs.
    x->header.z_misc |= Z_NO_INPLACE;
    x->created = true;
    return x;
}

void arithmetic_free(vorn_arithmetic_t* x)
{
    z_dsp_free(&x->header);
}

}  // namespace

void SetupArithmeticClass(ArithmeticTraits const& traits)
{
    // The setter compares names with these shared symbols, so they are prepared before any object
    // can exist.
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    the_traits = traits;
    t_class* c = class_new(traits.className, (method)arithmetic_new, (method)arithmetic_free,
                           sizeof(vorn_arithmetic_t), nullptr, A_GIMME, 0);
    // Makes Max pass the box's dictionary to arithmetic_new, which BoxDictionary then picks out of
    // the arguments.
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    the_class = c;
    tarnomax::class_addstandardmessages(c, false, false);
    class_addmethod(c, (method)arithmetic_float, "float", A_FLOAT, 0);
    class_addmethod(c, (method)arithmetic_int, "int", A_LONG, 0);
    class_addmethod(c, (method)arithmetic_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)arithmetic_assist, "assist", A_CANT, 0);
    AddClassInfoAttributes(c, offsetof(vorn_arithmetic_t, classdescription),
                           offsetof(vorn_arithmetic_t, externalversion), traits.description);
    t_symbol* lng = gensym("long");
    t_symbol* f32 = gensym("float32");
    t_object* a = attr_offset_new("numchannels", lng, 0, nullptr, (method)arithmetic_set_attr,
                                  offsetof(vorn_arithmetic_t, numchannels));
    // The upper bound matches the size of the arrays in the object, which perform and dsp index by
    // channel.
    attr_addfilter_clip(a, 1, kMaxChannels, 1, 1);
    class_addattr(c, a);
    AddText(c, "numchannels", "label", "number of channels");
    AddProperty(c, "numchannels", "default", lng, "1");
    AddProperty(c, "numchannels", "minvalue", lng, "1");
    // Repeats kMaxChannels as text, so the two have to change together.
    AddProperty(c, "numchannels", "maxvalue", lng, "63");
    class_addattr(c, attr_offset_new(traits.scalarName, f32, 0, nullptr, (method)arithmetic_set_attr,
                                     offsetof(vorn_arithmetic_t, scalar)));
    AddText(c, traits.scalarName, "label", traits.scalarName);
    AddProperty(c, traits.scalarName, "default", f32, traits.scalarDefault);
    // Adds the signal-handling methods to the class, and so precedes its registration.
    class_dspinit(c);
    class_register(gensym("box"), c);
}

}  // namespace vornutility
