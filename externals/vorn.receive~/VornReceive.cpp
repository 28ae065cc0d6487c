// vorn.receive~: attaches by name to a vorn.send~ (or a renderer publishing
// its direct-sound bus) and copies each delivered block to its outlets with
// its own power-dB gain; zeros whenever nothing was delivered.
//
// Threads: look-up, "attach" and free on the message threads; "perform"
// notifications and perform on the audio thread; "free" notifications on the
// thread freeing the sender. The fields perform reads (delivered cell,
// attached flag, gain) are accessed atomically. A "free" waits until a copy
// that is running has finished, so the sender may release its buffer as
// soon as its notification returns.
#include "UtilityShared.h"

#include "TarnoDspAudioBuffer.h"
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"

#include <cstddef>
#include <cstdio>
#include <sched.h>

namespace {

constexpr long kMaxOutputs = 64;
constexpr double kReportPeriodMs = 500;

struct vorn_receive_t {
    t_pxobject header;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    t_sample* outs[kMaxOutputs];
    bool created;
    void* sender;
    void** delivered;
    tarnodsp::AudioBuffer* scratch;
    t_int32 numoutputs;
    float gain;
    bool attached;
    t_symbol* name;
    // Beyond the protocol's fields: outlets actually made, the name of the
    // one sender attached to, the copy-in-progress flag that "free" waits
    // on, and the refused deliveries counted by perform and reported by a
    // clock (perform never posts).
    long numOutlets;
    t_symbol* attachedName;
    int copying;
    long refused;
    t_clock* reporter;
};

t_class* vorn_receive_class = nullptr;

t_object* Obj(vorn_receive_t* x) { return &x->header.z_ob; }

void SetAttached(vorn_receive_t* x, bool attached)
{
    __atomic_store_n(&x->attached, attached, __ATOMIC_SEQ_CST);
}

void Detach(vorn_receive_t* x)
{
    if (x->attachedName) object_detach(_vorn_common_symbols->s_vornnamespace, x->attachedName, x);
    x->attachedName = nullptr;
    SetAttached(x, false);
    __atomic_store_n(&x->delivered, static_cast<void**>(nullptr), __ATOMIC_SEQ_CST);
}

bool ReadCount(void* object, t_symbol* attribute, long& count)
{
    long ac = 0;
    t_atom* av = nullptr;
    const t_max_err err = object_attr_getvalueof(object, attribute, &ac, &av);
    const bool found = err == MAX_ERR_NONE && ac > 0 && av &&
                       (atom_gettype(av) == A_LONG || atom_gettype(av) == A_FLOAT);
    if (found) count = static_cast<long>(atom_getlong(av));
    if (av) sysmem_freeptr(av);
    return found;
}

void vorn_receive_retrieve_num_channels_from_sender(vorn_receive_t* x)
{
    t_symbol* ns = _vorn_common_symbols->s_vornnamespace;
    if (x->name == _tarnomax_common_symbols->s_none) {
        Detach(x);
        return;
    }
    void* found = object_findregistered(ns, x->name);
    x->sender = found;
    if (!found) {
        object_error(Obj(x), "couldnt find vorn.send~ %s", x->name->s_name);
        return;
    }
    long count = 0;
    const char* kind = nullptr;
    if (ReadCount(found, _tarnomax_common_symbols->s_numinputs, count)) {
        kind = "vorn.send~";
    } else if (ReadCount(found, _tarnomax_common_symbols->s_numsources, count)) {
        kind = "vorn.vorn~";
    } else {
        object_error(Obj(x), "could not retrieve number of channels from %s", x->name->s_name);
        return;
    }
    if (count != x->numoutputs) {
        object_error(Obj(x), "Number of channels mismatch with %s %s", kind, x->name->s_name);
        return;
    }
    // One attachment at a time: leave the previous sender first.
    if (x->attachedName && x->attachedName != x->name) Detach(x);
    object_attach(ns, x->name, x);
    x->attachedName = x->name;
    object_post(Obj(x), "Attached to %s %s", kind, x->name->s_name);
    SetAttached(x, true);
}

void vorn_receive_attach(vorn_receive_t* x)
{
    vorn_receive_retrieve_num_channels_from_sender(x);
}

void vorn_receive_notify(vorn_receive_t* x, t_symbol* s, t_symbol* msg, void* sender, void* data)
{
    (void)sender;
    critical_enter(nullptr);
    if (msg == _tarnomax_common_symbols->s_perform) {
        __atomic_store_n(&x->delivered, static_cast<void**>(data), __ATOMIC_SEQ_CST);
    } else if (msg == _tarnomax_common_symbols->s_free) {
        // Detach from the sender that goes away, whatever our name is now.
        t_symbol* from = s ? s : x->attachedName;
        if (from) object_detach(_vorn_common_symbols->s_vornnamespace, from, x);
        if (from == x->attachedName) x->attachedName = nullptr;
        object_warn(Obj(x), "detach from send~ %s", x->name->s_name);
        __atomic_store_n(&x->delivered, static_cast<void**>(nullptr), __ATOMIC_SEQ_CST);
        SetAttached(x, false);
        // A copy that read the old cell may still be running on the audio thread.
        while (__atomic_load_n(&x->copying, __ATOMIC_SEQ_CST)) sched_yield();
    } else if (msg == _tarnomax_common_symbols->s_attr_modified) {
        // an attribute of the sender changed: nothing to do
    } else {
        object_error(Obj(x), "received unknown notification message %s", msg ? msg->s_name : "");
    }
    critical_exit(nullptr);
}

t_int* vorn_receive_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_receive_t*>(w[1]);
    const auto n = static_cast<unsigned int>(w[2]);
    const auto channels = static_cast<unsigned int>(x->numOutlets);
    tarnodsp::AudioBuffer outputs(x->outs, channels, n);
    __atomic_store_n(&x->copying, 1, __ATOMIC_SEQ_CST);
    void** cell = __atomic_load_n(&x->delivered, __ATOMIC_SEQ_CST);
    const bool attached = __atomic_load_n(&x->attached, __ATOMIC_SEQ_CST);
    bool copied = false;
    if (cell && attached) {
        const tarnodsp::AudioBuffer* published = vornutility::LoadCell(cell);
        tarnodsp::AudioBuffer* scratch = x->scratch;
        if (published && scratch && published->GetNumFrames() == n && published->GetNumChannels() == channels &&
            scratch->GetNumFrames() == n && scratch->GetNumChannels() == channels) {
            scratch->CopyFrom(*published);
            float gain;
            __atomic_load(&x->gain, &gain, __ATOMIC_RELAXED);
            outputs.CopyFrom(*scratch, vornutility::PowerDbToGain(gain));
            copied = true;
            // Consumed, unless a "free" cleared it meanwhile.
            __atomic_compare_exchange_n(&x->delivered, &cell, static_cast<void**>(nullptr), false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        } else {
            // Kept: the check repeats every vector until a matching delivery.
            __atomic_fetch_add(&x->refused, 1, __ATOMIC_RELAXED);
        }
    }
    __atomic_store_n(&x->copying, 0, __ATOMIC_SEQ_CST);
    if (!copied) outputs.Clear();
    return w + 3;
}

void vorn_receive_report(vorn_receive_t* x)
{
    if (__atomic_exchange_n(&x->refused, 0L, __ATOMIC_RELAXED) > 0) {
        object_error(Obj(x), "incompatible send~ / receive~ ?");
    }
    clock_fdelay(x->reporter, kReportPeriodMs);
}

void vorn_receive_dsp(vorn_receive_t* x, t_signal** sp, short*)
{
    if (x->numOutlets == 0) return;  // no vectors to write
    const long n = sp[0]->s_n;
    for (long c = 0; c < x->numOutlets; ++c) x->outs[c] = sp[c]->s_vec;
    const auto channels = static_cast<unsigned int>(x->numOutlets);
    try {
        if (!x->scratch) x->scratch = new tarnodsp::AudioBuffer();
        x->scratch->Resize(channels, static_cast<unsigned int>(n));
    } catch (...) {
        object_error(Obj(x), "out of memory");
        return;
    }
    if (x->reporter) clock_fdelay(x->reporter, kReportPeriodMs);
    dsp_add(vorn_receive_perform, 2, x, static_cast<t_int>(n));
}

t_max_err vorn_receive_set_attr(vorn_receive_t* x, t_object* attr, long argc, t_atom* argv)
{
    // "name" is used by the next "attach".
    const vornutility::BusAttributeFields fields = {_tarnomax_common_symbols->s_numoutputs,
                                                     "could not dynamically change number of outputs", x->created,
                                                     &x->numoutputs, &x->name, &x->gain, x->box};
    return vornutility::SetBusAttribute(Obj(x), attr, argc, argv, fields);
}

void vorn_receive_assist(vorn_receive_t*, void*, long, long, char*)
{
}

void vorn_receive_free(vorn_receive_t* x)
{
    z_dsp_free(&x->header);
    critical_enter(nullptr);
    Detach(x);
    critical_exit(nullptr);
    if (x->reporter) {
        clock_unset(x->reporter);
        object_free(x->reporter);
    }
    delete x->scratch;
    x->scratch = nullptr;
}

void* vorn_receive_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_receive_t*>(object_alloc(vorn_receive_class));
    if (!x) return nullptr;
    x->box = gensym("#B")->s_thing;
    vornutility::SetClassInfo(&x->classdescription, &x->externalversion, "Multichannel receive~");
    x->numoutputs = 1;
    x->name = _tarnomax_common_symbols->s_none;
    if (!vornutility::ApplyBoxArguments(Obj(x), argc, argv, {"numoutputs", "name", "gain"})) {
        object_free(x);
        return nullptr;
    }
    x->created = true;
    vorn_receive_retrieve_num_channels_from_sender(x);
    z_dsp_setup(&x->header, 0);
    if (x->numoutputs < 1 || x->numoutputs > kMaxOutputs) {
        object_error(Obj(x), "invalid number of channels %d", static_cast<int>(x->numoutputs));
    } else {
        x->numOutlets = x->numoutputs;
        for (long c = 0; c < x->numOutlets; ++c) outlet_new(x, "signal");
    }
    x->reporter = clock_new(x, (method)vorn_receive_report);
    x->header.z_misc |= Z_NO_INPLACE;
    return x;
}

}  // namespace

VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.receive~", (method)vorn_receive_new, (method)vorn_receive_free,
                           sizeof(vorn_receive_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_receive_class = c;
    tarnomax::class_addstandardmessages(c, false, false);
    class_addmethod(c, (method)vorn_receive_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_receive_assist, "assist", A_CANT, 0);
    class_addmethod(c, (method)vorn_receive_attach, "attach", 0);
    class_addmethod(c, (method)vorn_receive_notify, "notify", A_CANT, 0);
    vornutility::AddClassInfoAttributes(c, offsetof(vorn_receive_t, classdescription),
                                        offsetof(vorn_receive_t, externalversion), "Multichannel receive~");
    vornutility::AddBusAttributes(c, "numoutputs", "number of output channels", kMaxOutputs,
                                  (method)vorn_receive_set_attr, offsetof(vorn_receive_t, numoutputs),
                                  offsetof(vorn_receive_t, name), offsetof(vorn_receive_t, gain));
    class_dspinit(c);
    class_register(gensym("box"), c);
}
