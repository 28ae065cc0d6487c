// vorn.vorn~: creation and teardown, "assist" and "clear", the "dsp" method
// and the three perform routines, one of which publishes the direct sound on
// the bus.
#include "VornVorn.h"
#include "maxintegration/TarnoMaxAttributes.h"

#include "decoders/VornDecoder.h"
#include "geometry/VornDefaultLayouts.h"
#include "pan/VornPan.h"
#include "pan/VornVbapPanning.h"
#include "TarnoDspException.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace vornvorn {

// The box pointer is taken at creation and may be null, hence the test. Callers store the new
// value first, so whoever reacts to the notice reads the current state.
void NotifyBox(vorn_vorn_t* x)
{
    if (x->head.box) object_notify(x->head.box, common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), nullptr);
}

// A stereo source takes two inlets: 4 sources give 8 inlets in stereo and 4 in mono. Creation, the
// split of the signal list in vorn_vorn_dsp and the channels of the direct sound buffer must agree
// on this figure.
long NumInlets(vorn_vorn_t const* x)
{
    return x->stereo ? 2L * x->numsources : static_cast<long>(x->numsources);
}

// A null pointer counts as not a number, so callers need no test of their own.
bool IsNumber(t_atom const* a)
{
    return a && (a->a_type == A_LONG || a->a_type == A_FLOAT);
}

// The type is tested before the value is read. The cast to float matters: 1e39 is finite as a
// double but becomes infinite as a float, and is refused. A count of 0 gives true.
bool FiniteFloats(long count, t_atom const* argv)
{
    for (long i = 0; i < count; ++i)
        if (!IsNumber(argv + i) || !std::isfinite(static_cast<float>(atom_getfloat(argv + i)))) return false;
    return true;
}

// Names the attributes that ApplyBoxStructure must read before the renderer is built. An attribute
// that vorn_vorn_new needs for construction has to be listed here, or the object is built from its
// default and not from the box's value.
bool IsStructural(t_symbol* s)
{
    static const char* const names[] = {"numsources", "numspeakers", "numreverbs", "numinternals", "numpan",
                                        "numcascades", "panning", "decoding", "name", "stereo", "parallel",
                                        "directsoundrerouting"};
    for (const char* n : names)
        if (std::strcmp(s->s_name, n) == 0) return true;
    return false;
}

}  // namespace vornvorn

namespace {

using vornvorn::Obj;

// Default record state before the box's dictionary: the counts and types at
// their declared defaults, every symbol field a valid symbol.
void InitialiseRecord(vorn_vorn_t* x)
{
    x->numsources = 1;
    x->numspeakers = 8;
    x->numreverbs = 1;
    x->numinternals = 8;
    x->numcascades = 1;
    x->numpan = 8;
    x->panning = gensym("angular");
    x->decoding = gensym("null");
    x->name = _tarnomax_common_symbols->s_none;
    // The loop covers the whole array, not just the first numsources slots, so no slot is left
    // without a symbol when its s_name is read.
    for (t_symbol*& s : x->dropmode) s = gensym("log2");
    // "reverbid" is never reset: without this a new object would report room 0.
    for (t_int32& room : x->reverbid) room = 1;
    for (t_symbol*& s : x->outputfilterstype) s = gensym("Null");
    x->transauralfile = _tarnomax_common_symbols->s_none;
    x->hrtffile = _tarnomax_common_symbols->s_none;
    x->itdtype = gensym("measurement");
    x->hoaencoding = gensym("SN3D");
    x->hoadecoding = gensym("SN3D");
    x->hoadecodertype = gensym("basic");
    x->hoadecodermethod = gensym("pseudoinverse");
    // Multiplies the counts set above, so it has to come after them.
    vornvorn_DeriveCounts(x);
}

// First pass over the box: the structure only, before the renderer and the
// type-dependent attributes exist. The second pass, after the reset, applies
// the rest and reports the keys no attribute takes.
void ApplyBoxStructure(vorn_vorn_t* x, t_dictionary* d)
{
    long count = 0;
    t_symbol** names = nullptr;
    if (object_attr_getnames(x, &count, &names) != MAX_ERR_NONE) return;
    for (long i = 0; i < count; ++i)
        if (vornvorn::IsStructural(names[i])) tarnomax::ApplyBoxAttribute(Obj(x), d, names[i]);
    // The caller owns the array of names but not the symbols in it, so only the array is released.
    sysmem_freeptr(names);
}

// Shared exit for a creation that fails before the renderer exists. The caller posts the specific
// reason first, where it has one. The record is gone afterwards, so the null result must be
// returned at once.
void* FailCreation(vorn_vorn_t* x)
{
    object_error(Obj(x), "couldnt create object");
    object_free(x);  // runs vorn_vorn_free: renderer, buffer and cell go with the record
    return nullptr;
}

}  // namespace

// Turns the basic counts into the lengths of flat arrays, counted in floats or slots: 4 sources
// give 12 for the positions and 24 for each shelf filter, and 8 loudspeakers with 2 cascades give
// 16 filters. It has to run again whenever a basic count changes.
void vornvorn_DeriveCounts(vorn_vorn_t* x)
{
    const long sources = x->numsources, speakers = x->numspeakers;
    x->sources_count = sources;
    x->sourcespositions_count = 3 * sources;
    x->omni_count = 6 * sources;
    x->axis_count = 6 * sources;
    x->speakerspositions_count = 3 * speakers;
    x->delays_count = speakers;
    x->outputfilters_count = speakers * x->numcascades;
    x->rooms_count = x->numreverbs;
}

// Creates the object in an order where each step needs the ones before it: defaults, structural
// attributes, configuration checks, renderer, type-dependent attributes, default positions, reset,
// box values, registration, inlets and outlets. A failing step frees the record and returns null.
void* vorn_vorn_new(t_symbol*, short argc, t_atom* argv)
{
    auto* x = static_cast<vorn_vorn_t*>(object_alloc(vorn_vorn_class));
    if (!x) return nullptr;
    // Max binds the box to this symbol while it creates the object, so the pointer is picked up
    // here and kept.
    x->head.box = gensym("#B")->s_thing;
    // These pointers are set before the first step that can fail, because vorn_vorn_free runs on
    // the failing paths too and must find either null or something it can delete.
    x->renderer = nullptr;
    x->directsound = new (std::nothrow) tarnodsp::AudioBuffer(0, 0);
    x->directsound_cell = nullptr;
    x->created = false;
    x->restoring = false;
    InitialiseRecord(x);

    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) {
        object_error(Obj(x), "couldnt process dictionnary");
        object_free(x);
        return nullptr;
    }
    ApplyBoxStructure(x, d);
    if (!x->directsound) return FailCreation(x);

    // The cell is a single pointer through which receivers find the direct sound buffer. If this
    // allocation fails, vorn_vorn_dsp tries again and reports it.
    if (x->directsoundrerouting == 1)
        x->directsound_cell = static_cast<tarnodsp::AudioBuffer**>(std::calloc(1, sizeof(tarnodsp::AudioBuffer*)));

    const Vorn::Pan::Type panType = Vorn::Pan::GetType(x->panning->s_name);
    // Only these three types keep a channel count of their own. For the others there is one pan
    // channel per loudspeaker, whatever the box asked for: 6 loudspeakers make numpan 6. The
    // checks below use numpan, so this comes first.
    if (panType != Vorn::Pan::bformat && panType != Vorn::Pan::hoa2d && panType != Vorn::Pan::hoa3d)
        x->numpan = x->numspeakers;
    // Testing panning, then decoding, then the whole set before construction lets the error say
    // which part does not fit.
    if (!Vorn::Pan::SupportsConfiguration(panType, static_cast<unsigned int>(x->numpan))) {
        object_error(Obj(x), "Panning configuration not supported (%s)", x->panning->s_name);
        return FailCreation(x);
    }
    const Vorn::Decoder::Type decoderType = Vorn::Decoder::GetType(x->decoding->s_name);
    if (!Vorn::Decoder::SupportsConfiguration(decoderType, static_cast<unsigned int>(x->numpan),
                                              static_cast<unsigned int>(x->numspeakers))) {
        object_error(Obj(x), "Panning/decoding configuration not supported");
        return FailCreation(x);
    }
    const Vorn::Vornalizer::VornSourceMode mode =
        x->stereo == 1 ? Vorn::Vornalizer::AllSourcesAreStereo : Vorn::Vornalizer::AllSourcesAreMono;
    const auto u = [](t_int32 v) { return static_cast<unsigned int>(v); };
    if (!Vorn::Vornalizer::SupportsConfiguration(u(x->numsources), u(x->numspeakers), u(x->numinternals),
                                                 u(x->numreverbs), panType, u(x->numpan), decoderType,
                                                 u(x->numcascades), mode, nullptr)) {
        object_error(Obj(x), "unsupported configuration");
        return FailCreation(x);
    }

    // An exception must not escape into the host, which calls this as a C function. Every catch
    // leaves built false, and the cleanup happens once, after the block.
    bool built = false;
    try {
        x->renderer = new Vorn::VornalizerThreadSafe(u(x->numsources), u(x->numspeakers), u(x->numinternals),
                                                     u(x->numreverbs), panType, u(x->numpan), decoderType,
                                                     u(x->numcascades), mode, nullptr);
        built = true;
    } catch (tarnodsp::TarnoDspException const& e) {
        object_bug(Obj(x), "%s", e.what());
    } catch (std::bad_alloc const& e) {
        object_bug(Obj(x), "out of memory %s", e.what());
    } catch (std::exception const& e) {
        object_bug(Obj(x), "exception when trying to create object %s", e.what());
    } catch (...) {
    }
    if (!built) {
        vorn_vorn_print_debug(x);
        return FailCreation(x);
    }

    // The type-dependent attributes have to be in place before the reset and the second dictionary
    // pass further down, or those would not reach them.
    vorn_vorn_add_obj_attr_binaural(x);
    vorn_vorn_add_obj_attr_transaural(x);
    vorn_vorn_add_obj_attr_hoa(x);
    x->created = true;

    // Default places: a ring of sources, the renderer's own layout.
    Vorn::Speakers::GetRegularlySpaced(x->sourcespositions, u(x->numsources));
    for (unsigned int i = 0; i < u(x->numsources); ++i) {
        const float* p = x->sourcespositions + 3 * i;
        x->renderer->SetSourcePosition(i, Vorn::CartesianVector(p[0], p[1], p[2]));
    }
    vornvorn::NotifyBox(x);
    std::vector<Vorn::CartesianVector> speakers;
    x->renderer->GetLoudspeakersPositions(speakers);
    // The second bound keeps the copy inside the attribute array even if the renderer returned
    // more positions than it has slots.
    for (size_t k = 0; k < speakers.size() && k < static_cast<size_t>(vornvorn::kMaxSpeakerSlots); ++k) {
        x->speakerspositions[3 * k] = speakers[k].x;
        x->speakerspositions[3 * k + 1] = speakers[k].y;
        x->speakerspositions[3 * k + 2] = speakers[k].z;
    }
    x->renderer->SetLoudspeakerPositions(speakers);
    vornvorn::NotifyBox(x);

    // Has to come before the dictionary pass; the other way round it would wipe out the box's
    // values.
    tarnomax::reset_attributes(Obj(x));
    // The box's values of everything but the structure outlive the reset, as
    // in the other objects: "@pres 100" in a box means what it says.
    x->reapplying_box = true;
    // The flag is raised for this call alone, so code reached from it can tell the box's values
    // from a later change.
    attr_dictionary_process(x, d);
    x->reapplying_box = false;
    // Judged on the layout the box leaves, not on the default it replaces.
    for (size_t k = 0; k < speakers.size() && k < static_cast<size_t>(vornvorn::kMaxSpeakerSlots); ++k)
        speakers[k] = Vorn::CartesianVector(x->speakerspositions[3 * k], x->speakerspositions[3 * k + 1],
                                            x->speakerspositions[3 * k + 2]);
    vornvorn_WarnIfLayoutSilent(x, speakers);

    if (x->name != _tarnomax_common_symbols->s_none) {
        // A name can belong to one object at a time, so the lookup must come before
        // object_register. A clash discards the finished object.
        if (object_findregistered(_vorn_common_symbols->s_vornnamespace, x->name)) {
            object_error(Obj(x), "vorn.vorn~ already exists with that name %s", x->name->s_name);
            object_free(x);
            return nullptr;
        }
        x->registered = object_register(_vorn_common_symbols->s_vornnamespace, x->name, x);
    }

    z_dsp_setup(&x->head.header, vornvorn::NumInlets(x));
    // Max adds outlets from right to left; since they are all plain signal outlets, the order
    // makes no difference.
    for (t_int32 j = 0; j < x->numspeakers; ++j) outlet_new(x, "signal");
    // Asks MSP for output vectors that do not share memory with the inputs. Otherwise writing one
    // output could overwrite an input the renderer has still to read.
    x->head.header.z_misc |= Z_NO_INPLACE;
    return x;
}

// Used when construction has failed, so it reads only the record and static name lookups and does
// not touch the renderer.
void vorn_vorn_print_debug(vorn_vorn_t* x)
{
    object_bug(Obj(x), "numsources = %d, numspeakers = %d, numinternals = %d, numreverbs = %d, numpan = %d, numcascades = %d",
               static_cast<int>(x->numsources), static_cast<int>(x->numspeakers), static_cast<int>(x->numinternals),
               static_cast<int>(x->numreverbs), static_cast<int>(x->numpan), static_cast<int>(x->numcascades));
    object_bug(Obj(x), "pantype = %s, decodertype = %s, sourcemode = %s",
               Vorn::Vornalizer::GetPanTypeName(Vorn::Pan::GetType(x->panning->s_name)),
               Vorn::Vornalizer::GetDecoderTypeName(Vorn::Decoder::GetType(x->decoding->s_name)),
               x->stereo == 1 ? "stereo" : "mono");
}

// Also runs on half-built objects, which is why null pointers are tolerated throughout. z_dsp_free
// goes first, to take the object out of the signal chain before the renderer its perform routines
// use is deleted.
void vorn_vorn_free(vorn_vorn_t* x)
{
    if (!x) return;
    z_dsp_free(&x->head.header);
    delete x->renderer;
    x->renderer = nullptr;
    // Receivers may still hold the cell and, through it, the buffer, so they are told before
    // either is freed. Unregistering waits until the end because the notice is sent through the
    // registration.
    if (x->registered) object_notify(x->registered, _tarnomax_common_symbols->s_free, nullptr);
    std::free(x->directsound_cell);
    x->directsound_cell = nullptr;
    delete x->directsound;
    x->directsound = nullptr;
    if (x->registered) {
        object_unregister(x->registered);
        x->registered = nullptr;
    }
}

// The index counts from 0 and the labels from 1: outlet index 0 reads "speaker 1". An outlet index
// past the last loudspeaker leaves the text as it was.
void vorn_vorn_assist(vorn_vorn_t* x, void*, long kind, long index, char* text)
{
    if (!text || index < 0) return;
    // The host's assist text holds 256 bytes.
    if (kind == ASSIST_INLET) {
        if (x->stereo == 1) {
            if (index == 0) std::snprintf(text, 256, "source (left)");
            if (index == 1) std::snprintf(text, 256, "source (right)");
        } else if (index < x->numsources) {
            std::snprintf(text, 256, "source %ld", index + 1);
        }
    } else if (kind == ASSIST_OUTLET && index < x->numspeakers) {
        std::snprintf(text, 256, "speaker %ld", index + 1);
    }
}

void vorn_vorn_clear(vorn_vorn_t* x)
{
    if (x->renderer) x->renderer->Clear();
}

// ---------------------------------------------------------------- signal chain

void vorn_vorn_dsp(vorn_vorn_t* x, t_signal** sp, short* count)
{
    // Each early return in this method skips dsp_add, so the object stays out of the signal chain
    // and no perform routine runs for it.
    if (!x->renderer || !sp || !sp[0]) return;
    const long n = sp[0]->s_n;
    const float samplerate = sp[0]->s_sr;
    const long numInlets = vornvorn::NumInlets(x);
    // Read once, so that the buffer size and the routine chosen below rest on the same answer even
    // if the attribute changes meanwhile.
    const bool rerouting = __atomic_load_n(&x->directsoundrerouting, __ATOMIC_RELAXED) != 0;
    try {
        x->renderer->Configure(samplerate, static_cast<unsigned int>(n), true);
        // One channel per inlet, one vector long: 2 stereo sources at a vector size of 64 need 4
        // channels of 64 samples. Sizing it here spares the perform routine the allocation.
        if (rerouting) x->directsound->Resize(static_cast<unsigned int>(numInlets), static_cast<unsigned int>(n));
    } catch (std::exception const& e) {
        object_error(Obj(x), "%s", e.what());
        return;
    }
    for (long i = 0; i < numInlets; ++i) {
        x->connected[i] = count[i] ? 1 : 0;
        x->ins[i] = sp[i]->s_vec;
    }
    // MSP lists the inlet signals first and the outlets after them: with 4 inlets the first outlet
    // is sp[4].
    for (long j = 0; j < x->numspeakers; ++j) x->outs[j] = sp[numInlets + j]->s_vec;

    // Rerouting takes precedence: with both attributes set, the rerouting routine runs and
    // parallel has no say.
    t_perfroutine routine = vorn_vorn_perform;
    if (rerouting) {
        // The attribute may have been switched on after creation: the cell is
        // made here, before the routine that writes through it runs.
        if (!x->directsound_cell)
            x->directsound_cell = static_cast<tarnodsp::AudioBuffer**>(std::calloc(1, sizeof(tarnodsp::AudioBuffer*)));
        if (!x->directsound_cell) {
            object_error(Obj(x), "out of memory");
            return;
        }
        routine = vorn_vorn_perform_with_directsoundrerouting;
    } else if (x->parallel) {
        routine = vorn_vorn_perform_multithread;
    }
    // The two arguments arrive in the perform routine as w[1] and w[2]. Together with the
    // routine's own slot they take three places, hence the w + 3 each routine returns.
    dsp_add(routine, 2, x, n);
}

namespace {

// Muted or disabled: zeros; bypassed: the renderer's copy. True when the
// vector still needs rendering.
inline bool RenderThisVector(vorn_vorn_t* x, long n)
{
    // The flags can change while audio runs, so they are loaded atomically. Mute is tested before
    // bypass and wins when both are set.
    const bool muted = __atomic_load_n(&x->head.mute, __ATOMIC_RELAXED) == 1 ||
                       __atomic_load_n(&x->head.header.z_disabled, __ATOMIC_RELAXED) != 0;
    if (muted) {
        x->renderer->Mute(x->outs, static_cast<unsigned long>(n));
        return false;
    }
    if (__atomic_load_n(&x->head.bypass, __ATOMIC_RELAXED) == 1) {
        x->renderer->Bypass(x->outs, x->ins, static_cast<unsigned long>(n));
        return false;
    }
    return true;
}

}  // namespace

// Returns w + 3 even when nothing was rendered, since the host finds the next routine of the chain
// there.
t_int* vorn_vorn_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_vorn_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    if (x->renderer && RenderThisVector(x, n))
        x->renderer->Process(x->outs, x->ins, static_cast<unsigned long>(n), x->connected);
    return w + 3;
}

// Chosen when the chain is built; a change of parallel is taken up at the next dsp call.
t_int* vorn_vorn_perform_multithread(t_int* w)
{
    auto* x = reinterpret_cast<vorn_vorn_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    if (x->renderer && RenderThisVector(x, n))
        x->renderer->ProcessMultiThread(x->outs, x->ins, static_cast<unsigned long>(n), x->connected);
    return w + 3;
}

// Renders the vector, then publishes the direct sound by putting the buffer's address in the cell
// and notifying with the cell. A muted, disabled or bypassed vector returns early, so no notice
// goes out for it.
t_int* vorn_vorn_perform_with_directsoundrerouting(t_int* w)
{
    auto* x = reinterpret_cast<vorn_vorn_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    if (!x->renderer || !RenderThisVector(x, n)) return w + 3;
    // The attribute can be switched off while this routine is still in the chain. Ordinary
    // rendering then takes over, and the buffer is cleared so that receivers get silence and not a
    // repeat of the last vector.
    if (__atomic_load_n(&x->directsoundrerouting, __ATOMIC_RELAXED) != 0) {
        x->renderer->ProcessWithDirectSoundRerouting(x->outs, *x->directsound, x->ins, static_cast<unsigned long>(n),
                                                     x->connected);
    } else {
        x->renderer->Process(x->outs, x->ins, static_cast<unsigned long>(n), x->connected);
        x->directsound->Clear();
    }
    *x->directsound_cell = x->directsound;
    // The cell must be filled before this notice, which passes its address on. An object without a
    // registered name has nobody to tell.
    if (x->registered) object_notify(x->registered, _tarnomax_common_symbols->s_perform, x->directsound_cell);
    return w + 3;
}

// Warns once per run of bad layouts: layoutWarned holds back repeats while the problem lasts, and
// the first layout without one clears it, so a later bad layout is reported again.
void vornvorn_WarnIfLayoutSilent(vorn_vorn_t* x, std::vector<Vorn::CartesianVector> const& positions)
{
    char const* problem = nullptr;
    // Without a decoder the panning law drives the loudspeakers.
    const bool direct = !x->decoding || std::strcmp(x->decoding->s_name, "null") == 0;
    if (direct && x->panning && Vorn::Pan::GetType(x->panning->s_name) == Vorn::Pan::vbap && positions.size() >= 3) {
        // A throwaway panner with one source examines the layout, so the renderer's own panner is
        // not involved.
        Vorn::VbapPanning probe(1, static_cast<unsigned int>(positions.size()));
        probe.SetLoudspeakerPositions(positions.data());
        problem = probe.GetLayoutProblem();
    }
    if (problem && !x->layoutWarned) object_warn(Obj(x), "%s", problem);
    x->layoutWarned = problem != nullptr;
}
