// vorn.ruzo messages: one parameter of a source, room or output channel,
// loudspeaker positions and names, "set" (the same work without the outgoing
// report) and the window. Every change is made on the main thread; the
// handlers hand their atoms over with defer_medium, which runs at once there.
#include "VornRuzo.h"

#include "MaxVornRuzoComponentListener.h"
#include "VornRuzoComponent.h"
#include "filters/VornBiquadFrequencyResponse.h"
#include "maxintegration/TarnoMax.h"
#include "maxintegration/TarnoMaxShelf.h"

#include <algorithm>
#include <cmath>
#include <vector>

using vornruzo::Obj;

namespace {

// gensym interns text, so equal strings give the same t_symbol pointer. That is why keys
// throughout these handlers can be compared with == instead of a string compare.
t_symbol* S(const char* text) { return gensym(text); }

// Tests the type tag, not the value. Callers establish that the atom exists first, usually by
// checking the count earlier in the same condition.
bool IsNumber(const t_atom* a) { return a->a_type == A_LONG || a->a_type == A_FLOAT; }

bool Flag(const t_atom* a) { return Viewer_FlagAtom(a); }

// The work of "set" carries this symbol instead of the message's selector.
bool Notifies(t_symbol* s) { return s != S("false"); }

void PostUnknown(vorn_ruzo_t* x, long argc, t_atom* argv, const char* text)
{
    // A negative argc is raised to 0 before the cast, because as an unsigned long it would turn
    // into a huge count and the atom list would be read far past its end.
    tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(std::max<long>(argc, 0)), argv, text);
}

// The deferred workers take a short argc, so the count is clamped before narrowing: 40000 becomes
// 32767 and -1 becomes 0. A plain cast of 40000 would come out negative.
short Count(long argc) { return static_cast<short>(std::max<long>(0, std::min<long>(argc, 32767))); }

void HandOver(vorn_ruzo_t* x, ViewerApplier applier, long argc, t_atom* argv)
{
    // Passes the embedded viewer part of the object, so an applier receives a MaxViewerObject
    // pointer and not a vorn_ruzo_t.
    ViewerHandOver(&x->v, applier, argc, argv);
}

// The scene view turns the source's yaw to the new mode and reports it; the
// yaw is stored, but the mode change sends nothing out.
void OrientationModeQuietly(MaxViewerObject* v, t_symbol* s, short argc, t_atom* argv)
{
    // HandOver passed &x->v, so casting back to the whole object works only while v is the first
    // member of vorn_ruzo_t.
    auto* x = reinterpret_cast<vorn_ruzo_t*>(v);
    // The flag has to stay up across both the mode change and the pump. Clearing it before
    // PumpPanel would let the slider's late yaw report go out. A return added in between would
    // leave the listener quiet for good.
    x->componentlistener->quiet = true;
    Viewer_Set_SourceOrientationMode_deferred(v, s, argc, argv);
    vornruzo::PumpPanel();  // the page's slider reports the new yaw once more
    x->componentlistener->quiet = false;
}

// Degrees into [0, 360) for the "wfs" format, else [-180, 180).
float WrapYaw(float degrees, bool wfs)
{
    // fmod keeps the sign of its first argument, so a negative result is lifted by one turn.
    // Without wfs, 270 gives 450, then 90, then -90, and -190 gives -10, then 350, then 170.
    // Infinity would give NaN, which neither range check catches, so the caller tests isfinite
    // first.
    float w = std::fmod(wfs ? degrees : degrees + 180.0f, 360.0f);
    if (w < 0.0f)
        w += 360.0f;
    // A tiny negative remainder plus 360 can round to exactly 360 in float. This second check
    // folds it to 0 and keeps the upper bound exclusive.
    if (w >= 360.0f)
        w -= 360.0f;
    return wfs ? w : w - 180.0f;
}

// ---------------------------------------------------------------- source

void vorn_ruzo_source_deferred(vorn_ruzo_t* x, t_symbol* s, short argc, t_atom* argv)
{
    VornRuzoComponent* panel = x->component;
    if (!panel)
        return;
    t_object* o = Obj(x);
    // A source message is an index, a key, then values. The count is tested before either atom is
    // read, and the index must be an integer atom: 1.0 is refused.
    if (argc < 2 || !argv || argv[0].a_type != A_LONG || argv[1].a_type != A_SYM) {
        PostUnknown(x, argc, argv, "unknown source message");
        return;
    }
    const long index = static_cast<long>(atom_getlong(argv));
    // Messages count sources from 1, while the arrays and the panel count from 0. Checking here
    // keeps the unsigned i below, and the array offsets built from it, in range.
    if (index < 1 || index > x->v.numsources) {
        object_error(o, "invalid source index %ld", static_cast<long>(index));
        return;
    }
    const bool notify = Notifies(s);
    const unsigned i = static_cast<unsigned>(index - 1);
    t_symbol* key = atom_getsym(argv + 1);
    const long nv = argc - 2;
    t_atom* values = argv + 2;
    // The nv test comes first so that values is not read when the message ends after its key.
    const bool oneNumber = nv == 1 && IsNumber(values);
    const bool oneValue = nv == 1;
    const bool oneSymbol = nv == 1 && values->a_type == A_SYM;
    // The 0 is a filler for messages without a single number. Branches that use v also require
    // oneNumber, so it does not reach a setter.
    const float v = oneNumber ? static_cast<float>(atom_getfloat(values)) : 0.0f;

    using SourceFloat = void (VornRuzoComponent::*)(unsigned int, float, bool);
    using SourceFlag = void (VornRuzoComponent::*)(unsigned int, bool, bool);
    struct NumberKey {
        const char* key;
        SourceFloat set;
    };
    // Maps a key to the panel setter that takes one float. Two spellings may share a setter, as
    // warmth and warm do. A new float parameter needs just a row here, provided no branch tested
    // earlier claims its key.
    static const NumberKey numberKeys[] = {
        {"pres", &VornRuzoComponent::SetSourcePresence},
        {"warmth", &VornRuzoComponent::SetSourceWarmth},
        {"warm", &VornRuzoComponent::SetSourceWarmth},
        {"bril", &VornRuzoComponent::SetSourceBrillance},
        {"prer", &VornRuzoComponent::SetRoomPresence},
        {"revp", &VornRuzoComponent::SetRunningReverberance},
        {"env", &VornRuzoComponent::SetEnvelopment},
        {"pitch", &VornRuzoComponent::SetPitch},
        {"aperture", &VornRuzoComponent::SetAperture},
        {"drop", &VornRuzoComponent::SetDrop},
        {"pan_rev", &VornRuzoComponent::SetPanRev},
        {"sourceinputgain", &VornRuzoComponent::SetSourceInputGain},
        {"sourceoutputgain", &VornRuzoComponent::SetSourceOutputGain},
    };
    struct FlagKey {
        const char* key;
        SourceFlag set;
    };
    // These keys take one atom of any type, which Flag turns into a bool. They are looked up after
    // the number keys.
    static const FlagKey flagKeys[] = {
        {"mute", &VornRuzoComponent::SetSourceMute},
        {"solo", &VornRuzoComponent::SetSourceSolo},
        {"air", &VornRuzoComponent::SetSourceAirAbsorption},
        {"doppler", &VornRuzoComponent::SetDoppler},
    };

    // Starts true because the named branches below either finish the work or return. Only the
    // final else clears it, to try the tables and then a position.
    bool done = true;
    if (key == S("omni") || key == S("axis")) {
        const bool omni = key == S("omni");
        // Each source owns six consecutive floats, so index 2 starts at offset 12. The shelf is
        // filled with the stored values before atoms2hlshelf applies the message to it.
        const float* six = (omni ? x->omni : x->axis) + 6 * i;
        Vorn::HLShelfParameters p(six[0], six[1], six[2], six[3], six[4], six[5]);
        atoms2hlshelf(p, static_cast<int>(nv), values);
        if (omni)
            panel->SetOmniParameters(i, p, notify);
        else
            panel->SetAxisParameters(i, p, notify);
    } else if (oneSymbol && (key == S("orientationmode") || key == S("color") || key == S("name"))) {
        t_symbol* value = atom_getsym(values);
        // The viewer functions take their arguments as atoms: the zero-based source index, then
        // the symbol. The value is also stored in the viewer object before the hand-over.
        t_atom av[2];
        atom_setlong(av, i);
        atom_setsym(av + 1, value);
        if (key == S("orientationmode")) {
            // Orientation mode goes through the quiet wrapper, because changing the mode also
            // turns the yaw and that report must not leave the object.
            x->v.orientationmode[i] = value;
            HandOver(x, OrientationModeQuietly, 2, av);
        } else if (key == S("color")) {
            x->v.sourcecolor[i] = value;
            HandOver(x, Viewer_Set_SourceColor_deferred, 2, av);
        } else {
            x->v.name[i] = value;
            HandOver(x, Viewer_Set_SourceName_deferred, 2, av);
        }
    } else if (oneNumber && key == S("yaw") && std::isfinite(v)) {
        // The page holds yaw in [-180, 180]: a "wfs" angle past 180 is given as
        // the same direction there, not clamped to 180.
        const float w = WrapYaw(v, x->v.formatType == CoordinatesFormat_wfs);
        // A wfs angle of 270 stays 270 in WrapYaw and becomes -90 here, while 180 is kept as 180.
        // For other formats WrapYaw already returns less than 180, so the subtraction does not
        // apply.
        panel->SetYaw(i, w > 180.0f ? w - 360.0f : w, notify);
    } else if (oneNumber && key == S("reverb")) {
        // An out-of-range room is clamped here, not refused as a bad source index is. With three
        // reverbs, 0 selects the first room and 9 the third. The lower limit is applied last, so
        // the result stays at 0 even if numreverbs were 0.
        long room = static_cast<long>(atom_getlong(values)) - 1;
        room = std::max<long>(0, std::min<long>(room, x->numreverbs - 1));
        x->reverbid[i] = static_cast<t_int32>(room);
        // The page's selectors report at once whatever the flag says; with it
        // their own change message would follow and leave a second time.
        panel->SetSourceRoomId(i, static_cast<unsigned>(room), false);
    } else if (oneSymbol && key == S("dropmode")) {
        // The notify argument is fixed to false here as well, so "set" and the plain message make
        // the same call.
        panel->SetDropMode(i, vornruzo::DropModeInUse(x, atom_getsym(values)->s_name), false);
    } else if (key == S("early") && nv == 2) {
        // "early" on a source accepts just the word width and a number. A mismatch returns at
        // once, so it is not tried as a position.
        if (values[0].a_type != A_SYM || atom_getsym(values) != S("width") || !IsNumber(values + 1)) {
            PostUnknown(x, argc, argv, "unknown source message");
            return;
        }
        panel->SetEarlyWidth(i, static_cast<float>(atom_getfloat(values + 1)), notify);
    } else if (oneNumber && key == S("radius")) {
        // The radius travels as atoms, with the notify flag in the third place, since the viewer
        // function has no bool parameter to carry it.
        t_atom av[4];
        atom_setlong(av, i);
        atom_setfloat(av + 1, v);
        atom_setlong(av + 2, notify ? 1 : 0);
        atom_setlong(av + 3, 0);
        HandOver(x, Viewer_Set_SourceRadius_deferred, 4, av);
    } else {
        done = false;
        if (oneNumber) {
            // The first matching row wins. A number key given a symbol skips this loop, matches no
            // flag key either, and ends up at the position parser below.
            for (NumberKey const& k : numberKeys)
                if (key == S(k.key)) {
                    (panel->*k.set)(i, v, notify);
                    done = true;
                    break;
                }
        }
        if (!done && oneValue) {
            for (FlagKey const& k : flagKeys)
                if (key == S(k.key)) {
                    (panel->*k.set)(i, Flag(values), notify);
                    done = true;
                    break;
                }
        }
    }
    if (!done) {
        // Anything else is a position, read from the source's stored one.
        float* stored = x->v.sourcespositions + 3 * i;
        // The point starts from the stored coordinates, so whatever the parser leaves untouched
        // keeps its present value. Positions lie three floats per source: index 2 starts at offset
        // 6.
        tarnomax::Point3 p{stored[0], stored[1], stored[2]};
        unsigned int read = 0;
        // The parser gets the whole message, index included, and hands back the index it found in
        // read. That one, not i, is passed to the view.
        if (!get_source_coordinates_from_atoms(o, static_cast<unsigned>(x->v.numsources),
                                               static_cast<unsigned long>(argc), argv, read, p)) {
            PostUnknown(x, argc, argv, "unknown source message");
            return;
        }
        t_atom av[6];
        atom_setlong(av, read);
        atom_setfloat(av + 1, p.x);
        atom_setfloat(av + 2, p.y);
        atom_setfloat(av + 3, p.z);
        atom_setlong(av + 4, notify ? 1 : 0);
        atom_setlong(av + 5, 0);
        HandOver(x, Viewer_Set_SoucesPositions_deferred, 6, av);
    }
    // Rejected messages have returned before this point, so the panel is pumped and the box
    // notified after accepted ones. The pump comes first, as in the room and channel handlers.
    vornruzo::PumpPanel();
    vornruzo::NotifyBox(x);
}

// ---------------------------------------------------------------- room

void vorn_ruzo_room_deferred(vorn_ruzo_t* x, t_symbol* s, short argc, t_atom* argv)
{
    VornRuzoComponent* panel = x->component;
    if (!panel)
        return;
    if (argc < 2 || !argv || argv[0].a_type != A_LONG || argv[1].a_type != A_SYM) {
        PostUnknown(x, argc, argv, "unknown room message");
        return;
    }
    const long index = static_cast<long>(atom_getlong(argv));
    // Rooms are counted from 1 in messages and bounded by numreverbs, the same limit the source's
    // reverb key clamps to.
    if (index < 1 || index > x->numreverbs) {
        object_error(Obj(x), "invalid room index %ld", static_cast<long>(index));
        return;
    }
    const bool notify = Notifies(s);
    const unsigned r = static_cast<unsigned>(index - 1);
    t_symbol* key = atom_getsym(argv + 1);
    const long nv = argc - 2;
    t_atom* values = argv + 2;

    using RoomFloat = void (VornRuzoComponent::*)(unsigned int, float, bool);
    using RoomFlag = void (VornRuzoComponent::*)(unsigned int, bool, bool);
    struct SubKey {
        const char* key;
        const char* sub;
        RoomFloat set;
    };
    // Both words must match, because start, end and distr each occur under more than one key. For
    // example, "1 early end 80" calls SetEarlyMax for room 0 with 80.
    static const SubKey subKeys[] = {
        {"cluster", "start", &VornRuzoComponent::SetClusterMin},
        {"cluster", "end", &VornRuzoComponent::SetClusterMax},
        {"cluster", "distr", &VornRuzoComponent::SetClusterDistr},
        {"early", "start", &VornRuzoComponent::SetEarlyMin},
        {"early", "end", &VornRuzoComponent::SetEarlyMax},
        {"early", "distr", &VornRuzoComponent::SetEarlyDistr},
        {"early", "shape", &VornRuzoComponent::SetEarlyShape},
        {"reverb", "start", &VornRuzoComponent::SetReverbStart},
        {"reverb", "modaldensity", &VornRuzoComponent::SetModalDensity},
        {"reverb", "fl", &VornRuzoComponent::SetReverbFreqLow},
        {"reverb", "fh", &VornRuzoComponent::SetReverbFreqHigh},
    };
    struct NumberKey {
        const char* key;
        RoomFloat set;
    };
    static const NumberKey numberKeys[] = {
        {"airfreq", &VornRuzoComponent::SetRoomAirAbsorptionRolloffFrequency},
        {"roominputgain", &VornRuzoComponent::SetRoomInputGain},
        {"roomoutputgain", &VornRuzoComponent::SetRoomOutputGain},
        {"reverberance", &VornRuzoComponent::SetReverberance},
        {"rev", &VornRuzoComponent::SetReverberance},
        {"heaviness", &VornRuzoComponent::SetHeaviness},
        {"heav", &VornRuzoComponent::SetHeaviness},
        {"liveness", &VornRuzoComponent::SetLiveness},
        {"live", &VornRuzoComponent::SetLiveness},
        {"size", &VornRuzoComponent::SetRoomSize},
    };
    struct FlagKey {
        const char* key;
        RoomFlag set;
    };
    static const FlagKey flagKeys[] = {
        {"air", &VornRuzoComponent::SetRoomAirAbsorption},
        {"infinite", &VornRuzoComponent::SetInfinite},
        {"active", &VornRuzoComponent::SetRoomActive},
    };

    // Starts false, the reverse of the source handler: here a lookup must succeed to set it, and
    // everything else ends in the one error below.
    bool done = false;
    if (key == S("cluster") || key == S("early") || key == S("reverb")) {
        // These three keys exist only as pairs, so "1 reverb 5" does not reach the single-value
        // tables and is reported as unknown. Atoms after the number are ignored.
        if (nv >= 2 && values[0].a_type == A_SYM && IsNumber(values + 1)) {
            for (SubKey const& k : subKeys)
                if (key == S(k.key) && atom_getsym(values) == S(k.sub)) {
                    (panel->*k.set)(r, static_cast<float>(atom_getfloat(values + 1)), notify);
                    done = true;
                    break;
                }
        }
    } else if (nv >= 1) {
        for (NumberKey const& k : numberKeys)
            if (key == S(k.key)) {
                // A matching key with a non-number value leaves done false. No flag key shares a
                // name with a number key, so the message falls through to the error.
                if (IsNumber(values)) {
                    (panel->*k.set)(r, static_cast<float>(atom_getfloat(values)), notify);
                    done = true;
                }
                break;
            }
        for (FlagKey const& k : flagKeys)
            if (!done && key == S(k.key)) {
                (panel->*k.set)(r, Flag(values), notify);
                done = true;
                break;
            }
    }
    if (!done) {
        PostUnknown(x, argc, argv, "unknown room message");
        return;
    }
    vornruzo::PumpPanel();
    vornruzo::NotifyBox(x);
}

// ---------------------------------------------------------------- channel

void vorn_ruzo_channel_deferred(vorn_ruzo_t* x, t_symbol* s, short argc, t_atom* argv)
{
    VornRuzoComponent* panel = x->component;
    if (!panel)
        return;
    t_object* o = Obj(x);
    if (argc < 2 || !argv || argv[0].a_type != A_LONG || argv[1].a_type != A_SYM) {
        PostUnknown(x, argc, argv, "unknown channel message");
        return;
    }
    const long index = static_cast<long>(atom_getlong(argv));
    if (index < 1 || index > x->v.numspeakers) {
        object_error(o, "invalid channel index %ld", static_cast<long>(index));
        return;
    }
    const bool notify = Notifies(s);
    const unsigned c = static_cast<unsigned>(index - 1);
    t_symbol* key = atom_getsym(argv + 1);
    // The form is channel, cascade, stage, parameter, value. "2 cascade 1 freq 1000" sets 1000 on
    // channel 1, stage 0 in zero-based terms.
    if (key == S("cascade") && argc == 5) {
        // A stage that is not an integer atom becomes 0, which the range check refuses, so wrong
        // type and wrong range share one error message.
        const long stage = argv[2].a_type == A_LONG ? static_cast<long>(atom_getlong(argv + 2)) : 0;
        if (stage < 1 || stage > x->numcascades) {
            object_error(o, "invalid cascade index %ld", static_cast<long>(stage));
            return;
        }
        const unsigned k = static_cast<unsigned>(stage - 1);
        // A non-symbol parameter becomes null. gensym does not return null, so it matches none of
        // the names and lands in the unknown branch.
        t_symbol* parameter = argv[3].a_type == A_SYM ? atom_getsym(argv + 3) : nullptr;
        // The value is converted whatever its type, and number guards each branch that uses v.
        // "type" skips that guard because FilterTypeInUse receives the atom itself.
        const bool number = IsNumber(argv + 4);
        const float v = static_cast<float>(atom_getfloat(argv + 4));
        if (parameter == S("freq") && number) {
            panel->SetOutputFilterFreq(c, k, v, notify);
        } else if (parameter == S("gain") && number) {
            panel->SetOutputFilterdBGain(c, k, v, notify);
        } else if (parameter == S("Q") && number) {
            panel->SetOutputFilterQ(c, k, v, notify);
        } else if (parameter == S("type")) {
            panel->SetOutputFilterType(c, k, vornruzo::FilterTypeInUse(x, argv + 4), notify);
        } else {
            PostUnknown(x, argc, argv, "unknown channel message");
            return;
        }
    } else if (key == S("delay") && argc == 3 && IsNumber(argv + 2)) {
        panel->SetOutputFilterDelay(c, static_cast<float>(atom_getfloat(argv + 2)), notify);
    } else {
        PostUnknown(x, argc, argv, "unknown channel message");
        return;
    }
    vornruzo::PumpPanel();
    vornruzo::NotifyBox(x);
}

// ---------------------------------------------------------------- loudspeakers

// All stored positions and the notify flag to the scene view.
void SpeakersToView(vorn_ruzo_t* x, bool notify)
{
    // The count is capped at kMaxSpeakers here and in the handlers that write positions, so the
    // loops stay within that limit even when numspeakers is larger.
    const long n = std::min<long>(x->v.numspeakers, vornruzo::kMaxSpeakers);
    if (n <= 0)
        return;
    // Three coordinates per loudspeaker plus the flag at the end: four loudspeakers make 13 atoms,
    // with the flag at index 12.
    std::vector<t_atom> av(static_cast<size_t>(3 * n + 1));
    for (long k = 0; k < 3 * n; ++k)
        atom_setfloat(&av[static_cast<size_t>(k)], x->v.speakerspositions[k]);
    atom_setlong(&av[static_cast<size_t>(3 * n)], notify ? 1 : 0);
    HandOver(x, Viewer_Set_SpeakersPositions_deferred, 3 * n + 1, av.data());
}

void vorn_ruzo_speakers_deferred(vorn_ruzo_t* x, t_symbol* s, short argc, t_atom* argv)
{
    const long n = std::min<long>(x->v.numspeakers, vornruzo::kMaxSpeakers);
    if (n <= 0)
        return;
    // The parser works on a copy filled with the present positions. If it fails, the return below
    // leaves the stored ones untouched, so a bad list is not half applied.
    std::vector<tarnomax::Point3> points(static_cast<size_t>(n));
    for (long k = 0; k < n; ++k)
        points[static_cast<size_t>(k)] = {x->v.speakerspositions[3 * k], x->v.speakerspositions[3 * k + 1],
                                          x->v.speakerspositions[3 * k + 2]};
    if (!get_speakers_coordinates_from_atoms(Obj(x), static_cast<unsigned>(n),
                                             static_cast<unsigned long>(std::max<short>(argc, 0)), argv,
                                             points.data()))
        return;
    for (long k = 0; k < n; ++k) {
        x->v.speakerspositions[3 * k] = points[static_cast<size_t>(k)].x;
        x->v.speakerspositions[3 * k + 1] = points[static_cast<size_t>(k)].y;
        x->v.speakerspositions[3 * k + 2] = points[static_cast<size_t>(k)].z;
    }
    // The stored array must be written before this call, because SpeakersToView reads the
    // positions from there and not from points.
    SpeakersToView(x, Notifies(s));
    vornruzo::PumpPanel();
}

void vorn_ruzo_speaker_deferred(vorn_ruzo_t* x, t_symbol* s, short argc, t_atom* argv)
{
    t_object* o = Obj(x);
    // The naming form is recognised first, since it also begins with an index and would otherwise
    // go to the position parser.
    if (argc >= 3 && argv && argv[0].a_type == A_LONG && argv[1].a_type == A_SYM && atom_getsym(argv + 1) == S("name")) {
        const long index = static_cast<long>(atom_getlong(argv));
        if (index < 1 || index > x->v.numspeakers) {
            object_error(o, "invalid speaker index %ld", static_cast<long>(index));
            return;
        }
        // The name is not stored in this handler but goes straight to the view, so without a
        // planeComponent the message is dropped silently.
        if (!x->v.planeComponent)
            return;
        t_atom av[2];
        atom_setlong(av, index - 1);
        atom_setsym(av + 1, atom_getsym(argv + 2));
        HandOver(x, Viewer_Set_SpeakerName_deferred, 2, av);
        return;
    }
    // Without a leading index the position names no loudspeaker.
    if (argc < 1 || !argv || argv[0].a_type != A_LONG) {
        PostUnknown(x, argc, argv, "invalid speaker message");
        return;
    }
    tarnomax::Point3 p{0.f, 0.f, 0.f};
    unsigned int index = 0;
    // index has a meaning only after the parser succeeds, so the range test stands second. It
    // keeps the three writes below inside both numspeakers and kMaxSpeakers; with no loudspeakers
    // the bound is 0 and any index is refused.
    if (!get_speaker_coordinates_from_atoms(o, static_cast<unsigned>(x->v.numspeakers),
                                            static_cast<unsigned long>(argc), argv, p, index) ||
        index >= static_cast<unsigned>(std::min<long>(x->v.numspeakers, vornruzo::kMaxSpeakers)))
        return;
    x->v.speakerspositions[3 * index] = p.x;
    x->v.speakerspositions[3 * index + 1] = p.y;
    x->v.speakerspositions[3 * index + 2] = p.z;
    // One loudspeaker changed, but the view receives the full list, as it does after "speakers".
    SpeakersToView(x, Notifies(s));
    vornruzo::PumpPanel();
}

// ---------------------------------------------------------------- window

void vorn_ruzo_open_deferred(vorn_ruzo_t* x, t_symbol*, short argc, t_atom* argv)
{
    VornRuzoComponent* panel = x->component;
    if (!panel)
        return;
    t_object* o = Obj(x);
    // The window opens before the arguments are examined, so a bad tab name or index still brings
    // it up and then reports the error.
    tarnomax::OpenWindowWithJuceComponent(o, &x->window, panel, x->windowtitle);
    if (argc == 1) {
        t_symbol* what = argv[0].a_type == A_SYM ? atom_getsym(argv) : nullptr;
        if (what == S("output"))
            panel->SetCurrentOutputTab();
        else if (what == S("options"))
            panel->SetCurrentOptionsTab();
        else
            PostUnknown(x, argc, argv, "unknown open message");
    } else if (argc == 2) {
        t_symbol* what = argv[0].a_type == A_SYM ? atom_getsym(argv) : nullptr;
        // The index counts only as an integer atom. "source" followed by a float is therefore
        // reported as an unknown open message, not as an invalid index.
        const bool integer = argv[1].a_type == A_LONG;
        const long index = integer ? static_cast<long>(atom_getlong(argv + 1)) : 0;
        if (integer && what == S("source")) {
            if (index < 1 || index > x->v.numsources)
                object_error(o, "invalid source index %ld", static_cast<long>(index));
            else
                panel->SetCurrentSourceTab(static_cast<unsigned>(index - 1));
        } else if (integer && what == S("room")) {
            if (index < 1 || index > x->numreverbs)
                object_error(o, "invalid room index %ld", static_cast<long>(index));
            else
                panel->SetCurrentRoomTab(static_cast<unsigned>(index - 1));
        } else {
            PostUnknown(x, argc, argv, "unknown open message");
        }
    }
    vornruzo::PumpPanel();
}

}  // namespace

void vorn_ruzo_source(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv)
{
    // The selector s travels along because the worker derives its notify flag from it. Any symbol
    // other than "false" means the change is reported.
    defer_medium(x, (method)vorn_ruzo_source_deferred, s, Count(argc), argv);
}

void vorn_ruzo_room(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv)
{
    defer_medium(x, (method)vorn_ruzo_room_deferred, s, Count(argc), argv);
}

void vorn_ruzo_channel(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv)
{
    defer_medium(x, (method)vorn_ruzo_channel_deferred, s, Count(argc), argv);
}

// The stored positions and the scene view are main-thread state, so the
// loudspeaker messages are handed over too (at once on the main thread).
void vorn_ruzo_speakers(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv)
{
    defer_medium(x, (method)vorn_ruzo_speakers_deferred, s, Count(argc), argv);
}

void vorn_ruzo_speaker(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv)
{
    defer_medium(x, (method)vorn_ruzo_speaker_deferred, s, Count(argc), argv);
}

void vorn_ruzo_set(vorn_ruzo_t* x, t_symbol*, long argc, t_atom* argv)
{
    // The first atom selects the worker. An empty message, or one starting with a number, gives
    // null, which matches no name and is reported as unknown.
    t_symbol* what = argc > 0 && argv && argv[0].a_type == A_SYM ? atom_getsym(argv) : nullptr;
    // Passing this symbol in place of a selector is what makes Notifies return false in the shared
    // workers.
    t_symbol* off = S("false");
    method worker = nullptr;
    if (what == S("source"))
        worker = (method)vorn_ruzo_source_deferred;
    else if (what == S("room"))
        worker = (method)vorn_ruzo_room_deferred;
    else if (what == S("channel"))
        worker = (method)vorn_ruzo_channel_deferred;
    else if (what == S("speakers"))
        worker = (method)vorn_ruzo_speakers_deferred;
    else if (what == S("speaker"))
        worker = (method)vorn_ruzo_speaker_deferred;
    if (!worker) {
        PostUnknown(x, argc, argv, "unknown set message");
        return;
    }
    // The worker's name is stripped: "set source 1 yaw 90" arrives as "1 yaw 90", the layout the
    // direct message has. A worker was found only if argc is at least 1, so argc - 1 cannot be
    // negative.
    defer_medium(x, worker, off, Count(argc - 1), argv + 1);
}

void vorn_ruzo_open(vorn_ruzo_t* x, t_symbol*, long argc, t_atom* argv)
{
    // The open worker leaves its symbol parameter unnamed and unused, so null is fine here. The
    // other workers need a real selector or "false".
    defer_medium(x, (method)vorn_ruzo_open_deferred, nullptr, Count(argc), argv);
}

void vorn_ruzo_dblclick(vorn_ruzo_t* x)
{
    // A double click is an open message without arguments: the window comes up and no tab is
    // selected.
    defer_medium(x, (method)vorn_ruzo_open_deferred, nullptr, 0, nullptr);
}

void vorn_ruzo_wclose(vorn_ruzo_t* x)
{
    tarnomax::CloseWindowWithJuceComponent(Obj(x), &x->window, x->component);
}
