// tarnoverb~: the stand-alone room reverberator as a signal object. One
// signal inlet per source (the first also takes messages), one signal outlet
// per loudspeaker or ear. The counts are box attributes, fixed once the
// object exists; every other parameter is an attribute or a message.
//
// Message handlers and attribute setters store the value in the record and
// hand the change to the audio thread (TarnoVerbHandOver.h); the perform
// routine applies it between two blocks. Nothing here calls the processor's
// setters from a message thread once the object is built.
#include "TarnoVerbHandOver.h"
#include "maxintegration/TarnoMaxAttributes.h"

#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"
#include "maxintegration/TarnoMaxFiniteInputs.h"
#include "maxintegration/TarnoMaxPresets.h"

#include "TarnoDspSignalProcessing.h"
#include "geometry/VornDefaultLayouts.h"
#include "room/VornDefaultParameters.h"
#include "room/VornTarnoVerb.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using P = Vorn::VornDefaultParameters;

constexpr long kMaxVectors = 256;
// Sixty-four points of x, y, z: 192 floats. The limit goes with the maximum of 64 that the
// attribute table sets for numsources and numspeakers; raising that maximum alone would let
// positions run past the arrays.
constexpr long kMaxCoordinates = 3 * 64;

// The instance as the host sees it. head has to stay first, because the host treats a pointer to
// the object as a pointer to its header. The attribute fields belong to the message side:
// tarnoverb_set_attr and the message handlers write them, and the perform routine gets the sound
// parameters through handover, not from here. verb, handover and finite are owned:
// tarnoverb_initialize creates them and tarnoverb_free deletes them.
struct tarnoverb_t {
    tarnomax::_TarnoMspObject head;
    t_sample* ins[kMaxVectors];
    t_sample* outs[kMaxVectors];
    short connected[kMaxVectors];
    Vorn::TarnoVerb* verb;
    // Once 1, the three counts are frozen: SetCount refuses another value, since the processor,
    // the inlets and the outlets are made for them.
    char initialized;
    // The lengths, in floats, of the two position attributes: three per point, so 6 speakers give
    // 18. SetCount derives them with the counts, and the attribute table names their offsets as
    // the array lengths.
    long numspeakercoordinates;
    long numsourcecoordinates;
    t_int32 numsources;
    t_int32 numspeakers;
    t_int32 numinternals;
    float sourcespositions[kMaxCoordinates];
    float speakerspositions[kMaxCoordinates];
    float reverb[7];  // gain, tr0, trl, trm, trh, fl, fh (Vorn::ReverbDspParameters order)
    float airfreq;
    t_int32 air;
    t_int32 infinite;
    float modaldensity;
    float delays[64];
    long numdelays;  // the length of "delays": numinternals once the object exists
    float direct[6];
    float room[6];
    float early[6];
    float cluster[6];
    long shelfvalues;  // the length of the four shelf records: always 6
    float early_start;
    float early_end;
    float early_distr;
    float early_width;
    float early_shape;
    float cluster_start;
    float cluster_end;
    float cluster_distr;
    float reverb_start;
    // Null until the processor exists; the update functions test it and until then leave the value
    // in the record.
    tarnoverb::HandOver* handover;
    tarnomax::FiniteInputs* finite;  // the feedback network keeps a NaN for good
    // Within a pattr or preset restore: values given back unchanged are not
    // applied again, since the early pair follows the source placed last.
    bool restoring;
};

t_class* tarnoverb_class = nullptr;

t_object* Obj(tarnoverb_t* x)
{
    return &x->head.header.z_ob;
}

void Notify(tarnoverb_t* x)
{
    object_notify(x->head.box, common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), nullptr);
}

// atom_getfloat turns a symbol into 0, so the callers need this test to tell a word from a real
// zero.
bool IsNumber(t_atom const* a)
{
    return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT;
}

Vorn::CartesianVector StoredPoint(float const* coordinates, long i)
{
    return Vorn::CartesianVector(coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2]);
}

void StorePoint(float* coordinates, long i, Vorn::CartesianVector const& p)
{
    coordinates[3 * i] = p.x;
    coordinates[3 * i + 1] = p.y;
    coordinates[3 * i + 2] = p.z;
}

// ---- updates: record -> hand-over ---------------------------------------------

void tarnoverb_update_reverb(tarnoverb_t* x)
{
    if (!x->handover) return;
    // The late values travel together because the hand-over has one serial for the group: changing
    // tr0 alone sends the others again as they stand. Notifying is left to the caller.
    tarnoverb::LateSettings late;
    late.reverb.gain = x->reverb[0];
    late.reverb.decayTime = x->reverb[1];
    late.reverb.relativeDecayLow = x->reverb[2];
    late.reverb.relativeDecayMedium = x->reverb[3];
    late.reverb.relativeDecayHigh = x->reverb[4];
    late.reverb.crossoverFrequencyLow = x->reverb[5];
    late.reverb.crossoverFrequencyHigh = x->reverb[6];
    late.modalDensity = x->modaldensity;
    late.air = x->air != 0;
    late.airFrequency = x->airfreq;
    late.infinite = x->infinite != 0;
    x->handover->SetLate(late);
}

// Sends all nine values even when one changed, since the early weights are computed from start,
// end, distribution and shape together. The indices of the enum, not the order of these lines,
// decide the places in the array.
void tarnoverb_update_time_structure(tarnoverb_t* x)
{
    if (x->handover) {
        float values[tarnoverb::NumTimeStructureValues];
        values[tarnoverb::EarlyStart] = x->early_start;
        values[tarnoverb::EarlyEnd] = x->early_end;
        values[tarnoverb::EarlyDistribution] = x->early_distr;
        values[tarnoverb::EarlyWidth] = x->early_width;
        values[tarnoverb::EarlyShape] = x->early_shape;
        values[tarnoverb::ClusterStart] = x->cluster_start;
        values[tarnoverb::ClusterEnd] = x->cluster_end;
        values[tarnoverb::ClusterDistribution] = x->cluster_distr;
        values[tarnoverb::ReverbStart] = x->reverb_start;
        x->handover->SetTimeStructure(values);
    }
    Notify(x);
}

// Hands over the sources in index order, so the highest index counts as the source positioned
// last: with 6 sources the early pair ends at index 5. It suits a list set as a whole; for a
// single source, SetSourcePosition is called directly.
void tarnoverb_update_sources(tarnoverb_t* x)
{
    if (!x->handover) return;
    for (long i = 0; i < x->numsources; ++i) x->handover->SetSourcePosition(i, StoredPoint(x->sourcespositions, i));
}

// The hand-over copies as many points as the processor has outputs, so the whole layout is passed
// even if one loudspeaker moved. It copies them before returning, which is why a local vector will
// do.
void tarnoverb_update_speakerspositions(tarnoverb_t* x)
{
    if (x->handover) {
        if (x->numspeakers <= 0) return;
        std::vector<Vorn::CartesianVector> layout(static_cast<size_t>(x->numspeakers));
        for (long j = 0; j < x->numspeakers; ++j) layout[j] = StoredPoint(x->speakerspositions, j);
        // The hand-over positions every source again on the new layout.
        x->handover->SetSpeakersPositions(layout.data());
    }
    Notify(x);
    Notify(x);
}

// ---- attributes -------------------------------------------------------------------

// The six values of a shelf record, clamped; false (nothing stored) unless
// exactly six atoms are given.
bool ReadShelf(long argc, t_atom* argv, float* record)
{
    if (argc != 6) return false;
    const float defaults[6] = {P::HLShelfDefaultGain, P::HLShelfDefaultGainLow, P::HLShelfDefaultGainMed,
                               P::HLShelfDefaultGainHigh, P::HLShelfDefaultFreqLow, P::HLShelfDefaultFreqHigh};
    // Built aside and copied at the end, so that record changes as a whole. A word takes the
    // default of its place: with "0 x 0 0 177 5657" the second value becomes
    // HLShelfDefaultGainLow.
    float v[6];
    for (int i = 0; i < 6; ++i) v[i] = IsNumber(&argv[i]) ? static_cast<float>(atom_getfloat(&argv[i])) : defaults[i];
    // Place 0 has the range of the global gain, places 1 to 3 that of the band gains, and 4 and 5
    // that of the frequencies. Values outside are pulled to the nearest limit, not refused.
    v[0] = std::clamp(v[0], P::MinHLShelfGlobalGaindB, P::MaxHLShelfGlobalGaindB);
    for (int i = 1; i < 4; ++i) v[i] = std::clamp(v[i], P::MinHLShelfGaindB, P::MaxHLShelfGaindB);
    for (int i = 4; i < 6; ++i) v[i] = std::clamp(v[i], P::MinHLShelfFrequency, P::MaxHLShelfFrequency);
    std::copy(v, v + 6, record);
    return true;
}

Vorn::HLShelfParameters ShelfOf(float const* r)
{
    return Vorn::HLShelfParameters(r[0], r[1], r[2], r[3], r[4], r[5]);
}

// Shared by the four shelf attributes. record and shelf must be passed as a matching pair, as the
// first is what the attribute shows and the second selects what the processor gets. On a wrong
// length nothing is stored, handed over or notified.
t_max_err SetShelfAttribute(tarnoverb_t* x, long argc, t_atom* argv, float* record, tarnoverb::ShelfIndex shelf,
                            char const* error)
{
    if (!ReadShelf(argc, argv, record)) {
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, error);
        return MAX_ERR_GENERIC;
    }
    if (x->handover) x->handover->SetShelf(shelf, ShelfOf(record));
    Notify(x);
    return MAX_ERR_NONE;
}

// "early start 30", "cluster distr 0.4": one time-structure value by key.
t_max_err SetTimeStructureByKey(tarnoverb_t* x, t_atom* argv, bool early)
{
    t_symbol* key = atom_gettype(&argv[0]) == A_SYM ? atom_getsym(&argv[0]) : nullptr;
    const float value = atom_gettype(&argv[1]) == A_LONG ? static_cast<float>(atom_getlong(&argv[1]))
                                                         : static_cast<float>(atom_getfloat(&argv[1]));
    // Doubles as the result of the search: it stays null for an unknown key, for a value that is
    // no number and for width or shape on the cluster, which has neither.
    float* field = nullptr;
    // The ranges of the attributes these keys stand for: this path does not
    // pass their clip filters.
    float lowest = 0.0f, highest = 0.0f;
    if (key && IsNumber(&argv[1])) {
        if (key == _tarnomax_common_symbols->s_start) {
            field = early ? &x->early_start : &x->cluster_start;
            lowest = early ? P::MinEarlyStart : P::MinClusterStart;
            highest = early ? P::MaxEarlyStart : P::MaxClusterStart;
        } else if (key == _tarnomax_common_symbols->s_end) {
            field = early ? &x->early_end : &x->cluster_end;
            lowest = early ? P::MinEarlyStart : P::MinClusterEnd;
            highest = early ? P::MaxEarlyEnd : P::MaxClusterEnd;
        } else if (key == _vorn_common_symbols->s_distr) {
            field = early ? &x->early_distr : &x->cluster_distr;
            lowest = P::MinDistribution;
            highest = P::MaxDistribution;
        } else if (early && key == _tarnomax_common_symbols->s_width) {
            field = &x->early_width;
            lowest = P::MinEarlyWidth;
            highest = P::MaxEarlyWidth;
        } else if (early && key == _tarnomax_common_symbols->s_shape) {
            field = &x->early_shape;
            lowest = P::MinEarlyShape;
            highest = P::MaxEarlyShape;
        }
    }
    if (!field) {
        tarnomax::post_error_message(Obj(x), 2, argv, early ? "invalid early parameters" : "invalid cluster parameters");
        return MAX_ERR_GENERIC;
    }
    *field = std::clamp(value, lowest, highest);
    tarnoverb_update_time_structure(x);
    Notify(x);
    return MAX_ERR_NONE;
}

// Until the object is built, a count is taken as given, and its coordinate count with it;
// coordinates is null for the internal channels, which have no positions. Afterwards the same
// value passes silently, which matters because tarnoverb_new processes the box dictionary again
// after building, while a different one is reported and dropped. The result is MAX_ERR_NONE in
// both cases.
t_max_err SetCount(tarnoverb_t* x, t_atom* argv, t_int32& count, long* coordinates, char const* refusal)
{
    const t_int32 value = static_cast<t_int32>(atom_getlong(argv));
    if (!x->initialized) {
        count = value;
        if (coordinates) *coordinates = 3L * value;
    } else if (value != count) {
        object_error(Obj(x), "%s", refusal);
    }
    Notify(x);
    return MAX_ERR_NONE;
}

// The setter behind the attributes of the table in the set-up function; mute and bypass do without
// it. It finds the attribute by comparing symbols, which are unique per name, so pointer equality
// is enough. The branches store a value before they call an update function, because those read
// the record.
t_max_err tarnoverb_set_attr(tarnoverb_t* x, t_object* attr, long argc, t_atom* argv)
{
    // An empty list leaves the attribute as it is, and the single-value branches can then count on
    // a first atom.
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    // A restore leaves alone what it gives back unchanged: a time structure or
    // a position set again would move the early pair to the last source.
    if (x->restoring && tarnomax::AttributeReads(Obj(x), name, argc, argv)) return MAX_ERR_NONE;
    auto const* v = _vorn_common_symbols;
    auto const* t = _tarnomax_common_symbols;

    if (name == t->s_numsources)
        return SetCount(x, argv, x->numsources, &x->numsourcecoordinates, "could not dynamically change number of sources");
    if (name == v->s_numspeakers)
        return SetCount(x, argv, x->numspeakers, &x->numspeakercoordinates,
                        "could not dynamically change number of speakers");
    if (name == v->s_numinternals)
        return SetCount(x, argv, x->numinternals, nullptr, "could not dynamically change number of internal channels");

    if (name == v->s_sourcespositions || name == v->s_speakerspositions) {
        const bool sources = name == v->s_sourcespositions;
        float* coordinates = sources ? x->sourcespositions : x->speakerspositions;
        const long count = sources ? x->numsourcecoordinates : x->numspeakercoordinates;
        // A shorter list changes only the points it covers; extra values are ignored.
        const long n = std::min<long>({argc, count, kMaxCoordinates});
        // The whole list is checked before any of it is stored, so a refusal at the tenth value
        // leaves the places of the first nine alone too.
        for (long i = 0; i < n; ++i) {
            // A number past the float range (1e39 typed) would place a point at
            // infinity, and every output would turn NaN; a word is no coordinate:
            // the list is refused.
            if (!IsNumber(&argv[i]) || !std::isfinite(static_cast<float>(atom_getfloat(&argv[i])))) {
                object_error(Obj(x), "bad value for attribute %s", name->s_name);
                return MAX_ERR_GENERIC;
            }
        }
        // In a restore just the points that differ are handed over. With 6 sources of which the
        // third has moved, one call with index 2 is made and the early pair goes there;
        // tarnoverb_update_sources would have taken it to the sixth.
        if (x->restoring) {
            std::vector<bool> moved(static_cast<size_t>(n / 3 + 1), false);
            bool any = false;
            for (long i = 0; i < n; ++i) {
                const float v = static_cast<float>(atom_getfloat(&argv[i]));
                if (v == coordinates[i]) continue;
                coordinates[i] = v;
                moved[static_cast<size_t>(i / 3)] = any = true;
            }
            if (!sources) {
                // The layout has one serial, so a single moved loudspeaker sends all of them,
                // while an unchanged layout sends nothing and leaves the sources where they are.
                if (any) tarnoverb_update_speakerspositions(x);
            } else if (x->handover) {
                for (long i = 0; i < x->numsources && i < n / 3; ++i)
                    if (moved[static_cast<size_t>(i)])
                        x->handover->SetSourcePosition(static_cast<unsigned int>(i), StoredPoint(x->sourcespositions, i));
            }
            Notify(x);
            return MAX_ERR_NONE;
        }
        for (long i = 0; i < n; ++i) coordinates[i] = static_cast<float>(atom_getfloat(&argv[i]));
        if (sources) {
            tarnoverb_update_sources(x);
        } else {
            tarnoverb_update_speakerspositions(x);
        }
        Notify(x);
        return MAX_ERR_NONE;
    }

    if (name == v->s_infinite || name == v->s_air) {
        (name == v->s_air ? x->air : x->infinite) = atom_getlong(argv) != 0 ? 1 : 0;
        tarnoverb_update_reverb(x);
        Notify(x);
        return MAX_ERR_NONE;
    }
    struct FloatField { t_symbol* name; float* field; };
    // Attribute names against fields. The indices follow the order of reverb in the record, where
    // gain comes first: tr0 is 1, trl 2, up to fh at 6. modaldensity and airfreq have fields of
    // their own but travel in the same group.
    const FloatField lateFields[] = {
        {v->s_airfreq, &x->airfreq}, {v->s_tr0, &x->reverb[1]}, {v->s_trl, &x->reverb[2]},
        {v->s_trm, &x->reverb[3]},   {v->s_trh, &x->reverb[4]}, {t->s_fl, &x->reverb[5]},
        {t->s_fh, &x->reverb[6]},    {t->s_gain, &x->reverb[0]}, {v->s_modaldensity, &x->modaldensity},
    };
    for (const FloatField& f : lateFields) {
        if (name != f.name) continue;
        *f.field = static_cast<float>(atom_getfloat(argv));
        tarnoverb_update_reverb(x);
        Notify(x);
        return MAX_ERR_NONE;
    }

    if (name == t->s_delays) {
        // Three checks run in turn and the first that fails reports; delays then keeps its values.
        // The count must match numinternals exactly, so 8 internal channels take 8 values.
        if (!x->verb) {
            object_error(Obj(x), "couldnt set delays because reverb is not yet initialized. numchannels should be the first attribute");
        } else if (argc != x->numinternals) {
            object_error(Obj(x), "Wrong number of delays");
        } else if (std::any_of(argv, argv + argc, [](t_atom const& a) {
                       // A word would read as 0 ms and a number past the float range as inf.
                       return !IsNumber(&a) || !std::isfinite(static_cast<float>(atom_getfloat(&a)));
                   })) {
            object_error(Obj(x), "bad value for attribute delays");
        } else {
            for (long i = 0; i < argc && i < 64; ++i)
                x->delays[i] = std::max(0.0f, static_cast<float>(atom_getfloat(&argv[i])));
        }
        Notify(x);
        return MAX_ERR_NONE;
    }

    if (name == v->s_direct)
        return SetShelfAttribute(x, argc, argv, x->direct, tarnoverb::DirectShelf, "invalid direct parameters");
    if (name == v->s_room)
        return SetShelfAttribute(x, argc, argv, x->room, tarnoverb::RoomShelf, "invalid room parameters");
    if (name == v->s_early || name == v->s_cluster) {
        const bool early = name == v->s_early;
        // The number of atoms decides between two meanings of one name: "early start 30" sets a
        // time, "early 0 0 0 0 177 5657" sets the filter. A different length goes on to
        // SetShelfAttribute, which refuses it.
        if (argc == 2) return SetTimeStructureByKey(x, argv, early);
        return SetShelfAttribute(x, argc, argv, early ? x->early : x->cluster,
                                 early ? tarnoverb::EarlyShelf : tarnoverb::ClusterShelf,
                                 early ? "invalid early parameters" : "invalid cluster parameters");
    }

    const FloatField timeFields[] = {
        {v->s_early_start, &x->early_start},     {v->s_early_end, &x->early_end},
        {v->s_early_distr, &x->early_distr},     {v->s_early_width, &x->early_width},
        {v->s_early_shape, &x->early_shape},     {v->s_cluster_start, &x->cluster_start},
        {v->s_cluster_end, &x->cluster_end},     {v->s_cluster_distr, &x->cluster_distr},
        {v->s_reverb_start, &x->reverb_start},
    };
    for (const FloatField& f : timeFields) {
        if (name != f.name) continue;
        *f.field = static_cast<float>(atom_getfloat(argv));
        tarnoverb_update_time_structure(x);
        Notify(x);
        return MAX_ERR_NONE;
    }

    object_error(Obj(x), "unknown attribute %s", name->s_name);
    return MAX_ERR_GENERIC;
}

// ---- messages --------------------------------------------------------------------

void tarnoverb_clear(tarnoverb_t* x, t_symbol*, long, t_atom*)
{
    // Goes through the hand-over, so the processor is cleared at the start of a block and not
    // during one.
    if (x->handover) x->handover->Clear();
}

void tarnoverb_reverb(tarnoverb_t* x, t_symbol*, long argc, t_atom* argv)
{
    // Reads the message as a key and a value; the rest of a longer list is ignored. The values are
    // set through the attributes, so that their clip filters and tarnoverb_set_attr do the work.
    if (argc >= 2 && atom_gettype(&argv[0]) == A_SYM && IsNumber(&argv[1])) {
        t_symbol* key = atom_getsym(&argv[0]);
        auto const* v = _vorn_common_symbols;
        auto const* t = _tarnomax_common_symbols;
        if (key == t->s_start) {
            object_attr_setfloat(x, v->s_reverb_start, atom_getfloat(&argv[1]));
            return;
        }
        t_symbol* const floats[] = {v->s_airfreq, v->s_tr0, v->s_trl, v->s_trm, v->s_trh,
                                    t->s_fl,      t->s_fh,  v->s_modaldensity, t->s_gain};
        for (t_symbol* f : floats) {
            if (key == f) {
                object_attr_setfloat(x, key, atom_getfloat(&argv[1]));
                return;
            }
        }
        if (key == v->s_infinite || key == v->s_air) {
            object_attr_setlong(x, key, atom_getlong(&argv[1]));
            return;
        }
    }
    tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "unknwon reverb parameters");
}

void tarnoverb_source(tarnoverb_t* x, t_symbol*, long argc, t_atom* argv)
{
    // Sources are numbered from 1 in messages and from 0 in the record. An empty message reads as
    // 0 and fails the range test, since 0 - 1 is negative.
    const t_atom_long index = argc > 0 && argv ? atom_getlong(&argv[0]) : 0;
    if (index - 1 < 0 || index - 1 >= x->numsources) {
        object_error(Obj(x), "invalid source index %ld", static_cast<long>(index));
        return;
    }
    // Starts from the stored point, so whatever the parser leaves untouched keeps its old
    // coordinate.
    Vorn::CartesianVector position = StoredPoint(x->sourcespositions, static_cast<long>(index - 1));
    unsigned int parsed = 0;
    if (!get_source_coordinates_from_atoms(Obj(x), static_cast<unsigned int>(x->numsources),
                                           static_cast<unsigned long>(argc), argv, parsed, position))
        return;
    StorePoint(x->sourcespositions, static_cast<long>(index - 1), position);
    if (x->handover) x->handover->SetSourcePosition(static_cast<unsigned int>(index - 1), position);
    Notify(x);
}

void tarnoverb_loudspeakers(tarnoverb_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (x->numspeakers <= 0) return;
    // A working copy of the current layout: points the message does not set keep their place, and
    // a message that fails in the parser leaves the record as it was.
    std::vector<Vorn::CartesianVector> layout(static_cast<size_t>(x->numspeakers));
    for (long j = 0; j < x->numspeakers; ++j) layout[j] = StoredPoint(x->speakerspositions, j);
    if (!get_speakers_coordinates_from_atoms(Obj(x), static_cast<unsigned int>(x->numspeakers),
                                             static_cast<unsigned long>(argc), argv, layout.data()))
        return;
    for (long j = 0; j < x->numspeakers; ++j) StorePoint(x->speakerspositions, j, layout[j]);
    tarnoverb_update_speakerspositions(x);
}

void tarnoverb_loudspeaker(tarnoverb_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (x->numspeakers <= 0) return;
    Vorn::CartesianVector position(0, 0, 0);
    // A message without an index leaves every position as it was.
    unsigned int index = static_cast<unsigned int>(x->numspeakers);
    // Example with 6 loudspeakers: index starts at 6, one past the last. If the parser accepts the
    // message without setting it, the range test that follows reports it, and StorePoint is not
    // reached.
    if (!get_speaker_coordinates_from_atoms(Obj(x), static_cast<unsigned int>(x->numspeakers),
                                            static_cast<unsigned long>(argc), argv, position, index))
        return;
    if (index >= static_cast<unsigned int>(x->numspeakers)) {
        // The parser reads a position without a number and names no one.
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "invalid speaker message");
        return;
    }
    StorePoint(x->speakerspositions, static_cast<long>(index), position);
    tarnoverb_update_speakerspositions(x);
}

// Fills the hint for an inlet or outlet. Numbers start at 1, so index 0 reads "source 1", as in
// the source message. An index outside the counts leaves text as the host gave it.
void tarnoverb_assist(tarnoverb_t* x, void*, long kind, long index, char* text)
{
    if (kind == ASSIST_INLET && index >= 0 && index < x->numsources)
        std::snprintf(text, 256, "source %d", static_cast<int>(index + 1));
    else if (kind == ASSIST_OUTLET && index >= 0 && index < x->numspeakers)
        std::snprintf(text, 256, "speaker %d", static_cast<int>(index + 1));
}

// ---- audio ------------------------------------------------------------------------

t_int* tarnoverb_perform(t_int* w)
{
    // w holds this function at 0, followed by the two arguments that tarnoverb_dsp gives to
    // dsp_add; returning w + 3 moves on to the next entry of the chain. A change in the number of
    // arguments has to be made in both places.
    auto* x = reinterpret_cast<tarnoverb_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    Vorn::TarnoVerb* verb = x->verb;
    if (!verb) return w + 3;
    // Comes before the mute test, so settings keep reaching the processor while the object is
    // muted or bypassed and are current when sound returns. It must also stay ahead of Process, so
    // that a block runs on one set of settings.
    x->handover->Apply();
    // The flags are written by other threads, so they are read atomically; relaxed order is
    // enough, since no other data is published with them. z_disabled is the host's own switch, set
    // when it mutes part of a patch.
    const bool muted = __atomic_load_n(&x->head.mute, __ATOMIC_RELAXED) == 1 ||
                       __atomic_load_n(&x->head.header.z_disabled, __ATOMIC_RELAXED) != 0;
    if (muted) {
        verb->Mute(x->outs, static_cast<unsigned long>(n));
    } else if (__atomic_load_n(&x->head.bypass, __ATOMIC_RELAXED) == 1) {
        verb->Bypass(x->outs, x->ins, static_cast<unsigned long>(n));
    } else {
        verb->Process(x->outs, x->finite->Take(x->ins, x->numsources, n), static_cast<unsigned long>(n),
                      x->connected);
    }
    return w + 3;
}

void tarnoverb_dsp(tarnoverb_t* x, t_signal** sp, short*)
{
    // Runs when the host builds the signal chain. Leaving early, for a missing processor or a
    // failed Configure, means that dsp_add is not reached, so the object takes no part in the
    // chain and perform is not called on a processor that could not be configured.
    if (!x->verb) return;
    try {
        x->verb->Configure(sp[0]->s_sr, static_cast<unsigned int>(sp[0]->s_n), static_cast<unsigned int>(x->numsources),
                           static_cast<unsigned int>(x->numspeakers));
    } catch (std::exception const& e) {
        object_error(Obj(x), "%s", e.what());
        return;
    } catch (...) {
        object_error(Obj(x), "exception");
        return;
    }
    // sp lists the inputs first, then the outputs: with 2 sources and 6 loudspeakers the outputs
    // are sp[2] to sp[7]. The vectors are kept in the object because perform gets just x and the
    // block size.
    for (long i = 0; i < x->numsources; ++i) x->ins[i] = sp[i]->s_vec;
    for (long j = 0; j < x->numspeakers; ++j) x->outs[j] = sp[x->numsources + j]->s_vec;
    x->finite->Prepare(x->numsources, sp[0]->s_n);
    dsp_add(tarnoverb_perform, 2, x, static_cast<t_int>(sp[0]->s_n));
}

// ---- life cycle -------------------------------------------------------------------

Vorn::TarnoVerb* tarnoverb_initialize(tarnoverb_t* x)
{
    if (x->initialized) {
        x->initialized = 1;
        return x->verb;
    }
    // Raises a negative count to 0 before the conversion, where -1 would turn into 4294967295.
    // SupportsConfiguration then judges the numbers before the processor is allocated.
    const unsigned int ns = static_cast<unsigned int>(std::max<t_int32>(0, x->numsources));
    const unsigned int nspk = static_cast<unsigned int>(std::max<t_int32>(0, x->numspeakers));
    const unsigned int ni = static_cast<unsigned int>(std::max<t_int32>(0, x->numinternals));
    if (!Vorn::TarnoVerb::SupportsConfiguration(ns, nspk, ni)) {
        object_error(Obj(x), "Configuration not supported");
        return nullptr;
    }
    Vorn::TarnoVerb* verb = nullptr;
    try {
        verb = new Vorn::TarnoVerb(ni);
        verb->Configure(tarnodsp::SignalProcessing::DefaultSampleRate, 64, ns, nspk);
        if (!verb->IsInitialized()) {
            object_error(Obj(x), "object not properly initialized");
            delete verb;
            return nullptr;
        }
        // Has to follow Configure, since the constructor of the hand-over reads the counts and the
        // source positions from the processor and keeps them.
        x->handover = new tarnoverb::HandOver(*verb);
        x->finite = new tarnomax::FiniteInputs();
    } catch (std::exception const& e) {
        object_error(Obj(x), "%s", e.what());
        object_error(Obj(x), "couldnt create object");
        // verb is still a local pointer here and must be deleted by hand; if its own constructor
        // threw, it is null and the delete does nothing. A hand-over already made stays in x, and
        // tarnoverb_free deletes it when tarnoverb_new gives the object up.
        delete verb;
        return nullptr;
    } catch (...) {
        object_error(Obj(x), "exception");
        object_error(Obj(x), "couldnt create object");
        delete verb;
        return nullptr;
    }
    // The stored positions start where the processor puts its sources and
    // loudspeakers, so that the attributes tell the truth and a new layout
    // does not pull every source to the origin.
    std::vector<Vorn::CartesianVector> layout;
    Vorn::Speakers::GetDefaultForChannels(layout, ns);
    for (unsigned int i = 0; i < ns; ++i) StorePoint(x->sourcespositions, i, layout[i]);
    Vorn::Speakers::GetDefaultForChannels(layout, nspk);
    for (unsigned int j = 0; j < nspk; ++j) StorePoint(x->speakerspositions, j, layout[j]);
    x->numdelays = x->numinternals;
    // tarnoverb_perform and tarnoverb_dsp test verb alone before they use handover and finite, so
    // it is set after both exist.
    x->verb = verb;
    x->initialized = 1;
    return verb;
}

void tarnoverb_free(tarnoverb_t* x)
{
    // Must come first: it takes the object out of the signal chain, so that perform no longer runs
    // when the parts it uses are deleted. The hand-over goes before the processor because it holds
    // a reference to it. The pointers are null if building failed, and delete accepts that.
    z_dsp_free(&x->head.header);
    delete x->handover;
    x->handover = nullptr;
    delete x->finite;
    x->finite = nullptr;
    delete x->verb;
    x->verb = nullptr;
}

char const* VersionText()
{
    static char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d (Build %s)", 4, 2, 6, "Nov 15 2010");
    return text;
}

// Builds in a fixed order: counts from the box, the processor, default values, the values of the
// box, then inlets and outlets. An instance that fails goes back through object_free, which runs
// tarnoverb_free, and the null result tells the host that no object was made.
void* tarnoverb_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<tarnoverb_t*>(object_alloc(tarnoverb_class));
    if (!x) return nullptr;
    x->head.box = gensym("#B")->s_thing;
    x->head.classdescription = gensym("Room reverberator");
    x->head.externalversion = gensym(VersionText());
    x->verb = nullptr;
    x->handover = nullptr;
    x->finite = nullptr;
    x->initialized = 0;
    x->shelfvalues = 6;
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) {
        object_error(Obj(x), "couldnt process dictionnary");
        object_free(x);
        return nullptr;
    }
    // The counts must be known before the processor is built and cannot change after it. A setter
    // called at this stage just stores its value, as handover is still null.
    tarnomax::ApplyBoxAttributes(Obj(x), d);
    {
        // The counts have no default that applies: name the ones not given.
        std::string missing;
        // With numinternals alone left out this reads "missing @numinternals"; several names are
        // joined by commas. It is a message, not a stop: tarnoverb_initialize decides whether the
        // counts will do.
        for (char const* count : {"numsources", "numspeakers", "numinternals"}) {
            if (dictionary_hasentry(d, gensym(count))) continue;
            missing += missing.empty() ? "@" : ", @";
            missing += count;
        }
        if (!missing.empty()) object_error(Obj(x), "missing %s: the box must give every count", missing.c_str());
    }
    if (!tarnoverb_initialize(x)) {
        object_error(Obj(x), "couldnt create object");
        object_free(x);
        return nullptr;
    }
    // Defaults first, the box's own values over them; the other way round would wipe out what the
    // user saved. Both come after the building, so that the values also reach the hand-over.
    tarnomax::reset_attributes(Obj(x));
    attr_dictionary_process(x, d);
    z_dsp_setup(&x->head.header, x->numsources);
    for (long j = 0; j < x->numspeakers; ++j) outlet_new(x, "signal");
    // Asks the host for output vectors apart from the input vectors. If they were shared, writing
    // one output could overwrite an input still to be read.
    x->head.header.z_misc = Z_NO_INPLACE;
    return x;
}

// ---- class set-up -------------------------------------------------------------------

void Property(char const* attr, char const* prop, t_symbol* type, char const* text)
{
    // The text is parsed into atoms, so "0. 0. 0. 0. 177. 5657." becomes six numbers. Words with
    // spaces would be split as well, which is what Text below avoids by passing a single symbol.
    class_attr_addattr_parse(tarnoverb_class, attr, prop, type, 0, text);
}

void Text(char const* attr, char const* prop, char const* text)
{
    class_attr_addattr_format(tarnoverb_class, attr, prop, gensym("symbol"), 0, "s", gensym(text));
}

// One row of the attribute table. Rows are read during class set-up and not kept: names and texts
// are turned into symbols or parsed there, so the strings they point to need to live no longer
// than the set-up function.
struct AttributeSpec {
    char const* name;
    char const* type;       // "long" or "float32"
    long arraySize;         // 0: a single value
    size_t countOffset;     // variable arrays: the length field
    size_t offset;
    bool clip;
    double minimum, maximum;
    bool rangeProperties;   // "minvalue"/"maxvalue" shown
    char const* defaultText;  // null: no default (never reset)
    char const* label;
    char const* category;     // null: none
    char const* units;        // null: none
    bool onoff;
    bool dontreset;
    long order;               // 0: none
};

void AddAttribute(AttributeSpec const& a)
{
    t_symbol* type = gensym(a.type);
    t_object* attr = nullptr;
    if (a.arraySize > 0) {
        attr = attr_offset_array_new(a.name, type, a.arraySize, 0, nullptr, (method)tarnoverb_set_attr,
                                     static_cast<long>(a.countOffset), static_cast<long>(a.offset));
    } else {
        attr = attr_offset_new(a.name, type, 0, nullptr, (method)tarnoverb_set_attr, static_cast<long>(a.offset));
    }
    // Clamps at both ends before tarnoverb_set_attr gets the value, which is why that setter
    // stores single numbers without checking their range.
    if (a.clip) attr_addfilter_clip(attr, a.minimum, a.maximum, 1, 1);
    // The attribute must be in the class before Text and Property run, because they look it up by
    // name.
    class_addattr(tarnoverb_class, attr);
    Text(a.name, "label", a.label);
    if (a.category) Text(a.name, "category", a.category);
    if (a.units) Text(a.name, "units", a.units);
    if (a.onoff) Text(a.name, "style", "onoff");
    // With rangeProperties false the clipping still works but its limits are not shown, as for
    // early_width and early_shape.
    if (a.clip && a.rangeProperties) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", a.minimum);
        Property(a.name, "minvalue", type, text);
        std::snprintf(text, sizeof text, "%f", a.maximum);
        Property(a.name, "maxvalue", type, text);
    }
    if (a.defaultText) Property(a.name, "default", type, a.defaultText);
    if (a.dontreset) Property(a.name, "dontreset", gensym("long"), "1");
}

// Returns a string that the caller has to keep: the attribute table holds pointers from c_str, so
// the strings must outlive it. Six decimals are written, so 0.5 gives "0.500000".
std::string FloatText(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(v));
    return text;
}

t_max_err tarnoverb_setvalueof(tarnoverb_t* x, long count, t_atom* values)
{
    // The flag brackets the whole call, in which saved values come back through
    // tarnoverb_set_attr, and is lowered before returning; left up, later edits that repeat the
    // stored value would be dropped.
    x->restoring = true;
    const t_max_err err = tarnomax::tarnomax_setvalueof(Obj(x), count, values);
    x->restoring = false;
    return err;
}

t_max_err tarnoverb_recallpreset(tarnoverb_t* x, t_symbol* s, short count, t_atom* values)
{
    x->restoring = true;
    const t_max_err err = tarnomax::tarnomax_recallpreset(Obj(x), s, count, values);
    x->restoring = false;
    return err;
}

}  // namespace

// Builds the class when the external is loaded. The symbol tables come first, since the setter and
// the messages compare against them, and tarnoverb_class is set before the helpers that add to it.
// Messages, attributes and the signal set-up have to be in place when class_register makes the
// class available.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("tarnoverb~", (method)tarnoverb_new, (method)tarnoverb_free, sizeof(tarnoverb_t), nullptr,
                           A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    tarnoverb_class = c;

    tarnomax::class_addstandardmessages(c, true, true);
    // Its own restore, so that positions brought back unchanged keep the early pair where it is.
    class_addmethod(c, (method)tarnoverb_setvalueof, "setvalueof", A_CANT, 0);
    class_addmethod(c, (method)tarnoverb_recallpreset, "recallpreset", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)tarnoverb_assist, "assist", A_CANT, 0);
    class_addmethod(c, (method)tarnoverb_clear, "clear", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_reverb, "reverb", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_source, "source", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_loudspeakers, "loudspeakers", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_loudspeakers, "speakers", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_loudspeaker, "speaker", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_loudspeaker, "loudspeaker", A_GIMME, 0);

    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    const long opaque = ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER;
    class_addattr(c, attr_offset_new("classdescription", sym, opaque, nullptr, nullptr,
                                     offsetof(tarnoverb_t, head.classdescription)));
    Text("classdescription", "label", "Room reverberator");
    Property("classdescription", "category", sym, "documentation");
    Property("classdescription", "invisible", lng, "1");
    class_addattr(c, attr_offset_new("externalversion", sym, opaque, nullptr, nullptr,
                                     offsetof(tarnoverb_t, head.externalversion)));
    Text("externalversion", "label", VersionText());
    Property("externalversion", "category", sym, "documentation");
    Property("externalversion", "invisible", lng, "1");

    struct Flag { char const* name; size_t offset; char const* label; char const* description; };
    const Flag flags[] = {
        {"mute", offsetof(tarnoverb_t, head.mute), "mute dsp",
         "enables/disables signal processing. ensures zero signals out when muted"},
        {"bypass", offsetof(tarnoverb_t, head.bypass), "bypass dsp",
         "bypasses signal processing. behavior depends on the number of inlets/outlets"},
    };
    for (const Flag& f : flags) {
        // No setter is given, so the host writes these flags straight into the object and perform
        // reads them at the next block; they need no hand-over.
        t_object* a = attr_offset_new(f.name, lng, 0, nullptr, nullptr, static_cast<long>(f.offset));
        // Keeps the flags at 0 or 1. perform tests for exactly 1, so another non-zero value would
        // not mute or bypass.
        attr_addfilter_clip(a, 0, 1, 1, 1);
        class_addattr(c, a);
        Text(f.name, "label", f.label);
        Text(f.name, "style", "onoff");
        Text(f.name, "category", "options");
        Text(f.name, "description", f.description);
        Property(f.name, "minvalue", lng, "0.000000");
        Property(f.name, "maxvalue", lng, "1.000000");
        Property(f.name, "default", lng, "0");
    }

    const std::string dGain = FloatText(P::DefaultReverbGain), dDensity = FloatText(P::DefaultReverbModalDensity),
                      dTr0 = FloatText(P::DefaultDecayTime), dTrl = FloatText(P::DefaultRelativeDecayLow),
                      dTrm = FloatText(P::DefaultRelativeDecayMedium), dTrh = FloatText(P::DefaultRelativeDecayHigh),
                      dFl = FloatText(P::DefaultReverbCrossoverFrequencyLow),
                      dFh = FloatText(P::DefaultReverbCrossoverFrequencyHigh),
                      dAirFreq = FloatText(P::DefaultAirRolloffFrequency), dEs = FloatText(P::DefaultEarlyStart),
                      dEe = FloatText(P::DefaultEarlyEnd), dEd = FloatText(P::DefaultEarlyDistr),
                      dEw = FloatText(P::DefaultEarlyWidth), dEsh = FloatText(P::DefaultEarlyShape),
                      dCs = FloatText(P::DefaultClusterStart), dCe = FloatText(P::DefaultClusterEnd),
                      dCd = FloatText(P::DefaultClusterDistr), dRs = FloatText(P::DefaultReverbStart);
    char infiniteDefault[8];
    std::snprintf(infiniteDefault, sizeof infiniteDefault, "%ld", static_cast<long>(P::DefaultReverbInfinite));
    char const* shelfDefault = "0. 0. 0. 0. 177. 5657.";

    using T = tarnoverb_t;
    const AttributeSpec attributes[] = {
        {"numsources", "long", 0, 0, offsetof(T, numsources), true, 1, 64, true, "6", "number of sources", nullptr, nullptr, false, true, 1},
        {"numspeakers", "long", 0, 0, offsetof(T, numspeakers), true, 1, 64, true, "6", "number of speakers", nullptr, nullptr, false, true, 2},
        {"numinternals", "long", 0, 0, offsetof(T, numinternals), true, 2, 16, true, "8", "number of internal channels", nullptr, nullptr, false, true, 3},
        {"sourcespositions", "float32", kMaxCoordinates, offsetof(T, numsourcecoordinates), offsetof(T, sourcespositions), false, 0, 0, false, nullptr, "sources positions", nullptr, "xyz", false, false, 4},
        {"speakerspositions", "float32", kMaxCoordinates, offsetof(T, numspeakercoordinates), offsetof(T, speakerspositions), false, 0, 0, false, nullptr, "speakers positions", nullptr, "xyz", false, false, 5},
        {"gain", "float32", 0, 0, offsetof(T, reverb[0]), true, -30, 30, true, dGain.c_str(), "late reverberation gain", "reverb", "dB", false, false, 15},
        {"modaldensity", "float32", 0, 0, offsetof(T, modaldensity), true, P::MinReverbModalDensity, P::MaxReverbModalDensity, true, dDensity.c_str(), "modal density", "reverb", nullptr, false, false, 0},
        {"tr0", "float32", 0, 0, offsetof(T, reverb[1]), true, P::MinDecayTime, P::MaxDecayTime, true, dTr0.c_str(), "global decay time", "reverb", "sec", false, false, 6},
        {"trl", "float32", 0, 0, offsetof(T, reverb[2]), true, P::MinDecayTimeLow, P::MaxDecayTimeLow, true, dTrl.c_str(), "relative decay time at low freq", "reverb", nullptr, false, false, 7},
        {"trm", "float32", 0, 0, offsetof(T, reverb[3]), true, P::MinDecayTimeMed, P::MaxDecayTimeMed, true, dTrm.c_str(), "relative decay time at med freq", "reverb", nullptr, false, false, 8},
        {"trh", "float32", 0, 0, offsetof(T, reverb[4]), true, P::MinDecayTimeHigh, P::MaxDecayTimeHigh, true, dTrh.c_str(), "relative decay time at high freq", "reverb", nullptr, false, false, 9},
        {"fl", "float32", 0, 0, offsetof(T, reverb[5]), true, P::MinHLShelfFrequency, P::MaxHLShelfFrequency, true, dFl.c_str(), "low/med crossover frequency", "reverb", "Hz", false, false, 10},
        {"fh", "float32", 0, 0, offsetof(T, reverb[6]), true, P::MinHLShelfFrequency, P::MaxHLShelfFrequency, true, dFh.c_str(), "med/high crossover frequency", "reverb", "Hz", false, false, 11},
        {"air", "long", 0, 0, offsetof(T, air), true, 0, 1, true, "0", "air absorption", "reverb", nullptr, true, false, 12},
        {"airfreq", "float32", 0, 0, offsetof(T, airfreq), true, 20, 20000, true, dAirFreq.c_str(), "air rolloff frequency", "reverb", "Hz", false, false, 13},
        {"infinite", "long", 0, 0, offsetof(T, infinite), true, 0, 1, true, infiniteDefault, "infinite reverb", "reverb", nullptr, true, false, 14},
        {"delays", "float32", 64, offsetof(T, numdelays), offsetof(T, delays), false, 0, 0, false, nullptr, "delays", "reverb", "msec", false, false, 16},
        {"direct", "float32", 6, offsetof(T, shelfvalues), offsetof(T, direct), false, 0, 0, false, shelfDefault, "direct filter parameters", "filters", nullptr, false, false, 17},
        {"room", "float32", 6, offsetof(T, shelfvalues), offsetof(T, room), false, 0, 0, false, shelfDefault, "room filter parameters", "filters", nullptr, false, false, 18},
        {"early", "float32", 6, offsetof(T, shelfvalues), offsetof(T, early), false, 0, 0, false, shelfDefault, "early filter parameters", "filters", nullptr, false, false, 19},
        {"cluster", "float32", 6, offsetof(T, shelfvalues), offsetof(T, cluster), false, 0, 0, false, shelfDefault, "cluster filter parameters", "filters", nullptr, false, false, 20},
        {"early_start", "float32", 0, 0, offsetof(T, early_start), true, P::MinEarlyStart, P::MaxEarlyStart, true, dEs.c_str(), "early start", "structure", "msec", false, false, 21},
        {"early_end", "float32", 0, 0, offsetof(T, early_end), true, P::MinEarlyStart, P::MaxEarlyEnd, true, dEe.c_str(), "early end", "structure", "msec", false, false, 22},
        {"early_distr", "float32", 0, 0, offsetof(T, early_distr), true, P::MinDistribution, P::MaxDistribution, true, dEd.c_str(), "early distribution centroid", "structure", nullptr, false, false, 23},
        {"early_width", "float32", 0, 0, offsetof(T, early_width), true, P::MinEarlyWidth, P::MaxEarlyWidth, false, dEw.c_str(), "early width", "structure", "deg", false, false, 24},
        {"early_shape", "float32", 0, 0, offsetof(T, early_shape), true, P::MinEarlyShape, P::MaxEarlyShape, false, dEsh.c_str(), "early shape", "structure", nullptr, false, false, 25},
        {"cluster_start", "float32", 0, 0, offsetof(T, cluster_start), true, P::MinClusterStart, P::MaxClusterStart, true, dCs.c_str(), "cluster start", "structure", "msec", false, false, 26},
        {"cluster_end", "float32", 0, 0, offsetof(T, cluster_end), true, P::MinClusterEnd, P::MaxClusterEnd, true, dCe.c_str(), "cluster end", "structure", "msec", false, false, 27},
        {"cluster_distr", "float32", 0, 0, offsetof(T, cluster_distr), true, P::MinDistribution, P::MaxDistribution, true, dCd.c_str(), "cluster distribution centroid", "structure", nullptr, false, false, 28},
        {"reverb_start", "float32", 0, 0, offsetof(T, reverb_start), true, P::MinReverbStart, P::MaxReverbStart, true, dRs.c_str(), "reverb start", "structure", "msec", false, false, 0},
    };
    for (const AttributeSpec& a : attributes) AddAttribute(a);
    for (const AttributeSpec& a : attributes) {
        // A row with order 0, such as modaldensity or reverb_start, gets no order property.
        if (a.order == 0) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%ld", a.order);
        Property(a.name, "order", lng, text);
    }

    class_dspinit(c);
    class_register(gensym("box"), c);
}
