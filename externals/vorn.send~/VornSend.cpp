// vorn.send~: publishes its inputs on the named signal bus. Every vector the
// block (after the sender's power-dB gain) is copied into a buffer the sender
// owns, the hand-over cell is pointed at it and the attached vorn.receive~
// objects are notified "perform" with the cell's address.
#include "UtilityShared.h"

#include "TarnoDspAudioBuffer.h"
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"

#include <cstddef>
#include <cstdio>
#include <new>

namespace {

// Size of the per-input arrays below; numinputs must not exceed it, since dsp writes one entry per
// input.
constexpr long kMaxInputs = 64;

// The header must stay the first member, because Max treats a pointer to this struct as a pointer
// to its object. The cell is allocated once in new and its address is what receivers are given, so
// it stays the same while dsp replaces the buffer it points to.
struct vorn_send_t {
    t_pxobject header;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    t_sample* ins[kMaxInputs];
    short connected[kMaxInputs];
    // False while the box arguments are applied, true afterwards; the attribute setter uses it to
    // tell a creation argument from a later change of numinputs.
    bool created;
    // Null for a sender without a name, which then notifies nobody.
    void* registryHandle;
    void** cell;
    tarnodsp::AudioBuffer* buffer;
    // In dB; converted to a linear factor once per vector in perform.
    float gain;
    t_int32 numinputs;
    t_symbol* name;
    // The buffer dsp replaced; kept until the next dsp or free so that a
    // receiver still copying from it never reads freed memory.
    tarnodsp::AudioBuffer* retired;
};

t_class* vorn_send_class = nullptr;

t_object* Obj(vorn_send_t* x) { return &x->header.z_ob; }

t_max_err vorn_send_set_attr(vorn_send_t* x, t_object* attr, long argc, t_atom* argv)
{
    // "name" is stored only: the registration keeps the name the sender was
    // created with.
    const vornutility::BusAttributeFields fields = {_tarnomax_common_symbols->s_numinputs,
                                                     "could not dynamically change number of inputs", x->created,
                                                     &x->numinputs, &x->name, &x->gain, x->box};
    return vornutility::SetBusAttribute(Obj(x), attr, argc, argv, fields);
}

// w[1] and w[2] are the two arguments given to dsp_add. Returning w + 3 steps over them and the
// routine's own slot to the next entry of the chain.
t_int* vorn_send_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_send_t*>(w[1]);
    const auto n = static_cast<unsigned int>(w[2]);
    tarnodsp::AudioBuffer* buffer = x->buffer;
    if (!buffer) return w + 3;  // dsp adds no perform without a buffer
    tarnodsp::AudioBuffer inputs(x->ins, static_cast<unsigned int>(x->numinputs), n);
    float gain;
    // The gain can be set from another thread while audio runs. One atomic read gives the whole
    // vector a single value; relaxed order is enough, as no other field depends on it.
    __atomic_load(&x->gain, &gain, __ATOMIC_RELAXED);
    buffer->CopyFrom(inputs, vornutility::PowerDbToGain(gain));
    // The samples are copied before the cell is set, and the cell is set before the notification,
    // so a receiver reacting to "perform" finds this vector's data.
    vornutility::StoreCell(x->cell, buffer);
    if (x->registryHandle) object_notify(x->registryHandle, _tarnomax_common_symbols->s_perform, x->cell);
    return w + 3;
}

void vorn_send_dsp(vorn_send_t* x, t_signal** sp, short* count)
{
    const long channels = x->numinputs;
    // A fallback that counts only when there are no inputs; otherwise the size of the last signal
    // replaces it.
    long n = sys_getblksize();
    for (long c = 0; c < channels; ++c) {
        x->ins[c] = sp[c]->s_vec;
        x->connected[c] = count[c];
        n = sp[c]->s_n;
    }
    // The new buffer is made before the old ones are touched. If that fails, the current buffer
    // stays in place and no perform is added.
    tarnodsp::AudioBuffer* fresh = nullptr;
    try {
        fresh = new tarnodsp::AudioBuffer(static_cast<unsigned int>(channels), static_cast<unsigned int>(n));
        fresh->Clear();
    } catch (...) {
        object_bug(Obj(x), "self->buffer == NULL");
        return;
    }
    // Buffers move on one step per dsp call: the first call's buffer is retired by the second and
    // deleted by the third.
    delete x->retired;
    x->retired = x->buffer;
    x->buffer = fresh;
    vornutility::StoreCell(x->cell, fresh);
    dsp_add(vorn_send_perform, 2, x, static_cast<t_int>(n));
}

// Inlets are numbered from 0 here and from 1 in the text, so index 0 reads "input1". Other
// requests leave the text untouched.
void vorn_send_assist(vorn_send_t* x, void*, long kind, long index, char* text)
{
    if (kind == ASSIST_INLET && index >= 0 && index < x->numinputs) std::snprintf(text, 256, "input%ld", index + 1);
}

void vorn_send_free(vorn_send_t* x)
{
    // Must come first: it takes the object out of the signal chain, so perform can't run while its
    // buffers are deleted.
    z_dsp_free(&x->header);
    // Receivers detach (and finish any copy) before the buffer goes.
    if (x->registryHandle) object_notify(x->registryHandle, _tarnomax_common_symbols->s_free, nullptr);
    // The cell is still null when new gives up on bad box arguments, as that path also ends here.
    if (x->cell) vornutility::StoreCell(x->cell, nullptr);
    delete x->buffer;
    delete x->retired;
    x->buffer = x->retired = nullptr;
    sysmem_freeptr(x->cell);
    x->cell = nullptr;
    // The handle is needed for the notification above, so it is given up only now.
    if (x->registryHandle) object_unregister(x->registryHandle);
    x->registryHandle = nullptr;
}

void* vorn_send_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_send_t*>(object_alloc(vorn_send_class));
    if (!x) return nullptr;
    x->created = false;
    // Cleared before anything can fail, because object_free runs vorn_send_free, which tests and
    // deletes these.
    x->cell = nullptr;
    x->buffer = nullptr;
    x->box = gensym("#B")->s_thing;
    vornutility::SetClassInfo(&x->classdescription, &x->externalversion, "Multichannel send~");
    // Defaults go in before the box arguments, which may replace them.
    x->numinputs = 1;
    x->name = _tarnomax_common_symbols->s_none;
    if (!vornutility::ApplyBoxArguments(Obj(x), argc, argv, {"numinputs", "name", "gain"})) {
        object_free(x);
        return nullptr;
    }
    // Allocated before registration, so a sender found by name already has its cell.
    x->cell = static_cast<void**>(sysmem_newptrclear(sizeof(void*)));
    x->created = true;
    if (x->name != _tarnomax_common_symbols->s_none) {
        t_symbol* ns = _vorn_common_symbols->s_vornnamespace;
        // A name can belong to one sender at a time; a second one is refused and its box is not
        // created.
        if (object_findregistered(ns, x->name)) {
            object_error(Obj(x), "vorn.send~ already exists with that name %s", x->name->s_name);
            object_free(x);
            return nullptr;
        }
        x->registryHandle = object_register(ns, x->name, x);
    }
    // Creates one signal inlet per input, so numinputs must be final by now.
    z_dsp_setup(&x->header, x->numinputs);
    x->header.z_misc |= Z_NO_INPLACE;
    return x;
}

}  // namespace

// The symbol tables are filled before the class is set up, since the methods read their entries.
// The class pointer is kept for vorn_send_new, which allocates from it.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.send~", (method)vorn_send_new, (method)vorn_send_free, sizeof(vorn_send_t), nullptr,
                           A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_send_class = c;
    tarnomax::class_addstandardmessages(c, false, false);
    class_addmethod(c, (method)vorn_send_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_send_assist, "assist", A_CANT, 0);
    vornutility::AddClassInfoAttributes(c, offsetof(vorn_send_t, classdescription),
                                        offsetof(vorn_send_t, externalversion), "Multichannel send~");
    vornutility::AddBusAttributes(c, "numinputs", "number of input channels", kMaxInputs, (method)vorn_send_set_attr,
                                  offsetof(vorn_send_t, numinputs), offsetof(vorn_send_t, name),
                                  offsetof(vorn_send_t, gain));
    class_dspinit(c);
    class_register(gensym("box"), c);
}
