// The common attribute setter of vorn.vorn~: structural attributes taken
// while the box is applied and refused afterwards; every other attribute
// checked, stored (clamped where its limits say) and handed to the
// renderer's pending block.
#include "VornVorn.h"

#include "filters/VornBiquadFrequencyResponse.h"
#include "maxintegration/TarnoMaxPresets.h"
#include "maxintegration/TarnoMaxShelf.h"
#include "room/VornDefaultParameters.h"

#include <cstring>
#include <vector>

namespace {

using P = Vorn::VornDefaultParameters;
using TS = Vorn::VornalizerThreadSafe;
using vornvorn::Clamp;
using vornvorn::kDegToRad;
using vornvorn::kMaxRooms;
using vornvorn::kMaxSources;
using vornvorn::Obj;

// How one incoming number splits into the value kept in the box and the value sent to the
// renderer. Radians keeps the number as received and sends it multiplied by kDegToRad, Clamp keeps
// and sends the limited number, None keeps and sends it untouched.
enum class Conv { None, Radians, Clamp };

// Ties an attribute name to the box array that stores it and the renderer setter that receives it,
// so ApplyFloats can serve source and room attributes alike. A new plain float attribute needs a
// row here rather than another branch in vorn_vorn_attr_set.
struct FloatRow {
    const char* name;
    // The array length is part of this pointer type, so the per-room arrays must also be declared
    // with kMaxSources elements to fit in a row, even though numreverbs entries are used.
    float (vorn_vorn_t::*field)[kMaxSources];
    void (TS::*set)(unsigned int, float);
    Conv conv;
    // Read for Conv::Clamp alone; rows with another conversion carry 0, 0 as filler, which does
    // not mean a limit of zero.
    float lo, hi;
    const char* error;
};

// Per source (count numsources).
const FloatRow kSourceFloats[] = {
    {"pres", &vorn_vorn_t::pres, &TS::SetSourcePresenceFact, Conv::None, 0, 0, "invalid presence parameters"},
    {"warmth", &vorn_vorn_t::warmth, &TS::SetSourceWarmthFact, Conv::None, 0, 0, "invalid warmth parameters"},
    {"bril", &vorn_vorn_t::bril, &TS::SetSourceBrillanceFact, Conv::None, 0, 0, "invalid brillance parameters"},
    {"prer", &vorn_vorn_t::prer, &TS::SetSourceRoomPresenceFact, Conv::None, 0, 0, "invalid roompresence parameters"},
    {"revp", &vorn_vorn_t::revp, &TS::SetSourceRunningReverberanceFact, Conv::None, 0, 0,
     "invalid runningreverberance parameters"},
    {"env", &vorn_vorn_t::env, &TS::SetSourceEnvelopmentFact, Conv::None, 0, 0, "invalid envelopment parameters"},
    {"yaw", &vorn_vorn_t::yaw, &TS::SetSourceYaw, Conv::Radians, 0, 0, "invalid yaw parameters"},
    {"pitch", &vorn_vorn_t::pitch, &TS::SetSourcePitch, Conv::Radians, 0, 0, "invalid pitch parameters"},
    {"aperture", &vorn_vorn_t::aperture, &TS::SetSourceAperture, Conv::Radians, 0, 0, "invalid aperture parameters"},
    {"radius", &vorn_vorn_t::radius, &TS::SetSourceRadius, Conv::None, 0, 0, "invalid radius parameters"},
    {"drop", &vorn_vorn_t::drop, &TS::SetSourceDrop, Conv::None, 0, 0, "invalid drop parameters"},
    {"pan_rev", &vorn_vorn_t::pan_rev, &TS::SetSourcePanRev, Conv::None, 0, 0, "invalid pan_rev parameters"},
    {"sourceinputgain", &vorn_vorn_t::sourceinputgain, &TS::SetSourceInputGain, Conv::None, 0, 0,
     "invalid sourceinputgain parameters"},
    {"sourceoutputgain", &vorn_vorn_t::sourceoutputgain, &TS::SetSourceOutputGain, Conv::Clamp,
     P::MinSourceOutputGaindB, P::MaxSourceOutputGaindB, "invalid sourceoutputgain parameters"},
    {"early_width", &vorn_vorn_t::early_width, &TS::SetEarlyWidth, Conv::None, 0, 0, "invalid early width parameters"},
};

// Per room (count numreverbs).
const FloatRow kRoomFloats[] = {
    {"reverberance", &vorn_vorn_t::reverberance, &TS::SetRoomReverberanceFact, Conv::None, 0, 0,
     "invalid reverberance parameters"},
    {"heaviness", &vorn_vorn_t::heaviness, &TS::SetHeavinessFact, Conv::None, 0, 0, "invalid heaviness parameters"},
    {"liveness", &vorn_vorn_t::liveness, &TS::SetLivenessFact, Conv::None, 0, 0, "invalid liveness parameters"},
    {"early_start", &vorn_vorn_t::early_start, &TS::SetEarlyMin, Conv::None, 0, 0, "invalid early start parameters"},
    {"early_end", &vorn_vorn_t::early_end, &TS::SetEarlyMax, Conv::None, 0, 0, "invalid early end parameters"},
    {"early_distr", &vorn_vorn_t::early_distr, &TS::SetEarlyDistr, Conv::None, 0, 0, "invalid early distr parameters"},
    {"early_shape", &vorn_vorn_t::early_shape, &TS::SetEarlyShape, Conv::None, 0, 0, "invalid early shape parameters"},
    {"cluster_start", &vorn_vorn_t::cluster_start, &TS::SetClusterMin, Conv::None, 0, 0,
     "invalid cluster start parameters"},
    {"cluster_end", &vorn_vorn_t::cluster_end, &TS::SetClusterMax, Conv::None, 0, 0, "invalid cluster end parameters"},
    {"cluster_distr", &vorn_vorn_t::cluster_distr, &TS::SetClusterDistr, Conv::None, 0, 0,
     "invalid cluster distr parameters"},
    {"reverb_start", &vorn_vorn_t::reverb_start, &TS::SetReverbMin, Conv::None, 0, 0, "invalid reverbstart parameters"},
    {"modaldensity", &vorn_vorn_t::modaldensity, &TS::SetReverbModalDensity, Conv::None, 0, 0,
     "invalid modaldensity parameters"},
    {"roominputgain", &vorn_vorn_t::roominputgain, &TS::SetReverbInputGain, Conv::None, 0, 0,
     "invalid roominputgain parameters"},
    {"roomoutputgain", &vorn_vorn_t::roomoutputgain, &TS::SetReverbOutputGain, Conv::Clamp, P::MinReverbOutputGaindB,
     P::MaxReverbOutputGaindB, "invalid roomoutputgain parameters"},
    {"roomairrolloff", &vorn_vorn_t::roomairrolloff, &TS::SetReverbAirAbsorptionRollOff, Conv::None, 0, 0,
     "invalid airabsorption parameters"},
    {"reverbfreqlow", &vorn_vorn_t::reverbfreqlow, &TS::SetFreqLow, Conv::Clamp, 20, 20000,
     "invalid reverbfreqlow parameters"},
    {"reverbfreqhigh", &vorn_vorn_t::reverbfreqhigh, &TS::SetFreqHigh, Conv::Clamp, 20, 20000,
     "invalid reverbfreqhigh parameters"},
};

// The on/off counterpart of FloatRow. The stored array holds 0 or 1, and the setter takes a bool
// that may be the opposite of what is stored.
struct SwitchRow {
    const char* name;
    t_int32 (vorn_vorn_t::*field)[kMaxSources];
    void (TS::*set)(unsigned int, bool);
    bool invert;  // "sourcemute": the renderer is told "enabled"
    const char* error;
};

// Applied with numsources as the count. For sourcemute, a 1 is stored as 1 and reaches
// EnableSource as false, whereas the other two rows pass the flag unchanged.
const SwitchRow kSourceSwitches[] = {
    {"sourcemute", &vorn_vorn_t::sourcemute, &TS::EnableSource, true, "invalid mute parameters"},
    {"sourceairabsorption", &vorn_vorn_t::sourceairabsorption, &TS::SourceEnableAirAbsorption, false,
     "invalid airabsorption parameters"},
    {"doppler", &vorn_vorn_t::doppler, &TS::SourceEnableDoppler, false, "invalid doppler parameters"},
};

// Applied with numreverbs as the count; the setters receive the room index where the source
// table's setters receive the source index.
const SwitchRow kRoomSwitches[] = {
    {"roomactive", &vorn_vorn_t::roomactive, &TS::EnableReverb, false, "invalid active parameters"},
    {"roomairabsorption", &vorn_vorn_t::roomairabsorption, &TS::SetReverbAirAbsorption, false,
     "invalid airabsorption parameters"},
    {"infinite", &vorn_vorn_t::infinite, &TS::SetReverbInfinite, false, "invalid infinite parameters"},
};

// Returns the number meant for the renderer and writes the number meant for the box through
// stored. A yaw of 90 is stored as 90 and returned as 90 * kDegToRad; a reverbfreqlow of 5 is
// stored and returned as 20.
float Convert(FloatRow const& row, float v, float& stored)
{
    switch (row.conv) {
    case Conv::Radians: stored = v; return v * kDegToRad;
    case Conv::Clamp: stored = Clamp(v, row.lo, row.hi); return stored;
    case Conv::None: break;
    }
    stored = v;
    return v;
}

// Takes one atom per source or room. A list shorter than count is refused before anything is
// written, so the earlier values all survive; atoms past count are ignored.
void ApplyFloats(vorn_vorn_t* x, FloatRow const& row, long count, long argc, t_atom* argv)
{
    if (argc < count) {
        object_error(Obj(x), "%s", row.error);
        return;
    }
    float* field = x->*row.field;
    for (long i = 0; i < count; ++i) {
        // Has to be read before Convert, which overwrites field[i]; the presence test below
        // compares the old stored value with the new one.
        const float before = field[i];
        const float value = Convert(row, static_cast<float>(atom_getfloat(argv + i)), field[i]);
        // A presence sent again replaces the one the distance law gave; a
        // restore that brings back the same value must leave that one.
        if (x->restoring && row.field == &vorn_vorn_t::pres && field[i] == before) continue;
        (x->renderer->*row.set)(static_cast<unsigned int>(i), value);
    }
}

// Follows the same length rule as ApplyFloats: a short list changes nothing, extra atoms are
// ignored.
void ApplySwitches(vorn_vorn_t* x, SwitchRow const& row, long count, long argc, t_atom* argv)
{
    if (argc < count) {
        object_error(Obj(x), "%s", row.error);
        return;
    }
    t_int32* field = x->*row.field;
    for (long i = 0; i < count; ++i) {
        const bool on = tarnomax::atom_getbooleanlong(argv + i) != 0;
        // Keeps the user's sense of the switch, reduced to 0 or 1. The inversion happens solely on
        // the way to the renderer, so reading the attribute back gives what was set.
        field[i] = on ? 1 : 0;
        (x->renderer->*row.set)(static_cast<unsigned int>(i), row.invert ? !on : on);
    }
}

// Reads count atoms without knowing the list length, so callers must test argc first, as both do
// through the short-circuit of ||. A count of 0 gives true.
bool AllSymbols(long count, t_atom* argv)
{
    for (long i = 0; i < count; ++i)
        if (atom_gettype(argv + i) != A_SYM) return false;
    return true;
}

// Count is a number of floats, six per source, not a number of sources. The omni flag picks both
// the error text and the renderer setter; the layout of field is the same for the two.
void ApplyShelves(vorn_vorn_t* x, float* field, long count, long argc, t_atom* argv, bool omni)
{
    // The length test must stay on the left: atoms2hlshelfFloats is told how many atoms to read
    // but not how many there are.
    if (argc < count || !atoms2hlshelfFloats(field, count, argv)) {
        object_error(Obj(x), omni ? "invalid omni parameters" : "invalid axis parameters");
        return;
    }
    // Source i owns the floats 6 * i to 6 * i + 5. With a count of 12, source 0 takes 0 to 5 and
    // source 1 takes 6 to 11.
    for (long i = 0; i < count / 6; ++i) {
        const float* v = field + 6 * i;
        const Vorn::HLShelfParameters shelf(v[0], v[1], v[2], v[3], v[4], v[5]);
        if (omni)
            x->renderer->SetSourceOmniFilterParameters(static_cast<unsigned int>(i), shelf);
        else
            x->renderer->SetSourceAxisFilterParameters(static_cast<unsigned int>(i), shelf);
    }
}

// Outputs: every value stored first, then each stage handed over.
void ApplyOutputFilters(vorn_vorn_t* x, t_symbol* s, long argc, t_atom* argv)
{
    // The values form one flat list, all cascades of output 0 first, then those of output 1. With
    // 4 cascades, k = 6 gives output 6 / 4 = 1 and cascade 6 % 4 = 2. The divisions run whenever
    // count is above 0, so numcascades must then be non-zero.
    const long count = x->outputfilters_count;
    const long cascades = x->numcascades;
    if (s == _vorn_common_symbols->s_outputfiltersfreq) {
        if (argc < count) {
            tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv,
                                         "unknown outputfiltersfreq message");
            return;
        }
        // Out-of-range frequencies are limited, not refused: 5 is stored as 20 and 30000 as 20000.
        // The loop that follows sends the stored, limited values.
        for (long k = 0; k < count; ++k) x->outputfiltersfreq[k] = Clamp(static_cast<float>(atom_getfloat(argv + k)), 20, 20000);
        for (long k = 0; k < count; ++k)
            x->renderer->SetOutputFilterFreq(static_cast<unsigned int>(k / cascades),
                                             static_cast<unsigned int>(k % cascades), x->outputfiltersfreq[k]);
    } else if (s == _vorn_common_symbols->s_outputfiltersQ) {
        if (argc < count) {
            object_error(Obj(x), "invalid outputfiltersQ parameters");
            return;
        }
        // Q is held between 0.5 and 25, so a 0 is stored as 0.5.
        for (long k = 0; k < count; ++k) x->outputfiltersQ[k] = Clamp(static_cast<float>(atom_getfloat(argv + k)), 0.5f, 25);
        for (long k = 0; k < count; ++k)
            x->renderer->SetOutputFilterQ(static_cast<unsigned int>(k / cascades),
                                          static_cast<unsigned int>(k % cascades), x->outputfiltersQ[k]);
    } else if (s == _vorn_common_symbols->s_outputfiltersgain) {
        if (argc < count) {
            object_error(Obj(x), "invalid outputfiltersgain parameters");
            return;
        }
        // Gain is held between -30 and 30 dB; a request for 40 is stored and sent as 30.
        for (long k = 0; k < count; ++k) x->outputfiltersgain[k] = Clamp(static_cast<float>(atom_getfloat(argv + k)), -30, 30);
        for (long k = 0; k < count; ++k)
            x->renderer->SetOutputFilterdBGain(static_cast<unsigned int>(k / cascades),
                                               static_cast<unsigned int>(k % cascades), x->outputfiltersgain[k]);
    } else {
        // A number is not a filter name: refused whole rather than stored as "".
        if (argc < count || !AllSymbols(count, argv)) {
            object_error(Obj(x), "invalid outputfilterstype parameters");
            return;
        }
        for (long k = 0; k < count; ++k) {
            x->outputfilterstype[k] = atom_getsym(argv + k);
            // An unrecognised name brings a warning, not a refusal: the symbol stays stored as
            // sent, the rest of the list is still applied, and GetFilterType is later asked to map
            // that same name.
            if (!Vorn::BiquadFrequencyResponse::IsFilterTypeName(x->outputfilterstype[k]->s_name))
                object_warn(Obj(x), "unknown filter type %s: the Null type is used", x->outputfilterstype[k]->s_name);
        }
        for (long k = 0; k < count; ++k)
            x->renderer->SetOutputFilterType(
                static_cast<unsigned int>(k / cascades), static_cast<unsigned int>(k % cascades),
                Vorn::BiquadFrequencyResponse::GetFilterType(x->outputfilterstype[k]->s_name));
    }
}

// -1 after a refusal (text posted), 0 when stored or unchanged.
t_max_err SetStructural(vorn_vorn_t* x, t_int32& field, t_int32 value, const char* refusal)
{
    // Until the box is marked created, a structural value may be set repeatedly and the last one
    // wins. Afterwards the field is frozen.
    if (!x->created) {
        field = value;
        // Must follow the assignment: the call receives just x, so it would otherwise work from
        // the previous value.
        vornvorn_DeriveCounts(x);
        return MAX_ERR_NONE;
    }
    // Sending the current value is accepted silently. On a created box with numsources at 8, an 8
    // succeeds and a 12 posts the refusal and leaves 8 in place.
    if (value != field) {
        object_error(Obj(x), "%s", refusal);
        return MAX_ERR_GENERIC;
    }
    return MAX_ERR_NONE;
}

}  // namespace

// Tries the structural attributes first, then those that can be stored without a renderer, then
// those that need one. Refused changes to frozen attributes, or to parallel while DSP runs, return
// MAX_ERR_GENERIC. A malformed list for the other attributes posts a message but still returns
// MAX_ERR_NONE, so callers cannot take that result as proof that a value was stored.
t_max_err vorn_vorn_attr_set(vorn_vorn_t* x, t_object* attr, long argc, t_atom* argv)
{
    // Guarantees a first atom, which the single-value branches below read without testing argc
    // again.
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* s = attr_getname(attr);
    // While the box's own attributes are being applied again, structural ones are skipped without
    // a message or a notification, instead of running into the refusal for a created box.
    if (x->reapplying_box && vornvorn::IsStructural(s)) return MAX_ERR_NONE;
    t_vorn_common_symbols_table const* vs = _vorn_common_symbols;
    t_tarnomax_common_symbols_table const* ts = _tarnomax_common_symbols;

    struct Structural {
        t_symbol* name;
        t_int32 vorn_vorn_t::*field;
        const char* refusal;
    };
    // Built on each call because the names are symbols obtained at run time, unlike the string
    // literals in the file-level tables.
    const Structural counts[] = {
        {ts->s_numsources, &vorn_vorn_t::numsources, "could not dynamically change number of sources"},
        {vs->s_numspeakers, &vorn_vorn_t::numspeakers, "could not dynamically change number of speakers"},
        {vs->s_numcascades, &vorn_vorn_t::numcascades, "could not dynamically change number of cascades"},
        {vs->s_numinternals, &vorn_vorn_t::numinternals, "could not dynamically change number of internal channels"},
        {gensym("numpan"), &vorn_vorn_t::numpan, "could not dynamically change number of panning channels"},
        {vs->s_numreverbs, &vorn_vorn_t::numreverbs, "could not dynamically change number of reverbs"},
    };
    // Max symbols are unique per text, so comparing pointers is enough. The first match settles
    // the call, and just the first atom of the list is used.
    for (Structural const& c : counts) {
        if (s != c.name) continue;
        const t_max_err err = SetStructural(x, x->*c.field, static_cast<t_int32>(atom_getlong(argv)), c.refusal);
        if (err == MAX_ERR_NONE) vornvorn::NotifyBox(x);
        return err;
    }
    // These three hold a symbol instead of a number, so they cannot go through SetStructural, but
    // they obey the same frozen-after-creation rule.
    if (s == ts->s_panning || s == vs->s_decoding || s == ts->s_name) {
        t_symbol* value = atom_getsym(argv);
        t_symbol** field = s == ts->s_panning ? &x->panning : s == vs->s_decoding ? &x->decoding : &x->name;
        if (!x->created) {
            // A number is no law, decoder or name: the default stays.
            if (atom_gettype(argv) == A_SYM)
                *field = value;
            else
                object_error(Obj(x), "bad value for attribute %s", s->s_name);
        } else if (value != *field) {
            // The current value is accepted without effect, as for the counts:
            // every preset and pattr restore sends it back.
            object_error(Obj(x), s == ts->s_panning    ? "could not dynamically change pan type"
                                 : s == vs->s_decoding ? "could not dynamically change decoder type"
                                                       : "could not dynamically change name");
            return MAX_ERR_GENERIC;
        }
        vornvorn::NotifyBox(x);
        return MAX_ERR_NONE;
    }
    if (s == gensym("stereo")) {
        const t_max_err err = SetStructural(x, x->stereo, static_cast<t_int32>(tarnomax::atom_getbooleanlong(argv)),
                                            "could not dynamically change stereo/mono");
        if (err == MAX_ERR_NONE) vornvorn::NotifyBox(x);
        return err;
    }
    // What locks this attribute is the DSP state, not creation: it can change on a finished box as
    // long as audio is off. With audio on, the current value is still accepted.
    if (s == gensym("parallel")) {
        const t_int32 value = static_cast<t_int32>(tarnomax::atom_getbooleanlong(argv));
        if (sys_getdspstate() == 0) {
            x->parallel = value;
        } else if (value != x->parallel) {
            object_error(Obj(x), "please switch DSP off to change parallel attribute");
            return MAX_ERR_GENERIC;
        }
        vornvorn::NotifyBox(x);
        return MAX_ERR_NONE;
    }
    if (s == gensym("directsoundrerouting")) {
        // The atomic store lets another thread read the flag while it changes, without a data
        // race. Relaxed order promises nothing about other fields, so a reader must not conclude
        // from a new flag that any other write is visible.
        __atomic_store_n(&x->directsoundrerouting, static_cast<t_int32>(tarnomax::atom_getbooleanlong(argv)),
                         __ATOMIC_RELAXED);
        vornvorn::NotifyBox(x);
        return MAX_ERR_NONE;
    }
    if (s == vs->s_sourcespositions || s == vs->s_speakerspositions) {
        const bool sources = s == vs->s_sourcespositions;
        // Counts of floats, not of points: the update functions read three consecutive floats for
        // each source or speaker.
        const long count = sources ? x->sourcespositions_count : x->speakerspositions_count;
        if (argc < count) {
            // A short list would leave a point half-set: refused whole.
            object_error(Obj(x), sources ? "invalid sourcespositions parameters" : "invalid speakerspositions parameters");
        } else if (!vornvorn::FiniteFloats(count, argv)) {
            // A word would be read as 0 and a number past the float range as
            // inf: either puts a point where nobody asked for one.
            object_error(Obj(x), "bad value for attribute %s", s->s_name);
        } else {
            float* field = sources ? x->sourcespositions : x->speakerspositions;
            // Runs after the whole list has passed both checks, so a refusal leaves the old points
            // intact. This branch precedes the renderer test, so positions sent during creation
            // are stored even though the update functions then return early.
            for (long k = 0; k < count; ++k) field[k] = static_cast<float>(atom_getfloat(argv + k));
            if (sources)
                vorn_vorn_update_sourcespositions(x, -1);
            else
                vorn_vorn_update_speakerspositions(x);
        }
        // Reached after a refusal too, and when there is no renderer, a case in which the update
        // functions return before their own notification.
        vornvorn::NotifyBox(x);
        return MAX_ERR_NONE;
    }

    // Everything below needs the renderer: during creation the reset after
    // it supplies the values.
    if (!x->renderer) return MAX_ERR_NONE;

    const long numSources = x->numsources, numRooms = x->numreverbs;
    // Means that the name was recognised, not that the value was accepted: a refused list leaves
    // it true and so does not also post "unknown attribute".
    bool handled = true;
    if (s == vs->s_speakerseq || s == vs->s_speakerstimealignment) {
        const bool eq = s == vs->s_speakerseq;
        if (!tarnomax::CheckAtomsFormat("l", argv, static_cast<unsigned int>(argc))) {
            object_error(Obj(x), eq ? "invalid speakerseq parameters" : "invalid speakerstimealignment parameters");
        } else {
            // The number is stored as given while the renderer gets a bool: a 3 stays 3 in the box
            // and is sent as true.
            const t_int32 value = static_cast<t_int32>(atom_getlong(argv));
            if (eq) {
                x->speakerseq = value;
                x->renderer->EnableSpeakersEqualizer(value != 0);
            } else {
                x->speakerstimealignment = value;
                x->renderer->EnableSpeakersTimeAlignment(value != 0);
            }
        }
    } else if (s == vs->s_dropmode) {
        // A short list or a single non-symbol among the first numSources atoms refuses the whole
        // list, before any source has been changed.
        if (argc < numSources || !AllSymbols(numSources, argv)) {
            object_error(Obj(x), "invalid dropmode parameters");
        } else {
            for (long i = 0; i < numSources; ++i) {
                // The symbol that vornvorn_DropModeInUse returns is what gets stored and sent, so
                // the box and the renderer agree even if it differs from the one received.
                x->dropmode[i] = vornvorn_DropModeInUse(x, atom_getsym(argv + i));
                x->renderer->SetSourceDropMode(static_cast<unsigned int>(i), x->dropmode[i]->s_name);
            }
        }
    } else if (s == ts->s_omni) {
        ApplyShelves(x, x->omni, x->omni_count, argc, argv, true);
    } else if (s == ts->s_axis) {
        ApplyShelves(x, x->axis, x->axis_count, argc, argv, false);
    } else if (s == vs->s_reverbid) {
        if (argc < numSources) {
            object_error(Obj(x), "invalid reverbid parameters");
        } else {
            // Entries are judged one by one, unlike the lists refused whole. With 3 rooms and the
            // list 1 5 3, source 0 gets room 1, source 1 posts an error and keeps its room, and
            // source 2 gets room 3.
            for (long i = 0; i < numSources; ++i) {
                const t_atom_long v = atom_getlong(argv + i);
                // Tested on the full-width integer before the cast to t_int32, so a huge number
                // cannot wrap into the valid range.
                if (v < 1 || v > numRooms) {
                    object_error(Obj(x), "invalid reverb index %ld", static_cast<long>(v));
                    continue;
                }
                x->reverbid[i] = static_cast<t_int32>(v);
                // The attribute counts rooms from 1 and the renderer from 0, hence the v - 1; the
                // stored value stays 1-based.
                x->renderer->SetSourceRoomId(static_cast<unsigned int>(i), static_cast<unsigned int>(v - 1));
            }
        }
    } else if (s == ts->s_delays) {
        const long count = x->numspeakers;
        if (argc < count) {
            tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "unknown delays message");
        } else {
            for (long k = 0; k < count; ++k) {
                x->delays[k] = static_cast<float>(atom_getfloat(argv + k));
                x->renderer->SetOutputDelay(static_cast<unsigned int>(k), x->delays[k]);
            }
        }
    } else if (s == vs->s_outputfiltersfreq || s == vs->s_outputfiltersQ || s == vs->s_outputfiltersgain ||
               s == vs->s_outputfilterstype) {
        ApplyOutputFilters(x, s, argc, argv);
    } else {
        // The remaining names are looked up by text in the four tables. Once a row matches,
        // handled blocks the later ones, so a name repeated in another table would never reach its
        // second row.
        handled = false;
        const char* name = s->s_name;
        for (FloatRow const& row : kSourceFloats)
            if (!handled && std::strcmp(name, row.name) == 0) {
                ApplyFloats(x, row, numSources, argc, argv);
                handled = true;
            }
        for (FloatRow const& row : kRoomFloats)
            if (!handled && std::strcmp(name, row.name) == 0) {
                ApplyFloats(x, row, numRooms, argc, argv);
                handled = true;
            }
        for (SwitchRow const& row : kSourceSwitches)
            if (!handled && std::strcmp(name, row.name) == 0) {
                ApplySwitches(x, row, numSources, argc, argv);
                handled = true;
            }
        for (SwitchRow const& row : kRoomSwitches)
            if (!handled && std::strcmp(name, row.name) == 0) {
                ApplySwitches(x, row, numRooms, argc, argv);
                handled = true;
            }
    }
    if (!handled) object_error(Obj(x), "unknown attribute %s", s->s_name);
    // Also runs after a refused list or an unknown name.
    vornvorn::NotifyBox(x);
    return MAX_ERR_NONE;
}

// Sends stored positions to the renderer: all of them for an index of -1, otherwise that one
// source. An index matching no source sends nothing but still notifies the box.
void vorn_vorn_update_sourcespositions(vorn_vorn_t* x, long index)
{
    if (!x->renderer) return;
    for (long i = 0; i < x->numsources; ++i) {
        if (index != -1 && i != index) continue;
        // Source i starts at float 3 * i, so source 2 reads floats 6, 7 and 8.
        const float* p = x->sourcespositions + 3 * i;
        x->renderer->SetSourcePosition(static_cast<unsigned int>(i), Vorn::CartesianVector(p[0], p[1], p[2]));
    }
    vornvorn::NotifyBox(x);
}

// Unlike the sources, speakers are sent as one complete layout, so moving a single speaker means
// sending all of them again.
void vorn_vorn_update_speakerspositions(vorn_vorn_t* x)
{
    // The count test also protects the conversion to size_t below, where a negative number would
    // become an enormous vector size.
    if (!x->renderer || x->numspeakers <= 0) return;
    std::vector<Vorn::CartesianVector> positions(static_cast<size_t>(x->numspeakers));
    for (size_t k = 0; k < positions.size(); ++k) {
        const float* p = x->speakerspositions + 3 * k;
        positions[k] = Vorn::CartesianVector(p[0], p[1], p[2]);
    }
    x->renderer->SetLoudspeakerPositions(positions);
    vornvorn_WarnIfLayoutSilent(x, positions);
    vornvorn::NotifyBox(x);
}

// Raises restoring for the duration of the library call, so that attribute sets made within it let
// ApplyFloats recognise an unchanged presence and not send it again.
t_max_err vorn_vorn_setvalueof(vorn_vorn_t* x, long count, t_atom* values)
{
    x->restoring = true;
    // The result is held in a variable so the flag can be lowered before returning, on failure as
    // well as success. Left raised, it would make a later, deliberate resend of the same presence
    // be ignored.
    const t_max_err err = tarnomax::tarnomax_setvalueof(Obj(x), count, values);
    x->restoring = false;
    return err;
}

// Gives preset recall the same treatment as vorn_vorn_setvalueof, as both paths can send back a
// presence that has not changed.
t_max_err vorn_vorn_recallpreset(vorn_vorn_t* x, t_symbol* s, short count, t_atom* values)
{
    x->restoring = true;
    const t_max_err err = tarnomax::tarnomax_recallpreset(Obj(x), s, count, values);
    x->restoring = false;
    return err;
}
