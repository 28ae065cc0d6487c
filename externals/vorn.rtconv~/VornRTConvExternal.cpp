// vorn.rtconv~: N signal inlets, N x M signal outlets; outlet o carries inlet
// o / M convolved with impulse response o mod M. Impulse responses come from
// the host's sample buffers ("fir" and "buffername"); every change is handed
// to rtconv::MultiRTConvThreadSafe, which builds the new engine off the audio
// thread and cross-fades to it at the next vector.
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"
#include "rtconv/VornMultiRTConvTS.h"

#include "TarnoDspException.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Size of the per-slot arrays and capacity of the array attributes. Creation refuses numinputs *
// numfir above it, and both counts are clipped to at least 1, so a slot index below numfir stays
// inside these arrays.
constexpr long kMaxFir = 64;
// Room for the vector pointers and connection flags. vorn_rtconv_dsp fills these arrays without a
// bounds test: it relies on the creation check, which holds inlets and outlets to 64 at most.
constexpr long kMaxVectors = 256;

// One object instance. The memory comes from object_alloc, which runs no C++ constructor, so the
// members stay plain data and vorn_rtconv_new sets them by hand. The host reads and writes the
// attribute fields through their offsets, and head comes first because the host takes the same
// pointer for its own object header.
struct vorn_rtconv_t {
    tarnomax::_TarnoMspObject head;
    t_sample* inputs[kMaxVectors];
    t_sample* outputs[kMaxVectors];
    short connected[kMaxVectors];
    // Owned by the object. Null until the box's attributes are in; vorn_rtconv_set_attr takes null
    // to mean "store the value for creation" and non-null to mean "ask the engine first".
    rtconv::MultiRTConvThreadSafe* processor;
    t_clock* collector;  // deletes the engines the audio thread has let go of
    // This and numfir are frozen once the processor exists, because the outlets and the processor
    // are made for their product.
    t_int32 numinputs;
    t_int32 numfir;
    t_int32 blocksize;
    t_int32 requestedblocksize;  // "blocksize" reads the effective one after "dsp"
    t_symbol* normalization;
    t_symbol* roundmode;
    // Copies of what the processor last accepted for each slot, so that the attributes can be read
    // back without asking it. A refused value leaves them as they were.
    t_int32 localnormalization[kMaxFir];
    t_symbol* localroundmode[kMaxFir];
    // S.none for an empty slot. The message side stores a name with release order and the deferred
    // copy loads it with acquire order, because the two can run on different threads.
    t_symbol* buffername[kMaxFir];
    // The buffer channel (1-based) each slot's name was last loaded from: a
    // recall that names the same buffer again keeps it.
    t_atom_long bufferchannel[kMaxFir];
    // Bumped by a clear or a refused load: a copy queued before it is dropped,
    // so the slot ends as the last request left it.
    unsigned loadEpoch[kMaxFir];
    // Lengths the host uses for the three array attributes: 1 while the box's attributes are being
    // read, then numfir, so a query gives one value per slot and not 64.
    long localnormalization_count;
    long localroundmode_count;
    long buffername_count;
};

// Set while the class is being registered. The property helpers below use it as well as
// vorn_rtconv_new, so it has to be assigned before the first of them is called.
t_class* vorn_rtconv_class = nullptr;

// Symbols are interned, one pointer per text, so the code compares pointers instead of strings.
// Filled at registration, before an instance can exist.
struct Symbols {
    t_symbol* numinputs;
    t_symbol* numfir;
    t_symbol* blocksize;
    t_symbol* normalization;
    t_symbol* roundmode;
    t_symbol* buffername;
    t_symbol* localnormalization;
    t_symbol* localroundmode;
    t_symbol* truncate;
    t_symbol* zeropad;
    t_symbol* clear;
    t_symbol* none;
    t_symbol* buffer_tilde;
};
Symbols S;

t_object* Obj(vorn_rtconv_t* x)
{
    return &x->head.header.z_ob;
}

// Engines replaced by a change are let go of by the audio thread only once
// the new one has faded in: release them then, not at some later message.
constexpr double kCollectIntervalMs = 100.;

// Called after whatever may have replaced an engine. The clock is null until the end of
// vorn_rtconv_new, and loading the box's buffer names gets here earlier, hence the test. Arming a
// clock that is already pending moves its deadline, so a burst of changes is collected once, 100
// ms after the last.
void ArmCollector(vorn_rtconv_t* x)
{
    if (x->collector) clock_fdelay(x->collector, kCollectIntervalMs);
}

// Polls: as long as ReleaseRetired returns true the clock is armed for another 100 ms, and the
// first false ends the polling until the next change.
void vorn_rtconv_collect(vorn_rtconv_t* x)
{
    if (x->processor && x->processor->ReleaseRetired()) ArmCollector(x);
}

// Ends the handling of a message or attribute: it schedules the collection and tells the box that
// its stored state may differ.
void Notify(vorn_rtconv_t* x)
{
    ArmCollector(x);
    object_notify(x->head.box, common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), nullptr);
}

// The "buffer~" bound to the name, or null.
t_buffer* FindBuffer(t_symbol* name)
{
    if (!name || !name->s_thing) return nullptr;
    // A symbol can be bound to an object of another class, so the class name is compared before
    // the cast.
    if (object_classname(name->s_thing) != S.buffer_tilde) return nullptr;
    return reinterpret_cast<t_buffer*>(name->s_thing);
}

// The in-use count is raised before the flag is read and lowered after. The answer is a snapshot
// that may be out of date on return, which is why the deferred copy reads the flag again under its
// own count.
bool IsValid(t_buffer* b)
{
    b->b_inuse.fetch_add(1);
    const bool valid = b->b_valid.load() != 0;
    b->b_inuse.fetch_sub(1);
    return valid;
}

// "local" is a global round mode but no slot's own. Null gives false, so callers can pass null for
// an atom that is not a symbol.
bool IsLocalRoundModeSymbol(t_symbol* s)
{
    return s == S.truncate || s == S.zeropad;
}

// Reports a refusal of the engine with its reason.
void ReportRefusal(vorn_rtconv_t* x, const char* what)
{
    // The reason is not passed in but read from the processor, so call this straight after the
    // refused call, before another one can change the last error.
    const std::string reason = x->processor->GetLastError();
    object_error(Obj(x), "%s : %s", what, reason.c_str());
}

// ---- impulse responses from sample buffers -----------------------------------

// Main thread: copies one channel of the slot's current buffer into the processor.
void set_impulse_response_deferred(vorn_rtconv_t* x, t_symbol*, short argc, t_atom* argv)
{
    // The three atoms come from update_buffer: slot and channel, both counted from 0, and the
    // slot's epoch when the request was made. The name is not among them but read from the slot,
    // so two requests queued in a row both load the name given last.
    if (!x->processor || argc < 3) return;
    const long slot = static_cast<long>(atom_getlong(argv));
    const long channel = static_cast<long>(atom_getlong(argv + 1));
    if (slot < 0 || slot >= x->numfir || channel < 0) return;
    // The name first: a refusal cancels before it stores its name, so a
    // refused name read here always comes with a changed epoch.
    t_symbol* name = __atomic_load_n(&x->buffername[slot], __ATOMIC_ACQUIRE);
    // A load queued at epoch 3 and followed by a clear finds epoch 4 here and ends without a word.
    // An accepted load does not change the epoch, so it leaves earlier queued ones alive.
    if (static_cast<unsigned>(atom_getlong(argv + 2)) != __atomic_load_n(&x->loadEpoch[slot], __ATOMIC_ACQUIRE)) return;
    if (!name || name == S.none) return;
    t_buffer* b = FindBuffer(name);
    // The message already tested this, but the buffer can disappear or become invalid before the
    // main thread gets here.
    if (!b || !IsValid(b)) {
        object_error(Obj(x), "no buffer~ ?");
        return;
    }
    // Copy under the in-use counter, then build the engine without it.
    std::vector<float> samples;
    // From here to the copy's end each way out has to lower the count again, or the buffer would
    // stay marked as in use. Size, channel count and data pointer are read once under the count,
    // so the tests and the copy work on the same values.
    b->b_inuse.fetch_add(1);
    const bool valid = b->b_valid.load() != 0;
    const float* data = b->b_samples;
    const long frames = b->b_frames;
    const long channels = b->b_nchans;
    if (!valid) {
        b->b_inuse.fetch_sub(1);
        object_error(Obj(x), "couldnt not acess buffer~ %s", name->s_name);
        return;
    }
    // Tested again, because the buffer may have fewer channels now than when the message came. The
    // error adds the 1 back to show the number the user typed.
    if (channel >= channels) {
        b->b_inuse.fetch_sub(1);
        object_error(Obj(x), "invalid channel index %ld in buffer~ %s", channel + 1, name->s_name);
        return;
    }
    // A negative length would become an enormous size_t in the resize below, and a length of 0
    // would leave no response to set.
    if (frames <= 0 || !data) {
        b->b_inuse.fetch_sub(1);
        object_error(Obj(x), "no frames in buffer~ %s", name->s_name);
        return;
    }
    // Caught here and not further up, so that the in-use count comes down before the failure is
    // reported.
    try {
        samples.resize(static_cast<size_t>(frames));
    } catch (std::bad_alloc const&) {
        b->b_inuse.fetch_sub(1);
        object_error(Obj(x), "no memory for buffer~ %s", name->s_name);
        return;
    }
    // The samples are interleaved: with 2 channels, channel 1 is read from positions 1, 3, 5 and
    // so on.
    for (long k = 0; k < frames; ++k) samples[static_cast<size_t>(k)] = data[channel + k * channels];
    b->b_inuse.fetch_sub(1);

    // The engine can refuse a response, for instance one that is too long. The one already playing
    // then goes on, and the confirmation at the end is not posted.
    if (!x->processor->SetFIR(samples.data(), static_cast<unsigned>(frames), static_cast<unsigned>(slot))) {
        char what[600];
        std::snprintf(what, sizeof what, "couldnt set fir %ld from buffer~ %s", slot + 1, name->s_name);
        ReportRefusal(x, what);
        return;
    }
    // Nothing was usable at "dsp", so "blocksize" reads 0: it reads the block
    // size in force now, or a state stored before the next "dsp" would lose it.
    if (x->blocksize == 0) x->blocksize = static_cast<t_int32>(x->processor->GetIrBlockSize());
    ArmCollector(x);
    object_post(Obj(x), "fir %d sets to %s (channel %d)", static_cast<int>(slot + 1), name->s_name,
                static_cast<int>(channel + 1));
}

// Takes nothing out of the queue: the copies already waiting carry the old number and drop
// themselves when they run. Where a refusal also stores a name, call this before the store, since
// the copy reads the name first and the epoch second.
void CancelQueuedLoads(vorn_rtconv_t* x, long slot)
{
    __atomic_add_fetch(&x->loadEpoch[slot], 1u, __ATOMIC_ACQ_REL);
}

// Message thread: tests the buffer and the channel (1-based, as the message
// gives it, so that no extreme number overflows) and queues the copy.
void update_buffer(vorn_rtconv_t* x, long slot, t_symbol* name, t_atom_long channelNumber)
{
    // A number where a name belongs reads as the empty symbol: no name either.
    if (!name || !name->s_name || !name->s_name[0]) {
        object_error(Obj(x), "no buffer~ object specified");
        return;
    }
    t_buffer* b = FindBuffer(name);
    if (b && IsValid(b)) {
        const long n = tarnomax::GetNumChannels(name);
        // After this test channelNumber - 1 cannot overflow, as the number lies between 1 and the
        // buffer's channel count.
        if (channelNumber < 1 || channelNumber > n) {
            // The refused request still leaves its name in the slot: "fir 1 ir 3" with a
            // two-channel buffer makes buffername read "ir" while the old response plays on. The
            // new epoch keeps an earlier queued load from picking up that name. bufferchannel is
            // left alone, as nothing was loaded from channel 3.
            CancelQueuedLoads(x, slot);
            __atomic_store_n(&x->buffername[slot], name, __ATOMIC_RELEASE);
            object_error(Obj(x), "invalid channel index %ld in buffer~ %s", static_cast<long>(channelNumber),
                         name->s_name);
            return;
        }
        // Stored before the copy is queued, because the copy takes the name from the slot.
        __atomic_store_n(&x->buffername[slot], name, __ATOMIC_RELEASE);
        x->bufferchannel[slot] = channelNumber;
        // Channels count from 0 from here on: channel 2 of the message travels as 1. The epoch
        // goes along so that a later clear or refusal can outdate this request.
        t_atom av[3];
        atom_setlong(av, slot);
        atom_setlong(av + 1, channelNumber - 1);
        atom_setlong(av + 2, __atomic_load_n(&x->loadEpoch[slot], __ATOMIC_ACQUIRE));
        defer_medium(x, (method)set_impulse_response_deferred, nullptr, 3, av);
        return;
    }
    // No usable buffer bears the name. Unlike a wrong channel, this sets the slot's name back to
    // "none"; the response in the engine is not touched.
    CancelQueuedLoads(x, slot);
    object_error(Obj(x), "invalid buffer~ %s", name->s_name);
    __atomic_store_n(&x->buffername[slot], S.none, __ATOMIC_RELEASE);
}

// Handles "fir n roundmode mode", "fir n normalization 0/1", "fir n clear" and "fir n buffer
// [channel]", with n counted from 1. The keywords count only with exactly that number of atoms:
// "fir 1 roundmode" has no mode, falls through to the last form and looks for a buffer~ called
// "roundmode".
void vorn_rtconv_fir(vorn_rtconv_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (!x->processor) return;
    // A bare "fir" gives index 0 and is refused like any other bad index. That refusal returns
    // without Notify, as nothing has changed.
    const t_atom_long index = argc > 0 ? atom_getlong(argv) : 0;
    // Tested before the 1 is taken off: the most negative long has no index - 1.
    if (index < 1 || index > x->numfir) {
        object_error(Obj(x), "invalid fir index %ld", static_cast<long>(index));
        return;
    }
    const long slot = static_cast<long>(index) - 1;
    // Set as soon as the form is recognised, before the engine is asked. A refusal by the engine
    // then prints its own reason and not "invalid fir message" as well.
    bool handled = false;
    if (argc >= 2 && atom_gettype(argv + 1) == A_SYM) {
        t_symbol* key = atom_getsym(argv + 1);
        if (argc == 3 && key == S.roundmode) {
            t_symbol* mode = atom_gettype(argv + 2) == A_SYM ? atom_getsym(argv + 2) : nullptr;
            if (IsLocalRoundModeSymbol(mode)) {
                handled = true;
                if (x->processor->SetFirLocalRoundMode(static_cast<unsigned>(slot), mode->s_name))
                    x->localroundmode[slot] = mode;
                else
                    ReportRefusal(x, "invalid roundmode");
            }
        } else if (argc == 3 && key == S.normalization) {
            // Integers only: 5 is stored as 1 and -2 as 0, while 1.5 leaves the message unhandled
            // and is reported below.
            if (atom_gettype(argv + 2) == A_LONG) {
                handled = true;
                const t_int32 on = atom_getlong(argv + 2) > 0 ? 1 : 0;
                if (x->processor->SetFirLocalNormalizationMode(static_cast<unsigned>(slot), on != 0))
                    x->localnormalization[slot] = on;
                else
                    ReportRefusal(x, "invalid normalization");
            }
        } else if (argc == 2 && key == S.clear) {
            handled = true;
            // Before the delete, so that a load still waiting from the same tick cannot bring the
            // response back after it.
            CancelQueuedLoads(x, slot);
            x->processor->DeleteFir(static_cast<unsigned>(slot));
        } else if (atom_gettype(argv) == A_LONG) {
            // A third atom that is not an integer is passed over and channel 1 is loaded. The
            // index itself must be an integer atom for this form; with a float index the message
            // ends as invalid.
            if (argc >= 3 && atom_gettype(argv + 2) == A_LONG) {
                handled = true;
                update_buffer(x, slot, key, atom_getlong(argv + 2));
            } else {
                handled = true;
                update_buffer(x, slot, key, 1);
            }
        }
    }
    if (!handled) tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "invalid fir message");
    // Also after a refusal, because update_buffer may have changed the slot's name even then.
    Notify(x);
}

// ---- attributes ------------------------------------------------------------------

bool IsPowerOfTwo(long v)
{
    // A power of two has a single bit set, which v - 1 clears: 64 & 63 is 0, but 96 & 95 is 64.
    // Zero would pass the mask, hence v > 0.
    return v > 0 && (v & (v - 1)) == 0;
}

// The one setter behind the attributes that concern the engine, told apart by name. Before the
// processor exists, scalar values are checked and stored for vorn_rtconv_new to use. Afterwards
// the processor is asked first and the field written only if it accepts, so a query does not show
// a refused value. Refusals are posted and still return MAX_ERR_NONE; an unknown name returns an
// error code.
t_max_err vorn_rtconv_set_attr(vorn_rtconv_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    if (name == S.numinputs || name == S.numfir) {
        const t_int32 v = static_cast<t_int32>(atom_getlong(argv));
        t_int32& field = name == S.numinputs ? x->numinputs : x->numfir;
        // While the box is being read the count is simply taken. Later, giving the present value
        // again is accepted silently, so recalling a stored state that holds the counts causes no
        // error.
        if (!x->processor) {
            field = v;
        } else if (v != field) {
            object_error(Obj(x), name == S.numinputs ? "could not dynamically change number of inputs"
                                                     : "could not dynamically change number of fir");
        }
    } else if (name == S.blocksize) {
        const long v = static_cast<long>(atom_getlong(argv));
        if (!IsPowerOfTwo(v)) {
            object_error(Obj(x), "invalid blocksize %ld : must be a power of 2", v);
        } else if (!x->processor) {
            x->blocksize = static_cast<t_int32>(v);
            x->requestedblocksize = x->blocksize;
        } else if (x->processor->SetIRBlockSize(static_cast<unsigned>(v))) {
            // Reads back as the size asked for until the next "dsp" puts the size in force here.
            // requestedblocksize is left alone by "dsp" and so still holds the request after that.
            x->blocksize = static_cast<t_int32>(v);
            x->requestedblocksize = x->blocksize;
        } else {
            ReportRefusal(x, "invalid blocksize");
        }
    } else if (name == S.normalization || name == S.roundmode) {
        t_symbol* s = atom_getsym(argv);
        const bool isNorm = name == S.normalization;
        // A null symbol reads as empty text here so that the name tests can run; the test for s
        // below then refuses it.
        const char* text = s ? s->s_name : "";
        const bool known = isNorm ? rtconv::RTConv::IsFirGlobalNormalizationModeName(text)
                                  : rtconv::RTConv::IsFirGlobalRoundModeName(text);
        if (!s || atom_gettype(argv) != A_SYM || !known) {
            tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv,
                                         isNorm ? "invalid normalization mode" : "invalid round mode");
        } else if (!x->processor) {
            (isNorm ? x->normalization : x->roundmode) = s;
        } else if (isNorm ? x->processor->SetFirGlobalNormalizationMode(text)
                          : x->processor->SetFirGlobalRoundMode(text)) {
            (isNorm ? x->normalization : x->roundmode) = s;
        } else {
            ReportRefusal(x, isNorm ? "invalid normalization mode" : "invalid round mode");
        }
    } else if (name == S.buffername) {
        if (!x->processor) return MAX_ERR_NONE;  // loaded once the processor exists
        // Too few names refuse the whole list and leave the slots unchanged; names beyond numfir
        // are ignored.
        if (argc < x->numfir) {
            object_error(Obj(x), "invalid buffername parameters");
        } else {
            for (long s = 0; s < x->numfir; ++s) {
                t_symbol* name = atom_getsym(argv + s);
                if (name != S.none) {
                    // Say slot 1 was loaded from channel 2 of "ir": a recalled "ir" loads channel
                    // 2 again, while another name starts at channel 1.
                    update_buffer(x, s, name,
                                  name == __atomic_load_n(&x->buffername[s], __ATOMIC_ACQUIRE) ? x->bufferchannel[s] : 1);
                    continue;
                }
                // The value an empty slot reads, so what a preset of one holds: the
                // slot is emptied, without a complaint about a buffer called "none".
                CancelQueuedLoads(x, s);
                __atomic_store_n(&x->buffername[s], S.none, __ATOMIC_RELEASE);
                if (x->processor) x->processor->DeleteFir(static_cast<unsigned>(s));
            }
        }
    } else if (name == S.localnormalization) {
        if (!x->processor) return MAX_ERR_NONE;
        if (argc < x->numfir) {
            object_error(Obj(x), "invalid localnormalization parameters");
        } else {
            // Slots are set one by one: a refusal is reported and keeps that slot's old value, and
            // the others are still applied.
            for (long s = 0; s < x->numfir; ++s) {
                const t_int32 v = static_cast<t_int32>(atom_getlong(argv + s));
                if (x->processor->SetFirLocalNormalizationMode(static_cast<unsigned>(s), v != 0))
                    x->localnormalization[s] = v;
                else
                    ReportRefusal(x, "invalid localnormalization");
            }
        }
    } else if (name == S.localroundmode) {
        if (!x->processor) return MAX_ERR_NONE;
        if (argc < x->numfir) {
            object_error(Obj(x), "invalid localroundmode parameters");
        } else {
            for (long s = 0; s < x->numfir; ++s) {
                t_symbol* mode = atom_gettype(argv + s) == A_SYM ? atom_getsym(argv + s) : nullptr;
                // One bad mode does not stop the list: it is reported and the loop goes on with
                // the next slot.
                if (!IsLocalRoundModeSymbol(mode)) {
                    std::string text;
                    tarnomax::atomarray2string(1, argv + s, text);
                    while (!text.empty() && text.back() == ' ') text.pop_back();
                    object_error(Obj(x), "invalid roundmode %s", text.c_str());
                    continue;
                }
                if (x->processor->SetFirLocalRoundMode(static_cast<unsigned>(s), mode->s_name))
                    x->localroundmode[s] = mode;
                else
                    ReportRefusal(x, "invalid localroundmode");
            }
        }
    } else {
        object_error(Obj(x), "unknown attribute %s", name ? name->s_name : "");
        return MAX_ERR_GENERIC;
    }
    Notify(x);
    return MAX_ERR_NONE;
}

// ---- signal ------------------------------------------------------------------------

t_int* vorn_rtconv_perform(t_int* w)
{
    // w[0] is the routine itself, w[1] and w[2] are the two arguments given to dsp_add, so the
    // next routine in the chain starts at w + 3. Each return has to give that address, also when
    // there is nothing to do.
    auto* x = reinterpret_cast<vorn_rtconv_t*>(w[1]);
    const unsigned long n = static_cast<unsigned long>(w[2]);
    rtconv::MultiRTConvThreadSafe* p = x->processor;
    if (!p) return w + 3;
    // Other threads set these flags while audio runs. Relaxed order is enough, as no other data is
    // published through them. Mute is tested first and so wins when bypass is on too.
    const bool muted = __atomic_load_n(&x->head.mute, __ATOMIC_RELAXED) == 1 ||
                       __atomic_load_n(&x->head.header.z_disabled, __ATOMIC_RELAXED) != 0;
    if (muted) {
        p->Mute(x->outputs, n);
    } else if (__atomic_load_n(&x->head.bypass, __ATOMIC_RELAXED) == 1) {
        p->Bypass(x->outputs, x->inputs, n);
    } else {
        p->Process(x->outputs, x->inputs, n, x->connected);
        // A skipped inlet's outlets would otherwise carry whatever the host
        // left in those vectors.
        const long M = x->numfir;
        for (long i = 0; i < x->numinputs; ++i) {
            if (x->connected[i]) continue;
            // With 2 inlets and 2 responses, an unconnected second inlet (i = 1) clears outlets 2
            // and 3.
            for (long f = 0; f < M; ++f) std::memset(x->outputs[i * M + f], 0, sizeof(t_sample) * n);
        }
    }
    return w + 3;
}

// A state stored while no impulse response was usable holds "blocksize" 0,
// which the clip would turn into a request for 16: it keeps the one asked for.
t_max_err vorn_rtconv_setvalueof(vorn_rtconv_t* x, long count, t_atom* values)
{
    // The repair is made in a copy, which leaves the caller's atoms as they are. The copy lives
    // until the call at the end has returned.
    std::vector<t_atom> restored;
    if (count > 0 && values) {
        restored.assign(values, values + count);
        long first = 0, atoms = 0;
        if (tarnomax::FindStoredAttribute(Obj(x), "blocksize", count, first, atoms) && atoms == 1) {
            t_atom& a = restored[static_cast<size_t>(first)];
            // Asked for 256, stored as 0: the recall sets 256 again. A nonzero stored size is left
            // as it is.
            if (atom_gettype(&a) == A_LONG && atom_getlong(&a) == 0) atom_setlong(&a, x->requestedblocksize);
        }
        values = restored.data();
    }
    return tarnomax::tarnomax_setvalueof(Obj(x), count, values);
}

// Same repair for the typed message, whose count arrives as a short.
t_max_err vorn_rtconv_recallpreset(vorn_rtconv_t* x, t_symbol*, short count, t_atom* values)
{
    return vorn_rtconv_setvalueof(x, count, values);
}

void vorn_rtconv_dsp(vorn_rtconv_t* x, t_signal** sp, short* count)
{
    if (!x->processor) return;
    const long N = x->numinputs;
    const long outs = static_cast<long>(x->numinputs) * x->numfir;
    // Has to come before perform is added, so the engine knows the sample rate and vector size by
    // the first vector. An empty last error means success. After a failure the method goes on all
    // the same: perform is still added and the outlets still get written.
    x->processor->Configure(sp[0]->s_sr, static_cast<unsigned>(sp[0]->s_n), true);
    const std::string problem = x->processor->GetLastError();
    if (!problem.empty())
        object_error(Obj(x), "couldnt configure convolution for vector size %ld : %s", static_cast<long>(sp[0]->s_n),
                     problem.c_str());
    // 0 when no response is usable, for example with a vector size of 100, which is no power of
    // two.
    x->blocksize = static_cast<t_int32>(x->processor->GetIrBlockSize());
    ArmCollector(x);
    // The host passes the inlets' signals first and the outlets' after them: with 2 inlets and 3
    // responses, sp[0] and sp[1] are inputs and sp[2] to sp[7] outputs.
    for (long i = 0; i < N; ++i) {
        x->connected[i] = count[i] ? 1 : 0;
        x->inputs[i] = sp[i]->s_vec;
    }
    for (long j = 0; j < outs; ++j) x->outputs[j] = sp[N + j]->s_vec;
    dsp_add(vorn_rtconv_perform, 2, x, sp[0]->s_n);
}

void vorn_rtconv_assist(vorn_rtconv_t* x, void*, long kind, long index, char* text)
{
    if (kind == ASSIST_INLET && index >= 0 && index < x->numinputs) {
        std::snprintf(text, 256, "input %d", static_cast<int>(index + 1));
    } else if (kind == ASSIST_OUTLET && index >= 0 && index < static_cast<long>(x->numinputs) * x->numfir) {
        // Undoes the outlet numbering: with 3 responses, outlet 4 gives 4 / 3 + 1 = 2 and 4 % 3 +
        // 1 = 2, so "input 2 * fir 2". An index out of range leaves the host's text untouched.
        std::snprintf(text, 256, "input %d * fir %d", static_cast<int>(index / x->numfir + 1),
                      static_cast<int>(index % x->numfir + 1));
    }
}

void vorn_rtconv_post_infos(vorn_rtconv_t* x)
{
    if (!x->processor) return;
    // These values describe the running engine, not the attribute fields. With no usable response
    // the counts read 0 / 0 whatever numfir is.
    const rtconv::RTConv::_RTConvInfos infos = x->processor->GetInfos();
    object_post(Obj(x), "impulse responses : %d / %d", static_cast<int>(infos.numFirLoaded),
                static_cast<int>(infos.numFir));
    object_post(Obj(x), "vectorsize : %d ", static_cast<int>(infos.vectorSize));
    object_post(Obj(x), "blocksize : %d ", static_cast<int>(infos.irBlockSize));
    object_post(Obj(x), "latency [samples] : %d ", static_cast<int>(infos.latencyInSamples));
    object_post(Obj(x), "latency [msec] : %f ", static_cast<double>(infos.latencyInMilliseconds));
    object_post(Obj(x), "global normalization mode : %s ",
                rtconv::RTConv::GetFirGlobalNormalizationModeName(infos.globalNormalizationMode));
    object_post(Obj(x), "global round mode : %s ", rtconv::RTConv::GetFirGlobalRoundModeName(infos.globalRoundMode));
    object_post(Obj(x), "max fir length : %d ", static_cast<int>(infos.maxFirLength));
}

// ---- life cycle ------------------------------------------------------------------

void vorn_rtconv_free(vorn_rtconv_t* x);

// The steps depend on each other: defaults, then the box's attributes, then the size check, the
// processor, the buffer names, and last the inlets, outlets and clock. Failures after the
// allocation go through object_free, which runs vorn_rtconv_free on the half-made object.
void* vorn_rtconv_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_rtconv_t*>(object_alloc(vorn_rtconv_class));
    if (!x) return nullptr;
    // While an object is being created the host binds "#B" to its box; Notify needs that box
    // later.
    x->head.box = gensym("#B")->s_thing;
    // Null before the first step that can fail, since vorn_rtconv_free looks at both pointers.
    x->processor = nullptr;
    x->collector = nullptr;
    // The registered defaults, for the attributes the box does not give.
    x->numinputs = 1;
    x->numfir = 1;
    x->blocksize = 64;
    x->requestedblocksize = 64;
    x->normalization = gensym("none");
    x->roundmode = gensym("local");
    for (long s = 0; s < kMaxFir; ++s) {
        x->localnormalization[s] = 0;
        x->localroundmode[s] = S.zeropad;
        x->buffername[s] = S.none;
        x->bufferchannel[s] = 1;
        x->loadEpoch[s] = 0;
    }
    x->localnormalization_count = x->localroundmode_count = x->buffername_count = 1;

    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d && argc > 0) {
        object_error(Obj(x), "couldnt process dictionnary");
        object_free(x);
        return nullptr;
    }
    if (d) attr_dictionary_process(x, d);

    // Checked once both counts are known, so their order in the box does not matter. 8 * 9 = 72 is
    // refused although each count is within its own range.
    if (static_cast<long>(x->numinputs) * x->numfir > kMaxFir) {
        object_error(Obj(x), "numinputs * numfir must not exceed 64 (%d * %d)", static_cast<int>(x->numinputs),
                     static_cast<int>(x->numfir));
        object_error(Obj(x), "couldnt create object");
        object_free(x);
        return nullptr;
    }
    try {
        x->processor = new rtconv::MultiRTConvThreadSafe(static_cast<unsigned>(x->numinputs),
                                                         static_cast<unsigned>(x->numfir),
                                                         static_cast<unsigned>(x->blocksize));
        // Both names are either defaults or were checked by vorn_rtconv_set_attr when the box was
        // read.
        x->processor->SetFirGlobalNormalizationMode(x->normalization->s_name);
        x->processor->SetFirGlobalRoundMode(x->roundmode->s_name);
    } catch (std::exception const&) {
        x->processor = nullptr;
    }
    if (!x->processor) {
        object_error(Obj(x), "couldnt create object");
        object_free(x);
        return nullptr;
    }
    x->localnormalization_count = x->localroundmode_count = x->buffername_count = x->numfir;
    // Only the names need the processor: the box's other attributes were
    // applied above, and a second pass would report each bad one twice.
    long namesCount = 0;
    t_atom* names = nullptr;
    // This second pass goes through vorn_rtconv_set_attr again, which now finds a processor and a
    // final numfir. Names written before "@numfir" in the box therefore still reach their slots.
    if (d && dictionary_getatoms(d, S.buffername, &namesCount, &names) == MAX_ERR_NONE)
        object_attr_setvalueof(x, S.buffername, namesCount, names);

    z_dsp_setup(&x->head.header, x->numinputs);
    const long outs = static_cast<long>(x->numinputs) * x->numfir;
    for (long o = 0; o < outs; ++o) outlet_new(x, "signal");
    // Asks the host for separate input and output vectors. One inlet feeds several outlets, so a
    // shared vector could be overwritten while its input is still needed.
    x->head.header.z_misc |= Z_NO_INPLACE;
    x->collector = clock_new(x, (method)vorn_rtconv_collect);
    return x;
}

// z_dsp_free has to come first: it takes the object out of the signal chain, so perform cannot run
// on a deleted processor. The clock goes next, because its callback uses the processor too. After
// a failed creation either pointer may be null.
void vorn_rtconv_free(vorn_rtconv_t* x)
{
    z_dsp_free(&x->head.header);
    if (x->collector) {
        clock_unset(x->collector);
        object_free(x->collector);
        x->collector = nullptr;
    }
    delete x->processor;
    x->processor = nullptr;
}

// The text is parsed into atoms of the given type, so "truncate zeropad local" becomes three
// values. Use AddText for a sentence.
void AddProperty(const char* attr, const char* prop, t_symbol* type, const char* text)
{
    class_attr_addattr_parse(vorn_rtconv_class, attr, prop, type, 0, text);
}

// Stores the text as a single symbol, so a label with blanks in it stays in one piece.
void AddText(const char* attr, const char* prop, const char* text)
{
    class_attr_addattr_format(vorn_rtconv_class, attr, prop, gensym("symbol"), 0, "s", gensym(text));
}

// The filter clips what is sent before a setter sees it, so a blocksize of 0 arrives as 16. The
// two properties state the same limits for display.
void AddRange(const char* attr, t_object* a, double lo, double hi)
{
    attr_addfilter_clip(a, lo, hi, 1, 1);
    class_attr_addattr_format(vorn_rtconv_class, attr, "minvalue", gensym("symbol"), 0, "f", lo);
    class_attr_addattr_format(vorn_rtconv_class, attr, "maxvalue", gensym("symbol"), 0, "f", hi);
}

// Builds the default text of an array attribute, one word per slot: Repeat("0", 3) gives "0 0 0".
std::string Repeat(const char* word, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += word;
    }
    return s;
}

}  // namespace

// Registers the class. The symbols are filled first, the class pointer is set before the property
// helpers use it, and each attribute is added to the class before properties are attached to it by
// name.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    S.numinputs = _tarnomax_common_symbols->s_numinputs;
    S.blocksize = _tarnomax_common_symbols->s_blocksize;
    S.clear = _tarnomax_common_symbols->s_clear;
    S.none = _tarnomax_common_symbols->s_none;
    S.buffer_tilde = _tarnomax_common_symbols->s_buffer_tilde;
    S.numfir = gensym("numfir");
    S.normalization = gensym("normalization");
    S.roundmode = gensym("roundmode");
    S.buffername = gensym("buffername");
    S.localnormalization = gensym("localnormalization");
    S.localroundmode = gensym("localroundmode");
    S.truncate = gensym("truncate");
    S.zeropad = gensym("zeropad");

    t_class* c = class_new("vorn.rtconv~", (method)vorn_rtconv_new, (method)vorn_rtconv_free,
                           sizeof(vorn_rtconv_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_rtconv_class = c;
    tarnomax::class_addstandardmessages(c, true, false);
    class_addmethod(c, (method)vorn_rtconv_setvalueof, "setvalueof", A_CANT, 0);
    class_addmethod(c, (method)vorn_rtconv_recallpreset, "recallpreset", A_GIMME, 0);
    class_addmethod(c, (method)vorn_rtconv_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_rtconv_assist, "assist", A_CANT, 0);
    class_addmethod(c, (method)vorn_rtconv_fir, "fir", A_GIMME, 0);
    class_addmethod(c, (method)vorn_rtconv_post_infos, "info", 0);

    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    const long opaque = ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER;
    class_addattr(c, attr_offset_new("classdescription", sym, opaque, nullptr, nullptr,
                                     offsetof(vorn_rtconv_t, head.classdescription)));
    AddText("classdescription", "label", "Realtime convolution");
    AddProperty("classdescription", "category", sym, "documentation");
    AddProperty("classdescription", "invisible", lng, "1");
    class_addattr(c, attr_offset_new("externalversion", sym, opaque, nullptr, nullptr,
                                     offsetof(vorn_rtconv_t, head.externalversion)));
    char version[64];
    std::snprintf(version, sizeof version, "%d.%d.%d (Build %s)", 4, 2, 6, "Nov 15 2010");
    AddText("externalversion", "label", version);
    AddProperty("externalversion", "category", sym, "documentation");
    AddProperty("externalversion", "invisible", lng, "1");

    struct Flag {
        const char* name;
        // Where in vorn_rtconv_t the value lives; the table lets both switches share one
        // registration loop.
        size_t offset;
        const char* label;
        const char* description;
    };
    const Flag flags[] = {
        {"mute", offsetof(vorn_rtconv_t, head.mute), "mute dsp",
         "enables/disables signal processing. ensures zero signals out when muted"},
        {"bypass", offsetof(vorn_rtconv_t, head.bypass), "bypass dsp",
         "bypasses signal processing. behavior depends on the number of inlets/outlets"},
    };
    for (const Flag& f : flags) {
        // No setter is given, so the host writes the field itself and perform picks the value up
        // at its next vector, without a call to Notify.
        t_object* a = attr_offset_new(f.name, lng, 0, nullptr, nullptr, static_cast<long>(f.offset));
        class_addattr(c, a);
        AddRange(f.name, a, 0, 1);
        AddProperty(f.name, "default", lng, "0");
        AddText(f.name, "label", f.label);
        AddText(f.name, "style", "onoff");
        AddText(f.name, "description", f.description);
        AddText(f.name, "category", "options");
    }

    auto scalar = [&](const char* name, t_symbol* type, size_t offset) {
        // These attributes share one setter, which tells them apart by name. The attribute is
        // returned so that the caller can give it a range.
        t_object* a = attr_offset_new(name, type, 0, nullptr, (method)vorn_rtconv_set_attr, static_cast<long>(offset));
        class_addattr(c, a);
        return a;
    };
    t_object* a = scalar("numinputs", lng, offsetof(vorn_rtconv_t, numinputs));
    AddRange("numinputs", a, 1, 64);
    AddProperty("numinputs", "default", lng, "1");
    AddText("numinputs", "label", "number of input signals");
    a = scalar("numfir", lng, offsetof(vorn_rtconv_t, numfir));
    AddRange("numfir", a, 1, 64);
    AddProperty("numfir", "default", lng, "1");
    AddText("numfir", "label", "number of impulse responses");
    a = scalar("blocksize", lng, offsetof(vorn_rtconv_t, blocksize));
    AddRange("blocksize", a, 16, 65536);
    AddProperty("blocksize", "default", lng, "64");
    AddText("blocksize", "label", "block size");
    AddText("blocksize", "description", "block size used for convolution");

    a = attr_offset_array_new("buffername", sym, kMaxFir, 0, nullptr, (method)vorn_rtconv_set_attr,
                              offsetof(vorn_rtconv_t, buffername_count), offsetof(vorn_rtconv_t, buffername));
    class_addattr(c, a);
    AddText("buffername", "label", "buffer name");
    AddText("buffername", "description", "name of the buffer~ containing IR");

    scalar("normalization", sym, offsetof(vorn_rtconv_t, normalization));
    AddProperty("normalization", "default", sym, "none");
    AddText("normalization", "label", "global normalization mode");
    AddText("normalization", "style", "enum");
    AddProperty("normalization", "enumvals", sym, "each all none local");
    scalar("roundmode", sym, offsetof(vorn_rtconv_t, roundmode));
    AddProperty("roundmode", "default", sym, "local");
    AddText("roundmode", "label", "global rounding mode");
    AddText("roundmode", "style", "enum");
    AddProperty("roundmode", "enumvals", sym, "truncate zeropad local");

    a = attr_offset_array_new("localnormalization", lng, kMaxFir, ATTR_SET_OPAQUE_USER, nullptr,
                              (method)vorn_rtconv_set_attr, offsetof(vorn_rtconv_t, localnormalization_count),
                              offsetof(vorn_rtconv_t, localnormalization));
    class_addattr(c, a);
    AddRange("localnormalization", a, 0, 1);
    AddProperty("localnormalization", "default", lng, Repeat("0", kMaxFir).c_str());
    AddText("localnormalization", "label", "local normalization mode");
    a = attr_offset_array_new("localroundmode", sym, kMaxFir, ATTR_SET_OPAQUE_USER, nullptr,
                              (method)vorn_rtconv_set_attr, offsetof(vorn_rtconv_t, localroundmode_count),
                              offsetof(vorn_rtconv_t, localroundmode));
    class_addattr(c, a);
    class_attr_addattr_format(c, "localroundmode", "minvalue", gensym("symbol"), 0, "f", 0.0);
    class_attr_addattr_format(c, "localroundmode", "maxvalue", gensym("symbol"), 0, "f", 1.0);
    AddProperty("localroundmode", "default", sym, Repeat("zeropad", kMaxFir).c_str());
    AddText("localroundmode", "label", "local rounding mode");
    AddProperty("localroundmode", "enumvals", sym, "truncate zeropad");

    class_dspinit(c);
    class_register(gensym("box"), c);
}
