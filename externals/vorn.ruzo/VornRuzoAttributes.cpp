// vorn.ruzo attributes: the counts are taken only until the panel exists
// (the loudspeaker count excepted); every other attribute is handed to the
// main thread, where its worker drives the panel with notification on, so
// the panel's listener stores the value it accepted and sends it out.
#include "VornRuzo.h"

#include "VornRuzoComponent.h"
#include "filters/VornBiquadFrequencyResponse.h"
#include "maxintegration/TarnoMax.h"
#include "maxintegration/TarnoMaxShelf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using vornruzo::Obj;

namespace {

using SourceFloat = void (VornRuzoComponent::*)(unsigned int, float, bool);
using SourceFlag = void (VornRuzoComponent::*)(unsigned int, bool, bool);
using StageFloat = void (VornRuzoComponent::*)(unsigned int, unsigned int, float, bool);
using Option = void (VornRuzoComponent::*)(bool);

// Decides two things in Apply: how many atoms a list must hold, and how the list is walked. Kinds
// that share a setter signature still differ in count, so source and room floats are kept apart
// although both go through floatSetter.
enum class Kind {
    sourceFloat,
    sourceFlag,
    roomFloat,
    roomFlag,
    dropmode,
    reverbid,
    omni,
    axis,
    delays,
    stageFloat,
    stageType,
    option,
    windowtitle,
    vieweronly,
    windowsize
};

// One row of the table in FindWorker. The kind tells which setter pointer is filled; the others
// stay null, so a kind must be paired with its own pointer or Apply calls through null. Rows are
// filled by position, so a new field belongs at the end.
struct Worker {
    const char* attribute;
    Kind kind;
    const char* error;  // posted when the atoms do not fit
    SourceFloat floatSetter = nullptr;
    SourceFlag flagSetter = nullptr;
    StageFloat stageSetter = nullptr;
    Option option = nullptr;
    float* floats = nullptr;  // the stored array, for the workers that store first
};

// A flag atom: a non-zero integer or float; a symbol or NaN is false.
bool Flag(const t_atom* a)
{
    if (a->a_type == A_LONG)
        return a->a_w.w_long != 0;
    // NaN compares unequal to 0.0, so the first test alone would let it through as true.
    if (a->a_type == A_FLOAT)
        return a->a_w.w_float != 0.0 && !std::isnan(a->a_w.w_float);
    return false;
}

// Goes through atom_getfloat, so an integer atom is converted as well; the host's double is then
// narrowed to the float the panel setters take.
float Float(const t_atom* a)
{
    return static_cast<float>(atom_getfloat(a));
}

// Returns a string in every case, so callers can compare it without a null test. A number gives
// "", the same as an empty symbol; callers that must tell the two apart look at the atom's type
// first.
const char* Name(const t_atom* a)
{
    t_symbol* s = a->a_type == A_SYM ? atom_getsym(a) : nullptr;
    return s && s->s_name ? s->s_name : "";
}

// Declared ahead of the table because update_attribute_deferred, which stands before it, looks its
// row up by name.
const Worker* FindWorker(t_symbol* name);

// Brings the window and the panel in line with the stored vieweronly and windowsize. Both
// attributes end here, so the caller stores its new value first. Does nothing until the panel
// exists.
void ApplyDisplayMode(vorn_ruzo_t* x)
{
    if (!x->component)
        return;
    t_object* o = Obj(x);
    if (x->vieweronly) {
        // The viewer is square: windowsize serves as both width and height, and the panel is then
        // given the same figure.
        tarnomax::ChangeWindowSizeForJuceComponent(o, &x->window, x->component, x->windowtitle, x->windowsize,
                                                   x->windowsize, false);
        x->component->DisplayViewerOnly(true, static_cast<unsigned>(x->windowsize));
    } else {
        // The full panel is restored before the window is sized, because its width and height are
        // read just below; in the other order they would be those of the viewer-only layout.
        x->component->DisplayViewerOnly(false, 400);
        tarnomax::ChangeWindowSizeForJuceComponent(o, &x->window, x->component, x->windowtitle,
                                                   x->component->getWidth(), x->component->getHeight(), true);
    }
}

// Number of stages the loops may touch. The count is loudspeakers times cascades, so 24
// loudspeakers with 3 stages give 72; the cap of 1024 keeps an index inside the stage arrays.
long StageCount(vorn_ruzo_t* x)
{
    return std::min<long>(x->outputfilterscount, vornruzo::kMaxStages);
}

// Carries out one attribute on the main thread: title and window size first, as they can be stored
// without a panel, then the length check, then the walk chosen by the kind. The list is checked
// against the counts of this moment, not those in force when the message arrived. Early returns
// skip the final pump but still release the edit-all hold.
void Apply(vorn_ruzo_t* x, Worker const& w, long argc, t_atom* argv)
{
    t_object* o = Obj(x);
    VornRuzoComponent* panel = x->component;
    if (w.kind == Kind::windowtitle) {
        if (argc < 1 || !argv)
            return;
        // The title is kept in the object as well as put on the window, because ApplyDisplayMode
        // passes it on whenever it resizes the window.
        x->windowtitle = argv->a_type == A_SYM && atom_getsym(argv) ? atom_getsym(argv) : gensym("");
        tarnomax::SetNativeRootWindowTitle(&x->window, x->windowtitle);
        return;
    }
    if (w.kind == Kind::windowsize) {
        if (argc >= 1 && argv && argv->a_type == A_LONG)
            x->windowsize = static_cast<t_int32>(atom_getlong(argv));
        else
            object_error(o, "%s", w.error);
        // Reached after a refused atom too; the size held before is then applied again.
        ApplyDisplayMode(x);
        return;
    }
    // From here on the work is done through the panel. Without one the atoms are dropped and
    // nothing is stored.
    if (!panel)
        return;
    // An array names each source's, room's or stage's value: edit-all mode
    // must not copy one of them over the others (its reports are pumped below).
    struct Hold {
        VornRuzoComponent* panel;
        explicit Hold(VornRuzoComponent* p) : panel(p) { panel->HoldEditAll(true); }
        // Releasing in the destructor covers the returns in the middle of the switch, such as a
        // refused drop mode; a plain call at the end would leave edit-all held after them.
        ~Hold() { panel->HoldEditAll(false); }
    } const hold(panel);
    // The three counts bound the loops below, so each is capped by the size of the arrays it
    // indexes.
    const long sources = std::min<long>(x->v.numsources, vornruzo::kMaxSources);
    const long rooms = std::min<long>(x->numreverbs, vornruzo::kMaxRooms);
    const long speakers = std::min<long>(x->v.numspeakers, vornruzo::kMaxSpeakers);
    long needed = 0;
    // Works out the shortest list that fits. With 4 sources, pres needs 4 atoms and omni 24; an
    // option needs 1. Atoms beyond the needed number are ignored.
    switch (w.kind) {
    case Kind::sourceFloat:
    case Kind::sourceFlag:
    case Kind::dropmode:
    case Kind::reverbid: needed = sources; break;
    case Kind::omni:
    case Kind::axis: needed = 6 * sources; break;
    case Kind::roomFloat:
    case Kind::roomFlag: needed = rooms; break;
    case Kind::delays: needed = speakers; break;
    case Kind::stageFloat:
    case Kind::stageType: needed = StageCount(x); break;
    case Kind::option:
    case Kind::vieweronly: needed = 1; break;
    default: break;
    }
    // A short list is refused whole, before a setter has run: for 3 sources, 17 omni atoms change
    // nothing because 18 are needed.
    if (!argv || argc < needed) {
        object_error(o, "%s", w.error);
        return;
    }
    // Divisor that splits a flat stage index into loudspeaker and stage. It must not be zero;
    // vorn_ruzo_set_attr keeps it between 1 and 8.
    const unsigned cascades = static_cast<unsigned>(x->numcascades);
    switch (w.kind) {
    case Kind::sourceFloat:
        for (long i = 0; i < sources; ++i)
            (panel->*w.floatSetter)(static_cast<unsigned>(i), Float(argv + i), true);
        break;
    case Kind::sourceFlag:
        for (long i = 0; i < sources; ++i)
            (panel->*w.flagSetter)(static_cast<unsigned>(i), Flag(argv + i), true);
        break;
    case Kind::roomFloat:
        // Same setter type as for the sources, but the index is a room, so the loop is bound by
        // the room count.
        for (long r = 0; r < rooms; ++r)
            (panel->*w.floatSetter)(static_cast<unsigned>(r), Float(argv + r), true);
        break;
    case Kind::roomFlag:
        for (long r = 0; r < rooms; ++r)
            (panel->*w.flagSetter)(static_cast<unsigned>(r), Flag(argv + r), true);
        break;
    case Kind::dropmode:
        // A number is no name (it would read as the empty one): refused whole.
        for (long i = 0; i < sources; ++i) {
            // Checked in a pass of its own, so a number at the end of the list cannot leave the
            // earlier sources already changed.
            if (argv[i].a_type != A_SYM) {
                object_error(o, "%s", w.error);
                return;
            }
        }
        for (long i = 0; i < sources; ++i)
            // Selectors report at once; their own change message would repeat it.
            panel->SetDropMode(static_cast<unsigned>(i), vornruzo::DropModeInUse(x, Name(argv + i)), false);
        break;
    case Kind::reverbid:
        for (long i = 0; i < sources; ++i) {
            // Rooms are numbered from 1 in the attribute and from 0 in the object and the panel.
            long room = static_cast<long>(atom_getlong(argv + i)) - 1;
            // An out-of-range room goes to the nearest one. With 3 rooms, 5 becomes index 4 and
            // then 2, while 0 becomes -1 and then 0.
            room = std::max<long>(0, std::min<long>(room, rooms - 1));
            // Stored here because the panel is called with notification off. vorn_ruzo_get_attr
            // reads this array, so it returns the clamped room.
            x->reverbid[i] = static_cast<t_int32>(room);
            panel->SetSourceRoomId(static_cast<unsigned>(i), static_cast<unsigned>(room), false);
        }
        break;
    case Kind::omni:
    case Kind::axis: {
        float* stored = w.kind == Kind::omni ? x->omni : x->axis;
        // The conversion writes straight into the object's array and must succeed before the panel
        // is touched; on failure no source's shelf is sent to it.
        if (!atoms2hlshelfFloats(stored, 6 * sources, argv)) {
            object_error(o, "%s", w.error);
            return;
        }
        for (long i = 0; i < sources; ++i) {
            // Six values per source in the order G0 Gl Gm Gh fl fh, so source 2 starts at entry
            // 12.
            const float* s = stored + 6 * i;
            const Vorn::HLShelfParameters p(s[0], s[1], s[2], s[3], s[4], s[5]);
            if (w.kind == Kind::omni)
                panel->SetOmniParameters(static_cast<unsigned>(i), p, true);
            else
                panel->SetAxisParameters(static_cast<unsigned>(i), p, true);
        }
        break;
    }
    case Kind::delays:
        // One delay per loudspeaker, whatever the number of cascades, so the index needs no
        // splitting.
        for (long c = 0; c < speakers; ++c)
            panel->SetOutputFilterDelay(static_cast<unsigned>(c), Float(argv + c), true);
        break;
    case Kind::stageFloat: {
        const long n = StageCount(x);
        // Requires w.floats, which is null in the table and bound by update_stage_deferred. The
        // whole list is stored before the first setter runs, so whatever reads the array while the
        // panel reports finds the new values throughout.
        for (long k = 0; k < n; ++k)
            w.floats[k] = Float(argv + k);
        // The list is loudspeaker-major: with 3 cascades, entry 7 is loudspeaker 2, stage 1, both
        // counted from 0.
        for (long k = 0; k < n; ++k)
            (panel->*w.stageSetter)(static_cast<unsigned>(k) / cascades, static_cast<unsigned>(k) % cascades,
                                    w.floats[k], true);
        break;
    }
    case Kind::stageType: {
        const long n = StageCount(x);
        // Stored as the panel will show it: an unknown name is the Null type.
        for (long k = 0; k < n; ++k)
            x->outputfilterstype[k] =
                gensym(Vorn::BiquadFrequencyResponse::GetFilterTypeName(vornruzo::FilterTypeInUse(x, argv + k)));
        // Reads the type back from the stored name instead of asking FilterTypeInUse again, which
        // would warn a second time about the same unknown name.
        for (long k = 0; k < n; ++k)
            panel->SetOutputFilterType(static_cast<unsigned>(k) / cascades, static_cast<unsigned>(k) % cascades,
                                       Vorn::BiquadFrequencyResponse::GetFilterType(x->outputfilterstype[k]->s_name),
                                       true);
        break;
    }
    case Kind::option: {
        // "showgains" takes any atom; the others want an integer.
        const bool anyAtom = w.option == &VornRuzoComponent::ShowInputOutputGains;
        // The option is recognised by its setter, not its name. A float 1.0 therefore turns
        // showgains on but is refused for mute.
        if (!anyAtom && argv->a_type != A_LONG) {
            if (w.option == &VornRuzoComponent::BypassVorn)
                tarnomax::post_error_message(o, static_cast<unsigned long>(argc), argv, w.error);
            else
                object_error(o, "%s", w.error);
            return;
        }
        (panel->*w.option)(Flag(argv));
        break;
    }
    case Kind::vieweronly:
        if (argv->a_type != A_LONG) {
            object_error(o, "%s", w.error);
            return;
        }
        // Any non-zero integer is stored as 1. It has to be stored before the next call, which
        // reads it from the object.
        x->vieweronly = atom_getlong(argv) != 0 ? 1 : 0;
        ApplyDisplayMode(x);
        break;
    default: break;
    }
    // Still inside the life of the hold, so the queued reports go out while edit-all is held;
    // delivering them after the function returns would lose that protection.
    vornruzo::PumpPanel();
}

// The worker of every deferred attribute: s names the attribute.
void update_attribute_deferred(vorn_ruzo_t* x, t_symbol* s, short argc, t_atom* argv)
{
    // A deferred call carries only a symbol and atoms, so the row is looked up again here. A name
    // without a row is ignored.
    if (const Worker* w = FindWorker(s))
        Apply(x, *w, argc, argv);
}

// Finds a row by exact, case-sensitive name, or returns null, which vorn_ruzo_set_attr reports as
// an unknown attribute. The count attributes and multipleoutlets have no row because that function
// handles them itself.
const Worker* FindWorker(t_symbol* name)
{
    using C = VornRuzoComponent;
    // Built once and shared by all objects, hence const and free of pointers into any one object.
    // The nullptr entries only hold the place of setters a row does not use. The casts spell out
    // one exact signature, which is how an overload is picked when a setter has several.
    static const Worker workers[] = {
        {"pres", Kind::sourceFloat, "invalid pres parameters", static_cast<SourceFloat>(&C::SetSourcePresence)},
        {"warmth", Kind::sourceFloat, "invalid warmth parameters", static_cast<SourceFloat>(&C::SetSourceWarmth)},
        {"bril", Kind::sourceFloat, "invalid bril parameters", static_cast<SourceFloat>(&C::SetSourceBrillance)},
        {"prer", Kind::sourceFloat, "invalid roompresence parameters", static_cast<SourceFloat>(&C::SetRoomPresence)},
        {"revp", Kind::sourceFloat, "invalid runningreverberance parameters",
         static_cast<SourceFloat>(&C::SetRunningReverberance)},
        {"env", Kind::sourceFloat, "invalid envelopment parameters", static_cast<SourceFloat>(&C::SetEnvelopment)},
        {"pitch", Kind::sourceFloat, "invalid pitch parameters", static_cast<SourceFloat>(&C::SetPitch)},
        {"early_width", Kind::sourceFloat, "invalid earlywidth parameters", static_cast<SourceFloat>(&C::SetEarlyWidth)},
        {"drop", Kind::sourceFloat, "invalid drop parameters", static_cast<SourceFloat>(&C::SetDrop)},
        {"pan_rev", Kind::sourceFloat, "invalid pan_rev parameters", static_cast<SourceFloat>(&C::SetPanRev)},
        {"sourceinputgain", Kind::sourceFloat, "invalid sourceinputgain parameters",
         static_cast<SourceFloat>(&C::SetSourceInputGain)},
        {"sourceoutputgain", Kind::sourceFloat, "invalid sourceoutputgain parameters",
         static_cast<SourceFloat>(&C::SetSourceOutputGain)},
        {"sourcemute", Kind::sourceFlag, "invalid sourcemute parameters", nullptr,
         static_cast<SourceFlag>(&C::SetSourceMute)},
        {"sourcesolo", Kind::sourceFlag, "invalid sourcesolo parameters", nullptr,
         static_cast<SourceFlag>(&C::SetSourceSolo)},
        {"sourceairabsorption", Kind::sourceFlag, "invalid sourceairabsorption parameters", nullptr,
         static_cast<SourceFlag>(&C::SetSourceAirAbsorption)},
        {"doppler", Kind::sourceFlag, "invalid sourcedoppler parameters", nullptr,
         static_cast<SourceFlag>(&C::SetDoppler)},
        {"dropmode", Kind::dropmode, "invalid dropmode parameters"},
        {"reverbid", Kind::reverbid, "invalid sourcereverbid parameters"},
        {"omni", Kind::omni, "invalid sourceomni parameters"},
        {"axis", Kind::axis, "invalid sourceaxis parameters"},
        {"reverberance", Kind::roomFloat, "invalid reverberance parameters", &C::SetReverberance},
        {"heaviness", Kind::roomFloat, "invalid heaviness parameters", &C::SetHeaviness},
        {"liveness", Kind::roomFloat, "invalid liveness parameters", &C::SetLiveness},
        {"early_start", Kind::roomFloat, "invalid earlystart parameters", &C::SetEarlyMin},
        {"early_end", Kind::roomFloat, "invalid earlyend parameters", &C::SetEarlyMax},
        {"early_distr", Kind::roomFloat, "invalid earlydistr parameters", &C::SetEarlyDistr},
        {"early_shape", Kind::roomFloat, "invalid earlyshape parameters", &C::SetEarlyShape},
        {"cluster_start", Kind::roomFloat, "invalid clusterstart parameters", &C::SetClusterMin},
        {"cluster_end", Kind::roomFloat, "invalid clusterend parameters", &C::SetClusterMax},
        {"cluster_distr", Kind::roomFloat, "invalid clusterdistr parameters", &C::SetClusterDistr},
        {"reverb_start", Kind::roomFloat, "invalid reverbstart parameters", &C::SetReverbStart},
        {"modaldensity", Kind::roomFloat, "invalid modaldensity parameters", &C::SetModalDensity},
        {"roomairrolloff", Kind::roomFloat, "invalid roomairabsorptionfrequency parameters",
         &C::SetRoomAirAbsorptionRolloffFrequency},
        {"reverbfreqlow", Kind::roomFloat, "invalid reverbfreqlow parameters", &C::SetReverbFreqLow},
        {"reverbfreqhigh", Kind::roomFloat, "invalid reverbfreqhigh parameters", &C::SetReverbFreqHigh},
        {"roominputgain", Kind::roomFloat, "invalid roominputgain parameters", &C::SetRoomInputGain},
        {"roomoutputgain", Kind::roomFloat, "invalid roomoutputgain parameters", &C::SetRoomOutputGain},
        {"roomactive", Kind::roomFlag, "invalid roomactive parameters", nullptr, &C::SetRoomActive},
        {"roomairabsorption", Kind::roomFlag, "invalid roomairabsorption parameters", nullptr,
         &C::SetRoomAirAbsorption},
        {"infinite", Kind::roomFlag, "invalid infinite parameters", nullptr, &C::SetInfinite},
        {"delays", Kind::delays, "invalid delays parameters"},
        {"outputfiltersfreq", Kind::stageFloat, "invalid outputfiltersfreq parameters", nullptr, nullptr,
         &C::SetOutputFilterFreq},
        {"outputfiltersQ", Kind::stageFloat, "invalid outputfiltersQ parameters", nullptr, nullptr,
         &C::SetOutputFilterQ},
        {"outputfiltersgain", Kind::stageFloat, "invalid outputfiltersgain parameters", nullptr, nullptr,
         &C::SetOutputFilterdBGain},
        {"outputfilterstype", Kind::stageType, "invalid outputfilterstype parameters"},
        {"showgains", Kind::option, "", nullptr, nullptr, nullptr, &C::ShowInputOutputGains},
        {"showcriteria", Kind::option, "invalid showcriteria parameters", nullptr, nullptr, nullptr,
         &C::DisplayAcousticalCriteria},
        {"speakerseq", Kind::option, "invalid speakerseq parameters", nullptr, nullptr, nullptr,
         &C::EnableSpeakersEqualizer},
        {"speakerstimealignment", Kind::option, "invalid speakerstimealignment parameters", nullptr, nullptr,
         nullptr, &C::EnableSpeakersTimeAlignment},
        {"automaticspeakerstimealignment", Kind::option, "invalid automaticspeakerstimealignment parameters",
         nullptr, nullptr, nullptr, &C::EnableAutomaticSpeakersTimeAlignment},
        {"mute", Kind::option, "invalid mute parameters", nullptr, nullptr, nullptr, &C::MuteVorn},
        {"bypass", Kind::option, "invalid bypass parameters", nullptr, nullptr, nullptr, &C::BypassVorn},
        {"windowtitle", Kind::windowtitle, ""},
        {"vieweronly", Kind::vieweronly, "invalid vieweronly parameters"},
        {"windowsize", Kind::windowsize, "invalid windowsize parameters"},
    };
    if (!name || !name->s_name)
        return nullptr;
    for (Worker const& w : workers)
        if (std::strcmp(w.attribute, name->s_name) == 0)
            return &w;
    return nullptr;
}

// The stage arrays a stage worker stores into.
float* StageArray(vorn_ruzo_t* x, t_symbol* name)
{
    // Symbols are interned by gensym, so comparing pointers compares names.
    if (name == gensym("outputfiltersfreq"))
        return x->outputfiltersfreq;
    if (name == gensym("outputfiltersQ"))
        return x->outputfiltersQ;
    // Any other name ends here, so the function may be called only for the three stageFloat
    // attributes.
    return x->outputfiltersgain;
}

// Worker for the stage float lists, the one kind that needs an array of the object bound to its
// row before Apply runs.
void update_stage_deferred(vorn_ruzo_t* x, t_symbol* s, short argc, t_atom* argv)
{
    const Worker* w = FindWorker(s);
    if (!w)
        return;
    // Works on a copy: the table row is const and serves every object, while the array belongs to
    // this one.
    Worker bound = *w;
    bound.floats = StageArray(x, s);
    Apply(x, bound, argc, argv);
}

// Recomputes the counts that follow from the basic ones, and so must run after a change to the
// sources, loudspeakers or cascades. With 4 sources, 24 loudspeakers and 2 cascades: 24 omni and
// axis values, 12 source and 72 loudspeaker coordinates, 48 stages. Per-room arrays use numreverbs
// directly and need nothing here.
void SetCounts(vorn_ruzo_t* x)
{
    x->omnicount = x->axiscount = 6 * x->v.numsources;
    x->v.numSourcesPositionValues = 3 * x->v.numsources;
    x->v.numSpeakersPositionValues = 3 * x->v.numspeakers;
    x->outputfilterscount = x->v.numspeakers * x->numcascades;
}

}  // namespace

// Changes the loudspeaker count of a live object on the main thread. The object's counts are
// updated before the panel, so reports the panel makes about its new layout meet matching counts.
void vorn_ruzo_update_numspeakers_deferred(vorn_ruzo_t* x, t_symbol*, short argc, t_atom* argv)
{
    if (!x->component || argc < 1 || !argv)
        return;
    // Clamped here because the caller passes the raw atom: 200 becomes 128, a negative number 0.
    const long n = std::max<long>(0, std::min<long>(vornruzo::kMaxSpeakers, static_cast<long>(atom_getlong(argv))));
    x->v.numspeakers = n;
    SetCounts(x);
    // Empties the queue while the panel still has its old loudspeakers, so older reports do not
    // mix with those of the change; the second call below delivers the latter.
    vornruzo::PumpPanel();
    x->component->SetNumSpeakers(static_cast<unsigned>(n));
    x->component->ForceUpdate();
    vornruzo::PumpPanel();
}

// Entry point for setting an attribute, on whichever thread calls. Counts are clamped and stored
// at once; the rest is passed to a worker through defer_medium. MAX_ERR_NONE therefore does not
// mean that a list was accepted: its length and most types are checked in Apply, which posts its
// own error.
t_max_err vorn_ruzo_set_attr(vorn_ruzo_t* x, void* attribute, long argc, t_atom* argv)
{
    // An empty list leaves the attribute as it is and sends no notification.
    if (argc == 0 || !argv)
        return MAX_ERR_NONE;
    t_object* o = Obj(x);
    t_symbol* name = attr_getname(static_cast<t_object*>(attribute));
    const long v = static_cast<long>(atom_getlong(argv));
    auto count = [&](long& stored, long lo, long hi, const char* refusal) {
        // Clamping comes before the comparison, so once the object exists, asking for 200 sources
        // when it has 64 is no change and raises no error.
        const long value = std::max(lo, std::min(hi, v));
        if (!x->created) {
            stored = value;
            SetCounts(x);
        } else if (value != stored) {
            object_error(o, "%s", refusal);
        }
    };
    if (name == gensym("numsources")) {
        count(x->v.numsources, 1, vornruzo::kMaxSources, "could not dynamically change number of sources");
    } else if (name == gensym("numreverbs")) {
        count(x->numreverbs, 1, vornruzo::kMaxRooms, "could not dynamically change number of reverbs");
    } else if (name == gensym("numinternals") || name == gensym("numcascades")) {
        const bool internals = name == gensym("numinternals");
        // The lambda takes a long, while these two fields are t_int32, so the value travels
        // through a local and is written back afterwards.
        long stored = internals ? x->numinternals : x->numcascades;
        if (internals)
            count(stored, 2, 64, "could not dynamically change number of internal channels");
        else
            count(stored, 1, vornruzo::kMaxCascades, "could not dynamically change number of cascades");
        (internals ? x->numinternals : x->numcascades) = static_cast<t_int32>(stored);
        // Needed although the lambda has already called it: at that point the new cascade count
        // was only in the local, so outputfilterscount was computed from the old one.
        SetCounts(x);
    } else if (name == gensym("multipleoutlets")) {
        // Reduced to 0 or 1 before it is compared, so sending 5 to an object that has the outlets
        // on is no change.
        const t_int32 flag = v != 0 ? 1 : 0;
        if (!x->created)
            x->multipleoutlets = flag;
        else if (flag != x->multipleoutlets)
            object_error(o, "could not dynamically change number of outlets");
    } else if (name == gensym("numspeakers")) {
        if (!x->created) {
            x->v.numspeakers = std::max<long>(0, std::min<long>(vornruzo::kMaxSpeakers, v));
            SetCounts(x);
        } else if (v != x->v.numspeakers) {
            // The one count that may change after creation. The panel has to follow, so the work
            // goes to the main thread.
            defer_medium(x, (method)vorn_ruzo_update_numspeakers_deferred, name, static_cast<short>(argc), argv);
        }
    } else if (const Worker* w = FindWorker(name)) {
        // Tested before deferring, so that the caller itself gets the error code.
        if (w->kind == Kind::windowtitle && atom_gettype(argv) != A_SYM) {
            // A number became the empty title.
            object_error(o, "bad value for attribute %s", name->s_name);
            return MAX_ERR_GENERIC;
        }
        // The workers take their count as a short. The longest list needed is 1024 stage values,
        // so the cap cuts off only atoms that would be ignored anyway.
        const short n = static_cast<short>(std::min<long>(argc, 32767));
        if (w->kind == Kind::stageFloat)
            defer_medium(x, (method)update_stage_deferred, name, n, argv);
        else
            defer_medium(x, (method)update_attribute_deferred, name, n, argv);
    } else {
        object_error(o, "unknown attribute %s", name && name->s_name ? name->s_name : "");
        return MAX_ERR_GENERIC;
    }
    // Refused counts get here too; an empty list, a title that is no symbol and an unknown name
    // have returned earlier.
    vornruzo::NotifyBox(x);
    return MAX_ERR_NONE;
}

// Serves reverbid alone, since its stored rooms count from 0 and have to be shifted before they
// are handed out.
t_max_err vorn_ruzo_get_attr(vorn_ruzo_t* x, void* attribute, long* argc, t_atom** argv)
{
    t_symbol* name = attr_getname(static_cast<t_object*>(attribute));
    if (name != gensym("reverbid")) {
        object_error(Obj(x), "unknown attribute %s", name && name->s_name ? name->s_name : "");
        return MAX_ERR_NONE;
    }
    const long n = std::min<long>(x->v.numsources, vornruzo::kMaxSources);
    if (!argc || !argv)
        return MAX_ERR_GENERIC;
    // By the host's convention an empty request asks the getter to allocate, and the memory then
    // belongs to the caller. At least one atom is requested, so the size is never zero.
    if (*argc == 0 || !*argv) {
        *argc = n;
        *argv = static_cast<t_atom*>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * std::max<long>(n, 1)));
        // The count is cleared as well, so a caller that goes by it does not read the null array.
        if (!*argv) {
            *argc = 0;
            return MAX_ERR_OUT_OF_MEM;
        }
    }
    // A caller's own array is filled only as far as it reaches.
    const long fill = std::min(n, *argc);
    // Turns the stored index back into the number the setter takes: a stored 2 is returned as room
    // 3.
    for (long i = 0; i < fill; ++i)
        atom_setlong(*argv + i, static_cast<long>(x->reverbid[i]) + 1);
    return MAX_ERR_NONE;
}
