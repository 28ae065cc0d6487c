// The messages of vorn.vorn~ that address one source, room, loudspeaker or
// channel by its 1-based number, the listener message and "info". Each
// accepted change is clamped, stored in the attribute that holds the same
// value and handed to the renderer's pending block.
#include "VornVorn.h"

#include "filters/VornBiquadFrequencyResponse.h"
#include "hrtf/VornHRTF.h"
#include "maxintegration/TarnoMaxHOADecoderPrinters.h"
#include "maxintegration/TarnoMaxHrtfPrinters.h"
#include "maxintegration/TarnoMaxShelf.h"
#include "room/VornDefaultParameters.h"
#include "room/VornRuzo.h"

#include <cstring>
#include <vector>

namespace {

using P = Vorn::VornDefaultParameters;
using TS = Vorn::VornalizerThreadSafe;
using vornvorn::Clamp;
using vornvorn::IsNumber;
using vornvorn::kDegToRad;
using vornvorn::kMaxSources;
using vornvorn::Obj;

// Only reports: the caller still has to return by itself, and the atoms are posted with the text
// so the user can see which message was refused.
void PostWithAtoms(vorn_vorn_t* x, long argc, t_atom* argv, const char* text)
{
    tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, text);
}

// Compares characters, not symbol pointers, so the tables below can hold plain C strings that
// never pass through gensym. The match is exact and case-sensitive: the channel message knows "Q"
// but not "q".
bool Is(t_symbol* s, const char* name) { return std::strcmp(s->s_name, name) == 0; }

// One-number keys of the source message.
struct SourceKey {
    // The spelling that follows the source number in the message.
    const char* key;
    // Second accepted spelling, or null. Each lookup tests it before calling Is, because strcmp
    // must not be given a null pointer.
    const char* alias;
    // Pointer to a per-source array member, which lets one loop store into any of these
    // attributes. The slot for source i, counted from 0, is (x->*k.field)[i].
    float (vorn_vorn_t::*field)[kMaxSources];
    // The renderer's setter for the same value; it takes the source number counted from 0.
    void (TS::*set)(unsigned int, float);
    // Limits in the unit of the message. Clamping comes before the conversion to radians, so angle
    // limits are written in degrees.
    float lo, hi;
    // True for angles: the attribute keeps degrees while the renderer is given radians. A 90 that
    // lies within the limits is stored as 90 and handed over as 90 * kDegToRad.
    bool degrees;
};

// Both IsOneValueSourceKey and ApplyOneValueSourceKey walk this table, so a new row is enough to
// add a one-number key. The first matching row wins, so no key or alias may appear twice.
const SourceKey kSourceKeys[] = {
    {"pres", nullptr, &vorn_vorn_t::pres, &TS::SetSourcePresenceFact, P::MinFactSourcePresence, P::MaxFactSourcePresence, false},
    {"warmth", "warm", &vorn_vorn_t::warmth, &TS::SetSourceWarmthFact, P::MinFactSourceWarmth, P::MaxFactSourceWarmth, false},
    {"bril", nullptr, &vorn_vorn_t::bril, &TS::SetSourceBrillanceFact, P::MinFactSourceBrillance, P::MaxFactSourceBrillance, false},
    {"prer", nullptr, &vorn_vorn_t::prer, &TS::SetSourceRoomPresenceFact, P::MinFactRoomPresence, P::MaxFactRoomPresence, false},
    {"revp", nullptr, &vorn_vorn_t::revp, &TS::SetSourceRunningReverberanceFact, P::MinFactRunningReverberance,
     P::MaxFactRunningReverberance, false},
    {"env", nullptr, &vorn_vorn_t::env, &TS::SetSourceEnvelopmentFact, P::MinFactEnvelopment, P::MaxFactEnvelopment, false},
    {"yaw", nullptr, &vorn_vorn_t::yaw, &TS::SetSourceYaw, P::MinYawDegrees, P::MaxYawDegrees, true},
    {"pitch", nullptr, &vorn_vorn_t::pitch, &TS::SetSourcePitch, P::MinPitchDegrees, P::MaxPitchDegrees, true},
    {"aperture", nullptr, &vorn_vorn_t::aperture, &TS::SetSourceAperture, P::MinApertureDegrees, P::MaxApertureDegrees, true},
    {"drop", nullptr, &vorn_vorn_t::drop, &TS::SetSourceDrop, P::MinDrop, P::MaxDrop, false},
    {"pan_rev", nullptr, &vorn_vorn_t::pan_rev, &TS::SetSourcePanRev, P::MinPanRev, P::MaxPanRev, false},
    {"sourceinputgain", nullptr, &vorn_vorn_t::sourceinputgain, &TS::SetSourceInputGain, P::MinSourceInputGaindB,
     P::MaxSourceInputGaindB, false},
    {"sourceoutputgain", nullptr, &vorn_vorn_t::sourceoutputgain, &TS::SetSourceOutputGain, P::MinSourceOutputGaindB,
     P::MaxSourceOutputGaindB, false},
    {"radius", nullptr, &vorn_vorn_t::radius, &TS::SetSourceRadius, P::MinRadius, P::MaxRadius, false},
};

// On/off keys of the source message: the attribute holds 0 or 1 in a 32-bit integer, the
// renderer's setter takes a bool.
struct SourceSwitch {
    const char* key;
    t_int32 (vorn_vorn_t::*field)[kMaxSources];
    void (TS::*set)(unsigned int, bool);
    // Set when the setter has the opposite sense to the attribute: "mute 1" stores 1 but calls
    // EnableSource with false.
    bool invert;
};

// Searched after kSourceKeys, so a name used there would hide a switch of the same name here.
const SourceSwitch kSourceSwitchKeys[] = {
    {"mute", &vorn_vorn_t::sourcemute, &TS::EnableSource, true},
    {"air", &vorn_vorn_t::sourceairabsorption, &TS::SourceEnableAirAbsorption, false},
    {"doppler", &vorn_vorn_t::doppler, &TS::SourceEnableDoppler, false},
};

// Must accept exactly the keys that ApplyOneValueSourceKey handles. That function treats whatever
// falls through its tests as dropmode, so a key added here alone would be applied as a drop mode.
bool IsOneValueSourceKey(t_symbol* key)
{
    for (SourceKey const& k : kSourceKeys)
        if (Is(key, k.key) || (k.alias && Is(key, k.alias))) return true;
    for (SourceSwitch const& k : kSourceSwitchKeys)
        if (Is(key, k.key)) return true;
    // These two stay outside the tables because they need more than a clamp or a flag: reverb is
    // checked against numreverbs, and dropmode takes a symbol.
    return Is(key, "reverb") || Is(key, "dropmode");
}

// Returns false when the value atom has the wrong type.
bool ApplyOneValueSourceKey(vorn_vorn_t* x, unsigned int i, t_symbol* key, t_atom* value)
{
    // Nothing here checks i, the renderer or the key itself; vorn_vorn_source has done so before
    // it calls.
    for (SourceKey const& k : kSourceKeys) {
        if (!(Is(key, k.key) || (k.alias && Is(key, k.alias)))) continue;
        // A false return comes before anything is stored, so the caller can refuse the whole
        // message without undoing a change.
        if (!IsNumber(value)) return false;
        // The attribute and the renderer both receive this one clamped value, so what the
        // attribute shows is what is being used.
        const float v = Clamp(static_cast<float>(atom_getfloat(value)), k.lo, k.hi);
        (x->*k.field)[i] = v;
        (x->renderer->*k.set)(i, k.degrees ? v * kDegToRad : v);
        return true;
    }
    for (SourceSwitch const& k : kSourceSwitchKeys) {
        if (!Is(key, k.key)) continue;
        if (!IsNumber(value)) return false;
        // atom_getlong drops the fraction of a float, so 0.5 counts as off and 1.5 as on.
        const bool on = atom_getlong(value) != 0;
        (x->*k.field)[i] = on ? 1 : 0;
        (x->renderer->*k.set)(i, k.invert ? !on : on);
        return true;
    }
    if (Is(key, "reverb")) {
        if (!IsNumber(value)) return false;
        const t_atom_long room = atom_getlong(value);
        // Rooms count from 1 in the message and in the attribute but from 0 in the renderer. With
        // numreverbs at 3, "reverb 3" stores 3 and selects room 2, while 0 and 4 are refused
        // rather than clamped to a neighbouring room.
        if (room < 1 || room > x->numreverbs) {
            object_error(Obj(x), "invalid reverbid index %ld", static_cast<long>(room));
            // Returning false would make the caller post a second, misleading error about an
            // unknown message.
            return true;  // reported; nothing changes
        }
        x->reverbid[i] = static_cast<t_int32>(room);
        x->renderer->SetSourceRoomId(i, static_cast<unsigned int>(room - 1));
        return true;
    }
    // dropmode
    if (atom_gettype(value) != A_SYM) return false;
    // An unknown name has been replaced by the time it is stored, so the attribute and the
    // renderer receive the same string.
    x->dropmode[i] = vornvorn_DropModeInUse(x, atom_getsym(value));
    x->renderer->SetSourceDropMode(i, x->dropmode[i]->s_name);
    return true;
}

}  // namespace

// Returns the symbol to store for a requested drop mode. Going through GetDropMode and back
// through GetDropModeName gives the name of the law the string maps to; a string that differs from
// it counts as unknown and is replaced by that name, with a warning. "logarithmic" is the
// exception and is kept as written.
t_symbol* vornvorn_DropModeInUse(vorn_vorn_t* x, t_symbol* name)
{
    const char* known = Vorn::Ruzo::GetDropModeName(Vorn::Ruzo::GetDropMode(name->s_name));
    if (std::strcmp(name->s_name, known) == 0 || std::strcmp(name->s_name, "logarithmic") == 0) return name;
    object_warn(Obj(x), "unknown dropmode %s: the %s law is used", name->s_name, known);
    return gensym(known);
}

// Expects a source number, a key and its values, and tries the forms in turn: omni or axis filter,
// one-value keys, "early width", and last the coordinates, which get whatever is left. An accepted
// form writes the attribute, then the renderer, and notifies the box at the end; a refused one
// writes nothing.
void vorn_vorn_source(vorn_vorn_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (argc < 2 || atom_gettype(argv) != A_LONG || atom_gettype(argv + 1) != A_SYM) {
        PostWithAtoms(x, argc, argv, "unknown source message");
        return;
    }
    const t_atom_long number = atom_getlong(argv);
    // The renderer is tested here because the branches below use it unchecked; a missing one is
    // reported as an invalid index.
    if (number < 1 || number > x->numsources || !x->renderer) {
        object_error(Obj(x), "invalid source index %ld", static_cast<long>(number));
        return;
    }
    const auto i = static_cast<unsigned int>(number - 1);
    t_symbol* key = atom_getsym(argv + 1);

    // Pointer comparison is enough here: Max keeps one t_symbol for each distinct string.
    if (key == _tarnomax_common_symbols->s_omni || key == _tarnomax_common_symbols->s_axis) {
        const bool omni = key == _tarnomax_common_symbols->s_omni;
        // Six floats per source lie one after the other in a flat array: source 3 has i = 2 and
        // owns elements 12 to 17.
        float* v = (omni ? x->omni : x->axis) + 6 * i;
        // The atoms are parsed into this copy of the stored values, so a refused message leaves
        // the attribute as it was.
        Vorn::HLShelfParameters shelf(v[0], v[1], v[2], v[3], v[4], v[5]);
        if (!atoms2hlshelf(shelf, static_cast<int>(argc - 2), argv + 2)) {
            PostWithAtoms(x, argc, argv, "unknown source message");
            return;
        }
        // v points into the attribute array itself, so this is the store; it has to wait until the
        // atoms have been accepted.
        hlshelf2floats(shelf, v);
        if (omni)
            x->renderer->SetSourceOmniFilterParameters(i, shelf);
        else
            x->renderer->SetSourceAxisFilterParameters(i, shelf);
        vornvorn::NotifyBox(x);
        return;
    }
    // Only the exact three-atom form is taken here. The same key followed by two values goes on to
    // the coordinate parser below.
    if (argc == 3 && IsOneValueSourceKey(key)) {
        if (!ApplyOneValueSourceKey(x, i, key, argv + 2)) {
            PostWithAtoms(x, argc, argv, "unknown source message");
            return;
        }
        vornvorn::NotifyBox(x);
        return;
    }
    // With four atoms "early" belongs to the width form alone: a wrong second word or value ends
    // here and is not tried as coordinates.
    if (argc == 4 && Is(key, "early")) {
        if (atom_gettype(argv + 2) != A_SYM || !Is(atom_getsym(argv + 2), "width") || !IsNumber(argv + 3)) {
            PostWithAtoms(x, argc, argv, "unknown source message");
            return;
        }
        const float degrees = Clamp(static_cast<float>(atom_getfloat(argv + 3)), P::MinEarlyWidth, P::MaxEarlyWidth);
        x->early_width[i] = degrees;
        x->renderer->SetEarlyWidth(i, degrees);
        vornvorn::NotifyBox(x);
        return;
    }
    // Three floats per source, in the order x, y, z: source 2 owns elements 3 to 5.
    float* stored = x->sourcespositions + 3 * i;
    tarnomax::Point3 position{stored[0], stored[1], stored[2]};
    unsigned int index = i;
    // The parser receives the whole list, number included, and reports through index which source
    // it read. An answer other than i is refused, so coordinates meant for one source are not
    // stored for another.
    if (!get_source_coordinates_from_atoms(Obj(x), static_cast<unsigned int>(x->numsources),
                                           static_cast<unsigned long>(argc), argv, index, position) ||
        index != i) {
        PostWithAtoms(x, argc, argv, "unknown source message");
        return;
    }
    // Written only after both tests above have passed; until then the new position lives in the
    // local copy alone.
    stored[0] = position.x;
    stored[1] = position.y;
    stored[2] = position.z;
    x->renderer->SetSourcePosition(i, Vorn::CartesianVector(position.x, position.y, position.z));
    vornvorn::NotifyBox(x);
}

// Moves or turns the listener. A leading yaw symbol selects the rotation, and anything else goes
// to the coordinate parser. A position is stored in listenerposition as well as handed over, while
// a yaw goes to the renderer alone.
void vorn_vorn_listener(vorn_vorn_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (x->panning != _tarnomax_common_symbols->s_binaural || !x->renderer) {
        tarnomax::post_warning_message(Obj(x), static_cast<unsigned long>(argc), argv,
                                       "listener message only supported for binaural rendering");
        return;
    }
    if (argc >= 1 && atom_gettype(argv) == A_SYM && atom_getsym(argv) == _tarnomax_common_symbols->s_yaw) {
        // The count is tested first, so the atom after yaw is read only if it exists. FiniteFloats
        // also checks the type, which means a symbol in its place is refused along with NaN and
        // infinity.
        if (argc != 2 || !vornvorn::FiniteFloats(1, argv + 1)) {
            PostWithAtoms(x, argc, argv, "invalid listener yaw message");
            return;
        }
        x->renderer->SetListenerYaw(static_cast<float>(atom_getfloat(argv + 1)));
        vornvorn::NotifyBox(x);
        return;
    }
    // Seeded with the present position and written back only on success, as for a source.
    tarnomax::Point3 position{x->listenerposition[0], x->listenerposition[1], x->listenerposition[2]};
    if (!get_listener_coordinates_from_atoms(Obj(x), static_cast<unsigned long>(argc), argv, position)) {
        PostWithAtoms(x, argc, argv, "unknown listener message");
        return;
    }
    x->listenerposition[0] = position.x;
    x->listenerposition[1] = position.y;
    x->listenerposition[2] = position.z;
    x->renderer->SetListenerPosition(Vorn::CartesianVector(position.x, position.y, position.z));
    vornvorn::NotifyBox(x);
}

namespace {

// One-number keys of the room message. One struct serves both forms, a key with a value and a key
// with a second word and a value; whether second is null tells them apart.
struct RoomKey {
    const char* key;
    const char* second;  // null: one-key form
    // Short spelling for the one-key form. The two-key search does not look at it.
    const char* alias;
    // One slot per room: index 0 belongs to room 1.
    float (vorn_vorn_t::*field)[vornvorn::kMaxRooms];
    void (TS::*set)(unsigned int, float);
    float lo, hi;
};

// Each search reads only its own rows: those with a second word, or those without. Whole strings
// are compared, so "reverb" does not match the "reverberance" row. The values go to the renderer
// without conversion, so the limits are in the setter's own unit.
const RoomKey kRoomKeys[] = {
    {"cluster", "start", nullptr, &vorn_vorn_t::cluster_start, &TS::SetClusterMin, P::MinClusterStart, P::MaxClusterStart},
    {"cluster", "end", nullptr, &vorn_vorn_t::cluster_end, &TS::SetClusterMax, P::MinClusterEnd, P::MaxClusterEnd},
    {"cluster", "distr", nullptr, &vorn_vorn_t::cluster_distr, &TS::SetClusterDistr, P::MinDistribution, P::MaxDistribution},
    {"early", "start", nullptr, &vorn_vorn_t::early_start, &TS::SetEarlyMin, P::MinEarlyStart, P::MaxEarlyStart},
    {"early", "end", nullptr, &vorn_vorn_t::early_end, &TS::SetEarlyMax, P::MinEarlyEnd, P::MaxEarlyEnd},
    {"early", "distr", nullptr, &vorn_vorn_t::early_distr, &TS::SetEarlyDistr, P::MinDistribution, P::MaxDistribution},
    {"early", "shape", nullptr, &vorn_vorn_t::early_shape, &TS::SetEarlyShape, P::MinEarlyShape, P::MaxEarlyShape},
    {"reverb", "start", nullptr, &vorn_vorn_t::reverb_start, &TS::SetReverbMin, P::MinReverbStart, P::MaxReverbStart},
    {"reverb", "modaldensity", nullptr, &vorn_vorn_t::modaldensity, &TS::SetReverbModalDensity,
     P::MinReverbModalDensity, P::MaxReverbModalDensity},
    {"reverb", "fl", nullptr, &vorn_vorn_t::reverbfreqlow, &TS::SetFreqLow, 20, 20000},
    {"reverb", "fh", nullptr, &vorn_vorn_t::reverbfreqhigh, &TS::SetFreqHigh, 20, 20000},
    {"airfreq", nullptr, nullptr, &vorn_vorn_t::roomairrolloff, &TS::SetReverbAirAbsorptionRollOff, 20, 20000},
    {"reverberance", nullptr, "rev", &vorn_vorn_t::reverberance, &TS::SetRoomReverberanceFact,
     P::MinFactRoomReverberance, P::MaxFactRoomReverberance},
    {"heaviness", nullptr, "heav", &vorn_vorn_t::heaviness, &TS::SetHeavinessFact, P::MinFactHeaviness, P::MaxFactHeaviness},
    {"liveness", nullptr, "live", &vorn_vorn_t::liveness, &TS::SetLivenessFact, P::MinFactLiveness, P::MaxFactLiveness},
    {"roominputgain", nullptr, nullptr, &vorn_vorn_t::roominputgain, &TS::SetReverbInputGain, P::MinReverbInputGaindB,
     P::MaxReverbInputGaindB},
    {"roomoutputgain", nullptr, nullptr, &vorn_vorn_t::roomoutputgain, &TS::SetReverbOutputGain,
     P::MinReverbOutputGaindB, P::MaxReverbOutputGaindB},
};

// On/off keys of a room. No row needs inverting, unlike the source switches: "active 1" stores 1
// and calls EnableReverb with true.
struct RoomSwitch {
    const char* key;
    t_int32 (vorn_vorn_t::*field)[vornvorn::kMaxRooms];
    void (TS::*set)(unsigned int, bool);
};

const RoomSwitch kRoomSwitchKeys[] = {
    {"air", &vorn_vorn_t::roomairabsorption, &TS::SetReverbAirAbsorption},
    {"infinite", &vorn_vorn_t::infinite, &TS::SetReverbInfinite},
    {"active", &vorn_vorn_t::roomactive, &TS::EnableReverb},
};

}  // namespace

// Finds the table row for the key, clamps or reduces the value to on or off, stores it, hands it
// over and notifies the box. "early", "reverb" and a four-atom "cluster" need a second word; other
// keys are looked up first among the switches, then among the one-key rows.
void vorn_vorn_room(vorn_vorn_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (argc < 2 || atom_gettype(argv) != A_LONG || atom_gettype(argv + 1) != A_SYM) {
        PostWithAtoms(x, argc, argv, "unknown room message");
        return;
    }
    const t_atom_long number = atom_getlong(argv);
    // With numreverbs at 0 no number passes this test.
    if (number < 1 || number > x->numreverbs || !x->renderer) {
        object_error(Obj(x), "invalid room index %ld", static_cast<long>(number));
        return;
    }
    const auto r = static_cast<unsigned int>(number - 1);
    t_symbol* key = atom_getsym(argv + 1);
    // "cluster" with another count goes on to the one-key search, where no row carries it alone,
    // and so ends in the error at the bottom.
    const bool twoKeys = Is(key, "early") || Is(key, "reverb") || (Is(key, "cluster") && argc == 4);
    if (twoKeys) {
        // The count comes first, so that the third and fourth atoms are read only when they exist.
        if (argc < 4 || atom_gettype(argv + 2) != A_SYM || !IsNumber(argv + 3)) {
            PostWithAtoms(x, argc, argv, "unknown room message");
            return;
        }
        t_symbol* second = atom_getsym(argv + 2);
        for (RoomKey const& k : kRoomKeys) {
            // Rows without a second word must be skipped before the last test, which would
            // otherwise pass a null pointer to strcmp.
            if (!k.second || !Is(key, k.key) || !Is(second, k.second)) continue;
            // For example "reverb fl 5" is raised to 20, the lower limit in its row, before it
            // reaches the attribute and SetFreqLow.
            const float v = Clamp(static_cast<float>(atom_getfloat(argv + 3)), k.lo, k.hi);
            (x->*k.field)[r] = v;
            (x->renderer->*k.set)(r, v);
            vornvorn::NotifyBox(x);
            return;
        }
        PostWithAtoms(x, argc, argv, "unknown room message");
        return;
    }
    // One-key form. Without a numeric third atom, control drops to the error at the end.
    if (argc >= 3 && IsNumber(argv + 2)) {
        for (RoomSwitch const& k : kRoomSwitchKeys) {
            if (!Is(key, k.key)) continue;
            // The attribute ends up as 0 or 1 whatever number was sent: "infinite 7" stores 1.
            const bool on = atom_getlong(argv + 2) != 0;
            (x->*k.field)[r] = on ? 1 : 0;
            (x->renderer->*k.set)(r, on);
            vornvorn::NotifyBox(x);
            return;
        }
        for (RoomKey const& k : kRoomKeys) {
            // Rows with a second word are passed over, so that a "cluster" with a missing word is
            // not taken for "cluster start" on its first word alone.
            if (k.second || !(Is(key, k.key) || (k.alias && Is(key, k.alias)))) continue;
            const float v = Clamp(static_cast<float>(atom_getfloat(argv + 2)), k.lo, k.hi);
            (x->*k.field)[r] = v;
            (x->renderer->*k.set)(r, v);
            vornvorn::NotifyBox(x);
            return;
        }
    }
    PostWithAtoms(x, argc, argv, "unknown room message");
}

// ------------------------------------------------------------ loudspeakers

namespace {

// Sends the complete layout even when one loudspeaker moved, so both callers must write
// speakerspositions before calling this. It needs a renderer and leaves the box notification to
// the caller.
void HandSpeakersOver(vorn_vorn_t* x)
{
    std::vector<Vorn::CartesianVector> positions(static_cast<size_t>(x->numspeakers));
    for (size_t k = 0; k < positions.size(); ++k) {
        // Three floats per loudspeaker: k = 4 starts at element 12.
        const float* p = x->speakerspositions + 3 * k;
        positions[k] = Vorn::CartesianVector(p[0], p[1], p[2]);
    }
    x->renderer->SetLoudspeakerPositions(positions);
    // Judges the same vector that was just handed over, so a warning refers to the layout now set.
    vornvorn_WarnIfLayoutSilent(x, positions);
}

}  // namespace

// Sets the positions of the loudspeakers from one list. The whole list must parse before the first
// coordinate is written back, so a bad entry late in the message cannot leave a half-changed
// layout. On failure this method adds no message of its own.
void vorn_vorn_loudspeakers(vorn_vorn_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (!x->renderer) return;
    const auto n = static_cast<unsigned int>(x->numspeakers);
    std::vector<tarnomax::Point3> working(n);
    // Starting from the present positions means that an entry the parser leaves alone is written
    // back unchanged.
    for (unsigned int k = 0; k < n; ++k)
        working[k] = tarnomax::Point3{x->speakerspositions[3 * k], x->speakerspositions[3 * k + 1],
                                      x->speakerspositions[3 * k + 2]};
    if (!get_speakers_coordinates_from_atoms(Obj(x), n, static_cast<unsigned long>(argc), argv, working.data())) return;
    for (unsigned int k = 0; k < n; ++k) {
        x->speakerspositions[3 * k] = working[k].x;
        x->speakerspositions[3 * k + 1] = working[k].y;
        x->speakerspositions[3 * k + 2] = working[k].z;
    }
    HandSpeakersOver(x);
    vornvorn::NotifyBox(x);
}

// Moves a single loudspeaker, named by its number, and then hands over the whole layout.
void vorn_vorn_loudspeaker(vorn_vorn_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (!x->renderer) return;
    // Without a leading number no loudspeaker is named: refused.
    if (argc < 1 || atom_gettype(argv) != A_LONG) {
        PostWithAtoms(x, argc, argv, "invalid speaker message");
        return;
    }
    const t_atom_long number = atom_getlong(argv);
    if (number < 1 || number > x->numspeakers) {
        object_error(Obj(x), "invalid speaker index %ld", static_cast<long>(number));
        return;
    }
    // This pointer may be formed only after the range check above, which keeps it inside the first
    // numspeakers triples.
    float* stored = x->speakerspositions + 3 * (number - 1);
    tarnomax::Point3 position{stored[0], stored[1], stored[2]};
    unsigned int k = static_cast<unsigned int>(number - 1);
    // k goes in as the expected loudspeaker and must come back the same; otherwise nothing is
    // stored.
    if (!get_speaker_coordinates_from_atoms(Obj(x), static_cast<unsigned int>(x->numspeakers),
                                            static_cast<unsigned long>(argc), argv, position, k) ||
        k != static_cast<unsigned int>(number - 1))
        return;
    stored[0] = position.x;
    stored[1] = position.y;
    stored[2] = position.z;
    HandSpeakersOver(x);
    vornvorn::NotifyBox(x);
}

// Accepts two forms: "delay" with one number, and "cascade" with a stage number, a parameter name
// and a value. An index out of range gets its own error, and whatever fits neither form falls
// through to the one at the end.
void vorn_vorn_channel(vorn_vorn_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (argc < 2 || atom_gettype(argv) != A_LONG || atom_gettype(argv + 1) != A_SYM) {
        PostWithAtoms(x, argc, argv, "unknown channel message");
        return;
    }
    const t_atom_long channel = atom_getlong(argv);
    if (channel < 1 || channel > x->numspeakers || !x->renderer) {
        object_error(Obj(x), "invalid channel index %ld", static_cast<long>(channel));
        return;
    }
    const auto k = static_cast<unsigned int>(channel - 1);
    t_symbol* key = atom_getsym(argv + 1);
    if (Is(key, "delay") && argc == 3 && IsNumber(argv + 2)) {
        const float ms = Clamp(static_cast<float>(atom_getfloat(argv + 2)), P::MinSpeakerDelayForTimeAlignment,
                               P::MaxSpeakerDelayForTimeAlignment);
        x->delays[k] = ms;
        x->renderer->SetOutputDelay(k, ms);
        vornvorn::NotifyBox(x);
        return;
    }
    // Exactly five atoms, so the value at argv + 4 is known to exist in the block below.
    if (Is(key, "cascade") && argc == 5 && IsNumber(argv + 2) && atom_gettype(argv + 3) == A_SYM) {
        const t_atom_long stage = atom_getlong(argv + 2);
        if (stage < 1 || stage > x->numcascades) {
            object_error(Obj(x), "invalid cascade index %ld", static_cast<long>(stage));
            return;
        }
        const auto c = static_cast<unsigned int>(stage - 1);
        // Filters are stored channel by channel, numcascades in a row. With numcascades at 4,
        // channel 3 stage 2 gives k = 2, c = 1 and element 2 * 4 + 1 = 9. vornvorn_DeriveCounts
        // sizes outputfilters_count for the same layout.
        const long element = static_cast<long>(k) * x->numcascades + c;
        t_symbol* parameter = atom_getsym(argv + 3);
        t_atom* value = argv + 4;
        // "type" is the one parameter that takes a symbol. Followed by a number it goes on to the
        // numeric branch and is refused there.
        if (Is(parameter, "type") && atom_gettype(value) == A_SYM) {
            x->outputfilterstype[element] = atom_getsym(value);
            // The name stays in the attribute as typed even when it is unknown, unlike dropmode,
            // where the name in use replaces it.
            if (!Vorn::BiquadFrequencyResponse::IsFilterTypeName(x->outputfilterstype[element]->s_name))
                object_warn(Obj(x), "unknown filter type %s: the Null type is used", x->outputfilterstype[element]->s_name);
            x->renderer->SetOutputFilterType(
                k, c, Vorn::BiquadFrequencyResponse::GetFilterType(x->outputfilterstype[element]->s_name));
            vornvorn::NotifyBox(x);
            return;
        }
        if (IsNumber(value)) {
            const float v = static_cast<float>(atom_getfloat(value));
            if (Is(parameter, "freq")) {
                // Each numeric parameter has fixed limits: 20 to 20000 for freq, 0.5 to 25 for Q,
                // -30 to 30 for gain. A Q of 0.1 is stored as 0.5, and the renderer is given the
                // stored number, not the typed one.
                x->outputfiltersfreq[element] = Clamp(v, 20, 20000);
                x->renderer->SetOutputFilterFreq(k, c, x->outputfiltersfreq[element]);
            } else if (Is(parameter, "Q")) {
                x->outputfiltersQ[element] = Clamp(v, 0.5f, 25);
                x->renderer->SetOutputFilterQ(k, c, x->outputfiltersQ[element]);
            } else if (Is(parameter, "gain")) {
                x->outputfiltersgain[element] = Clamp(v, -30, 30);
                x->renderer->SetOutputFilterdBGain(k, c, x->outputfiltersgain[element]);
            } else {
                // Returns before the notification below, since nothing was stored.
                PostWithAtoms(x, argc, argv, "unknown channel message");
                return;
            }
            vornvorn::NotifyBox(x);
            return;
        }
    }
    PostWithAtoms(x, argc, argv, "unknown channel message");
}

// ------------------------------------------------------------------- info

void vorn_vorn_post_roominfo(vorn_vorn_t* x, unsigned int room)
{
    // Expects a room counted from 0, already checked against numreverbs, and a renderer that
    // exists; vorn_vorn_postinfo sees to both.
    Vorn::Vornalizer::RoomInfo info;
    x->renderer->GetRoomInfo(room, info);
    object_post(Obj(x), "tr %f", static_cast<double>(info.decayTime));
    object_post(Obj(x), "trl %f", static_cast<double>(info.heaviness));
    object_post(Obj(x), "trh %f", static_cast<double>(info.liveness));
    tarnomax::post_float_array(Obj(x), info.earlyDelays.data(), static_cast<unsigned int>(info.earlyDelays.size()),
                               "early delays");
    tarnomax::post_float_array(Obj(x), info.reverbDelays.data(), static_cast<unsigned int>(info.reverbDelays.size()),
                               "reverb delays");
}

// Without arguments posts a report on the whole object, and with "source" or "room" and a number
// the details of that one. It stores nothing in the attributes and therefore, unlike the setting
// messages, does not notify the box.
void vorn_vorn_postinfo(vorn_vorn_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (!x->renderer) return;
    t_object* o = Obj(x);
    if (argc == 0) {
        Vorn::Vornalizer::GeneralInfo info;
        x->renderer->GetGeneralInfo(info);
        // While muted the perform routines call Mute in place of a Process function, so the
        // processed counts of sources and reverbs are shown as 0 whatever the renderer reports.
        const bool muted = x->head.mute == 1;
        object_post(o, "sources processed: %d / %d  (%s)", muted ? 0 : static_cast<int>(info.numSourcesProcessed),
                    static_cast<int>(info.numSources), info.sourceModeName.c_str());
        object_post(o, "reverbs processed: %d / %d", muted ? 0 : static_cast<int>(info.numReverbsProcessed),
                    static_cast<int>(info.numReverbs));
        object_post(o, "speakers : %d ", static_cast<int>(info.numSpeakers));
        object_post(o, "internals channels : %d ", static_cast<int>(info.numInternalChannels));
        object_post(o, "panning type : %s ", info.panTypeName.c_str());
        object_post(o, "eq cascades processed : %d / %d", static_cast<int>(info.numCascadesProcessed),
                    static_cast<int>(info.numCascades));
        object_post(o, "panning channels : %d ", static_cast<int>(info.numPanChannels));
        object_post(o, "decoder type : %s ", info.decoderTypeName.c_str());
        if (x->parallel == 1) object_post(o, "threads : %d ", static_cast<int>(info.numThreads));
        tarnomax::postdspstatus(&x->head);
        if (x->panning == _tarnomax_common_symbols->s_binaural) {
            // A null result means there is nothing to print and is reported as an error. Otherwise
            // the printer gets the address of a local copy, not of the renderer's record.
            if (auto header = x->renderer->GetHrtfHeaderInfos()) {
                Vorn::HrtfHeaderInfos copy = *header;
                post_hrtf_xml_infos(o, &copy, "Binaural info");
            } else {
                object_error(o, "no hrtf info available");
            }
        }
        // Transaural is a matter of the decoder, so decoding is tested here where the binaural
        // block tests panning.
        if (x->decoding == _vorn_common_symbols->s_transaural) {
            if (auto header = x->renderer->GetTransauralInfo()) {
                Vorn::HrtfHeaderInfos copy = *header;
                post_hrtf_xml_infos(o, &copy, "Transaural info");
            } else {
                object_error(o, "couldnt get hrtf info");
            }
        }
        if (x->decoding == _vorn_common_symbols->s_hoa2d || x->decoding == _vorn_common_symbols->s_hoa3d) {
            // One pan channel (order 0) is decoded by a pass-through, which
            // leaves the record as it is given: it starts from the settings.
            using HOA = Vorn::HOADecoder;
            HOA::HOADecoderInfos infos{};
            infos.subtype = x->decoding == _vorn_common_symbols->s_hoa3d ? HOA::ThreeD : HOA::TwoD;
            infos.method = HOA::GetHOADecoderMethod(x->hoadecodermethod->s_name);
            infos.type = HOA::GetHOADecoderType(x->hoadecodertype->s_name);
            // With hoa2d and hoadecoding left at its default SN3D, the record holds SN3D after
            // this line and SN2D after the next test.
            infos.convention = HOA::GetHOADecoderConvention(x->hoadecoding->s_name);
            // A 2-D decoder keeps to the 2-D conventions, SN2D unless N2D is asked for.
            if (infos.subtype == HOA::TwoD && infos.convention != HOA::N2D) infos.convention = HOA::SN2D;
            // Has to follow the settings above: written after this call, they would hide what the
            // decoder reports.
            x->renderer->GetHOADecoderInfos(infos);
            post_hoa_infos(o, infos, "HOA");
        }
        return;
    }
    // The type tests guard the two reads below. A symbol other than these two names leaves the
    // block and reaches the error at the end.
    if (argc >= 2 && atom_gettype(argv) == A_SYM && atom_gettype(argv + 1) == A_LONG) {
        t_symbol* what = atom_getsym(argv);
        const t_atom_long n = atom_getlong(argv + 1);
        if (what == _tarnomax_common_symbols->s_source) {
            if (n < 1 || n > x->numsources) {
                object_error(o, "invalid source index %ld", static_cast<long>(n));
                return;
            }
            Vorn::Vornalizer::SourceInfo info;
            x->renderer->GetSourceInfo(static_cast<unsigned int>(n - 1), info);
            post_hlshelf_parameters(o, info.directFilter, "direct params");
            post_hlshelf_parameters(o, info.roomFilter, "room params");
            post_hlshelf_parameters(o, info.earlyFilter, "early params");
            post_hlshelf_parameters(o, info.clusterFilter, "cluster params");
            object_post(o, "reverb gain %f", static_cast<double>(info.reverbGain));
            return;
        }
        if (what == _vorn_common_symbols->s_room) {
            if (n < 1 || n > x->numreverbs) {
                object_error(o, "invalid room index %ld", static_cast<long>(n));
                return;
            }
            vorn_vorn_post_roominfo(x, static_cast<unsigned int>(n - 1));
            return;
        }
    }
    PostWithAtoms(x, argc, argv, "unknown info message");
}
