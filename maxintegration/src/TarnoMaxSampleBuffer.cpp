/*
 * Reads and writes single channels of buffer~ objects, whose samples are interleaved by frame.
 * Each access to the samples raises the buffer's in-use count through InUse and then checks that
 * the buffer is valid. Reads happen at once, while writes are copied and handed to
 * SetSamples_deferred, which finds the buffer again by name, resizes it if its length differs and
 * then stores the samples.
 */
#include "maxintegration/TarnoMaxSampleBuffer.h"

#include "maxintegration/TarnoMaxCommonSymbols.h"

#include <cstring>

namespace {

symbol* BufferClassSymbol()
{
    if (!_tarnomax_common_symbols) tarnomax_common_symbols_init();
    return _tarnomax_common_symbols->s_buffer_tilde;
}

// The class name is checked before the cast, because any kind of object can be bound to a symbol.
// Comparing pointers is enough, as equal names share one symbol.
t_buffer* AsBuffer(object* x)
{
    if (!x || object_classname(x) != BufferClassSymbol()) return nullptr;
    return reinterpret_cast<t_buffer*>(x);
}

const char* NameOf(t_buffer* b)
{
    return b->b_name ? b->b_name->s_name : "";
}

// Raises the in-use counter for its lifetime.
class InUse {
public:
    explicit InUse(t_buffer* b) : b_(b) { b_->b_inuse.fetch_add(1); }
    ~InUse() { Release(); }
    void Release()
    {
        // held_ makes a repeated Release harmless, so the destructor does not lower the count a
        // second time after an explicit one.
        if (held_) b_->b_inuse.fetch_sub(1);
        held_ = false;
    }
    void Acquire()
    {
        if (!held_) b_->b_inuse.fetch_add(1);
        held_ = true;
    }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

private:
    t_buffer* b_;
    bool held_ = true;
};

// The pending copy of a write; freed by the deferred callback.
struct PendingSamples {
    // Also sent as an atom, so the callback can check that the two agree.
    long count;
    // Start of a longer array: the block is allocated with room for count floats behind the
    // struct.
    float samples[1];
};

}  // namespace

namespace tarnomax {

long GetNumChannels(symbol* name)
{
    if (!name) return 0;
    t_buffer* b = AsBuffer(name->s_thing);
    if (!b) return 0;
    {
        InUse guard(b);
        if (!b->b_valid.load()) return 0;
    }
    // A buffer found invalid above gives 0 silently; the message below is for one that became
    // invalid between the two checks.
    InUse guard(b);
    if (!b->b_valid.load()) {
        post("couldnt not acess buffer~ %s", name->s_name);
        return 0;
    }
    return b->b_nchans;
}

// Copies the first count frames of one channel, counted from 0. Nothing is written to destination
// unless every check passes.
bool GetSamples(object* buffer, float* destination, long count, long channel)
{
    t_buffer* b = AsBuffer(buffer);
    if (!b || !destination) return false;
    InUse guard(b);
    if (!b->b_valid.load()) {
        post("couldnt not acess buffer~ %s", NameOf(b));
        return false;
    }
    const long channels = b->b_nchans;
    if (channel < 0 || channel >= channels) {
        // Shown counted from 1, so channel 0 appears as 1.
        post("invalid channel index %ld in buffer~ %s", channel + 1, NameOf(b));
        return false;
    }
    if (count < 0 || count > b->b_frames) {
        post("invalid number of samples %ld for buffer~ %s", count, NameOf(b));
        return false;
    }
    const float* samples = b->b_samples;
    // With 2 channels, frame 3 of channel 1 is read at 3 * 2 + 1 = 7.
    for (long k = 0; k < count; ++k) destination[k] = samples[k * channels + channel];
    return true;
}

bool GetSamples(symbol* name, float* destination, long count, long channel)
{
    return name && GetSamples(name->s_thing, destination, count, channel);
}

// Returns before the buffer has changed. The source is copied because the caller may reuse or free
// it before the deferred call runs, and that call then owns the copy.
void SetSamples(symbol* name, float const* source, long count, long channel)
{
    if (!name || !source || count < 0) return;
    auto* copy = static_cast<PendingSamples*>(
        sysmem_newptr(static_cast<long>(sizeof(PendingSamples) + sizeof(float) * static_cast<size_t>(count))));
    if (!copy) return;
    copy->count = count;
    if (count > 0) std::memcpy(copy->samples, source, sizeof(float) * static_cast<size_t>(count));
    atom atoms[4];
    atom_setsym(&atoms[0], name);
    atom_setobj(&atoms[1], copy);
    atom_setlong(&atoms[2], count);
    atom_setlong(&atoms[3], channel);
    defer_low(nullptr, (method)SetSamples_deferred, gensym("none"), 4, atoms);
}

// Passes the name on and not the pointer, since the object may be gone by the time the write runs.
void SetSamples(object* buffer, float const* source, long count, long channel)
{
    t_buffer* b = AsBuffer(buffer);
    if (!b) {
        post("SetSamples_deferred : invalid buffer~");
        return;
    }
    SetSamples(b->b_name, source, count, channel);
}

bool Resize(object* buffer, long frames)
{
    if (!AsBuffer(buffer)) return false;
    atom a;
    atom_setlong(&a, frames);
    atom rv;
    return object_method_typed(buffer, gensym("sizeinsamps"), 1, &a, &rv) == MAX_ERR_NONE;
}

}  // namespace tarnomax

// Owns the pending copy from here on, so each exit after the buffer lookup frees it.
void SetSamples_deferred(object*, symbol*, short count, atom* atoms)
{
    if (count != 4 || !atoms) return;
    auto* copy = static_cast<PendingSamples*>(atom_getobj(&atoms[1]));
    const long frames = static_cast<long>(atom_getlong(&atoms[2]));
    const long channel = static_cast<long>(atom_getlong(&atoms[3]));
    symbol* name = atom_getsym(&atoms[0]);
    // Looked up again: the buffer may have been freed or replaced meanwhile.
    t_buffer* b = AsBuffer(name->s_thing);
    if (!b || !copy || copy->count != frames) {
        post("SetSamples_deferred : invalid buffer~");
        sysmem_freeptr(copy);
        return;
    }
    {
        InUse guard(b);
        if (!b->b_valid.load()) {
            post("couldnt not acess buffer~ %s", NameOf(b));
            sysmem_freeptr(copy);
            return;
        }
        const long channels = b->b_nchans;
        if (channel < 0 || channel >= channels) {
            post("invalid channel index %ld in buffer~ %s", channel + 1, NameOf(b));
            sysmem_freeptr(copy);
            return;
        }
        if (b->b_frames != frames) {
            // Gives up this function's own hold, so that it does not stand in the way of the
            // resize, and takes it again before the samples are used.
            guard.Release();
            tarnomax::Resize(&b->b_obj, frames);
            guard.Acquire();
            // The resize may have failed or the buffer changed: check again.
            if (!b->b_valid.load() || b->b_frames < frames || b->b_nchans != channels || !b->b_samples) {
                post("couldnt not acess buffer~ %s", NameOf(b));
                sysmem_freeptr(copy);
                return;
            }
        }
        float* samples = b->b_samples;
        for (long k = 0; k < frames; ++k) samples[k * channels + channel] = copy->samples[k];
    }
    sysmem_freeptr(copy);
    // Sent after the guard has ended, to tell buffer~ that its contents changed.
    object_method(&b->b_obj, gensym("dirty"));
}
