/*
 * Carries changes made in the control component back into the Max object. The source, loudspeaker,
 * reverb and filter callbacks read the new value from the component, store it in the object's
 * fields and then send it from the outlet, in that order, so a patch that reacts to the output
 * finds the fields up to date. They finish by notifying the box. The options callback refreshes
 * stored state without any output, and the close callback only forwards a message to the object.
 */
#include "MaxTarnoVerbListener.h"

#include "TarnoVerbControlObject.h"
#include "controlpanel/ShelfValues.h"
#include "maxintegration/TarnoMax.h"

#include <algorithm>
#include <vector>

namespace {

// The Max object header sits inside the embedded viewer state, so errors are posted through that
// member.
t_object* Obj(tarnoverb_control_t* x)
{
    return &x->v.header;
}

}  // namespace

// Takes a source index counted from 0, and ignores one outside the source count or the cap of 64.
// Positions are stored flat, three floats per source: index 2 fills slots 6, 7 and 8, and is
// announced as source 3 because patches count from 1.
void MaxTarnoVerbListener::TarnoVerbSourcePositionChanged(unsigned int source)
{
    tarnoverb_control_t* x = record;
    if (!x->component || source >= static_cast<unsigned>(std::min<long>(x->v.numsources, 64)))
        return;
    Vorn::CartesianVector p(0.f, 0.f, 0.f);
    x->component->GetSourcePosition(source, p);
    x->v.sourcespositions[3 * source] = p.x;
    x->v.sourcespositions[3 * source + 1] = p.y;
    x->v.sourcespositions[3 * source + 2] = p.z;
    t_atom av[5];
    atom_setlong(av, static_cast<t_atom_long>(source) + 1);
    atom_setsym(av + 1, x->v.format);
    Viewer_PointToAtoms(x->v, p, av + 2);
    // Two atoms, the number and the format, come before the coordinates. A stride of 3 gives 5
    // atoms, which is all the array holds, so the stride must not exceed 3.
    outlet_anything(x->outlet, gensym("source"), static_cast<short>(2 + x->v.formatStride), av);
    Viewer_NotifyBox(&x->v);
}

void MaxTarnoVerbListener::TarnoVerbSpeakersPositionsChanged()
{
    tarnoverb_control_t* x = record;
    // The cap matches the atom array below, which has room for the format and three coordinates
    // for each of 128 loudspeakers.
    const long m = std::min<long>(x->v.numspeakers, 128);
    if (!x->component || m <= 0)
        return;
    std::vector<Vorn::CartesianVector> positions(static_cast<size_t>(m), Vorn::CartesianVector(0.f, 0.f, 0.f));
    x->component->GetSpeakersPositions(positions.data());
    t_atom av[1 + 3 * 128];
    atom_setsym(av, x->v.format);
    long count = 1;
    // Stored positions are always three floats apart, but the atoms advance by the format's
    // stride. Eight loudspeakers at stride 3 give 1 + 24 = 25 atoms, sent as one message after the
    // loop.
    for (long k = 0; k < m; ++k) {
        Vorn::CartesianVector const& p = positions[static_cast<size_t>(k)];
        x->v.speakerspositions[3 * k] = p.x;
        x->v.speakerspositions[3 * k + 1] = p.y;
        x->v.speakerspositions[3 * k + 2] = p.z;
        Viewer_PointToAtoms(x->v, p, av + count);
        count += static_cast<long>(x->v.formatStride);
    }
    outlet_anything(x->outlet, gensym("speakers"), static_cast<short>(count), av);
    Viewer_NotifyBox(&x->v);
}

void MaxTarnoVerbListener::TarnoVerbReverbChanged(TimeStructureParametersIndex index)
{
    tarnoverb_control_t* x = record;
    TarnoVerbComponent* p = x->component;
    if (!p)
        return;
    // Ties a parameter index to its getter, the field that mirrors it and the two words sent out.
    // A null getter marks an on/off flag, handled apart since its value is not a float.
    struct Row {
        float (TarnoVerbComponent::*get)() const;
        float tarnoverb_control_t::*field;
        char const* selector;
        char const* key;
    };
    // Indices 0 to 19 of the time structure, flags (17, 18) apart.
    static const Row rows[20] = {
        {&TarnoVerbComponent::GetReverbGain, &tarnoverb_control_t::gain, "reverb", "gain"},
        {&TarnoVerbComponent::GetDecayTime, &tarnoverb_control_t::tr0, "reverb", "tr0"},
        {&TarnoVerbComponent::GetDecayTimeLow, &tarnoverb_control_t::trl, "reverb", "trl"},
        {&TarnoVerbComponent::GetDecayTimeMed, &tarnoverb_control_t::trm, "reverb", "trm"},
        {&TarnoVerbComponent::GetDecayTimeHigh, &tarnoverb_control_t::trh, "reverb", "trh"},
        {&TarnoVerbComponent::GetFreqLow, &tarnoverb_control_t::fl, "reverb", "fl"},
        {&TarnoVerbComponent::GetFreqHigh, &tarnoverb_control_t::fh, "reverb", "fh"},
        {&TarnoVerbComponent::GetEarlyMin, &tarnoverb_control_t::early_start, "early", "start"},
        {&TarnoVerbComponent::GetEarlyMax, &tarnoverb_control_t::early_end, "early", "end"},
        {&TarnoVerbComponent::GetEarlyDistr, &tarnoverb_control_t::early_distr, "early", "distr"},
        {&TarnoVerbComponent::GetEarlyShape, &tarnoverb_control_t::early_shape, "early", "shape"},
        {&TarnoVerbComponent::GetEarlyWidth, &tarnoverb_control_t::early_width, "early", "width"},
        {&TarnoVerbComponent::GetClusterMin, &tarnoverb_control_t::cluster_start, "cluster", "start"},
        {&TarnoVerbComponent::GetClusterMax, &tarnoverb_control_t::cluster_end, "cluster", "end"},
        {&TarnoVerbComponent::GetClusterDistr, &tarnoverb_control_t::cluster_distr, "cluster", "distr"},
        {&TarnoVerbComponent::GetReverbStart, &tarnoverb_control_t::reverb_start, "reverb", "start"},
        {&TarnoVerbComponent::GetModalDensity, &tarnoverb_control_t::modaldensity, "reverb", "modaldensity"},
        {nullptr, nullptr, "reverb", "air"},
        {nullptr, nullptr, "reverb", "infinite"},
        {&TarnoVerbComponent::GetAirRollOff, &tarnoverb_control_t::roomairrolloff, "reverb", "airfreq"},
    };
    const unsigned i = static_cast<unsigned>(index);
    // The unsigned cast lets one comparison catch negative indices as well. The table is indexed
    // directly, so its row order must follow the enum.
    if (i >= 20) {
        object_error(Obj(x), "TarnoVerbReverbChanged : unknown parameter");
        Viewer_NotifyBox(&x->v);
        return;
    }
    Row const& r = rows[i];
    // Index 1, for example, reads GetDecayTime, stores it in tr0 and sends "reverb tr0" followed
    // by the value.
    if (r.get) {
        const float value = (p->*r.get)();
        x->*r.field = value;
        tarnomax::outlet_anything_formatted(x->outlet, gensym(r.selector), "sf", 2, gensym(r.key),
                                            static_cast<double>(value));
    } else {
        // Only rows 17 and 18 have no getter, so whatever is not 17 here is 18, the infinite flag.
        const bool on = i == 17 ? p->GetAirAbsorption() : p->GetInfinite();
        (i == 17 ? x->roomairabsorption : x->infinite) = on ? 1 : 0;
        // The argument types must match the letters in the format string, as a variadic call does
        // not convert them: hence 1L and 0L for "l", and a double for "f" above.
        tarnomax::outlet_anything_formatted(x->outlet, gensym(r.selector), "sl", 2, gensym(r.key), on ? 1L : 0L);
    }
    Viewer_NotifyBox(&x->v);
}

void MaxTarnoVerbListener::TarnoVerbFiltersChanged(TarnoVerbFiltersParametersIndex index)
{
    tarnoverb_control_t* x = record;
    TarnoVerbComponent* p = x->component;
    // Each filter is kept twice in the object: as a shelf structure and as the six floats of the
    // attribute. The row points to both so that they are updated together.
    struct Row {
        void (TarnoVerbComponent::*get)(Vorn::HLShelfParameters&) const;
        Vorn::HLShelfParameters tarnoverb_control_t::*shelf;
        float (tarnoverb_control_t::*attribute)[6];
        char const* selector;
    };
    static const Row rows[4] = {
        {&TarnoVerbComponent::GetDirectParameters, &tarnoverb_control_t::direct_shelf, &tarnoverb_control_t::direct,
         "direct"},
        {&TarnoVerbComponent::GetRoomParameters, &tarnoverb_control_t::room_shelf, &tarnoverb_control_t::room, "room"},
        {&TarnoVerbComponent::GetEarlyParameters, &tarnoverb_control_t::early_shelf, &tarnoverb_control_t::early,
         "early"},
        {&TarnoVerbComponent::GetClusterParameters, &tarnoverb_control_t::cluster_shelf, &tarnoverb_control_t::cluster,
         "cluster"},
    };
    const unsigned i = static_cast<unsigned>(index);
    // With no component or an index past the table, nothing is stored or sent, but the box is
    // still notified.
    if (p && i < 4) {
        Row const& r = rows[i];
        // A reference into the object, so the getter fills the stored shelf in place. StoreShelf
        // then derives the six attribute values from it, and must run before they are copied into
        // the output atoms.
        Vorn::HLShelfParameters& shelf = x->*r.shelf;
        (p->*r.get)(shelf);
        float* values = x->*r.attribute;
        controlpanel::StoreShelf(values, shelf);
        t_atom av[6];
        for (int k = 0; k < 6; ++k)
            atom_setfloat(av + k, static_cast<double>(values[k]));
        outlet_anything(x->outlet, gensym(r.selector), 6, av);
    }
    Viewer_NotifyBox(&x->v);
}

void MaxTarnoVerbListener::TarnoVerbViewerOptionsChanged()
{
    // Works on the embedded viewer state, the part this object shares with the other scene view
    // hosts.
    RetrieveViewerOptions(&record->v);
    Viewer_NotifyBox(&record->v);
}

void MaxTarnoVerbListener::TarnoVerbWClose()
{
    // The close request is sent by name, so the object's own "wclose" method handles it and
    // nothing is torn down here.
    object_method(record, gensym("wclose"));
}
