// vorn.pan: the control-rate twin of vorn.pan~. No audio: for every change
// it sends, per source, the linear loudspeaker gains an amplitude panning
// law computes ("list" of the 1-based source number, then one gain per
// loudspeaker). Everything runs on the thread that delivers the message.
#include "PanConventions.h"
#include "PanShared.h"

#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"
#include "maxintegration/TarnoMaxHOAPannerPrinters.h"

#include "geometry/VornDefaultLayouts.h"
#include "pan/VornAmplitudePanning.h"
#include "pan/VornDbapPanning.h"
#include "pan/VornHOAPanning.h"
#include "pan/VornNullPanning.h"
#include "pan/VornPan.h"
#include "pan/VornRecursivePanning.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// Sizes the fixed arrays in the object: 3 * 64 = 192 floats for a position array, one entry per
// source for the omni spread. Index i is zero-based throughout, so source i owns floats 3i to 3i +
// 2.
constexpr long kMaxChannels = 64;

// The object's whole state. The header must stay the first member, because the host and the calls
// below treat a pointer to this struct as a t_object pointer. Attributes are bound to the fields
// by offsetof, so a field's type has to keep matching the attribute type declared for it.
struct vorn_pan_control_t {
    t_object ob;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    // Owned here and deleted in vorn_pan_free. It stays null until vorn_pan_new has built a panner
    // that passes the amplitude cast, which is why the setters test it: the first attribute pass
    // runs before that.
    Vorn::AmplitudePanning* panner;
    // Owned matrix of numinputs rows by numoutputs columns. With 4 loudspeakers, the second
    // source's first gain is at 1 * 4 + 0 = 4. It is allocated once, which holds because both
    // counts are frozen after creation.
    float* gains;
    // Nonzero once creation has settled the counts, the type and the subtype; from then on
    // vorn_pan_set_attr refuses a different value for them.
    char initialised;
    char secondPass;    // the box's attributes again, for the per-type ones
    char layoutWarned;  // the current layout's problem was reported
    // Counted in floats, not loudspeakers: three per position, so 12 for the default 4 outputs.
    // sourcesCount follows the same rule and also gives the sourcespositions attribute its length.
    long speakersCount;
    long sourcesCount;
    t_int32 numinputs;
    t_int32 numoutputs;
    t_symbol* type;
    t_symbol* subtype;
    float sourcespositions[3 * kMaxChannels];
    float speakerspositions[3 * kMaxChannels];
    float interpolationtime;
    t_symbol* encoding;
    t_symbol* hoasorting;
    t_symbol* spreadmode;
    float spread[kMaxChannels];
    long spreadCount;
    float spreadxyz[3 * kMaxChannels];
    long spreadxyzCount;
    t_int32 muteoutside;
    void* outlet;
};

t_class* vorn_pan_class = nullptr;

// gensym returns the same pointer for the same text, so the setters can compare attribute names
// with == instead of comparing strings.
t_symbol* S(char const* text) { return gensym(text); }
// A null symbol matches nothing, so callers need no check of their own.
bool Is(t_symbol* s, char const* text) { return s && std::strcmp(s->s_name, text) == 0; }
void Notify(vorn_pan_control_t* x) { panshared::NotifyBox(x->box); }

Vorn::CartesianVector SourceAt(vorn_pan_control_t* x, long i)
{
    return Vorn::CartesianVector(x->sourcespositions[3 * i], x->sourcespositions[3 * i + 1],
                                 x->sourcespositions[3 * i + 2]);
}

// Sends row s of the gain matrix as it stands, so GetGains has to run first. The zero-based s
// leaves as a 1-based source number: with 4 loudspeakers, s = 1 gives five atoms, the number 2
// followed by gains[4] to gains[7].
void SendRow(vorn_pan_control_t* x, long s)
{
    std::vector<t_atom> atoms(static_cast<size_t>(1 + x->numoutputs));
    atom_setlong(&atoms[0], s + 1);
    for (long j = 0; j < x->numoutputs; ++j) atom_setfloat(&atoms[static_cast<size_t>(1 + j)], x->gains[s * x->numoutputs + j]);
    outlet_list(x->outlet, nullptr, static_cast<short>(atoms.size()), atoms.data());
}

// vorn_pan_update_sourcespositions: one source (s >= 0) or all (s = -1).
void vorn_pan_update_sourcespositions(vorn_pan_control_t* x, long s)
{
    // Comes before the early return, so the box is told of the change even when no panner exists
    // yet to compute gains.
    Notify(x);
    if (!x->panner || !x->gains) return;
    // Only one position is passed on, but GetGains still fills the whole matrix; just the row of
    // the source that changed is sent.
    if (s >= 0) {
        x->panner->SetSourcePosition(static_cast<unsigned int>(s), SourceAt(x, s), false);
        x->panner->GetGains(x->gains);
        SendRow(x, s);
        return;
    }
    // All positions go in before the single GetGains, so every row sent belongs to the same final
    // state. The rows then leave in ascending source order.
    for (long i = 0; i < x->numinputs; ++i) x->panner->SetSourcePosition(static_cast<unsigned int>(i), SourceAt(x, i), false);
    x->panner->GetGains(x->gains);
    for (long i = 0; i < x->numinputs; ++i) SendRow(x, i);
}

// Hands the stored layout to the panner, reports a layout problem if there is one, and recomputes
// every source, since each gain depends on where the loudspeakers are.
void vorn_pan_update_speakerspositions(vorn_pan_control_t* x)
{
    Notify(x);
    if (!x->panner || x->numoutputs <= 0) return;
    std::vector<Vorn::CartesianVector> layout = panshared::LayoutOf(x->speakerspositions, x->numoutputs);
    x->panner->SetLoudspeakerPositions(layout.data());
    // Once per layout problem, not at every layout message that keeps it.
    char const* problem = x->panner->GetLayoutProblem();
    // The problem can only be read after the positions are set. A first bad layout warns, a second
    // one straight after it stays quiet, and a good one clears the flag so that the next bad one
    // warns again.
    if (problem && !x->layoutWarned) object_warn(&x->ob, "%s", problem);
    x->layoutWarned = problem != nullptr;
    vorn_pan_update_sourcespositions(x, -1);
}

// Gives the panner as a DbapPanning, or null after posting the error itself, so callers just
// return on null. The pointer is borrowed; the object keeps ownership.
Vorn::DbapPanning* Dbap(vorn_pan_control_t* x)
{
    if (!Is(x->type, "dbap") || !x->panner) {
        object_error(&x->ob, "message only supported by dbap");
        return nullptr;
    }
    auto* d = dynamic_cast<Vorn::DbapPanning*>(x->panner);
    if (!d) object_error(&x->ob, "couldnt get object");
    return d;
}

// Sets one source's omni spread. The clamped value is stored as well as passed on, so the
// attribute shows what the panner was given. i is zero-based and indexes the array directly, so
// callers must keep it below the number of sources.
void vorn_pan_update_spreadomni(vorn_pan_control_t* x, long i, float value)
{
    Vorn::DbapPanning* d = Dbap(x);
    if (!d) return;
    x->spread[i] = panshared::ClampPercent(value);
    d->SetOmniSpreadFactor(static_cast<unsigned int>(i), x->spread[i]);
    vorn_pan_update_sourcespositions(x, i);
}

void vorn_pan_update_spreadxyz(vorn_pan_control_t* x, long i, float const* values)
{
    Vorn::DbapPanning* d = Dbap(x);
    if (!d) return;
    float v[3];
    // The chained assignment puts the same clamped number in the stored attribute and in the
    // triple for the panner. For i = 2 the stored floats are 6, 7 and 8.
    for (int k = 0; k < 3; ++k) v[k] = x->spreadxyz[3 * i + k] = panshared::ClampPercent(values[k]);
    d->SetDirectionalSpreadFactor(static_cast<unsigned int>(i), v);
    vorn_pan_update_sourcespositions(x, i);
}

// ---- setters -----------------------------------------------------------------------

t_max_err vorn_pan_set_attr(vorn_pan_control_t* x, t_object* attr, long argc, t_atom* argv)
{
    // An empty value changes nothing and counts as success; past this line argv[0] can be read.
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    // The class attributes were applied in the first pass.
    if (x->secondPass) return MAX_ERR_NONE;
    // Before the freeze a count or type is simply stored for vorn_pan_new to build from. After it,
    // repeating the current value is accepted quietly and a different one is an error, because the
    // panner and the gain matrix were built for the old value.
    const bool frozen = x->initialised != 0;
    if (name == S("numinputs") || name == S("numoutputs")) {
        const t_int32 v = static_cast<t_int32>(atom_getlong(argv));
        const bool inputs = name == S("numinputs");
        // A reference to the chosen field lets both counts share one path. Setting numinputs to 3
        // also sets sourcesCount to 9, so the two must change together.
        t_int32& field = inputs ? x->numinputs : x->numoutputs;
        if (!frozen) {
            field = v;
            (inputs ? x->sourcesCount : x->speakersCount) = 3 * v;
        } else if (v != field) {
            object_error(&x->ob, inputs ? "could not dynamically change number of inputs"
                                        : "could not dynamically change number of outputs");
            return MAX_ERR_GENERIC;
        }
    } else if (name == S("type") || name == S("subtype")) {
        t_symbol* v = atom_getsym(argv);
        const bool type = name == S("type");
        t_symbol*& field = type ? x->type : x->subtype;
        if (!frozen) {
            // A number is no law: the default stays.
            if (!panshared::CheckName(&x->ob, name, argv)) return MAX_ERR_GENERIC;
            field = v;
        } else if (v != field) {
            object_error(&x->ob, type ? "could not dynamically change pan type" : "could not dynamically change pan subtype");
            return MAX_ERR_GENERIC;
        }
    } else if (name == S("sourcespositions")) {
        // The whole list is checked before anything is written, so a refused list leaves the old
        // positions untouched.
        if (!panshared::CheckNumbers(&x->ob, name, argc, argv)) return MAX_ERR_GENERIC;
        // Surplus numbers are dropped and a short list changes only the leading floats. With 2
        // sources the limit is 6, so three numbers move source 1 and leave source 2 where it was;
        // both rows are still sent.
        const long n = argc < x->sourcesCount ? argc : x->sourcesCount;
        for (long k = 0; k < n; ++k) x->sourcespositions[k] = static_cast<float>(atom_getfloat(argv + k));
        if (x->panner) vorn_pan_update_sourcespositions(x, -1);
    } else if (name == S("interpolationtime")) {
        x->interpolationtime = static_cast<float>(atom_getfloat(argv));
        // No list is sent for a new time. During the first pass there is no panner yet, and
        // vorn_pan_new hands over the stored value once there is one.
        if (x->panner) x->panner->SetInterpolationTime(x->interpolationtime);
    } else {
        object_error(&x->ob, "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    Notify(x);
    return MAX_ERR_NONE;
}

// Setter for the two HOA attributes. The name given is stored first, then replaced by whatever the
// panner reports to be using.
t_max_err vorn_pan_set_attr_hoa(vorn_pan_control_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    const bool encoding = name == S("encoding");
    if (!encoding && name != S("hoasorting")) {
        object_error(&x->ob, "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    if (!panshared::CheckName(&x->ob, name, argv)) return MAX_ERR_GENERIC;
    t_symbol* given = atom_getsym(argv);
    (encoding ? x->encoding : x->hoasorting) = given;
    if (x->panner && (Is(x->type, "hoa2d") || Is(x->type, "hoa3d"))) {
        auto* h = dynamic_cast<Vorn::HOAPanning*>(x->panner);
        if (!h) {
            object_error(&x->ob, "couldnt get object");
        } else {
            // The panner may keep another convention than the one asked for. Storing what comes
            // back keeps the attribute in step with the gains, and comparing it with the given
            // name is how a refusal is noticed.
            t_symbol* inUse = panshared::SetHoaConvention(*h, encoding, given);
            panshared::WarnIfRefused(&x->ob, x->initialised, given, inUse,
                                     encoding ? "hoa encoding" : "hoa sorting");
            (encoding ? x->encoding : x->hoasorting) = inUse;
            vorn_pan_update_sourcespositions(x, -1);
        }
    }
    Notify(x);
    return MAX_ERR_NONE;
}

// Setter for the four dbap attributes. The name is checked before the type, so an unknown name is
// reported as such on any panner.
t_max_err vorn_pan_set_attr_dbap(vorn_pan_control_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    if (name != S("spreadmode") && name != S("spread") && name != S("spreadxyz") && name != S("muteoutside")) {
        object_error(&x->ob, "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    Vorn::DbapPanning* d = Dbap(x);
    // Dbap has already posted the error, so the host gets success here and the value is left
    // unchanged.
    if (!d) return MAX_ERR_NONE;
    if (name == S("spreadmode")) {
        if (!panshared::CheckName(&x->ob, name, argv)) return MAX_ERR_GENERIC;
        t_symbol* given = atom_getsym(argv);
        // As with the HOA names, the mode actually in use is what gets stored, not the one that
        // was asked for.
        t_symbol* inUse = panshared::SetSpreadMode(*d, given);
        panshared::WarnIfRefused(&x->ob, x->initialised, given, inUse, "spreadmode");
        x->spreadmode = inUse;
        vorn_pan_update_sourcespositions(x, -1);
    } else if (name == S("spread")) {
        // Each value takes the single-source path, so gains are recomputed and one list is sent
        // per source: "spread 10 20 30" on three sources sends lists 1, 2 and 3 in turn.
        panshared::ForEachSpread(x->numinputs, 1, argc, argv,
                                 [x](long i, float const* v) { vorn_pan_update_spreadomni(x, i, v[0]); });
    } else if (name == S("spreadxyz")) {
        panshared::ForEachSpread(x->numinputs, 3, argc, argv,
                                 [x](long i, float const* v) { vorn_pan_update_spreadxyz(x, i, v); });
    } else {
        // The number is stored as given, while the panner only sees whether it is nonzero.
        x->muteoutside = static_cast<t_int32>(atom_getlong(argv));
        d->MuteSourceOutsideSpeakersHull(x->muteoutside != 0);
        vorn_pan_update_sourcespositions(x, -1);
    }
    Notify(x);
    return MAX_ERR_NONE;
}

// ---- messages ----------------------------------------------------------------------

void vorn_pan_source(vorn_pan_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    // The shared reader turns the message into a request: an omni spread, a directional spread or
    // a position. If it returns false, nothing is stored and no list goes out.
    panshared::SourceRequest r;
    if (!panshared::ReadSourceMessage(&x->ob, x->numinputs, x->sourcespositions, false, argc, argv, r)) return;
    if (r.kind == panshared::SourceRequest::kSpread) {
        vorn_pan_update_spreadomni(x, r.index, r.values[0]);
    } else if (r.kind == panshared::SourceRequest::kSpreadXyz) {
        vorn_pan_update_spreadxyz(x, r.index, r.values);
    } else {
        // Writes one position at its place in the flat array, for example floats 3 to 5 for
        // positionIndex 1, then sends that source's row alone.
        panshared::StoreLayout(x->sourcespositions + 3 * r.positionIndex, &r.position, 1);
        vorn_pan_update_sourcespositions(x, static_cast<long>(r.positionIndex));
    }
}

void vorn_pan_loudspeakers(vorn_pan_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (panshared::ReadLoudspeakers(&x->ob, x->numoutputs, argc, argv, x->speakerspositions))
        vorn_pan_update_speakerspositions(x);
}

void vorn_pan_loudspeaker(vorn_pan_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    // The reader edits the stored layout, which therefore has to be complete already. One moved
    // loudspeaker still means setting the whole layout again and sending every source.
    if (panshared::ReadLoudspeaker(&x->ob, x->numoutputs, argc, argv, x->speakerspositions))
        vorn_pan_update_speakerspositions(x);
}

// Changes the corners of a panr panner. Unlike the position messages it sends no gains itself; the
// next source or loudspeaker message does.
void vorn_pan_corners(vorn_pan_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (!Is(x->type, "panr")) {
        tarnomax::post_error_message(&x->ob, static_cast<unsigned long>(argc), argv, "message only supported by panr");
        return;
    }
    auto* r = dynamic_cast<Vorn::RecursivePanning*>(x->panner);
    if (!r) {
        object_error(&x->ob, "couldnt get object");
        return;
    }
    float corners[4];
    // The corners reach the panner only if the whole message was accepted, so a refused one leaves
    // the previous corners in force.
    if (panshared::ReadCorners(&x->ob, argc, argv, corners)) r->SetCorners(corners);
}

void vorn_pan_info(vorn_pan_control_t* x)
{
    if (Is(x->type, "hoa2d") || Is(x->type, "hoa3d")) {
        auto* h = dynamic_cast<Vorn::HOAPanning*>(x->panner);
        if (!h) {
            object_error(&x->ob, "message only supported by hoa");
            return;
        }
        Vorn::HOAPanning::HOAPannerInfos infos{};
        h->GetPannerInfos(infos);
        post_hoa_infos(&x->ob, infos, "HOA");
        return;
    }
    object_post(&x->ob, "no info available for this type of panning");
}

void vorn_pan_assist(vorn_pan_control_t*, void*, long direction, long index, char* text)
{
    if (direction == ASSIST_INLET && index == 0) std::snprintf(text, 256, "source");
    if (direction == ASSIST_OUTLET && index == 0) std::snprintf(text, 256, "gains");
}

// ---- creation ------------------------------------------------------------------------

void AddHoaAttributes(vorn_pan_control_t* x)
{
    // These attributes are added to the instance, not the class, so only HOA boxes have them. The
    // panner must exist by now, because the last argument tells from its class whether it is a 2D
    // one.
    panshared::AddHoaPanAttributes(&x->ob, (method)vorn_pan_set_attr_hoa, offsetof(vorn_pan_control_t, encoding),
                                   offsetof(vorn_pan_control_t, hoasorting),
                                   dynamic_cast<Vorn::HOA2DPanning*>(x->panner) != nullptr);
}

void AddDbapAttributes(vorn_pan_control_t* x)
{
    panshared::AddDbapAttributesOf(x, (method)vorn_pan_set_attr_dbap, kMaxChannels);
}

// May run twice on one object: Refuse calls it directly and object_free calls it again as the
// class's free method. Clearing the pointers makes the second run delete nothing.
void vorn_pan_free(vorn_pan_control_t* x)
{
    delete[] x->gains;
    x->gains = nullptr;
    delete x->panner;
    x->panner = nullptr;
}

// Common exit for a creation that fails after the object was allocated. The panner argument is one
// that was built but never stored in x->panner, so nobody else would delete it; null is fine.
// Returns null so that the caller can return the result directly.
void* Refuse(vorn_pan_control_t* x, char const* first, Vorn::Pan* panner)
{
    object_error(&x->ob, "%s", first);
    object_error(&x->ob, "couldnt create object (vorn_pan_new)");
    delete panner;
    vorn_pan_free(x);
    object_free(x);
    return nullptr;
}

// Builds the object in a fixed order: defaults, class attributes from the box, panner, gain
// matrix, per-type attributes, a second attribute pass, then layout and sources. Each step relies
// on what the earlier ones stored.
void* vorn_pan_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_pan_control_t*>(object_alloc(vorn_pan_class));
    if (!x) return nullptr;
    // The host binds this symbol to the box while the object is being created, so it has to be
    // read here and kept for later notifications.
    x->box = gensym("#B")->s_thing;
    // Defaults come before the box's attributes so that those can override them. The float counts
    // match the channel counts: 3 * 1 and 3 * 4.
    x->numinputs = 1;
    x->numoutputs = 4;
    x->sourcesCount = 3;
    x->speakersCount = 12;
    x->type = S("panr");
    x->subtype = S("direct");
    x->interpolationtime = 30.f;
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) {
        object_error(&x->ob, "couldnt process dictionnary");
        object_free(x);
        return nullptr;
    }
    // Counts and types decide what is built; the per-type attributes follow
    // once they exist.
    panshared::ApplyClassAttributes(&x->ob, d,
                                    {"numinputs", "numoutputs", "type", "subtype", "sourcespositions",
                                     "interpolationtime"});
    Vorn::Pan* made = nullptr;
    // An exception must not escape into the host, which calls this function through a C interface.
    // The text is posted, made stays null, and the next check refuses the object.
    try {
        made = Vorn::Pan::factory(static_cast<unsigned int>(x->numinputs), static_cast<unsigned int>(x->numoutputs),
                                  x->type->s_name, x->subtype->s_name);
    } catch (std::exception const& e) {
        object_error(&x->ob, "%s", e.what());
    }
    if (!made) return Refuse(x, "couldnt create object (vorn_pan_initialize)", nullptr);
    // A null panner stands for a configuration the library does not support. The reason is posted
    // first and the cast below still decides the outcome: vbap with 2 outputs warns here and is
    // then refused.
    if (dynamic_cast<Vorn::NullPanning*>(made)) {
        const std::string why = Vorn::Pan::WhyUnsupported(x->type->s_name, x->subtype->s_name,
                                                           static_cast<unsigned int>(x->numoutputs));
        if (why.empty())
            object_warn(&x->ob, "Unsupported configuration. Using null panning");
        else
            object_warn(&x->ob, "Unsupported configuration: %s. Using null panning", why.c_str());
        x->type = S("null");
    }
    // Success hands ownership to the object. A panner of another family casts to null, so it goes
    // to Refuse through made, the only pointer left to it.
    x->panner = dynamic_cast<Vorn::AmplitudePanning*>(made);
    if (!x->panner) return Refuse(x, "couldnt create object (not an amplitude panner)(vorn_pan_initialize)", made);
    x->panner->SetInterpolationTime(x->interpolationtime);
    x->outlet = outlet_new(x, nullptr);
    // The counts are final here, so the size is too: 2 sources and 4 loudspeakers take 8 floats.
    // The trailing parentheses start them all at zero.
    x->gains = new float[static_cast<size_t>(x->numinputs * x->numoutputs)]();
    // Added only now because the dbap setter needs the finished panner, and before the second pass
    // so that the box's own values find these attributes.
    if (Is(x->type, "hoa2d") || Is(x->type, "hoa3d")) AddHoaAttributes(x);
    if (Is(x->type, "dbap")) AddDbapAttributes(x);
    // Frozen from here; the defaults above draw no "invalid" warnings.
    x->initialised = 1;
    // Without this flag the second pass would run the class attributes through their setter again,
    // now frozen. A box with "@type 7" would then get a second error on top of the one from the
    // first pass.
    x->secondPass = 1;
    attr_dictionary_process(x, d);
    x->secondPass = 0;

    std::vector<Vorn::CartesianVector> layout;
    // The default layout is copied into the object as well as passed to the panner, so that a
    // later message for one loudspeaker edits a complete layout.
    Vorn::Pan::GetDefaultLayout(Vorn::Pan::GetType(x->type->s_name), static_cast<unsigned int>(x->numoutputs), layout);
    panshared::StoreLayout(x->speakerspositions, layout.data(), x->numoutputs);
    vorn_pan_update_speakerspositions(x);
    Vorn::Speakers::GetRegularlySpaced(x->sourcespositions, static_cast<unsigned int>(x->numinputs));
    vorn_pan_update_sourcespositions(x, -1);
    return x;
}

}  // namespace

// Registers the class once, when the external is loaded. vorn_pan_class has to be set here because
// vorn_pan_new allocates from it. The class carries only the attributes common to all types; the
// HOA and dbap ones are added per instance. "speakers" and "speaker" are second names for the same
// handlers. The sourcespositions attribute takes its current length from sourcesCount, with 3 * 64
// floats as the upper bound, and interpolationtime is clipped to 0 to 200 before its setter sees
// it.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.pan", (method)vorn_pan_new, (method)vorn_pan_free, sizeof(vorn_pan_control_t),
                           nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_pan_class = c;
    tarnomax::class_addstandardmessages(c, false, false);
    class_addmethod(c, (method)vorn_pan_source, "source", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_loudspeakers, "loudspeakers", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_loudspeakers, "speakers", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_loudspeaker, "loudspeaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_loudspeaker, "speaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_info, "info", 0);
    class_addmethod(c, (method)vorn_pan_corners, "corners", A_GIMME, 0);
    class_addmethod(c, (method)vorn_pan_assist, "assist", A_CANT, 0);

    panshared::AddDocumentationAttributes(c, offsetof(vorn_pan_control_t, classdescription),
                                          offsetof(vorn_pan_control_t, externalversion),
                                          "Computes amplitude panning loudspeakers gains (linear gains)");
    t_symbol* lng = S("long");
    t_symbol* f32 = S("float32");
    const method set = (method)vorn_pan_set_attr;
    const panshared::FixedAttribute fixed[] = {
        {"numinputs", offsetof(vorn_pan_control_t, numinputs), "number of input channels", nullptr, "1", "order", "1"},
        {"numoutputs", offsetof(vorn_pan_control_t, numoutputs), "number of output channels", nullptr, "4", "order",
         "2"},
        {"type", offsetof(vorn_pan_control_t, type), "amplitude panning type",
         "panr xy ms surround angular vbap vbap2d dbap bformat hoa", "panr", "order", "3"},
        {"subtype", offsetof(vorn_pan_control_t, subtype), "panning subtype", "direct early diffuse nearfield 2D 3D",
         "direct", "order", "4"},
    };
    panshared::AddFixedAttributes(c, set, kMaxChannels, fixed, sizeof fixed / sizeof fixed[0]);
    class_addattr(c, attr_offset_array_new("sourcespositions", f32, 3 * kMaxChannels, 0, nullptr, set,
                                           offsetof(vorn_pan_control_t, sourcesCount),
                                           offsetof(vorn_pan_control_t, sourcespositions)));
    panshared::ClassText(c, "sourcespositions", "label", "sources positions [xyz]");
    panshared::ClassParse(c, "sourcespositions", "order", lng, "5");
    t_object* a = attr_offset_new("interpolationtime", f32, 0, nullptr, set,
                                  offsetof(vorn_pan_control_t, interpolationtime));
    attr_addfilter_clip(a, 0, 200, 1, 1);
    class_addattr(c, a);
    panshared::ClassText(c, "interpolationtime", "label", "interpolation time (ramp and delay lines)");
    panshared::ClassParse(c, "interpolationtime", "minvalue", f32, "0.000000");
    panshared::ClassParse(c, "interpolationtime", "maxvalue", f32, "200.000000");
    panshared::ClassParse(c, "interpolationtime", "default", f32, "30.000000");
    class_register(gensym("box"), c);
}
