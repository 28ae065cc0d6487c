// vorn.pan~: one panner of the panning library on live audio. numinputs mono
// sources in, numoutputs loudspeaker (ear, ambisonic channel) signals out;
// the law is fixed at creation by type and subtype.
//
// Every change a message makes to the panner happens under the processor
// guard (PanShared.h), so it falls between two blocks. HRTF and near-field
// loads build a replacement panner off the audio thread, bring it to the
// object's state, load into it and swap it in under the guard.
#include "PanShared.h"

#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"
#include "maxintegration/TarnoMaxHOAPannerPrinters.h"
#include "maxintegration/TarnoMaxHrtfPrinters.h"

#include "TarnoDspException.h"
#include "geometry/VornDefaultLayouts.h"
#include "pan/VornBinauralPanning.h"
#include "pan/VornBinauralPanningNearFieldModel.h"
#include "pan/VornBinauralPanningSnowmanModel.h"
#include "pan/VornBinauralPanningSphericalHarmonicsModel.h"
#include "pan/VornDbapPanning.h"
#include "pan/VornHOAPanning.h"
#include "pan/VornNullPanning.h"
#include "pan/VornPan.h"
#include "pan/VornRecursivePanning.h"
#include "hrtf/VornHRTF.h"
#include "pan/VornBinauralPanningHrtfFiltering.h"
#include "room/VornDefaultParameters.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr long kMaxChannels = 64;
constexpr long kMaxSignals = 256;

// What the object keeps beside its attribute fields: the hand-over guard and
// what a replacement panner must be given to sound like the current one.
struct PanState {
    panshared::ProcessorGuard guard;
    // Serialises the message threads (main and scheduler): a load swaps the
    // processor, which no other handler may hold meanwhile. Never taken by
    // the audio thread.
    std::recursive_mutex messageLock;
    float samplerate = 0.f;
    unsigned int vectorSize = 0;
    bool configured = false;
    bool secondPass = false;
    bool isNull = false;
    Vorn::CartesianVector listener;  // where the "listener" message last put it
    float yaw = 0.f;
    std::string implementation;
    std::string nearPath;  // compensation filters in use
};

struct vorn_pan_signal_t {
    tarnomax::_TarnoMspObject head;
    t_sample* ins[kMaxSignals];
    t_sample* outs[kMaxSignals];
    short connected[kMaxSignals];
    Vorn::Pan* panner;
    char initialised;
    long speakersCount;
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
    short enabled[kMaxChannels];
    short active[kMaxChannels];
    PanState* state;
};

t_class* vorn_pan_class = nullptr;

t_object* Obj(vorn_pan_signal_t* x) { return &x->head.header.z_ob; }
t_symbol* S(char const* text) { return gensym(text); }
bool Is(t_symbol* s, char const* text) { return s && std::strcmp(s->s_name, text) == 0; }
void Notify(vorn_pan_signal_t* x) { panshared::NotifyBox(x->head.box); }

Vorn::CartesianVector SourceAt(vorn_pan_signal_t* x, long i)
{
    return Vorn::CartesianVector(x->sourcespositions[3 * i], x->sourcespositions[3 * i + 1],
                                 x->sourcespositions[3 * i + 2]);
}

std::vector<Vorn::CartesianVector> Layout(vorn_pan_signal_t* x)
{
    std::vector<Vorn::CartesianVector> layout(static_cast<size_t>(x->numoutputs));
    for (long j = 0; j < x->numoutputs; ++j)
        layout[static_cast<size_t>(j)] = Vorn::CartesianVector(
            x->speakerspositions[3 * j], x->speakerspositions[3 * j + 1], x->speakerspositions[3 * j + 2]);
    return layout;
}

bool IsBinaural(vorn_pan_signal_t* x) { return Is(x->type, "binaural"); }

template <typename T>
T* PannerAs(vorn_pan_signal_t* x)
{
    return dynamic_cast<T*>(x->panner);
}

// ---- hand-over ---------------------------------------------------------------

void HandAllSources(vorn_pan_signal_t* x, Vorn::Pan* p)
{
    for (long i = 0; i < x->numinputs; ++i) p->SetSourcePosition(static_cast<unsigned int>(i), SourceAt(x, i), false);
}

void UpdateActive(vorn_pan_signal_t* x)
{
    for (long i = 0; i < x->numinputs; ++i) x->active[i] = (x->connected[i] && x->enabled[i]) ? 1 : 0;
}

// vorn_pan_update_speakerspositions
void vorn_pan_update_speakerspositions(vorn_pan_signal_t* x)
{
    Notify(x);
    if (!x->panner || x->numoutputs <= 0) return;
    std::vector<Vorn::CartesianVector> layout = Layout(x);
    panshared::ControlScope scope(x->state->guard);
    x->panner->SetLoudspeakerPositions(layout.data());
}

void vorn_pan_initialize_speakers_positions(vorn_pan_signal_t* x)
{
    const unsigned int n = static_cast<unsigned int>(x->numoutputs);
    if (Vorn::CartesianVector const* table = Vorn::Speakers::getDefaultForChannels(n)) {
        for (unsigned int j = 0; j < n; ++j) {
            x->speakerspositions[3 * j] = table[j].x;
            x->speakerspositions[3 * j + 1] = table[j].y;
            x->speakerspositions[3 * j + 2] = table[j].z;
        }
    } else {
        Vorn::Speakers::GetRegularlySpaced(x->speakerspositions, n);
    }
    vorn_pan_update_speakerspositions(x);
}

// Everything a fresh panner of the same kind needs to continue where the
// current one is: used before a file is loaded into a replacement.
void ApplyStateTo(vorn_pan_signal_t* x, Vorn::Pan* p)
{
    PanState& st = *x->state;
    if (st.configured) p->Configure(st.samplerate, st.vectorSize, true);
    p->SetInterpolationTime(x->interpolationtime);
    if (x->numoutputs > 0) {
        std::vector<Vorn::CartesianVector> layout = Layout(x);
        p->SetLoudspeakerPositions(layout.data());
    }
    if (auto* b = dynamic_cast<Vorn::BinauralPanning*>(p)) {
        b->SetFilterCrossFadeTime(x->crossfadetime);
        if (x->itdtype) b->SetITDType(x->itdtype->s_name);
        b->SetListenerHeadRadius(x->headradius);
        b->SetListenerPosition(st.listener);
        b->SetListenerYaw(st.yaw);
        if (!st.implementation.empty()) b->SetFIRFiltersImplementationMethod(st.implementation.c_str());
    }
    if (Is(x->subtype, "snowman")) {
        if (auto* s = dynamic_cast<Vorn::BinauralPanningSnowmanModel*>(p)) {
            s->SetListenerTorsoRadius(x->torsoradius);
            s->SetListenerNeckHeight(x->neckheight);
            s->SetTorsoReflectionCoefficient(x->torsoreflection);
        }
    }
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
    HandAllSources(x, p);
}

// Puts the replacement in place between two blocks; the old panner is
// deleted here, on the message thread.
void SwapPanner(vorn_pan_signal_t* x, Vorn::Pan* replacement)
{
    Vorn::Pan* old = nullptr;
    {
        panshared::ControlScope scope(x->state->guard);
        old = x->panner;
        x->panner = replacement;
    }
    delete old;
}

// ---- binaural loads ------------------------------------------------------------

void vorn_pan_update_hrtffile(vorn_pan_signal_t* x)
{
    if (!IsBinaural(x) || !x->panner) {
        object_error(Obj(x), "message only supported by binaural");
        return;
    }
    if (x->hrtffile == S("none") || panshared::IsEmptySymbol(x->hrtffile)) return;
    t_symbol* name = x->hrtffile;
    std::string path;
    if (!panshared::ResolveDataFile(Obj(x), name, path)) return;
    if (path != "kemar" && !panshared::Contains(path, ".coll") && !panshared::Contains(path, ".hrtf") &&
        !panshared::Contains(path, ".shb")) {
        object_error(Obj(x), "Can only load from coll or hrtf files");
        Notify(x);
        return;
    }
    Vorn::Pan* fresh = Vorn::Pan::factory(static_cast<unsigned int>(x->numinputs),
                                          static_cast<unsigned int>(x->numoutputs), x->type->s_name,
                                          x->subtype->s_name);
    auto* b = dynamic_cast<Vorn::BinauralPanning*>(fresh);
    if (!b) {
        delete fresh;
        object_error(Obj(x), "couldnt get object");
        return;
    }
    bool loaded = false;
    try {
        ApplyStateTo(x, fresh);
        loaded = b->LoadFromFile(path.c_str());
        if (loaded && !x->state->nearPath.empty()) {
            if (auto* nf = dynamic_cast<Vorn::BinauralPanningNearfield*>(fresh))
                nf->LoadCompensationFilters(x->state->nearPath.c_str());
        }
        if (loaded) HandAllSources(x, fresh);
    } catch (std::exception const& e) {
        delete fresh;
        object_error(Obj(x), "%s", e.what());
        return;
    }
    if (loaded) {
        SwapPanner(x, fresh);
        object_post(Obj(x), "Loaded hrtf from %s", path.c_str());
    } else {
        delete fresh;
        object_error(Obj(x), "Error loading file %s", path.c_str());
        x->hrtffile = S("none");
    }
    Notify(x);
}

void vorn_pan_update_nearfieldhrtffile(vorn_pan_signal_t* x)
{
    Notify(x);
    if (x->nearfieldhrtffile == S("none") || panshared::IsEmptySymbol(x->nearfieldhrtffile)) return;
    if (!IsBinaural(x) || !Is(x->subtype, "nearfield") || !x->panner) {
        object_error(Obj(x), "message only supported by binaural nearfield");
        return;
    }
    if (!PannerAs<Vorn::BinauralPanningNearfield>(x)) {
        object_error(Obj(x), "couldnt get object");
        return;
    }
    t_symbol* name = x->nearfieldhrtffile;
    std::string path;
    if (!panshared::ResolveDataFile(Obj(x), name, path)) return;
    if (path == "kemar" || !panshared::Contains(path, ".near")) {
        object_error(Obj(x), "Can only load near files");
        return;
    }
    // The replacement takes the current HRTF set by loading its file again;
    // the set a panner starts with is the built-in one.
    Vorn::Pan* fresh = Vorn::Pan::factory(static_cast<unsigned int>(x->numinputs),
                                          static_cast<unsigned int>(x->numoutputs), x->type->s_name,
                                          x->subtype->s_name);
    auto* nf = dynamic_cast<Vorn::BinauralPanningNearfield*>(fresh);
    if (!nf) {
        delete fresh;
        object_error(Obj(x), "couldnt get object");
        return;
    }
    bool loaded = false;
    try {
        ApplyStateTo(x, fresh);
        if (x->hrtffile != S("none") && !panshared::IsEmptySymbol(x->hrtffile)) {
            std::string hrtfPath;
            if (panshared::IsKemar(x->hrtffile)) {
                hrtfPath = "kemar";
            } else {
                hrtfPath = tarnomax::FindFile(x->hrtffile->s_name);
            }
            if (!hrtfPath.empty()) nf->LoadFromFile(hrtfPath.c_str());
        }
        loaded = nf->LoadCompensationFilters(path.c_str());
        if (loaded) HandAllSources(x, fresh);
    } catch (tarnodsp::TarnoDspException const& e) {
        delete fresh;
        object_error(Obj(x), "%s", e.what());
        return;
    } catch (...) {
        delete fresh;
        object_error(Obj(x), "couldnt locate file %s", name->s_name);
        return;
    }
    if (loaded) {
        x->state->nearPath = path;
        SwapPanner(x, fresh);
        object_post(Obj(x), "Loaded nearfield compensation filters from %s", path.c_str());
    } else {
        delete fresh;
        object_error(Obj(x), "Error loading compensation filters from %s", path.c_str());
        x->nearfieldhrtffile = S("none");
    }
}

void vorn_pan_load(vorn_pan_signal_t* x, t_symbol* name)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    x->hrtffile = panshared::IsEmptySymbol(name) ? S("none") : name;
    vorn_pan_update_hrtffile(x);
}

void vorn_pan_load_nf(vorn_pan_signal_t* x, t_symbol* name)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    x->nearfieldhrtffile = panshared::IsEmptySymbol(name) ? S("none") : name;
    vorn_pan_update_nearfieldhrtffile(x);
}

// ---- spread --------------------------------------------------------------------

// One source's directional spread. False after a reported refusal.
bool vorn_pan_update_spreadxyz(vorn_pan_signal_t* x, long i, float const* values)
{
    if (!Is(x->type, "dbap") || !x->panner) {
        object_error(Obj(x), "message only supported by dbap");
        return false;
    }
    auto* d = PannerAs<Vorn::DbapPanning>(x);
    if (!d) {
        object_error(Obj(x), "couldnt get object");
        return false;
    }
    float v[3];
    for (int k = 0; k < 3; ++k) {
        v[k] = panshared::ClampPercent(values[k]);
        x->spreadxyz[3 * i + k] = v[k];
    }
    panshared::ControlScope scope(x->state->guard);
    d->SetDirectionalSpreadFactor(static_cast<unsigned int>(i), v);
    return true;
}

bool vorn_pan_update_spreadomni(vorn_pan_signal_t* x, long i, float value)
{
    if (!Is(x->type, "dbap") || !x->panner) {
        object_error(Obj(x), "message only supported by dbap");
        return false;
    }
    auto* d = PannerAs<Vorn::DbapPanning>(x);
    if (!d) {
        object_error(Obj(x), "couldnt get object");
        return false;
    }
    const float v = panshared::ClampPercent(value);
    x->spread[i] = v;
    panshared::ControlScope scope(x->state->guard);
    d->SetOmniSpreadFactor(static_cast<unsigned int>(i), v);
    return true;
}

// ---- attribute setters -----------------------------------------------------------

t_max_err vorn_pan_set_attr(vorn_pan_signal_t* x, t_object* attr, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    // The second pass of the box's attributes gives the counts and types again:
    // accepted silently, also when the type fell back to "null".
    const bool frozen = x->initialised != 0;
    const bool quiet = x->state->secondPass;
    if (name == S("numinputs")) {
        const t_int32 v = static_cast<t_int32>(atom_getlong(argv));
        if (!frozen) {
            x->numinputs = v;
            x->sourcesCount = 3 * v;
        } else if (v != x->numinputs && !quiet) {
            object_error(Obj(x), "could not dynamically change number of inputs");
            return MAX_ERR_GENERIC;
        }
    } else if (name == S("numoutputs")) {
        const t_int32 v = static_cast<t_int32>(atom_getlong(argv));
        if (!frozen) {
            x->numoutputs = v;
            x->speakersCount = IsBinaural(x) ? 0 : 3 * v;
        } else if (v != x->numoutputs && !quiet) {
            object_error(Obj(x), "could not dynamically change number of outputs");
            return MAX_ERR_GENERIC;
        }
    } else if (name == S("type")) {
        t_symbol* v = atom_getsym(argv);
        if (!frozen) {
            x->type = v;
        } else if (v != x->type && !quiet) {
            object_error(Obj(x), "could not dynamically change pan type");
            return MAX_ERR_GENERIC;
        }
    } else if (name == S("subtype")) {
        t_symbol* v = atom_getsym(argv);
        if (!frozen) {
            x->subtype = v;
        } else if (v != x->subtype && !quiet) {
            object_error(Obj(x), "could not dynamically change pan subtype");
            return MAX_ERR_GENERIC;
        }
    } else if (name == S("sourcespositions")) {
        // A short list keeps the values it does not reach.
        const long n = argc < x->sourcesCount ? argc : x->sourcesCount;
        for (long k = 0; k < n; ++k) x->sourcespositions[k] = static_cast<float>(atom_getfloat(argv + k));
        if (x->panner) {
            panshared::ControlScope scope(x->state->guard);
            HandAllSources(x, x->panner);
        }
        Notify(x);
    } else if (name == S("speakerspositions")) {
        const long n = argc < x->speakersCount ? argc : x->speakersCount;
        for (long k = 0; k < n; ++k) x->speakerspositions[k] = static_cast<float>(atom_getfloat(argv + k));
        vorn_pan_update_speakerspositions(x);
    } else if (name == S("interpolationtime")) {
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
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    const float f = static_cast<float>(atom_getfloat(argv));
    const t_int32 flag = atom_getfloat(argv) != 0.0 ? 1 : 0;
    auto* b = PannerAs<Vorn::BinauralPanning>(x);
    auto* nf = Is(x->subtype, "nearfield") ? PannerAs<Vorn::BinauralPanningNearfield>(x) : nullptr;
    auto* sm = Is(x->subtype, "snowman") ? PannerAs<Vorn::BinauralPanningSnowmanModel>(x) : nullptr;
    auto wrongKind = [&]() { object_error(Obj(x), "couldnt get object"); };
    panshared::ProcessorGuard& guard = x->state->guard;

    if (name == S("hrtffile")) {
        x->hrtffile = panshared::IsEmptySymbol(atom_getsym(argv)) ? S("none") : atom_getsym(argv);
        vorn_pan_update_hrtffile(x);
    } else if (name == S("nearfieldhrtffile")) {
        x->nearfieldhrtffile = panshared::IsEmptySymbol(atom_getsym(argv)) ? S("none") : atom_getsym(argv);
        vorn_pan_update_nearfieldhrtffile(x);
    } else if (name == S("radius")) {
        x->radius = f;
        if (Is(x->subtype, "nearfield")) {
            if (!nf) return wrongKind(), MAX_ERR_NONE;
            panshared::ControlScope scope(guard);
            nf->SetMinimumRadiusAroundListener(f);
        }
    } else if (name == S("distanceattenuation") || name == S("crossearselection") ||
               name == S("nfcompensationfilters") || name == S("hrtffilters") || name == S("gainscorrection") ||
               name == S("delayscorrection")) {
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
            if (field == &x->distanceattenuation) nf->EnableDistanceAttenuation(flag);
            if (field == &x->crossearselection) nf->EnableCrossEarsHrtfSelection(flag);
            if (field == &x->nfcompensationfilters) nf->EnableNearfieldFilters(flag);
            if (field == &x->hrtffilters) nf->EnableHrtfFilters(flag);
            if (field == &x->gainscorrection) nf->EnableGainsCorrection(flag);
            if (field == &x->delayscorrection) nf->EnableDelaysCorrection(flag);
        }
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
        std::string inUse;
        {
            panshared::ControlScope scope(guard);
            b->SetITDType(x->itdtype->s_name);
            b->GetCurrentITDType(inUse);
        }
        x->itdtype = S(inUse.c_str());
    } else if (name == S("listenerposition")) {
        // A short list keeps the coordinates it does not give.
        for (long k = 0; k < 3 && k < argc; ++k) x->listenerposition[k] = static_cast<float>(atom_getfloat(argv + k));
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
    if (!encoding && name != S("hoasorting")) {
        object_error(Obj(x), "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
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
            t_symbol* inUse = nullptr;
            {
                panshared::ControlScope scope(x->state->guard);
                if (encoding) {
                    h->SetEncodingConvention(given->s_name);
                    inUse = S(Vorn::HOAPanning::GetHOAPannerConventionName(h->GetEncodingConvention()));
                } else {
                    h->SetSphericalHarmonicsSorting(given->s_name);
                    inUse = S(Vorn::HOAPanning::GetSphericalHarmonicsSortingName(h->GetSphericalHarmonicsSorting()));
                }
            }
            if (inUse != given && x->initialised)
                object_warn(Obj(x), encoding ? "invalid hoa encoding %s" : "invalid hoa sorting %s", given->s_name);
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
    if (name != S("spreadmode") && name != S("spread") && name != S("spreadxyz") && name != S("muteoutside")) {
        object_error(Obj(x), "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    if (!Is(x->type, "dbap") || !x->panner) {
        object_error(Obj(x), "message only supported by dbap");
        return MAX_ERR_NONE;
    }
    auto* d = PannerAs<Vorn::DbapPanning>(x);
    if (!d) {
        object_error(Obj(x), "couldnt get object");
        return MAX_ERR_NONE;
    }
    if (name == S("spreadmode")) {
        t_symbol* given = atom_getsym(argv);
        x->spreadmode = given;
        t_symbol* inUse = nullptr;
        {
            panshared::ControlScope scope(x->state->guard);
            d->SetSpreadMode(given->s_name);
            inUse = S(Vorn::DbapPanning::GetSpreadModeName(d->GetCurrentSpreadMode()));
        }
        if (inUse != given && x->initialised) object_warn(Obj(x), "invalid spreadmode %s", given->s_name);
        x->spreadmode = inUse;
    } else if (name == S("spread")) {
        // Only the sources the list covers.
        for (long i = 0; i < x->numinputs && i < argc; ++i)
            vorn_pan_update_spreadomni(x, i, static_cast<float>(atom_getfloat(argv + i)));
    } else if (name == S("spreadxyz")) {
        for (long i = 0; i < x->numinputs && 3 * i + 2 < argc; ++i) {
            const float v[3] = {static_cast<float>(atom_getfloat(argv + 3 * i)),
                                static_cast<float>(atom_getfloat(argv + 3 * i + 1)),
                                static_cast<float>(atom_getfloat(argv + 3 * i + 2))};
            vorn_pan_update_spreadxyz(x, i, v);
        }
    } else {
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
    if (argc < 2 || atom_gettype(argv) != A_LONG || atom_gettype(argv + 1) != A_SYM) {
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "unknown source message");
        return;
    }
    const long given = static_cast<long>(atom_getlong(argv));
    const long i = given - 1;
    if (i < 0 || i >= x->numinputs) {
        object_error(Obj(x), "invalid source index %d", static_cast<int>(given));
        return;
    }
    t_symbol* key = atom_getsym(argv + 1);
    const bool hasValue = argc >= 3 && (atom_gettype(argv + 2) == A_LONG || atom_gettype(argv + 2) == A_FLOAT);
    if (key == S("spread")) {
        if (!hasValue) {
            tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "invalid spread message");
            return;
        }
        vorn_pan_update_spreadomni(x, i, static_cast<float>(atom_getfloat(argv + 2)));
        Notify(x);
    } else if (key == S("spreadxyz")) {
        if (argc != 5) {
            object_error(Obj(x), "invalid spreadxyz message");
            return;
        }
        const float v[3] = {static_cast<float>(atom_getfloat(argv + 2)), static_cast<float>(atom_getfloat(argv + 3)),
                            static_cast<float>(atom_getfloat(argv + 4))};
        vorn_pan_update_spreadxyz(x, i, v);
        Notify(x);
    } else if (key == S("mute")) {
        if (!hasValue) {
            tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "invalid mute message");
            return;
        }
        panshared::ControlScope scope(x->state->guard);
        x->enabled[i] = atom_getfloat(argv + 2) <= 0.0 ? 1 : 0;
        x->active[i] = (x->enabled[i] && x->connected[i]) ? 1 : 0;
    } else {
        Vorn::CartesianVector position = SourceAt(x, i);
        unsigned int index = 0;
        if (!get_source_coordinates_from_atoms(Obj(x), static_cast<unsigned int>(x->numinputs),
                                               static_cast<unsigned long>(argc), argv, index, position)) {
            tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "unknown source message");
            return;
        }
        if (index >= static_cast<unsigned int>(x->numinputs)) return;
        x->sourcespositions[3 * index] = position.x;
        x->sourcespositions[3 * index + 1] = position.y;
        x->sourcespositions[3 * index + 2] = position.z;
        {
            panshared::ControlScope scope(x->state->guard);
            x->panner->SetSourcePosition(index, position, false);
        }
        Notify(x);
    }
}

void vorn_pan_loudspeakers(vorn_pan_signal_t* x, t_symbol*, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (IsBinaural(x) || x->numoutputs <= 0) return;
    std::vector<Vorn::CartesianVector> layout = Layout(x);
    if (!get_speakers_coordinates_from_atoms(Obj(x), static_cast<unsigned int>(x->numoutputs),
                                             static_cast<unsigned long>(argc), argv, layout.data()))
        return;
    for (long j = 0; j < x->numoutputs; ++j) {
        x->speakerspositions[3 * j] = layout[static_cast<size_t>(j)].x;
        x->speakerspositions[3 * j + 1] = layout[static_cast<size_t>(j)].y;
        x->speakerspositions[3 * j + 2] = layout[static_cast<size_t>(j)].z;
    }
    vorn_pan_update_speakerspositions(x);
}

void vorn_pan_loudspeaker(vorn_pan_signal_t* x, t_symbol*, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (IsBinaural(x) || x->numoutputs <= 0) return;
    // Without an index the position would have no loudspeaker to go to.
    if (argc < 1 || atom_gettype(argv) != A_LONG) {
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "invalid speaker message");
        return;
    }
    Vorn::CartesianVector position(0.f, 0.f, 0.f);
    unsigned int index = 0;
    if (!get_speaker_coordinates_from_atoms(Obj(x), static_cast<unsigned int>(x->numoutputs),
                                            static_cast<unsigned long>(argc), argv, position, index))
        return;
    if (index >= static_cast<unsigned int>(x->numoutputs)) return;
    x->speakerspositions[3 * index] = position.x;
    x->speakerspositions[3 * index + 1] = position.y;
    x->speakerspositions[3 * index + 2] = position.z;
    vorn_pan_update_speakerspositions(x);
}

void vorn_pan_listener(vorn_pan_signal_t* x, t_symbol*, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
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
        if (argc != 2 || (atom_gettype(argv + 1) != A_LONG && atom_gettype(argv + 1) != A_FLOAT)) {
            tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv,
                                         "invalid listener yaw message");
            return;
        }
        x->state->yaw = static_cast<float>(atom_getfloat(argv + 1));
        panshared::ControlScope scope(x->state->guard);
        b->SetListenerYaw(x->state->yaw);
        return;
    }
    Vorn::CartesianVector position(x->listenerposition[0], x->listenerposition[1], x->listenerposition[2]);
    if (!get_listener_coordinates_from_atoms(Obj(x), static_cast<unsigned long>(argc), argv, position)) {
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "unknown listener message");
        return;
    }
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
    if (argc > 4) object_warn(Obj(x), "Too many corners arguments. only %d corners values will be read", 4);
    bool numbers = argc >= 4;
    for (long k = 0; numbers && k < 4; ++k)
        numbers = atom_gettype(argv + k) == A_LONG || atom_gettype(argv + k) == A_FLOAT;
    if (!numbers) {
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "invalid corners parameters");
        return;
    }
    float corners[4];
    for (long k = 0; k < 4; ++k) corners[k] = static_cast<float>(atom_getfloat(argv + k));
    panshared::ControlScope scope(x->state->guard);
    r->SetCorners(corners);
}

void vorn_pan_clear(vorn_pan_signal_t* x)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (!x->panner) return;
    panshared::ControlScope scope(x->state->guard);
    x->panner->Clear();
}

void vorn_pan_implementation(vorn_pan_signal_t* x, t_symbol* name)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    auto* b = IsBinaural(x) ? PannerAs<Vorn::BinauralPanning>(x) : nullptr;
    if (!b || panshared::IsEmptySymbol(name)) {
        object_error(Obj(x), "message only supported by binaural");
        return;
    }
    x->state->implementation = name->s_name;
    panshared::ControlScope scope(x->state->guard);
    b->SetFIRFiltersImplementationMethod(name->s_name);
}

void vorn_pan_hrtfinfo(vorn_pan_signal_t* x)
{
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
    Vorn::HrtfHeaderInfos copy = *infos;
    post_hrtf_xml_infos(Obj(x), &copy, "Hrtf");
}

void vorn_pan_info(vorn_pan_signal_t* x)
{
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
                Vorn::HrtfHeaderInfos const* infos = nf->GetCompensationFiltersInfo();
                if (!infos) {
                    object_error(Obj(x), "couldnt get hrtf info");
                } else {
                    Vorn::HrtfHeaderInfos copy = *infos;
                    post_hrtf_xml_infos(Obj(x), &copy, "Nearfield filter");
                }
            }
        } else if (Is(x->subtype, "sh")) {
            auto* sh = PannerAs<Vorn::BinauralPanningSphericalHarmonics>(x);
            if (!sh) {
                object_error(Obj(x), "message only supported by binaural sh");
            } else if (Vorn::SphericalHarmonicBasisXmlInfo const* info = sh->GetSphericalHarmonicInfo()) {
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
    tarnomax::postdspstatus(&x->head);
}

// ---- audio -----------------------------------------------------------------------

t_int* vorn_pan_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_pan_signal_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    if (panshared::Bypassed(x->head.bypass)) {
        panshared::CopyThrough(x->outs, x->ins, x->numinputs, x->numoutputs, n);
    } else if (panshared::Muted(x->head.header, x->head.mute)) {
        panshared::ZeroOutputs(x->outs, x->numoutputs, n);
    } else if (!x->state->guard.TryEnterAudio()) {
        // A message thread is changing the panner: one silent vector.
        panshared::ZeroOutputs(x->outs, x->numoutputs, n);
    } else {
        if (x->state->isNull) {
            panshared::ZeroOutputs(x->outs, x->numoutputs, n);
        } else {
            x->panner->Process(x->outs, x->ins, static_cast<unsigned long>(n), x->active);
        }
        x->state->guard.ExitAudio();
    }
    return w + 3;
}

void vorn_pan_dsp(vorn_pan_signal_t* x, t_signal** sp, short* count)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    const long nin = x->numinputs;
    const long nout = x->numoutputs;
    {
        panshared::ControlScope scope(x->state->guard);
        x->state->samplerate = static_cast<float>(sp[0]->s_sr > 0 ? sp[0]->s_sr : sys_getsr());
        x->state->vectorSize = static_cast<unsigned int>(sp[0]->s_n);
        x->state->configured = true;
        x->panner->Configure(x->state->samplerate, x->state->vectorSize, true);
        for (long i = 0; i < nin; ++i) {
            x->ins[i] = sp[i]->s_vec;
            x->connected[i] = count[i] ? 1 : 0;
        }
        UpdateActive(x);
        for (long j = 0; j < nout; ++j) x->outs[j] = sp[nin + j]->s_vec;
    }
    dsp_add(vorn_pan_perform, 2, x, static_cast<t_int>(sp[0]->s_n));
}

void vorn_pan_assist(vorn_pan_signal_t* x, void*, long direction, long index, char* text)
{
    if (direction == ASSIST_INLET && index >= 0 && index < x->numinputs) std::snprintf(text, 256, "input%ld", index + 1);
    if (direction == ASSIST_OUTLET && index >= 0 && index < x->numoutputs)
        std::snprintf(text, 256, "output%ld", index + 1);
}

// ---- creation --------------------------------------------------------------------

t_object* AddInstanceAttr(vorn_pan_signal_t* x, char const* name, char const* type, method setter, long offset,
                          char const* label, char const* category)
{
    t_object* a = attr_offset_new(name, S(type), 0, nullptr, setter, offset);
    object_addattr(x, a);
    panshared::AttrText(a, "label", label);
    panshared::AttrText(a, "category", category);
    return a;
}

t_object* AddInstanceArray(vorn_pan_signal_t* x, char const* name, long size, method setter, long countOffset,
                           long offset, char const* label, char const* category)
{
    t_object* a = attr_offset_array_new(name, S("float32"), size, 0, nullptr, setter, countOffset, offset);
    object_addattr(x, a);
    panshared::AttrText(a, "label", label);
    panshared::AttrText(a, "category", category);
    return a;
}

void Reset(vorn_pan_signal_t* x, char const* name) { tarnomax::ResetAttributeToDefault(Obj(x), name, true, false); }

void AddBinauralAttributes(vorn_pan_signal_t* x)
{
    const method set = (method)vorn_pan_set_attr_binaural;
    t_symbol* f32 = S("float32");
    t_symbol* lng = S("long");
    char text[64];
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
    attr_addfilter_clip(a, 0, 0, 1, 0);
    std::snprintf(text, sizeof text, "%f", static_cast<double>(Vorn::HrtfFiltering::DefaultCrossFadeTime));
    panshared::AttrParse(a, "default", f32, text);
    Reset(x, "crossfadetime");
    a = AddInstanceAttr(x, "itdtype", "symbol", set, offsetof(vorn_pan_signal_t, itdtype), "itd type", "binaural");
    panshared::AttrText(a, "style", "enum");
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
        attr_addfilter_clip(a, Vorn::VornDefaultParameters::MinRadius, 0, 1, 0);
        std::snprintf(text, sizeof text, "%f", static_cast<double>(Vorn::VornDefaultParameters::MinRadius));
        panshared::AttrParse(a, "default", f32, text);
        Reset(x, "radius");
        struct Switch {
            char const* name;
            long offset;
            char const* label;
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
            attr_addfilter_clip(a, 0, 1, 1, 1);
            panshared::AttrText(a, "style", "onoff");
            panshared::AttrParse(a, "default", lng, s.def);
            Reset(x, s.name);
        }
    }
}

void AddHoaAttributes(vorn_pan_signal_t* x)
{
    const method set = (method)vorn_pan_set_attr_hoa;
    t_object* a = AddInstanceAttr(x, "encoding", "symbol", set, offsetof(vorn_pan_signal_t, encoding),
                                  "HOA encoding convention", "hoa");
    panshared::AttrText(a, "style", "enum");
    panshared::AttrParse(a, "enumvals", S("symbol"), "SN3D N3D SN2D N2D");
    panshared::AttrText(a, "default", "SN3D");
    Reset(x, "encoding");
    a = AddInstanceAttr(x, "hoasorting", "symbol", set, offsetof(vorn_pan_signal_t, hoasorting),
                        "HOA sorting of components", "hoa");
    panshared::AttrText(a, "style", "enum");
    panshared::AttrParse(a, "enumvals", S("symbol"), "IncreasingDegrees AlternateDegrees");
    panshared::AttrText(a, "default", "IncreasingDegrees");
    Reset(x, "hoasorting");
}

void AddDbapAttributes(vorn_pan_signal_t* x)
{
    const method set = (method)vorn_pan_set_attr_dbap;
    t_object* a = AddInstanceAttr(x, "spreadmode", "symbol", set, offsetof(vorn_pan_signal_t, spreadmode),
                                  "spread mode", "dbap");
    panshared::AttrText(a, "style", "enum");
    panshared::AttrParse(a, "enumvals", S("symbol"), "omni directional");
    panshared::AttrText(a, "default", "omni");
    Reset(x, "spreadmode");
    a = AddInstanceAttr(x, "muteoutside", "long", set, offsetof(vorn_pan_signal_t, muteoutside),
                        "mute sources outside speakers hull", "dbap");
    attr_addfilter_clip(a, 0, 1, 1, 1);
    panshared::AttrText(a, "style", "onoff");
    panshared::AttrParse(a, "default", S("long"), "0");
    Reset(x, "muteoutside");
    x->spreadCount = x->numinputs;
    x->spreadxyzCount = 3 * x->numinputs;
    a = AddInstanceArray(x, "spread", kMaxChannels, set, offsetof(vorn_pan_signal_t, spreadCount),
                         offsetof(vorn_pan_signal_t, spread), "omnidirectionnal spread", "dbap");
    attr_addfilter_clip(a, 0, 100, 1, 1);
    panshared::AttrParse(a, "default", S("float32"),
                         panshared::FloatList(0.f, static_cast<unsigned int>(x->numinputs)).c_str());
    Reset(x, "spread");
    a = AddInstanceArray(x, "spreadxyz", 3 * kMaxChannels, set, offsetof(vorn_pan_signal_t, spreadxyzCount),
                         offsetof(vorn_pan_signal_t, spreadxyz), "directionnal spread", "dbap");
    attr_addfilter_clip(a, 0, 100, 1, 1);
    panshared::AttrParse(a, "default", S("float32"),
                         panshared::FloatList(0.f, static_cast<unsigned int>(3 * x->numinputs)).c_str());
    Reset(x, "spreadxyz");
}

void vorn_pan_free(vorn_pan_signal_t* x)
{
    z_dsp_free(&x->head.header);
    delete x->panner;
    x->panner = nullptr;
    delete x->state;
    x->state = nullptr;
}

void* vorn_pan_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_pan_signal_t*>(object_alloc(vorn_pan_class));
    if (!x) return nullptr;
    x->head.box = gensym("#B")->s_thing;
    x->panner = nullptr;
    x->initialised = 0;
    x->state = new PanState();
    x->listenerCount = 3;
    // Declared defaults for what the box does not give.
    x->numinputs = 1;
    x->numoutputs = 4;
    x->type = S("panr");
    x->subtype = S("direct");
    x->interpolationtime = 30.f;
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
    if (x->numinputs < 1) x->numinputs = 1;
    if (x->numoutputs < 1) x->numoutputs = 1;
    if (!x->type) x->type = S("panr");
    if (!x->subtype) x->subtype = S("direct");
    x->sourcesCount = 3 * x->numinputs;
    x->speakersCount = IsBinaural(x) ? 0 : 3 * x->numoutputs;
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
    if (dynamic_cast<Vorn::NullPanning*>(x->panner) || Is(x->type, "null")) {
        object_warn(Obj(x), "Unsupported configuration. Using null panning");
        x->type = S("null");
        x->speakersCount = 3 * x->numoutputs;
        x->state->isNull = dynamic_cast<Vorn::NullPanning*>(x->panner) != nullptr;
    }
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
    x->initialised = 1;
    x->state->secondPass = true;
    attr_dictionary_process(x, d);
    x->state->secondPass = false;

    vorn_pan_initialize_speakers_positions(x);
    Vorn::Speakers::GetRegularlySpaced(x->sourcespositions, static_cast<unsigned int>(x->numinputs));
    HandAllSources(x, x->panner);
    Notify(x);

    z_dsp_setup(&x->head.header, x->numinputs);
    for (long j = 0; j < x->numoutputs; ++j) outlet_new(x, "signal");
    x->head.header.z_misc |= Z_NO_INPLACE;
    return x;
}

}  // namespace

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
    t_symbol* sym = S("symbol");
    t_symbol* f32 = S("float32");
    const method set = (method)vorn_pan_set_attr;
    t_object* a = attr_offset_new("numinputs", lng, 0, nullptr, set, offsetof(vorn_pan_signal_t, numinputs));
    attr_addfilter_clip(a, 1, kMaxChannels, 1, 1);
    class_addattr(c, a);
    panshared::ClassText(c, "numinputs", "label", "number of input channels");
    panshared::ClassParse(c, "numinputs", "minvalue", lng, "1.000000");
    panshared::ClassParse(c, "numinputs", "maxvalue", lng, "64.000000");
    panshared::ClassParse(c, "numinputs", "default", lng, "1");
    panshared::ClassParse(c, "numinputs", "order", lng, "1");
    a = attr_offset_new("numoutputs", lng, 0, nullptr, set, offsetof(vorn_pan_signal_t, numoutputs));
    attr_addfilter_clip(a, 1, kMaxChannels, 1, 1);
    class_addattr(c, a);
    panshared::ClassText(c, "numoutputs", "label", "number of output channels");
    panshared::ClassParse(c, "numoutputs", "minvalue", lng, "1.000000");
    panshared::ClassParse(c, "numoutputs", "maxvalue", lng, "64.000000");
    panshared::ClassParse(c, "numoutputs", "default", lng, "4");
    panshared::ClassParse(c, "numoutputs", "order", lng, "2");
    class_addattr(c, attr_offset_new("type", sym, 0, nullptr, set, offsetof(vorn_pan_signal_t, type)));
    panshared::ClassText(c, "type", "label", "panning type");
    panshared::ClassText(c, "type", "style", "enum");
    panshared::ClassParse(c, "type", "enumvals", sym, Vorn::Pan::GetListOfAvailablePanType(" ").c_str());
    panshared::ClassParse(c, "type", "default", sym, "panr");
    panshared::ClassParse(c, "type", "order", lng, "3");
    class_addattr(c, attr_offset_new("subtype", sym, 0, nullptr, set, offsetof(vorn_pan_signal_t, subtype)));
    panshared::ClassText(c, "subtype", "label", "panning subtype");
    panshared::ClassText(c, "subtype", "style", "enum");
    panshared::ClassParse(c, "subtype", "enumvals", sym, "direct early diffuse nearfield sh sphericalheadmodel snowman");
    panshared::ClassParse(c, "subtype", "default", sym, "direct");
    panshared::ClassParse(c, "subtype", "order", lng, "4");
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
    a = attr_offset_new("interpolationtime", f32, 0, nullptr, set, offsetof(vorn_pan_signal_t, interpolationtime));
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
