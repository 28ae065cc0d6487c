// vorn.ambisonictransform~: rotation (listener yaw) and per-order weighting
// of a 2-D or 3-D ambisonic signal. Order and type are fixed at creation;
// yaw and weights change at any time, under the processor guard, and ramp in
// over the transform's 30 ms.
#include "PanShared.h"

#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"

#include "decoders/VornHOATransform.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// Size of the signal arrays. A full 3-D set of order N has (N + 1) squared channels, so the
// highest order, 10, needs 121 and fits.
constexpr long kMaxSignals = 256;
constexpr long kMaxOrder = 10;

// Members with C++ constructors live here and are made with new, because object_alloc provides the
// Max struct without running constructors.
struct TransformState {
    panshared::ProcessorGuard guard;
    tarnomax::FiniteInputs finite;
    // True while vorn_ambisonictransform_new processes the whole dictionary. Type and order come
    // round again then, and a difference from the settled values is not reported as an attempt to
    // change them.
    bool secondPass = false;
};

// A null transform marks the phase before creation is complete: setters then just store their
// values. Once it is set, order and type are frozen, while yaw and weights are passed on to it.
struct vorn_ambisonictransform_t {
    tarnomax::_TarnoMspObject head;
    t_sample* ins[kMaxSignals];
    t_sample* outs[kMaxSignals];
    short connected[kMaxSignals];
    Vorn::HOATransform* transform;
    t_int32 order;
    // Element count of the weights attribute, kept at order + 1: one weight for each order from 0
    // up.
    long weightsCount;
    t_symbol* type;
    float yaw;
    long numChannels;
    float weights[kMaxOrder + 1];
    TransformState* state;
};

t_class* vorn_ambisonictransform_class = nullptr;

t_object* Obj(vorn_ambisonictransform_t* x) { return &x->head.header.z_ob; }
// gensym returns the same pointer for the same text, which is why the setter can compare names and
// types with ==.
t_symbol* S(char const* text) { return gensym(text); }

// One setter serves type, order, yaw and weights. It runs both during creation and for later
// messages, and tells the two apart by whether the transform exists and by secondPass.
t_max_err vorn_ambisonictransform_set_attr(vorn_ambisonictransform_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    if (name == S("type")) {
        t_symbol* v = atom_getsym(argv);
        if (!x->transform) {
            // A number is no type: the default stays.
            if (!panshared::CheckName(Obj(x), name, argv)) return MAX_ERR_GENERIC;
            x->type = v;
        } else if (v != x->type && !x->state->secondPass) {
            object_error(Obj(x), "could not dynamically change type");
        }
    } else if (name == S("order")) {
        const t_int32 v = static_cast<t_int32>(atom_getlong(argv));
        if (!x->transform) {
            // The value is stored as it comes; vorn_ambisonictransform_new brings it into range
            // before building the transform.
            x->order = v;
            x->weightsCount = v + 1;
        } else if (v != x->order && !x->state->secondPass) {
            object_error(Obj(x), "could not dynamically change order");
        }
    } else if (name == S("yaw")) {
        if (!panshared::CheckNumbers(Obj(x), name, 1, argv)) return MAX_ERR_NONE;
        x->yaw = static_cast<float>(atom_getfloat(argv));
        if (x->transform) {
            // The transform is shared with the audio thread, so the change is made under the same
            // guard that perform passes to GuardedPerform.
            panshared::ControlScope scope(x->state->guard);
            x->transform->SetListenerYaw(x->yaw);
        }
    } else if (name == S("weights")) {
        // At order 2 three weights are needed, for orders 0, 1 and 2. Two values are refused and
        // the old weights stay; a fourth is ignored.
        if (argc < x->order + 1) {
            object_error(Obj(x), "invalid weights message");
            return MAX_ERR_NONE;
        }
        // The second bound keeps the write inside the array whatever order holds.
        for (long k = 0; k <= x->order && k <= kMaxOrder; ++k) x->weights[k] = static_cast<float>(atom_getfloat(argv + k));
        if (x->transform) {
            panshared::ControlScope scope(x->state->guard);
            x->transform->SetWeightingFactors(x->weights);
        }
    } else {
        object_error(Obj(x), "unknown attribute %s", name->s_name);
    }
    return MAX_ERR_NONE;
}

t_int* vorn_ambisonictransform_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_ambisonictransform_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    panshared::GuardedPerform(x->head.header, x->head.mute, x->head.bypass, x->state->guard, true, x->outs, x->ins,
                              x->numChannels, x->numChannels, n, [x, n]() {
                                  // Process has to read the vectors that Take returns, not x->ins.
                                  t_sample** ins = x->state->finite.Take(x->ins, x->numChannels, n);
                                  x->transform->Process(x->outs, ins, static_cast<unsigned long>(n), x->connected);
                              });
    return w + 3;
}

void vorn_ambisonictransform_dsp(vorn_ambisonictransform_t* x, t_signal** sp, short* count)
{
    const long n = x->numChannels;
    {
        // The scope covers the swap of signal pointers, the preparation of the input stage and the
        // reconfiguration of the transform, so they change as one step. It ends before the perform
        // routine is added to the chain.
        panshared::ControlScope scope(x->state->guard);
        const float sr = panshared::TakeSignals(sp, count, n, n, x->ins, x->outs, x->connected);
        // Sized for this channel count and vector size, the same pair that perform later passes to
        // Take.
        x->state->finite.Prepare(n, sp[0]->s_n);
        x->transform->Configure(sr, static_cast<unsigned int>(sp[0]->s_n), true);
    }
    dsp_add(vorn_ambisonictransform_perform, 2, x, static_cast<t_int>(sp[0]->s_n));
}

void vorn_ambisonictransform_assist(vorn_ambisonictransform_t* x, void*, long direction, long index, char* text)
{
    // Indexes count from 0 and labels from 1, so index 0 reads "input1". An index outside the
    // channels leaves the text untouched.
    if (index < 0 || index >= x->numChannels) return;
    if (direction == ASSIST_INLET) std::snprintf(text, 256, "input%ld", index + 1);
    if (direction == ASSIST_OUTLET) std::snprintf(text, 256, "output%ld", index + 1);
}

void vorn_ambisonictransform_free(vorn_ambisonictransform_t* x)
{
    panshared::FreeSignalObject(&x->head.header, x->transform, x->state);
}

// The dictionary is read twice. The first pass takes mute, bypass, type and order, which is enough
// to build the transform; the second takes everything, so yaw and weights reach a transform that
// already exists. The signal inlets and outlets come last, because their number is known only from
// the transform.
void* vorn_ambisonictransform_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_ambisonictransform_t*>(object_alloc(vorn_ambisonictransform_class));
    if (!x) return nullptr;
    // Max binds the box under construction to #B, so it has to be picked up here, during creation.
    x->head.box = gensym("#B")->s_thing;
    // The state must exist before attributes are processed, since the setter reads secondPass and
    // the guard from it.
    x->state = new TransformState();
    // A box that names no order or type ends up as 2d, order 2, with three weights of 1.
    x->order = 2;
    x->weightsCount = 3;
    x->type = S("2d");
    for (float& w : x->weights) w = 1.f;
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) {
        object_error(Obj(x), "couldnt process dictionnary");
        vorn_ambisonictransform_free(x);
        object_free(x);
        return nullptr;
    }
    // Order and type first, whatever the box's order: the weights need the order.
    panshared::ApplyClassAttributes(Obj(x), d, {"mute", "bypass", "type", "order"});
    // Order 0 becomes 1 and 14 becomes 10, so weightsCount lies between 2 and 11 and fits the
    // weights array. It is recomputed because the setter derived it from the unlimited value.
    if (x->order < 1) x->order = 1;
    if (x->order > kMaxOrder) x->order = kMaxOrder;
    x->weightsCount = x->order + 1;
    // An unknown name only warns; creation goes on with whatever GetType makes of it.
    if (!Vorn::HOATransform::IsTypeName(x->type->s_name))
        object_warn(Obj(x), "unknown type %s: three dimensions are used", x->type->s_name);
    // An exception must not escape into Max, which calls this method through a C interface. It is
    // turned into a null transform, and the check below reports it.
    try {
        x->transform = new Vorn::HOATransform(Vorn::HOATransform::GetType(x->type->s_name),
                                              static_cast<unsigned int>(x->order));
    } catch (std::exception const&) {
        x->transform = nullptr;
    }
    if (!x->transform) {
        object_error(Obj(x), "couldnt create object");
        vorn_ambisonictransform_free(x);
        object_free(x);
        return nullptr;
    }
    // Perform, dsp and assist all rely on this count, and it must match the inlets and outlets
    // made below.
    x->numChannels = static_cast<long>(x->transform->GetNumberOfAmbisonicChannels());
    x->state->secondPass = true;
    attr_dictionary_process(x, d);
    x->state->secondPass = false;
    panshared::MakeSignals(&x->head.header, x->numChannels, x->numChannels);
    return x;
}

}  // namespace

// Order is clipped to 1 to 10 and each weight to 0 to 1 by attribute filters, while yaw has no
// limit. The weights attribute has room for kMaxOrder + 1 values and its default lists that many
// ones, so the default covers every permitted order. The "maxvalue" text for order is written out
// by hand and has to follow kMaxOrder if that changes.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.ambisonictransform~", (method)vorn_ambisonictransform_new,
                           (method)vorn_ambisonictransform_free, sizeof(vorn_ambisonictransform_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_ambisonictransform_class = c;
    tarnomax::class_addstandardmessages(c, true, false);
    class_addmethod(c, (method)vorn_ambisonictransform_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_ambisonictransform_assist, "assist", A_CANT, 0);

    panshared::AddDocumentationAttributes(c, offsetof(vorn_ambisonictransform_t, head.classdescription),
                                          offsetof(vorn_ambisonictransform_t, head.externalversion),
                                          "Performs sound field transformation in the Ambisonic domain");
    panshared::AddMuteAndBypass(c, offsetof(vorn_ambisonictransform_t, head.mute),
                                offsetof(vorn_ambisonictransform_t, head.bypass));
    t_symbol* lng = S("long");
    t_symbol* sym = S("symbol");
    t_symbol* f32 = S("float32");
    const method set = (method)vorn_ambisonictransform_set_attr;
    t_object* a = attr_offset_new("order", lng, 0, nullptr, set, offsetof(vorn_ambisonictransform_t, order));
    attr_addfilter_clip(a, 1, kMaxOrder, 1, 1);
    class_addattr(c, a);
    panshared::ClassText(c, "order", "label", "ambisonic order");
    panshared::ClassText(c, "order", "description", "ambisonic order");
    panshared::ClassParse(c, "order", "minvalue", lng, "1.000000");
    panshared::ClassParse(c, "order", "maxvalue", lng, "10.000000");
    panshared::ClassParse(c, "order", "default", lng, "2");
    panshared::ClassParse(c, "order", "dontreset", lng, "1");
    class_addattr(c, attr_offset_new("type", sym, 0, nullptr, set, offsetof(vorn_ambisonictransform_t, type)));
    panshared::ClassText(c, "type", "label", "type");
    panshared::ClassText(c, "type", "description", "sets ambisonic type 2d or 3d");
    panshared::ClassText(c, "type", "style", "enum");
    panshared::ClassParse(c, "type", "enumvals", sym, "2d 3d");
    panshared::ClassParse(c, "type", "default", sym, "2d");
    class_addattr(c, attr_offset_new("yaw", f32, 0, nullptr, set, offsetof(vorn_ambisonictransform_t, yaw)));
    panshared::ClassText(c, "yaw", "label", "listener yaw angle");
    panshared::ClassText(c, "yaw", "units", "deg");
    panshared::ClassText(c, "yaw", "description", "listener yaw angle");
    panshared::ClassParse(c, "yaw", "default", f32, "0.000000");
    a = attr_offset_array_new("weights", f32, kMaxOrder + 1, 0, nullptr, set,
                              offsetof(vorn_ambisonictransform_t, weightsCount),
                              offsetof(vorn_ambisonictransform_t, weights));
    attr_addfilter_clip(a, 0, 1, 1, 1);
    class_addattr(c, a);
    panshared::ClassText(c, "weights", "label", "weighting factors");
    panshared::ClassText(c, "weights", "description", "weighting factors per order");
    panshared::ClassParse(c, "weights", "minvalue", f32, "0.000000");
    panshared::ClassParse(c, "weights", "maxvalue", f32, "1.000000");
    panshared::ClassParse(c, "weights", "default", f32, panshared::FloatList(1.f, kMaxOrder + 1).c_str());

    class_dspinit(c);
    class_register(gensym("box"), c);
}
