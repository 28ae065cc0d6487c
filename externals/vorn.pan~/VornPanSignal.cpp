// vorn.pan~: one panner of the panning library on live audio. numinputs mono
// sources in, numoutputs loudspeaker (ear, ambisonic channel) signals out;
// the law is fixed at creation by type and subtype.
//
// Every change a message makes to the panner happens under the processor
// guard (PanShared.h), so it falls between two blocks. HRTF and near-field
// sets are read off the guard and taken under it by the panner that plays,
// which cross-fades to them.
#include "PanConventions.h"
#include "PanShared.h"

#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"
#include "maxintegration/TarnoMaxHOAPannerPrinters.h"
#include "maxintegration/TarnoMaxPresets.h"
#include "maxintegration/TarnoMaxHrtfPrinters.h"

#include "TarnoDspException.h"
#include "TarnoDspFilter.h"
#include "geometry/VornDefaultLayouts.h"
#include "pan/VornBinauralPanning.h"
#include "pan/VornBinauralPanningHRTFModel.h"
#include "pan/VornBinauralPanningNearFieldModel.h"
#include "pan/VornBinauralPanningSnowmanModel.h"
#include "pan/VornBinauralPanningSphericalHarmonicsModel.h"
#include "pan/VornDbapPanning.h"
#include "pan/VornHOAPanning.h"
#include "pan/VornNullPanning.h"
#include "pan/VornPan.h"
#include "pan/VornRecursivePanning.h"
#include "pan/VornVbapPanning.h"
#include "pan/VornVDbapPanning.h"
#include "hrtf/VornHRTF.h"
#include "pan/VornBinauralPanningHrtfFiltering.h"
#include "room/VornDefaultParameters.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Sizes the per-source arrays: 64 sources take 3 * 64 = 192 floats of xyz. The loudspeaker array
// is declared 6 * 64 = 384 floats long, which is 128 xyz triplets. The same limit goes to the
// fixed attributes and to the dbap attributes, so arrays and limits must change together.
constexpr long kMaxChannels = 64;
// Length of the signal pointer arrays and of the connected flags that the DSP setup is given; it
// is separate from the limit on sources.
constexpr long kMaxSignals = 256;

// What the object keeps beside its attribute fields: the hand-over guard and
// what a replacement panner must be given to sound like the current one.
struct PanState : panshared::ProcessorState {
    // Set once in vorn_pan_new when the factory gave a NullPanning; the perform routine then
    // writes zeros and does not call the panner.
    bool isNull = false;
    // The "listener" message and the listenerposition attribute both write this, and ApplyStateTo
    // hands it to a replacement panner. The message leaves the attribute's own field alone, so the
    // two can differ.
    Vorn::CartesianVector listener;  // where the "listener" message last put it
    // Kept here because yaw has no attribute field; without it a replacement panner would lose the
    // last yaw message.
    float yaw = 0.f;
    // Makes the layout warning appear once per run of bad layouts;
    // vorn_pan_update_speakerspositions clears it as soon as a layout has no problem.
    bool layoutWarned = false;  // the current layout's problem was reported
    // What "hrtffile" and "nearfieldhrtffile" read after a refused load.
    t_symbol* hrtfInUse = nullptr;
    t_symbol* nearInUse = nullptr;
};

// The object as Max sees it. Attributes are bound to these fields by offsetof, so Max reads a
// field directly when an attribute is queried, and each setter must leave the value in its field.
// What has no attribute sits in PanState or in the flag arrays at the end.
struct vorn_pan_signal_t {
    // Must stay the first member: Max handles the whole object through a pointer to its header,
    // and object_alloc returns that same address.
    tarnomax::_TarnoMspObject head;
    t_sample* ins[kMaxSignals];
    t_sample* outs[kMaxSignals];
    // One flag per input, handed to ConfigureForChain when the DSP chain is built; UpdateActive
    // then combines it with the enabled flags.
    short connected[kMaxSignals];
    // Owned by the object. SwapPanner exchanges it under the processor guard, since the perform
    // routine reads it in every block it renders.
    Vorn::Pan* panner;
    // Zero while vorn_pan_new is still collecting counts and types, one from the moment they are
    // frozen. The setters look at it to decide whether numinputs, numoutputs, type and subtype may
    // still change.
    char initialised;
    // Counts floats, not loudspeakers: 3 per output, so 4 outputs give 12. It is 0 for binaural,
    // where a speakerspositions list therefore stores nothing.
    long speakersCount;
    // Also a count of floats: 2 inputs give 6. The array attribute uses it as its length.
    long sourcesCount;
    float listenerposition[3];
    long listenerCount;
    t_int32 numinputs;
    t_int32 numoutputs;
    t_symbol* type;
    t_symbol* subtype;
    float sourcespositions[3 * kMaxChannels];
    float interpolationtime;
    float speakerspositions[6 * kMaxChannels];
    t_symbol* hrtffile;
    t_symbol* nearfieldhrtffile;
    float radius;
    t_int32 distanceattenuation;
    t_int32 crossearselection;
    t_int32 nfcompensationfilters;
    t_int32 hrtffilters;
    t_int32 gainscorrection;
    t_int32 delayscorrection;
    float crossfadetime;
    t_symbol* itdtype;
    float headradius;
    float torsoradius;
    float neckheight;
    float torsoreflection;
    t_symbol* encoding;
    t_symbol* hoasorting;
    t_symbol* spreadmode;
    float spread[kMaxChannels];
    long spreadCount;
    float spreadxyz[3 * kMaxChannels];
    long spreadxyzCount;
    t_int32 muteoutside;
    // The mute state asked for by the "source" message, kept apart from active so that a rebuilt
    // DSP chain does not lose it.
    short enabled[kMaxChannels];
    // What Process gets: 1 where a source is both connected and enabled. It is derived, so a
    // change to either flag must be followed by working it out again.
    short active[kMaxChannels];
    PanState* state;
};

t_class* vorn_pan_class = nullptr;

// Max's object and console calls take the plain t_object inside the header, not this struct's
// type.
t_object* Obj(vorn_pan_signal_t* x) { return &x->head.header.z_ob; }
t_symbol* S(char const* text) { return gensym(text); }
// Compares text and lets a null symbol match nothing, so the kind tests below work before a type
// has been stored.
bool Is(t_symbol* s, char const* text) { return s && std::strcmp(s->s_name, text) == 0; }
void Notify(vorn_pan_signal_t* x) { panshared::NotifyBox(x->head.box); }

Vorn::CartesianVector SourceAt(vorn_pan_signal_t* x, long i)
{
    // Source i occupies floats 3i to 3i + 2, so source 2 is read from 6, 7 and 8. The index is not
    // checked here; callers keep it below numinputs.
    return Vorn::CartesianVector(x->sourcespositions[3 * i], x->sourcespositions[3 * i + 1],
                                 x->sourcespositions[3 * i + 2]);
}

std::vector<Vorn::CartesianVector> Layout(vorn_pan_signal_t* x)
{
    // Builds a vector copy of the stored floats, so a panner can be given the layout without
    // reading the attribute array itself.
    return panshared::LayoutOf(x->speakerspositions, x->numoutputs);
}

bool IsBinaural(vorn_pan_signal_t* x) { return Is(x->type, "binaural"); }

// Gives null both when there is no panner and when it is of another class, so callers need one
// test. The pointer belongs to the current panner: do not keep it across SwapPanner, and hold the
// message lock while using it.
template <typename T>
T* PannerAs(vorn_pan_signal_t* x)
{
    return dynamic_cast<T*>(x->panner);
}

// ---- hand-over ---------------------------------------------------------------

void HandAllSources(vorn_pan_signal_t* x, Vorn::Pan* p)
{
    // Takes no guard itself: the attribute setters hold it around this call when the panner is
    // playing, while a replacement that is not yet swapped in needs none.
    for (long i = 0; i < x->numinputs; ++i) p->SetSourcePosition(static_cast<unsigned int>(i), SourceAt(x, i), false);
}

void UpdateActive(vorn_pan_signal_t* x)
{
    // An input without a cord and a muted input both give 0. Called under the guard, because the
    // perform routine hands the active array to the panner.
    for (long i = 0; i < x->numinputs; ++i) x->active[i] = (x->connected[i] && x->enabled[i]) ? 1 : 0;
}

// vorn_pan_update_speakerspositions
void vorn_pan_update_speakerspositions(vorn_pan_signal_t* x)
{
    // Sent before the early return, so the box also hears of a layout that is stored while no
    // panner exists yet, as happens during creation.
    Notify(x);
    if (!x->panner || x->numoutputs <= 0) return;
    std::vector<Vorn::CartesianVector> layout = Layout(x);
    // A large 3-D VBAP layout (also inside the hybrid law) takes tens of
    // milliseconds to triangulate: a scratch panner does it off the guard, so
    // that the audio does not drop out meanwhile, and the running one only
    // copies the result.
    std::unique_ptr<Vorn::Pan> prepared;
    // The scratch panner needs the real output count but just one source, since it is there for
    // the loudspeaker geometry alone.
    unsigned int const outputs = static_cast<unsigned int>(x->numoutputs);
    // Tests the class of the running panner rather than the type name, because the copy below
    // needs a scratch panner of the same class.
    if (PannerAs<Vorn::VbapPanning>(x))
        prepared = std::make_unique<Vorn::VbapPanning>(1u, outputs);
    else if (PannerAs<Vorn::VDbapPanning>(x))
        prepared = std::make_unique<Vorn::VDbapPanning>(1u, outputs);
    // The slow step, done while audio keeps running on the old layout; nothing the perform routine
    // reads is touched here.
    if (prepared) prepared->SetLoudspeakerPositions(layout.data());
    char const* problem = nullptr;
    {
        // With a prepared layout the guard covers little more than a copy. Without one, or when
        // the copy is refused, the running panner works the layout out itself from the same
        // positions.
        panshared::ControlScope scope(x->state->guard);
        if (!prepared || !x->panner->CopyLoudspeakerLayout(*prepared))
            x->panner->SetLoudspeakerPositions(layout.data());
        // Asked inside the scope, so the answer belongs to the layout just set; the warning is
        // printed after the guard is released.
        problem = x->panner->GetLayoutProblem();
    }
    // Once per layout problem, not at every layout message that keeps it.
    if (problem && !x->state->layoutWarned) object_warn(Obj(x), "%s", problem);
    // For the layouts bad, bad, good, bad the warning is printed at the first and the fourth: the
    // good one sets this back to false. Creation relies on it too, as a box with its own positions
    // goes through here twice.
    x->state->layoutWarned = problem != nullptr;
}

// Stores the default layout of the output count; the panner gets it later.
void vorn_pan_initialize_speakers_positions(vorn_pan_signal_t* x)
{
    // Works from the type name and output count as they stand, so it has to run after vorn_pan_new
    // has settled both, including a fall back to "null".
    std::vector<Vorn::CartesianVector> layout;
    Vorn::Pan::GetDefaultLayout(Vorn::Pan::GetType(x->type->s_name), static_cast<unsigned int>(x->numoutputs), layout);
    panshared::StoreLayout(x->speakerspositions, layout.data(), x->numoutputs);
}

// Everything a fresh panner of the same kind needs to continue where the
// current one is: used before a file is loaded into a replacement.
void ApplyStateTo(vorn_pan_signal_t* x, Vorn::Pan* p)
{
    // Works on a panner that is not playing, so no guard is needed. vorn_pan_update_hrtffile calls
    // it inside its try block, where a throw just discards the replacement and leaves the running
    // panner as it was.
    PanState& st = *x->state;
    // Before the DSP chain has been built there is no sample rate or vector size to pass on;
    // vorn_pan_dsp configures whichever panner is in place at that time.
    if (st.configured) p->Configure(st.samplerate, st.vectorSize, true);
    p->SetInterpolationTime(x->interpolationtime);
    if (x->numoutputs > 0) {
        std::vector<Vorn::CartesianVector> layout = Layout(x);
        p->SetLoudspeakerPositions(layout.data());
    }
    // These come from two places: the attribute fields hold cross-fade time, ITD type and head
    // radius, while listener position and yaw come from PanState, where the messages leave them.
    if (auto* b = dynamic_cast<Vorn::BinauralPanning*>(p)) {
        b->SetFilterCrossFadeTime(x->crossfadetime);
        if (x->itdtype) b->SetITDType(x->itdtype->s_name);
        b->SetListenerHeadRadius(x->headradius);
        b->SetListenerPosition(st.listener);
        b->SetListenerYaw(st.yaw);
        // Empty means no valid "implementation" message has arrived, and the panner's own default
        // method is then left in place.
        if (!st.implementation.empty()) b->SetFIRFiltersImplementationMethod(st.implementation.c_str());
    }
    // Name and class must both match, the same pair of tests the attribute setter makes, so a
    // replacement gets torso and neck values under the conditions in which the running panner
    // would.
    if (Is(x->subtype, "snowman")) {
        if (auto* s = dynamic_cast<Vorn::BinauralPanningSnowmanModel*>(p)) {
            s->SetListenerTorsoRadius(x->torsoradius);
            s->SetListenerNeckHeight(x->neckheight);
            s->SetTorsoReflectionCoefficient(x->torsoreflection);
        }
    }
    // A new near-field switch needs a line here as well as in vorn_pan_set_attr_binaural;
    // otherwise it would work on the running panner and be lost on a replacement built from this
    // state.
    if (Is(x->subtype, "nearfield")) {
        if (auto* nf = dynamic_cast<Vorn::BinauralPanningNearfield*>(p)) {
            nf->SetMinimumRadiusAroundListener(x->radius);
            nf->EnableDistanceAttenuation(x->distanceattenuation != 0);
            nf->EnableCrossEarsHrtfSelection(x->crossearselection != 0);
            nf->EnableNearfieldFilters(x->nfcompensationfilters != 0);
            nf->EnableHrtfFilters(x->hrtffilters != 0);
            nf->EnableGainsCorrection(x->gainscorrection != 0);
            nf->EnableDelaysCorrection(x->delayscorrection != 0);
        }
    }
    // Comes last, so the positions meet a panner that already has its layout, listener and model
    // settings.
    HandAllSources(x, p);
}

// Puts the replacement in place between two blocks; the old panner is
// deleted here, on the message thread.
void SwapPanner(vorn_pan_signal_t* x, Vorn::Pan* replacement)
{
    // Takes over ownership of the replacement. Only the two pointer assignments happen under the
    // guard; the destructor runs after it is released, so freeing a large filter set does not hold
    // up the audio.
    Vorn::Pan* old = nullptr;
    {
        panshared::ControlScope scope(x->state->guard);
        old = x->panner;
        x->panner = replacement;
    }
    delete old;
}

// ---- binaural loads ------------------------------------------------------------

// A replacement of the current panner's kind, or null after "couldnt get
// object" when the factory gives none of kind T.
template <typename T>
T* FreshPanner(vorn_pan_signal_t* x)
{
    // Type and subtype are frozen after creation, so the factory is asked for the same kind that
    // is playing. The caller owns the result until it passes it to SwapPanner.
    Vorn::Pan* fresh = Vorn::Pan::factory(static_cast<unsigned int>(x->numinputs),
                                          static_cast<unsigned int>(x->numoutputs), x->type->s_name,
                                          x->subtype->s_name);
    auto* typed = dynamic_cast<T*>(fresh);
    // Covers both a null from the factory and a panner of another class; deleting a null pointer
    // does nothing, so one path serves both.
    if (!typed) {
        delete fresh;
        object_error(Obj(x), "couldnt get object");
    }
    return typed;
}

// A refused set: the attribute names the set that plays on.
void KeepSetInUse(vorn_pan_signal_t* x)
{
    // hrtfInUse stays null until a load has succeeded, hence "none". If a.hrtf plays and b.hrtf is
    // refused, the attribute goes from b.hrtf back to a.hrtf.
    x->hrtffile = x->state->hrtfInUse ? x->state->hrtfInUse : S("none");
}

// After a load: one line saying how it went, and the name of the set that plays.
void ReportSetLoad(vorn_pan_signal_t* x, std::string const& path, bool loaded)
{
    // Remembers the name as the user gave it, not the resolved path, so the attribute and a later
    // restore of it keep the user's wording. The console line shows the path that was actually
    // read.
    if (loaded) {
        x->state->hrtfInUse = x->hrtffile;
        object_post(Obj(x), "Loaded hrtf from %s", path.c_str());
    } else {
        object_error(Obj(x), "Error loading file %s", path.c_str());
        KeepSetInUse(x);
    }
    // Sent in both cases, because a refusal has changed the attribute back as well.
    Notify(x);
}

// The HRTF panners take a set read here, off the guard, into the panner
// that plays: its sources cross-fade from the filters and delays they have,
// where a fresh panner would start from silence and click.
void TakeHrtfSet(vorn_pan_signal_t* x, std::string const& path)
{
    // Owns the set read from the file; LoadSet gets it by reference, so ownership can pass in
    // either direction.
    std::unique_ptr<Vorn::Hrtf> set;
    // The reading happens here, outside the guard, and can take as long as the disk needs. A throw
    // means the panner has not been touched, so putting the attribute's name back is enough.
    try {
        set.reset(new Vorn::Hrtf(path.c_str()));
    } catch (std::exception const& e) {
        object_error(Obj(x), "couldnt load %s: %s; the set in use is kept", path.c_str(), e.what());
        KeepSetInUse(x);
        return Notify(x);
    }
    // Declared outside the try block: if a later call throws after LoadSet has taken the set, it
    // still counts as loaded, since that set is the one now playing.
    bool loaded = false;
    try {
        // The swap of the set and the settings that follow share one scope, so no audio block can
        // run with the new set and the old settings. The scope ends with the try block, before any
        // message is printed.
        panshared::ControlScope scope(x->state->guard);
        if (auto* d = PannerAs<Vorn::BinauralPanningDirect>(x))
            loaded = d->LoadSet(set);
        else if (auto* nf = PannerAs<Vorn::BinauralPanningNearfield>(x))
            loaded = nf->LoadSet(set);
        // A set of another filter form plays through filters and delays the settings
        // never reached (a change to biquads resets the delays' glide to 30 ms).
        if (loaded) {
            x->panner->SetInterpolationTime(x->interpolationtime);
            // Used without a null test: loaded can be true only for the two classes tried above,
            // and this relies on both being BinauralPanning.
            auto* b = PannerAs<Vorn::BinauralPanning>(x);
            b->SetFilterCrossFadeTime(x->crossfadetime);
            // Only for FIR sets: the direct panner re-fades every source on this call.
            Vorn::HrtfHeaderInfos const* header = b->GetHrtfHeaderInfos();
            // Needs three things: a method chosen by message, a header to look at, and FIR filters
            // in it. Otherwise the method the panner has is left alone.
            if (!x->state->implementation.empty() && header && header->filterType == Vorn::FIR)
                b->SetFIRFiltersImplementationMethod(x->state->implementation.c_str());
        }
    } catch (std::exception const& e) {
        object_error(Obj(x), "couldnt load %s: %s", path.c_str(), e.what());
    }
    // set now holds the replaced (or refused) set, freed off the guard.
    ReportSetLoad(x, path, loaded);
}

// The spherical-harmonics panner likewise takes a set read off the guard; a
// fresh panner would start every source from silence.
void TakeSphericalHarmonicSet(vorn_pan_signal_t* x, std::string const& path)
{
    // Same pattern as TakeHrtfSet: read first, then hand over by reference under the guard, and
    // let the left-over set die with this pointer at the end.
    std::unique_ptr<Vorn::SphericalHarmonicData> set;
    try {
        set.reset(new Vorn::SphericalHarmonicManager(path.c_str()));
    } catch (std::exception const& e) {
        object_error(Obj(x), "couldnt load %s: %s; the set in use is kept", path.c_str(), e.what());
        KeepSetInUse(x);
        return Notify(x);
    }
    bool loaded = false;
    try {
        panshared::ControlScope scope(x->state->guard);
        // Anything but a spherical-harmonics panner leaves loaded false, which ReportSetLoad turns
        // into an error and a restored name.
        if (auto* sh = PannerAs<Vorn::BinauralPanningSphericalHarmonics>(x)) loaded = sh->LoadSet(set);
    } catch (std::exception const& e) {
        // Unlike TakeHrtfSet, a throw while handing over ends the load here, with one error line,
        // the old name back in the attribute and no call to ReportSetLoad.
        object_error(Obj(x), "couldnt load %s: %s; the set in use is kept", path.c_str(), e.what());
        KeepSetInUse(x);
        return Notify(x);
    }
    // set now holds the replaced (or refused) set, freed off the guard.
    ReportSetLoad(x, path, loaded);
}

// Callers store the wanted name in hrtffile and hold the message lock. The class of the panner
// then picks one of three ways: direct and near-field take an HRTF set while playing, spherical
// harmonics takes its own kind of set while playing, and other binaural panners are replaced by a
// fresh one that has loaded the file. When a file is refused, the name of the set in use goes back
// into the attribute.
void vorn_pan_update_hrtffile(vorn_pan_signal_t* x)
{
    // The panner test matters during creation, when attributes can be set before the factory has
    // run.
    if (!IsBinaural(x) || !x->panner) {
        object_error(Obj(x), "message only supported by binaural");
        return;
    }
    // Not a request to unload: the function leaves at once and the panner keeps the set it has.
    // Comparing pointers works because gensym gives one symbol per text.
    if (x->hrtffile == S("none") || panshared::IsEmptySymbol(x->hrtffile)) return;
    t_symbol* name = x->hrtffile;
    std::string path;
    auto keepInUse = [x]() { KeepSetInUse(x); };
    // The resolver reports its own failure, so the only thing left to do is to put the previous
    // name back.
    if (!panshared::ResolveDataFile(Obj(x), name, path)) return keepInUse();
    // "kemar" has to match the whole path, while for the others it is enough that the path
    // contains one of the three extensions. This looks at the name alone; the contents are judged
    // when the file is read.
    if (path != "kemar" && !panshared::Contains(path, ".coll") && !panshared::Contains(path, ".hrtf") &&
        !panshared::Contains(path, ".shb")) {
        object_error(Obj(x), "Can only load from coll or hrtf files");
        keepInUse();
        Notify(x);
        return;
    }
    // A path such as room.shb passed the general test above but is refused in this branch, while
    // one that also contains .coll or .hrtf goes on to TakeHrtfSet.
    if (PannerAs<Vorn::BinauralPanningDirect>(x) || PannerAs<Vorn::BinauralPanningNearfield>(x)) {
        // The set reader takes any name it does not know for the built-in set: a
        // spherical-harmonic file here would play that set under the file's name.
        if (panshared::Contains(path, ".shb") && !panshared::Contains(path, ".coll") &&
            !panshared::Contains(path, ".hrtf")) {
            object_error(Obj(x), "Can only load from coll or hrtf files");
            keepInUse();
            Notify(x);
            return;
        }
        TakeHrtfSet(x, path);
        return;
    }
    // Decided by class, not by file extension; the reader called there throws on a file it cannot
    // use, and the set in use stays.
    if (PannerAs<Vorn::BinauralPanningSphericalHarmonics>(x)) {
        TakeSphericalHarmonicSet(x, path);
        return;
    }
    // The way for binaural panners that cannot take a set while playing. All the work up to
    // SwapPanner is done on a panner no audio block can see.
    auto* b = FreshPanner<Vorn::BinauralPanning>(x);
    if (!b) return;
    Vorn::Pan* fresh = b;
    bool loaded = false;
    try {
        // Settings go in before the file, so the filters are loaded into a panner that already
        // knows sample rate, vector size and FIR method.
        ApplyStateTo(x, fresh);
        loaded = b->LoadFromFile(path.c_str());
        // ApplyStateTo has already given the positions, but to a panner without this set; they are
        // given again now that the filters are there.
        if (loaded) HandAllSources(x, fresh);
    } catch (std::exception const& e) {
        // The replacement was never swapped in, so it is still owned here and is freed before the
        // function leaves.
        delete fresh;
        object_error(Obj(x), "couldnt load %s: %s; the set in use is kept", path.c_str(), e.what());
        KeepSetInUse(x);
        return Notify(x);
    }
    // SwapPanner takes ownership; in the other case the replacement is dropped and the old panner
    // plays on undisturbed.
    if (loaded)
        SwapPanner(x, fresh);
    else
        delete fresh;
    ReportSetLoad(x, path, loaded);
}

void vorn_pan_update_nearfieldhrtffile(vorn_pan_signal_t* x)
{
    // Sent before the tests, so the box learns of the stored name even when the function leaves
    // early.
    Notify(x);
    // Comes before the test of the kind of panner, so "none" is accepted silently whatever the
    // panner is.
    if (x->nearfieldhrtffile == S("none") || panshared::IsEmptySymbol(x->nearfieldhrtffile)) return;
    if (!IsBinaural(x) || !Is(x->subtype, "nearfield") || !x->panner) {
        object_error(Obj(x), "message only supported by binaural nearfield");
        return;
    }
    // The subtype name alone does not prove the class, and the load below needs a panner that can
    // take compensation filters.
    if (!PannerAs<Vorn::BinauralPanningNearfield>(x)) {
        object_error(Obj(x), "couldnt get object");
        return;
    }
    t_symbol* name = x->nearfieldhrtffile;
    std::string path;
    if (!panshared::ResolveDataFile(Obj(x), name, path)) return;
    // Stricter than the HRTF test: the built-in name is refused too, and .near is the one accepted
    // extension.
    if (path == "kemar" || !panshared::Contains(path, ".near")) {
        object_error(Obj(x), "Can only load near files");
        return;
    }
    // Read off the guard, taken by the panner that plays (as the HRTF set is).
    std::unique_ptr<Vorn::NearfieldCompensationFilters> set;
    // The two handlers differ in what they can say: a library exception brings its own text,
    // anything else is reported as a file that could not be located. Both put back the name of the
    // filters in use, or "none" if no load has succeeded.
    try {
        set.reset(new Vorn::NearfieldCompensationFilters(path.c_str()));
    } catch (tarnodsp::TarnoDspException const& e) {
        object_error(Obj(x), "couldnt load %s: %s; the filters in use are kept", path.c_str(), e.what());
        x->nearfieldhrtffile = x->state->nearInUse ? x->state->nearInUse : S("none");
        return;
    } catch (...) {
        object_error(Obj(x), "couldnt locate file %s", name->s_name);
        x->nearfieldhrtffile = x->state->nearInUse ? x->state->nearInUse : S("none");
        return;
    }
    bool loaded = false;
    try {
        // The guard covers the hand-over and the cross-fade time together. What is left in set
        // afterwards is freed when the function returns, outside this scope.
        panshared::ControlScope scope(x->state->guard);
        if (auto* nf = PannerAs<Vorn::BinauralPanningNearfield>(x)) {
            loaded = nf->LoadCompensationSet(set);
            // The first set turns the pass-through units into filters the attribute never reached.
            if (loaded) nf->SetFilterCrossFadeTime(x->crossfadetime);
        }
    } catch (std::exception const& e) {
        object_error(Obj(x), "couldnt load %s: %s", path.c_str(), e.what());
    }
    if (loaded) {
        // The name to return to after a later refusal, kept apart from hrtfInUse because the two
        // files are loaded independently.
        x->state->nearInUse = x->nearfieldhrtffile;
        object_post(Obj(x), "Loaded nearfield compensation filters from %s", path.c_str());
    } else {
        object_error(Obj(x), "Error loading compensation filters from %s", path.c_str());
        x->nearfieldhrtffile = x->state->nearInUse ? x->state->nearInUse : S("none");
    }
}

// Serves both "load" and "read". Without an argument Max passes the empty symbol, which becomes
// "none" and loads nothing.
void vorn_pan_load(vorn_pan_signal_t* x, t_symbol* name)
{
    // Keeps two message threads from loading at once. The mutex is recursive, so a handler reached
    // from another one on the same thread does not block itself.
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    x->hrtffile = panshared::IsEmptySymbol(name) ? S("none") : name;
    vorn_pan_update_hrtffile(x);
}

// The near-field counterpart, behind "loadnf" and "loadNF"; it stores the name first because the
// update function reads it from the attribute field.
void vorn_pan_load_nf(vorn_pan_signal_t* x, t_symbol* name)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    x->nearfieldhrtffile = panshared::IsEmptySymbol(name) ? S("none") : name;
    vorn_pan_update_nearfieldhrtffile(x);
}

// ---- spread --------------------------------------------------------------------

// The dbap panner, or null after a reported refusal.
Vorn::DbapPanning* Dbap(vorn_pan_signal_t* x)
{
    // Checks the name first to give the user a message about the panner type; the cast after it
    // guards against a panner of another class under that name.
    if (!Is(x->type, "dbap") || !x->panner) {
        object_error(Obj(x), "message only supported by dbap");
        return nullptr;
    }
    auto* d = PannerAs<Vorn::DbapPanning>(x);
    if (!d) object_error(Obj(x), "couldnt get object");
    return d;
}

// One source's directional spread. False after a reported refusal.
bool vorn_pan_update_spreadxyz(vorn_pan_signal_t* x, long i, float const* values)
{
    // Done before anything is stored, so a refused call leaves the spread values as they were.
    Vorn::DbapPanning* d = Dbap(x);
    if (!d) return false;
    float v[3];
    // The clamped values are stored as well as sent, so the attribute reads back what the panner
    // was given. Source 2 fills floats 6, 7 and 8. The index is taken as valid.
    for (int k = 0; k < 3; ++k) {
        v[k] = panshared::ClampPercent(values[k]);
        x->spreadxyz[3 * i + k] = v[k];
    }
    panshared::ControlScope scope(x->state->guard);
    d->SetDirectionalSpreadFactor(static_cast<unsigned int>(i), v);
    return true;
}

// The same for one value around the source. It does not notify the box: the callers do that once,
// after all the sources of a list.
bool vorn_pan_update_spreadomni(vorn_pan_signal_t* x, long i, float value)
{
    Vorn::DbapPanning* d = Dbap(x);
    if (!d) return false;
    const float v = panshared::ClampPercent(value);
    x->spread[i] = v;
    panshared::ControlScope scope(x->state->guard);
    d->SetOmniSpreadFactor(static_cast<unsigned int>(i), v);
    return true;
}

// ---- attribute setters -----------------------------------------------------------

t_max_err vorn_pan_set_attr(vorn_pan_signal_t* x, t_object* attr, long argc, t_atom* argv)
{
    // Used in two phases. While vorn_pan_new collects attributes there is no panner, and values
    // are only stored; later the same branches also pass them to the panner. The lock lives in
    // PanState, which must therefore exist before any attribute is set.
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    // An empty list is no error and changes nothing; below this point argv can be read without a
    // further test.
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    // The second pass of the box's attributes gives the counts and types again:
    // accepted silently, also when the type fell back to "null".
    const bool frozen = x->initialised != 0;
    // True just while vorn_pan_new processes the box's dictionary for the second time. It silences
    // differences such as @type vbap against a field that now reads "null".
    const bool quiet = x->state->secondPass;
    if (name == S("numinputs") || name == S("numoutputs")) {
        const bool inputs = name == S("numinputs");
        t_int32& field = inputs ? x->numinputs : x->numoutputs;
        const t_int32 v = static_cast<t_int32>(atom_getlong(argv));
        // Before the freeze the value is stored as given; vorn_pan_new raises anything below 1
        // afterwards. The float count follows at once, because a position list may be the next
        // attribute: 4 inputs make it 12.
        if (!frozen) {
            field = v;
            if (inputs)
                x->sourcesCount = 3 * v;
            else
                x->speakersCount = IsBinaural(x) ? 0 : 3 * v;
        } else if (v != field && !quiet) {
            // Reached when the value really differs outside the second pass. Giving the current
            // value again is accepted, and a refusal leaves field and box untouched.
            object_error(Obj(x), inputs ? "could not dynamically change number of inputs"
                                        : "could not dynamically change number of outputs");
            return MAX_ERR_GENERIC;
        }
    } else if (name == S("type") || name == S("subtype")) {
        const bool type = name == S("type");
        // A reference to the field, so that the freeze rules are written once for both names.
        t_symbol*& field = type ? x->type : x->subtype;
        t_symbol* v = atom_getsym(argv);
        if (!frozen) {
            // A number is no law: the default stays, as for itdtype.
            if (!panshared::CheckName(Obj(x), name, argv)) return MAX_ERR_GENERIC;
            field = v;
        } else if (v != field && !quiet) {
            object_error(Obj(x), type ? "could not dynamically change pan type"
                                      : "could not dynamically change pan subtype");
            return MAX_ERR_GENERIC;
        }
    } else if (name == S("sourcespositions")) {
        // Checks the list before the loop below, so a refused list does not get stored in part.
        if (!panshared::CheckNumbers(Obj(x), name, argc, argv)) return MAX_ERR_GENERIC;
        // A short list keeps the values it does not reach.
        const long n = argc < x->sourcesCount ? argc : x->sourcesCount;
        // With 2 inputs the count is 6: a list of 4 numbers sets source 0 and the x of source 1,
        // and its y and z stay. Numbers beyond the count are ignored.
        for (long k = 0; k < n; ++k) x->sourcespositions[k] = static_cast<float>(atom_getfloat(argv + k));
        // No panner exists during the first pass of creation; vorn_pan_new hands over the sources
        // once it has one.
        if (x->panner) {
            panshared::ControlScope scope(x->state->guard);
            HandAllSources(x, x->panner);
        }
        Notify(x);
    } else if (name == S("speakerspositions")) {
        if (!panshared::CheckNumbers(Obj(x), name, argc, argv)) return MAX_ERR_GENERIC;
        // The same rule as for sources. With binaural the count is 0, so n is 0 and nothing is
        // written.
        const long n = argc < x->speakersCount ? argc : x->speakersCount;
        for (long k = 0; k < n; ++k) x->speakerspositions[k] = static_cast<float>(atom_getfloat(argv + k));
        // Deals with a missing panner itself and takes the guard where it is needed, so this
        // branch must not hold it.
        vorn_pan_update_speakerspositions(x);
    } else if (name == S("interpolationtime")) {
        // The field is kept as well as passed on, because replacement panners and newly loaded
        // HRTF sets are given the time again from here.
        x->interpolationtime = static_cast<float>(atom_getfloat(argv));
        if (x->panner) {
            panshared::ControlScope scope(x->state->guard);
            x->panner->SetInterpolationTime(x->interpolationtime);
        }
    } else {
        object_error(Obj(x), "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    Notify(x);
    return MAX_ERR_NONE;
}

t_max_err vorn_pan_set_attr_binaural(vorn_pan_signal_t* x, t_object* attr, long argc, t_atom* argv)
{
    // All binaural attributes share this setter. The value is stored first in nearly every branch
    // and then passed on if the panner is of the right kind; a wrong kind is reported, yet the
    // setter still returns no error.
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    // Read before the name is known; the branches that expect a symbol or a list do not use it.
    const float f = static_cast<float>(atom_getfloat(argv));
    // Tested as a float so that a fraction counts as on: 0.5 gives 1, where a conversion to an
    // integer would give 0.
    const t_int32 flag = atom_getfloat(argv) != 0.0 ? 1 : 0;
    // These three pointers are null when the panner is missing or of another kind. They stay valid
    // through the setter because no branch uses them after a load that may swap the panner.
    auto* b = PannerAs<Vorn::BinauralPanning>(x);
    auto* nf = Is(x->subtype, "nearfield") ? PannerAs<Vorn::BinauralPanningNearfield>(x) : nullptr;
    auto* sm = Is(x->subtype, "snowman") ? PannerAs<Vorn::BinauralPanningSnowmanModel>(x) : nullptr;
    auto wrongKind = [&]() { object_error(Obj(x), "couldnt get object"); };
    panshared::ProcessorGuard& guard = x->state->guard;

    // Symbol attributes are checked here before any of them is stored, so a number leaves the old
    // name in place.
    if ((name == S("hrtffile") || name == S("nearfieldhrtffile") || name == S("itdtype")) &&
        !panshared::CheckName(Obj(x), name, argv))
        return MAX_ERR_GENERIC;
    if (name == S("hrtffile")) {
        x->hrtffile = panshared::IsEmptySymbol(atom_getsym(argv)) ? S("none") : atom_getsym(argv);
        vorn_pan_update_hrtffile(x);
    } else if (name == S("nearfieldhrtffile")) {
        x->nearfieldhrtffile = panshared::IsEmptySymbol(atom_getsym(argv)) ? S("none") : atom_getsym(argv);
        vorn_pan_update_nearfieldhrtffile(x);
    } else if (name == S("radius")) {
        // Stored for any subtype but sent to the panner for near-field alone. In the return below,
        // the comma operator reports the error first and then yields the return value.
        x->radius = f;
        if (Is(x->subtype, "nearfield")) {
            if (!nf) return wrongKind(), MAX_ERR_NONE;
            panshared::ControlScope scope(guard);
            nf->SetMinimumRadiusAroundListener(f);
        }
    } else if (name == S("distanceattenuation") || name == S("crossearselection") ||
               name == S("nfcompensationfilters") || name == S("hrtffilters") || name == S("gainscorrection") ||
               name == S("delayscorrection")) {
        // Picks the field once and uses its address as the identity of the switch further down.
        // The last case needs no test, because the condition above lets only these six names in.
        t_int32* field = name == S("distanceattenuation")     ? &x->distanceattenuation
                         : name == S("crossearselection")     ? &x->crossearselection
                         : name == S("nfcompensationfilters") ? &x->nfcompensationfilters
                         : name == S("hrtffilters")           ? &x->hrtffilters
                         : name == S("gainscorrection")       ? &x->gainscorrection
                                                              : &x->delayscorrection;
        *field = flag;
        if (Is(x->subtype, "nearfield")) {
            if (!nf) return wrongKind(), MAX_ERR_NONE;
            panshared::ControlScope scope(guard);
            // Exactly one of these comparisons holds, so one switch is sent per message.
            if (field == &x->distanceattenuation) nf->EnableDistanceAttenuation(flag);
            if (field == &x->crossearselection) nf->EnableCrossEarsHrtfSelection(flag);
            if (field == &x->nfcompensationfilters) nf->EnableNearfieldFilters(flag);
            if (field == &x->hrtffilters) nf->EnableHrtfFilters(flag);
            if (field == &x->gainscorrection) nf->EnableGainsCorrection(flag);
            if (field == &x->delayscorrection) nf->EnableDelaysCorrection(flag);
        }
        // The earlier scope ended with its block, so the guard is taken again here. This is the
        // one switch after which all source positions are given to the panner again.
        if (field == &x->delayscorrection && x->panner) {
            panshared::ControlScope scope(guard);
            HandAllSources(x, x->panner);
        }
    } else if (name == S("crossfadetime")) {
        x->crossfadetime = f;
        if (!b) return wrongKind(), MAX_ERR_NONE;
        panshared::ControlScope scope(guard);
        b->SetFilterCrossFadeTime(f);
    } else if (name == S("itdtype")) {
        x->itdtype = atom_getsym(argv);
        if (!b) return wrongKind(), MAX_ERR_NONE;
        // A warning and not a refusal: the name is still passed on, and the panner decides what it
        // uses instead.
        if (!Vorn::BinauralPanning::IsITDTypeName(x->itdtype->s_name))
            object_warn(Obj(x), "unknown itdtype %s: the measured ITD is used", x->itdtype->s_name);
        std::string inUse;
        {
            // Setting and reading back happen in one scope, so inUse is the answer to this very
            // change.
            panshared::ControlScope scope(guard);
            b->SetITDType(x->itdtype->s_name);
            b->GetCurrentITDType(inUse);
        }
        // The attribute ends up with the name the panner reports, so an unknown name does not stay
        // visible in the inspector.
        x->itdtype = S(inUse.c_str());
    } else if (name == S("listenerposition")) {
        if (!panshared::CheckNumbers(Obj(x), name, argc, argv)) return MAX_ERR_GENERIC;
        // A short list keeps the coordinates it does not give.
        for (long k = 0; k < 3 && k < argc; ++k) x->listenerposition[k] = static_cast<float>(atom_getfloat(argv + k));
        // Moves the remembered listener too, so that a panner built later starts from the
        // attribute's position and not from an older "listener" message.
        x->state->listener = Vorn::CartesianVector(x->listenerposition[0], x->listenerposition[1], x->listenerposition[2]);
        if (!b) return wrongKind(), MAX_ERR_NONE;
        panshared::ControlScope scope(guard);
        b->SetListenerPosition(x->state->listener);
    } else if (name == S("headradius")) {
        x->headradius = f;
        if (!b) return wrongKind(), MAX_ERR_NONE;
        panshared::ControlScope scope(guard);
        b->SetListenerHeadRadius(f);
    } else if (name == S("torsoradius") || name == S("neckheight") || name == S("torsoreflection")) {
        // Stored whatever the subtype; the panner is told only when it is a snowman model, under
        // one scope for whichever of the three was named.
        if (name == S("torsoradius")) x->torsoradius = f;
        if (name == S("neckheight")) x->neckheight = f;
        if (name == S("torsoreflection")) x->torsoreflection = f;
        if (Is(x->subtype, "snowman")) {
            if (!sm) return wrongKind(), MAX_ERR_NONE;
            panshared::ControlScope scope(guard);
            if (name == S("torsoradius")) sm->SetListenerTorsoRadius(f);
            if (name == S("neckheight")) sm->SetListenerNeckHeight(f);
            if (name == S("torsoreflection")) sm->SetTorsoReflectionCoefficient(f);
        }
    } else {
        object_error(Obj(x), "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    Notify(x);
    return MAX_ERR_NONE;
}

t_max_err vorn_pan_set_attr_hoa(vorn_pan_signal_t* x, t_object* attr, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    t_symbol* given = atom_getsym(argv);
    const bool encoding = name == S("encoding");
    // Unknown names are turned away first, so everything below can treat "not encoding" as
    // "hoasorting".
    if (!encoding && name != S("hoasorting")) {
        object_error(Obj(x), "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    if (!panshared::CheckName(Obj(x), name, argv)) return MAX_ERR_GENERIC;
    // Stored even if the panner is not ambisonic; when it is, the value is overwritten below with
    // what the panner accepted.
    if (encoding) {
        x->encoding = given;
    } else {
        x->hoasorting = given;
    }
    if (x->panner && (Is(x->type, "hoa2d") || Is(x->type, "hoa3d"))) {
        auto* h = PannerAs<Vorn::HOAPanning>(x);
        if (!h) {
            object_error(Obj(x), "couldnt get object");
        } else {
            // Receives the convention that is really in use after the request. Comparing it with
            // the given symbol is how a refusal is noticed, and the attribute then shows this one.
            t_symbol* inUse = nullptr;
            {
                panshared::ControlScope scope(x->state->guard);
                inUse = panshared::SetHoaConvention(*h, encoding, given);
            }
            // Printed after the guard is released. The initialised flag goes along, so the helper
            // can tell creation from later changes.
            panshared::WarnIfRefused(Obj(x), x->initialised, given, inUse,
                                     encoding ? "hoa encoding" : "hoa sorting");
            if (encoding) {
                x->encoding = inUse;
            } else {
                x->hoasorting = inUse;
            }
        }
    }
    Notify(x);
    return MAX_ERR_NONE;
}

t_max_err vorn_pan_set_attr_dbap(vorn_pan_signal_t* x, t_object* attr, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    // Tested before Dbap() is called, so a wrong name is reported as such and not as a wrong
    // panner type.
    if (name != S("spreadmode") && name != S("spread") && name != S("spreadxyz") && name != S("muteoutside")) {
        object_error(Obj(x), "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    Vorn::DbapPanning* d = Dbap(x);
    // Dbap has already told the user; returning no error keeps one problem from being reported
    // twice by this setter.
    if (!d) return MAX_ERR_NONE;
    if (name == S("spreadmode")) {
        if (!panshared::CheckName(Obj(x), name, argv)) return MAX_ERR_GENERIC;
        t_symbol* given = atom_getsym(argv);
        // A temporary value: the field is replaced below by the mode the panner reports, as with
        // the HOA conventions.
        x->spreadmode = given;
        t_symbol* inUse = nullptr;
        {
            panshared::ControlScope scope(x->state->guard);
            inUse = panshared::SetSpreadMode(*d, given);
        }
        panshared::WarnIfRefused(Obj(x), x->initialised, given, inUse, "spreadmode");
        x->spreadmode = inUse;
    } else if (name == S("spread")) {
        // Only the sources the list covers.
        panshared::ForEachSpread(x->numinputs, 1, argc, argv,
                                 [x](long i, float const* v) { vorn_pan_update_spreadomni(x, i, v[0]); });
    } else if (name == S("spreadxyz")) {
        // Three numbers per source here, one for "spread". The update function takes the guard
        // anew for each source, so an audio block may fall between two sources of one list.
        panshared::ForEachSpread(x->numinputs, 3, argc, argv,
                                 [x](long i, float const* v) { vorn_pan_update_spreadxyz(x, i, v); });
    } else {
        // Any number but 0 turns the muting on; the stored field keeps the number itself.
        x->muteoutside = static_cast<t_int32>(atom_getlong(argv));
        panshared::ControlScope scope(x->state->guard);
        d->MuteSourceOutsideSpeakersHull(x->muteoutside != 0);
    }
    Notify(x);
    return MAX_ERR_NONE;
}

// ---- messages --------------------------------------------------------------------

void vorn_pan_source(vorn_pan_signal_t* x, t_symbol*, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    // ReadSourceMessage parses the list and reports what it refuses, so below this call the
    // request is complete and the switch just carries it out.
    panshared::SourceRequest r;
    if (!panshared::ReadSourceMessage(Obj(x), x->numinputs, x->sourcespositions, true, argc, argv, r)) return;
    const long i = r.index;
    switch (r.kind) {
    case panshared::SourceRequest::kSpread:
        vorn_pan_update_spreadomni(x, i, r.values[0]);
        Notify(x);
        break;
    case panshared::SourceRequest::kSpreadXyz:
        vorn_pan_update_spreadxyz(x, i, r.values);
        Notify(x);
        break;
    // Under the guard because the perform routine reads active. Both arrays are written: enabled
    // remembers the wish for the next DSP chain, active makes it count from the next block. No
    // attribute changes, so the box is not notified.
    case panshared::SourceRequest::kMute: {
        panshared::ControlScope scope(x->state->guard);
        x->enabled[i] = r.muted ? 0 : 1;
        x->active[i] = (x->enabled[i] && x->connected[i]) ? 1 : 0;
        break;
    }
    case panshared::SourceRequest::kPosition:
        // Writes one triplet in place: positionIndex 2 starts at float 6. The attribute must
        // follow the message, or saving the box would bring back the older position.
        panshared::StoreLayout(x->sourcespositions + 3 * r.positionIndex, &r.position, 1);
        {
            panshared::ControlScope scope(x->state->guard);
            // Moves this source alone, so the others are not placed again as they are by the
            // sourcespositions attribute.
            x->panner->SetSourcePosition(r.positionIndex, r.position, false);
        }
        Notify(x);
        break;
    }
}

void vorn_pan_loudspeakers(vorn_pan_signal_t* x, t_symbol*, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    // Ignored without a message: binaural output has two ears and no loudspeaker layout.
    if (IsBinaural(x)) return;
    // The reader writes straight into the stored layout; the panner hears of it only when the
    // message was accepted.
    if (panshared::ReadLoudspeakers(Obj(x), x->numoutputs, argc, argv, x->speakerspositions))
        vorn_pan_update_speakerspositions(x);
}

void vorn_pan_loudspeaker(vorn_pan_signal_t* x, t_symbol*, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (IsBinaural(x)) return;
    // Changes one loudspeaker, but the update passes on the whole layout, because the panning laws
    // depend on all positions together.
    if (panshared::ReadLoudspeaker(Obj(x), x->numoutputs, argc, argv, x->speakerspositions))
        vorn_pan_update_speakerspositions(x);
}

void vorn_pan_listener(vorn_pan_signal_t* x, t_symbol*, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    // The list is printed along with the error, so the user can see which message was refused.
    if (!IsBinaural(x)) {
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv,
                                     "message only supported for binaural panning");
        return;
    }
    auto* b = PannerAs<Vorn::BinauralPanning>(x);
    if (!b) {
        object_error(Obj(x), "couldnt get object");
        return;
    }
    if (argc >= 1 && atom_gettype(argv) == A_SYM && atom_getsym(argv) == S("yaw")) {
        // A yaw beyond the float range has no direction.
        if (argc != 2 || (atom_gettype(argv + 1) != A_LONG && atom_gettype(argv + 1) != A_FLOAT) ||
            !std::isfinite(static_cast<float>(atom_getfloat(argv + 1)))) {
            // The test is made after the conversion to float: 1e60 is finite as a double but
            // infinite as a float, so it is refused here, before the remembered yaw changes.
            tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv,
                                         "invalid listener yaw message");
            return;
        }
        // Remembered for replacement panners, then sent to the running one; the scope releases the
        // guard on return.
        x->state->yaw = static_cast<float>(atom_getfloat(argv + 1));
        panshared::ControlScope scope(x->state->guard);
        b->SetListenerYaw(x->state->yaw);
        return;
    }
    // Starts from the listenerposition attribute and is handed to the parser to be changed. The
    // attribute's own field is not written, so the message moves the listener without altering
    // what is saved.
    Vorn::CartesianVector position(x->listenerposition[0], x->listenerposition[1], x->listenerposition[2]);
    if (!get_listener_coordinates_from_atoms(Obj(x), static_cast<unsigned long>(argc), argv, position)) {
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "unknown listener message");
        return;
    }
    // Reached only after a successful parse, so a malformed message moves neither the remembered
    // listener nor the panner's.
    x->state->listener = position;
    panshared::ControlScope scope(x->state->guard);
    b->SetListenerPosition(position);
}

void vorn_pan_corners(vorn_pan_signal_t* x, t_symbol*, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (!Is(x->type, "panr")) {
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "message only supported by panr");
        return;
    }
    auto* r = PannerAs<Vorn::RecursivePanning>(x);
    if (!r) {
        object_error(Obj(x), "couldnt get object");
        return;
    }
    // Read into a local array first, so a refused list leaves the corners in use unchanged.
    float corners[4];
    if (!panshared::ReadCorners(Obj(x), argc, argv, corners)) return;
    panshared::ControlScope scope(x->state->guard);
    r->SetCorners(corners);
}

void vorn_pan_clear(vorn_pan_signal_t* x)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (!x->panner) return;
    // Clearing changes the signal state that Process works with, so it has to fall between two
    // blocks.
    panshared::ControlScope scope(x->state->guard);
    x->panner->Clear();
}

void vorn_pan_implementation(vorn_pan_signal_t* x, t_symbol* name)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    // Null for any panner that is not binaural, so the error below covers a wrong type as well as
    // a missing name.
    auto* b = IsBinaural(x) ? PannerAs<Vorn::BinauralPanning>(x) : nullptr;
    if (!b || panshared::IsEmptySymbol(name)) {
        object_error(Obj(x), "message only supported by binaural");
        return;
    }
    // The library takes an unknown name as "timedomain": refused instead, so
    // that neither the method in use nor the one given to later loads changes.
    if (!tarnodsp::Filter::IsFIRImplementationName(name->s_name)) {
        object_error(Obj(x), "unknown FIR implementation %s: use timedomain or fftconvolution", name->s_name);
        return;
    }
    // Kept for panners and sets that come later: ApplyStateTo and TakeHrtfSet both read it.
    x->state->implementation = name->s_name;
    panshared::ControlScope scope(x->state->guard);
    b->SetFIRFiltersImplementationMethod(name->s_name);
}

void vorn_pan_hrtfinfo(vorn_pan_signal_t* x)
{
    // Takes no lock of its own: vorn_pan_info calls it with the message lock held, so the panner
    // and its header stay in place while they are read.
    auto* b = IsBinaural(x) ? PannerAs<Vorn::BinauralPanning>(x) : nullptr;
    if (!b) {
        object_error(Obj(x), "message only supported by binaural");
        return;
    }
    Vorn::HrtfHeaderInfos const* infos = b->GetHrtfHeaderInfos();
    if (!infos) {
        object_warn(Obj(x), "no hrtf info available");
        return;
    }
    if (infos->numPoints == 0) {  // nothing loaded
        object_error(Obj(x), "couldnt get hrtf info");
        return;
    }
    // The print function gets a copy, so it cannot change the header that the panner still uses.
    Vorn::HrtfHeaderInfos copy = *infos;
    post_hrtf_xml_infos(Obj(x), &copy, "Hrtf");
}

void vorn_pan_info(vorn_pan_signal_t* x)
{
    // Prints what the kind of panner has to tell: one header for most binaural ones, two for
    // near-field, the basis for "sh", the panner infos for HOA. The DSP status follows in each
    // case.
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    // Loads swap panners on message threads only; the guard keeps a second
    // message thread from swapping while this one reads.
    panshared::ProcessorGuard& guard = x->state->guard;
    if (IsBinaural(x)) {
        if (Is(x->subtype, "nearfield")) {
            auto* nf = PannerAs<Vorn::BinauralPanningNearfield>(x);
            if (!nf) {
                object_error(Obj(x), "message only supported by binaural nearfield");
            } else {
                vorn_pan_hrtfinfo(x);
                // Near-field has a second file behind it, and its header is tested on its own, so
                // missing compensation filters do not hide the HRTF information.
                Vorn::HrtfHeaderInfos const* infos = nf->GetCompensationFiltersInfo();
                if (!infos || infos->numPoints == 0) {
                    object_error(Obj(x), "couldnt get hrtf info");
                } else {
                    Vorn::HrtfHeaderInfos copy = *infos;
                    post_hrtf_xml_infos(Obj(x), &copy, "Nearfield filter");
                }
            }
        } else if (Is(x->subtype, "sh")) {
            auto* sh = PannerAs<Vorn::BinauralPanningSphericalHarmonics>(x);
            if (!sh) {
                // The if declares the pointer and tests it in one go: a null pointer and a basis
                // without frequency bins both end in the error branch.
                object_error(Obj(x), "message only supported by binaural sh");
            } else if (Vorn::SphericalHarmonicBasisXmlInfo const* info = sh->GetSphericalHarmonicInfo();
                       info && info->numFrequencyBins > 0) {
                Vorn::SphericalHarmonicBasisXmlInfo copy = *info;
                post_sh_xml_infos(Obj(x), &copy, "SH Basis");
            } else {
                object_error(Obj(x), "couldnt get hrtf info");
            }
        } else {
            vorn_pan_hrtfinfo(x);
        }
    } else if (Is(x->type, "hoa2d") || Is(x->type, "hoa3d")) {
        auto* h = PannerAs<Vorn::HOAPanning>(x);
        if (!h) {
            object_error(Obj(x), "message only supported by hoa");
        } else {
            // Starts out zeroed and is filled under the guard; the printing waits until the guard
            // is free, because the console is slow.
            Vorn::HOAPanning::HOAPannerInfos infos{};
            {
                panshared::ControlScope scope(guard);
                h->GetPannerInfos(infos);
            }
            post_hoa_infos(Obj(x), infos, "HOA");
        }
    } else {
        object_post(Obj(x), "no info available for this type of panning");
    }
    // Common to all types, after whatever was printed above.
    tarnomax::postdspstatus(&x->head);
}

// ---- audio -----------------------------------------------------------------------

t_int* vorn_pan_perform(t_int* w)
{
    // The words follow the dsp_add call in vorn_pan_dsp: w[0] is this routine, w[1] the object,
    // w[2] the vector size.
    auto* x = reinterpret_cast<vorn_pan_signal_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    // Bypass wins over mute here.
    panshared::GuardedPerform(x->head.header, x->head.mute, x->head.bypass, x->state->guard, false, x->outs, x->ins,
                              x->numinputs, x->numoutputs, n, [x, n]() {
                                  // A null panner is not run at all; its outputs still have to be
                                  // written, or the buffers would keep whatever was in them.
                                  if (x->state->isNull) {
                                      panshared::ZeroOutputs(x->outs, x->numoutputs, n);
                                  } else {
                                      // Process reads the inputs through the pointers that Take
                                      // returns, not through x->ins.
                                      t_sample** ins = x->state->finite.Take(x->ins, x->numinputs, n);
                                      x->panner->Process(x->outs, ins, static_cast<unsigned long>(n), x->active);
                                  }
                              });
    // Steps over the routine's own address and its two arguments, 1 + 2 = 3. It has to change
    // together with the argument count given to dsp_add.
    return w + 3;
}

void vorn_pan_dsp(vorn_pan_signal_t* x, t_signal** sp, short* count)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    {
        // Another thread may still be running the old chain while the pointers are replaced, so
        // configuration and flags change under one scope.
        panshared::ControlScope scope(x->state->guard);
        panshared::ConfigureForChain(*x->state, *x->panner, sp, count, x->numinputs, x->numoutputs, x->ins, x->outs,
                                     x->connected);
        // Must follow ConfigureForChain, which is given the connected array; a source muted
        // earlier stays muted, since enabled is not touched here.
        UpdateActive(x);
    }
    // Added after the setup is complete. sp[0] exists because numinputs is at least 1, and its
    // vector size is the count the perform routine gets.
    dsp_add(vorn_pan_perform, 2, x, static_cast<t_int>(sp[0]->s_n));
}

void vorn_pan_assist(vorn_pan_signal_t* x, void*, long direction, long index, char* text)
{
    // Max counts inlets from 0 and the text counts from 1, so index 0 reads "input1". An index
    // outside the range leaves the text as it was.
    if (direction == ASSIST_INLET && index >= 0 && index < x->numinputs) std::snprintf(text, 256, "input%ld", index + 1);
    if (direction == ASSIST_OUTLET && index >= 0 && index < x->numoutputs)
        std::snprintf(text, 256, "output%ld", index + 1);
}

// ---- creation --------------------------------------------------------------------

t_object* AddInstanceAttr(vorn_pan_signal_t* x, char const* name, char const* type, method setter, long offset,
                          char const* label, char const* category)
{
    return panshared::AddInstanceAttr(Obj(x), name, type, setter, offset, label, category);
}

t_object* AddInstanceArray(vorn_pan_signal_t* x, char const* name, long size, method setter, long countOffset,
                           long offset, char const* label, char const* category)
{
    return panshared::AddInstanceArray(Obj(x), name, size, setter, countOffset, offset, label, category);
}

// Called after the default has been written to the attribute, so that the field takes that
// default.
void Reset(vorn_pan_signal_t* x, char const* name) { panshared::ResetAttribute(Obj(x), name); }

// Adds attributes to this one object, not to the class, so that other panner types do not show
// them. Each is created, given its default text and then reset; the order matters, because the
// reset needs the default to be there. The setter runs against the panner, which must already
// exist.
void AddBinauralAttributes(vorn_pan_signal_t* x)
{
    const method set = (method)vorn_pan_set_attr_binaural;
    t_symbol* f32 = S("float32");
    t_symbol* lng = S("long");
    char text[64];
    // listenerCount is the array's length field; vorn_pan_new sets it to 3 before this call.
    t_object* a = AddInstanceArray(x, "listenerposition", 3, set, offsetof(vorn_pan_signal_t, listenerCount),
                                   offsetof(vorn_pan_signal_t, listenerposition), "listener position", "binaural");
    panshared::AttrParse(a, "default", f32, panshared::FloatList(0.f, 3).c_str());
    Reset(x, "listenerposition");
    a = AddInstanceAttr(x, "hrtffile", "symbol", set, offsetof(vorn_pan_signal_t, hrtffile), "hrtf file", "binaural");
    panshared::AttrText(a, "style", "file");
    panshared::AttrText(a, "default", "none");
    Reset(x, "hrtffile");
    a = AddInstanceAttr(x, "crossfadetime", "float32", set, offsetof(vorn_pan_signal_t, crossfadetime),
                        "filter cross fade time (msec)", "binaural");
    // The last two arguments say which limits apply: here the lower one, 0, and no upper one.
    attr_addfilter_clip(a, 0, 0, 1, 0);
    // Defaults are passed as text, so the library's constant is printed first. Taking it from the
    // library keeps the attribute and the panner in agreement.
    std::snprintf(text, sizeof text, "%f", static_cast<double>(Vorn::HrtfFiltering::DefaultCrossFadeTime));
    panshared::AttrParse(a, "default", f32, text);
    Reset(x, "crossfadetime");
    a = AddInstanceAttr(x, "itdtype", "symbol", set, offsetof(vorn_pan_signal_t, itdtype), "itd type", "binaural");
    panshared::AttrText(a, "style", "enum");
    // Names offered in the inspector. A name outside this list can still arrive by message, which
    // is why the setter checks it again.
    panshared::AttrParse(a, "enumvals", S("symbol"), "basic woodworth measurement larcherjot savioja miller");
    panshared::AttrText(a, "default", "measurement");
    Reset(x, "itdtype");
    a = AddInstanceAttr(x, "headradius", "float32", set, offsetof(vorn_pan_signal_t, headradius),
                        "listener head radius [m]", "binaural");
    attr_addfilter_clip(a, 0, 0, 1, 0);
    std::snprintf(text, sizeof text, "%f", static_cast<double>(Vorn::VornDefaultParameters::DefaultHeadRadius));
    panshared::AttrParse(a, "default", f32, text);
    Reset(x, "headradius");

    if (Is(x->subtype, "snowman")) {
        struct Item {
            char const* name;
            long offset;
            char const* label;
            double def;
            // A negative value means no upper limit.
            double max;
        };
        const Item items[] = {
            {"torsoreflection", offsetof(vorn_pan_signal_t, torsoreflection), "torso reflection coefficient",
             Vorn::BinauralPanningSnowmanModel::DefaultTorsoReflectionCoefficient, 1.0},
            {"torsoradius", offsetof(vorn_pan_signal_t, torsoradius), "listener torso radius [m]",
             Vorn::VornDefaultParameters::DefaultTorsoRadius, -1.0},
            {"neckheight", offsetof(vorn_pan_signal_t, neckheight), "listener neck height [m]",
             Vorn::VornDefaultParameters::DefaultNeckHeight, -1.0},
        };
        for (Item const& it : items) {
            a = AddInstanceAttr(x, it.name, "float32", set, it.offset, it.label, "binaural");
            // With max 1.0 the reflection coefficient is clipped to 0..1; with -1.0 the last
            // argument becomes 0 and the radius and height are limited from below alone.
            attr_addfilter_clip(a, 0, it.max, 1, it.max > 0 ? 1 : 0);
            std::snprintf(text, sizeof text, "%f", it.def);
            panshared::AttrParse(a, "default", f32, text);
            Reset(x, it.name);
        }
    }
    if (Is(x->subtype, "nearfield")) {
        a = AddInstanceAttr(x, "nearfieldhrtffile", "symbol", set, offsetof(vorn_pan_signal_t, nearfieldhrtffile),
                            "nearfield hrtf file", "binaural");
        panshared::AttrText(a, "style", "file");
        panshared::AttrText(a, "default", "none");
        Reset(x, "nearfieldhrtffile");
        a = AddInstanceAttr(x, "radius", "float32", set, offsetof(vorn_pan_signal_t, radius),
                            "radius around listener (m)", "binaural");
        // The library's minimum radius serves as both the lower limit and the default, so the
        // attribute starts at the closest distance allowed.
        attr_addfilter_clip(a, Vorn::VornDefaultParameters::MinRadius, 0, 1, 0);
        std::snprintf(text, sizeof text, "%f", static_cast<double>(Vorn::VornDefaultParameters::MinRadius));
        panshared::AttrParse(a, "default", f32, text);
        Reset(x, "radius");
        struct Switch {
            char const* name;
            long offset;
            char const* label;
            // Text, because it is parsed as the attribute's default; "0" marks the two corrections
            // that start switched off.
            char const* def;
        };
        const Switch switches[] = {
            {"distanceattenuation", offsetof(vorn_pan_signal_t, distanceattenuation), "distance attenuation", "1"},
            {"crossearselection", offsetof(vorn_pan_signal_t, crossearselection), "cross ears hrtf selection", "1"},
            {"nfcompensationfilters", offsetof(vorn_pan_signal_t, nfcompensationfilters),
             "nearfield compensation filters", "1"},
            {"hrtffilters", offsetof(vorn_pan_signal_t, hrtffilters), "hrtf filters", "1"},
            {"gainscorrection", offsetof(vorn_pan_signal_t, gainscorrection),
             "monaural gains correction for distance attenuation", "0"},
            {"delayscorrection", offsetof(vorn_pan_signal_t, delayscorrection), "monaural delays (ITD) correction",
             "0"},
        };
        for (Switch const& s : switches) {
            a = AddInstanceAttr(x, s.name, "long", set, s.offset, s.label, "binaural");
            // Both limits are in use, so the switches stay within 0 and 1.
            attr_addfilter_clip(a, 0, 1, 1, 1);
            panshared::AttrText(a, "style", "onoff");
            panshared::AttrParse(a, "default", lng, s.def);
            Reset(x, s.name);
        }
    }
}

void AddHoaAttributes(vorn_pan_signal_t* x)
{
    // The last argument tells the helper whether the panner is two-dimensional. It looks at the
    // object the factory made, so the panner has to exist before this call.
    panshared::AddHoaPanAttributes(Obj(x), (method)vorn_pan_set_attr_hoa, offsetof(vorn_pan_signal_t, encoding),
                                   offsetof(vorn_pan_signal_t, hoasorting),
                                   dynamic_cast<Vorn::HOA2DPanning*>(x->panner) != nullptr);
}

void AddDbapAttributes(vorn_pan_signal_t* x)
{
    panshared::AddDbapAttributesOf(x, (method)vorn_pan_set_attr_dbap, kMaxChannels);
}

// Gives the header, the panner and the state to one shared routine; the error paths of
// vorn_pan_new come through here too, partly with a null panner.
void vorn_pan_free(vorn_pan_signal_t* x) { panshared::FreeSignalObject(&x->head.header, x->panner, x->state); }

// Creation runs in a fixed order. State and defaults come first, then a first pass over the box's
// attributes that stores counts and types, then the panner built from them, then the attributes of
// its kind, then a second pass that applies the box's values to the panner. Signals are made last,
// when the counts can no longer change.
void* vorn_pan_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_pan_signal_t*>(object_alloc(vorn_pan_class));
    if (!x) return nullptr;
    // Max leaves the box being created in the "#B" symbol during this call, so it must be fetched
    // now; Notify needs it later.
    x->head.box = gensym("#B")->s_thing;
    // Set before any attribute is processed, because the setters test it to know whether there is
    // a panner to talk to.
    x->panner = nullptr;
    x->initialised = 0;
    // Has to come before the first attribute is set: every setter begins by locking the mutex
    // inside it.
    x->state = new PanState();
    x->listenerCount = 3;
    // Declared defaults for what the box does not give.
    x->numinputs = 1;
    x->numoutputs = 4;
    x->type = S("panr");
    x->subtype = S("direct");
    x->interpolationtime = 30.f;
    // Three floats for the one default source; the next line has 12 for the four default outputs.
    x->sourcesCount = 3;
    x->speakersCount = 12;
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) {
        object_error(Obj(x), "couldnt process dictionnary");
        vorn_pan_free(x);
        object_free(x);
        return nullptr;
    }
    // Counts and types decide what is built: stored first, frozen after.
    panshared::ApplyClassAttributes(Obj(x), d,
                                    {"mute", "bypass", "numinputs", "numoutputs", "type", "subtype", "sourcespositions",
                                     "speakerspositions", "interpolationtime"});
    // Zero or negative counts are raised to 1, so the factory, the loops and the first signal in
    // vorn_pan_dsp have something to work with.
    if (x->numinputs < 1) x->numinputs = 1;
    if (x->numoutputs < 1) x->numoutputs = 1;
    if (!x->type) x->type = S("panr");
    if (!x->subtype) x->subtype = S("direct");
    // Worked out again because the setter used the raw values and, for numoutputs, the type known
    // at that moment. A box with 2 outputs and type binaural may have stored 6 there, and it has
    // to be 0.
    x->sourcesCount = 3 * x->numinputs;
    x->speakersCount = IsBinaural(x) ? 0 : 3 * x->numoutputs;
    // An exception and a null result are brought to the same state, so one exit below deals with
    // both.
    try {
        x->panner = Vorn::Pan::factory(static_cast<unsigned int>(x->numinputs),
                                       static_cast<unsigned int>(x->numoutputs), x->type->s_name, x->subtype->s_name);
    } catch (std::exception const& e) {
        object_error(Obj(x), "%s", e.what());
        x->panner = nullptr;
    }
    if (!x->panner) {
        object_error(Obj(x), "couldnt create object (vorn_pan_initialize)");
        object_error(Obj(x), "couldnt create object (vorn_pan_new)");
        vorn_pan_free(x);
        object_free(x);
        return nullptr;
    }
    if (!Vorn::Pan::IsValidPanSubType(x->subtype->s_name))
        object_warn(Obj(x), "unknown subtype %s: direct is used", x->subtype->s_name);
    // Catches two cases: a configuration the factory answered with a null panner, and "null" asked
    // for by name.
    if (dynamic_cast<Vorn::NullPanning*>(x->panner) || Is(x->type, "null")) {
        const std::string why = Vorn::Pan::WhyUnsupported(x->type->s_name, x->subtype->s_name,
                                                           static_cast<unsigned int>(x->numoutputs));
        if (why.empty())
            object_warn(Obj(x), "Unsupported configuration. Using null panning");
        else
            object_warn(Obj(x), "Unsupported configuration: %s. Using null panning", why.c_str());
        // From here on the tests for binaural, hoa and dbap fail, so none of their attributes are
        // added for a panner that could not use them.
        x->type = S("null");
        // Needed when the box asked for binaural, because the count was set to 0 above; 2 outputs
        // now give 6.
        x->speakersCount = 3 * x->numoutputs;
        x->state->isNull = dynamic_cast<Vorn::NullPanning*>(x->panner) != nullptr;
    }
    // All sources count as heard until vorn_pan_dsp finds out which inputs are connected.
    for (long i = 0; i < x->numinputs; ++i) {
        x->enabled[i] = 1;
        x->active[i] = 1;
    }
    if (IsBinaural(x)) {
        x->speakersCount = 0;
        x->listenerCount = 3;
        AddBinauralAttributes(x);
    }
    if (Is(x->type, "hoa2d") || Is(x->type, "hoa3d")) AddHoaAttributes(x);
    if (Is(x->type, "dbap")) AddDbapAttributes(x);
    // The default layout first, so that a box's @speakerspositions replaces it.
    vorn_pan_initialize_speakers_positions(x);
    // From here the setters refuse a different count or type. The array counts and the attributes
    // added above rely on those four staying as they are.
    x->initialised = 1;
    x->state->secondPass = true;
    // Goes through the whole dictionary, now with a panner and with the attributes of its kind in
    // place, so values such as hrtffile, which the first pass did not name, take effect here.
    attr_dictionary_process(x, d);
    x->state->secondPass = false;

    // Run whether or not the box gave a layout, since the default one has only been stored so far.
    vorn_pan_update_speakerspositions(x);
    Vorn::Speakers::GetRegularlySpaced(x->sourcespositions, static_cast<unsigned int>(x->numinputs));
    HandAllSources(x, x->panner);
    Notify(x);

    // Uses the final counts; the signal inlets and outlets must agree with the arrays that
    // vorn_pan_dsp fills.
    panshared::MakeSignals(&x->head.header, x->numinputs, x->numoutputs);
    return x;
}

// A restore does not place again what it gives back unchanged: the gains and
// binaural filters would glide and fade again.
t_max_err vorn_pan_setvalueof(vorn_pan_signal_t* x, long count, t_atom* values)
{
    // The three position lists that are left alone when a restore brings the same values. Built
    // once and shared by all objects, as the names do not change.
    static std::vector<std::string> const keep = {"listenerposition", "sourcespositions", "speakerspositions"};
    return tarnomax::SetValueOfKeepingUnchanged(Obj(x), count, values, {}, keep);
}

t_max_err vorn_pan_recallpreset(vorn_pan_signal_t* x, t_symbol*, short count, t_atom* values)
{
    // A preset takes the same path as a pattr restore, so unchanged positions are kept here too.
    return vorn_pan_setvalueof(x, count, values);
}

}  // namespace

// Registers the class once, when Max loads the external. Several messages are second names for one
// handler, such as "read" for "load" and "speaker" for "loudspeaker". The attributes added here
// belong to every object; those of the binaural, HOA and dbap kinds are added per object in
// vorn_pan_new. Counts and types have order 1 to 4, ahead of the positions whose array lengths
// depend on them. The class pointer is stored for object_alloc, and class_register comes last,
// when messages and attributes are complete.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.pan~", (method)vorn_pan_new, (method)vorn_pan_free, sizeof(vorn_pan_signal_t),
                           nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_pan_class = c;
    tarnomax::class_addstandardmessages(c, true, false);
    class_addmethod(c, (method)vorn_pan_setvalueof, "setvalueof", A_CANT, 0);
    class_addmethod(c, (method)vorn_pan_recallpreset, "recallpreset", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_source, "source", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_loudspeakers, "loudspeakers", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_loudspeakers, "speakers", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_loudspeaker, "loudspeaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_loudspeaker, "speaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_info, "info", 0);
    class_addmethod(c, (method)vorn_pan_clear, "clear", 0);
    class_addmethod(c, (method)vorn_pan_corners, "corners", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_implementation, "implementation", A_SYM, 0);
    class_addmethod(c, (method)vorn_pan_listener, "listener", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_load, "load", A_DEFSYM, 0);
    class_addmethod(c, (method)vorn_pan_load, "read", A_DEFSYM, 0);
    class_addmethod(c, (method)vorn_pan_load_nf, "loadnf", A_DEFSYM, 0);
    class_addmethod(c, (method)vorn_pan_load_nf, "loadNF", A_DEFSYM, 0);
    class_addmethod(c, (method)vorn_pan_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_pan_assist, "assist", A_CANT, 0);

    panshared::AddDocumentationAttributes(c, offsetof(vorn_pan_signal_t, head.classdescription),
                                          offsetof(vorn_pan_signal_t, head.externalversion),
                                          "Generic multiple inputs panner with different panning methods");
    panshared::AddMuteAndBypass(c, offsetof(vorn_pan_signal_t, head.mute), offsetof(vorn_pan_signal_t, head.bypass));

    t_symbol* lng = S("long");
    t_symbol* f32 = S("float32");
    const method set = (method)vorn_pan_set_attr;
    const std::string types = Vorn::Pan::GetListOfAvailablePanType(" ");
    const panshared::FixedAttribute fixed[] = {
        {"numinputs", offsetof(vorn_pan_signal_t, numinputs), "number of input channels", nullptr, "1", "order", "1"},
        {"numoutputs", offsetof(vorn_pan_signal_t, numoutputs), "number of output channels", nullptr, "4", "order",
         "2"},
        {"type", offsetof(vorn_pan_signal_t, type), "panning type", types.c_str(), "panr", "order", "3"},
        {"subtype", offsetof(vorn_pan_signal_t, subtype), "panning subtype",
         "direct early diffuse nearfield sh sphericalheadmodel snowman", "direct", "order", "4"},
    };
    panshared::AddFixedAttributes(c, set, kMaxChannels, fixed, sizeof fixed / sizeof fixed[0]);
    class_addattr(c, attr_offset_array_new("sourcespositions", f32, 3 * kMaxChannels, 0, nullptr, set,
                                           offsetof(vorn_pan_signal_t, sourcesCount),
                                           offsetof(vorn_pan_signal_t, sourcespositions)));
    panshared::ClassText(c, "sourcespositions", "label", "sources positions");
    panshared::ClassText(c, "sourcespositions", "units", "xyz");
    panshared::ClassParse(c, "sourcespositions", "order", lng, "5");
    class_addattr(c, attr_offset_array_new("speakerspositions", f32, 6 * kMaxChannels, 0, nullptr, set,
                                           offsetof(vorn_pan_signal_t, speakersCount),
                                           offsetof(vorn_pan_signal_t, speakerspositions)));
    panshared::ClassText(c, "speakerspositions", "label", "speakers positions");
    panshared::ClassText(c, "speakerspositions", "units", "xyz");
    t_object* a =
        attr_offset_new("interpolationtime", f32, 0, nullptr, set, offsetof(vorn_pan_signal_t, interpolationtime));
    attr_addfilter_clip(a, 0, 200, 1, 1);
    class_addattr(c, a);
    panshared::ClassText(c, "interpolationtime", "label", "interpolation time (ramp and delay lines)");
    panshared::ClassParse(c, "interpolationtime", "minvalue", f32, "0.000000");
    panshared::ClassParse(c, "interpolationtime", "maxvalue", f32, "200.000000");
    panshared::ClassParse(c, "interpolationtime", "default", f32, "30.000000");
    panshared::ClassParse(c, "interpolationtime", "order", lng, "6");

    class_dspinit(c);
    class_register(gensym("box"), c);
}
