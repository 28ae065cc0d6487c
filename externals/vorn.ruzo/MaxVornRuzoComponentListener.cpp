/*
 * Carries changes made in the control component over to the Max object and out of its outlets. A
 * callback first returns if the listener is not enabled; otherwise it reads the current parameters
 * from the component, writes them into the object's own fields, sends messages built from those
 * fields and ends by calling NotifyBox, except for the window-close callback, which only forwards
 * a message. The store helpers must run before the matching send helpers, because the senders read
 * the object and not the component. Indices are 0-based inside and 1-based in messages. The last
 * yaw and aperture reported per source are kept here, so that an angle arriving twice gives one
 * message.
 */
#include "MaxVornRuzoComponentListener.h"

#include "VornRuzo.h"
#include "controlpanel/ShelfValues.h"
#include "filters/VornBiquadFrequencyResponse.h"
#include "maxintegration/TarnoMax.h"
#include "room/VornRuzo.h"

#include <vector>

using vornruzo::Obj;

namespace {

t_symbol* S(const char* text) { return gensym(text); }

// Interns the filter type's name, so the object can keep the symbol pointer without depending on
// the text buffer the name came from.
t_symbol* TypeSymbol(Vorn::BiquadFilterType type)
{
    return gensym(Vorn::BiquadFrequencyResponse::GetFilterTypeName(type));
}

// One float, long or symbol value of a source or room message.
struct Value {
    // Tells which field counts: number for f and l, symbol for s.
    enum Kind { f, l, s } kind;
    // Holds longs as well; they are cast back to long just before sending.
    double number;
    t_symbol* symbol;
};

// Sends "selector n key value", or "selector n key subkey value" when subkey is not null. For
// example, n = 1 with key early, subkey width and the float 30 gives "source 1 early width 30".
// The format letters, the count and the variadic arguments must agree: a long has to be passed as
// a long and a float as a double, since nothing converts them after the call.
void Send(void* out, t_symbol* selector, long n, t_symbol* key, t_symbol* subkey, Value v)
{
    t_symbol* sel = selector;
    if (subkey) {
        if (v.kind == Value::f)
            tarnomax::outlet_anything_formatted(out, sel, "issf", 4, n, key, subkey, v.number);
        else if (v.kind == Value::l)
            tarnomax::outlet_anything_formatted(out, sel, "issl", 4, n, key, subkey, static_cast<long>(v.number));
        else
            tarnomax::outlet_anything_formatted(out, sel, "isss", 4, n, key, subkey, v.symbol);
        return;
    }
    if (v.kind == Value::f)
        tarnomax::outlet_anything_formatted(out, sel, "isf", 3, n, key, v.number);
    else if (v.kind == Value::l)
        tarnomax::outlet_anything_formatted(out, sel, "isl", 3, n, key, static_cast<long>(v.number));
    else
        tarnomax::outlet_anything_formatted(out, sel, "iss", 3, n, key, v.symbol);
}

Value F(float v) { return {Value::f, v, nullptr}; }
Value L(long v) { return {Value::l, static_cast<double>(v), nullptr}; }
Value Sy(t_symbol* s) { return {Value::s, 0.0, s}; }

// The whole-source report sends these, in this order; solo is never sent.
const SourceComponentParametersIndex kWholeSourceOrder[] = {
    SourcePresenceIndex, SourceWarmthIndex, SourceBrillanceIndex, RoomPresenceIndex, RunningReverberanceIndex,
    EnvelopmentIndex,    YawIndex,          PitchIndex,           EarlyWidthIndex,   ApertureIndex,
    MuteIndex,           AirAbsorptionIndex, DopplerIndex,        OmniParametersIndex, AxisParametersIndex,
    ReverbIndex,         DropIndex,         DropModeIndex,        RadiusIndex,       PanRevIndex,
    InputGainIndex,      OutputGainIndex};

// Serves as both the store list and the send list of a whole-room report, so an index missing here
// would be neither stored nor sent by it. The order is the order in which the messages leave.
const RoomComponentParametersIndex kWholeRoomOrder[] = {
    FactReverberanceIndex, FactHeavinessIndex,  FactLivenessIndex, ReverbActiveIndex,
    ReverbAirAbsorptionIndex, AirRolloffFrequencyIndex, RoomInputGainIndex, RoomOutputGainIndex,
    ReverbInfiniteIndex,   EarlyStartIndex,     EarlyEndIndex,     EarlyDistrIndex,
    EarlyShapeIndex,       ClusterStartIndex,   ClusterEndIndex,   ClusterDistrIndex,
    ReverbStartIndex,      ReverbFreqLowIndex,  ReverbFreqHighIndex, ModalDensityIndex};

}  // namespace

// Seeds the reported angles from the object's current ones, so the first callback that repeats a
// starting angle sends no message. The object's yaw and aperture must therefore be filled in
// before the listener is built. The object is borrowed: the destructor does not release it, and it
// has to outlive the listener.
MaxVornRuzoComponentListener::MaxVornRuzoComponentListener(vorn_ruzo_t* x) : object(x)
{
    for (size_t i = 0; i < reportedYaw.size(); ++i) {
        reportedYaw[i] = x->v.yaw[i];
        reportedAperture[i] = x->v.aperture[i];
    }
}

MaxVornRuzoComponentListener::~MaxVornRuzoComponentListener() {}

// Picks the outlet for a kind of message. Unless multipleoutlets is exactly 1, everything goes
// through parametersoutlet, and the receiver tells messages apart by their selector (source, room,
// channel and so on).
void* MaxVornRuzoComponentListener::outlet(Out which) const
{
    vorn_ruzo_t* x = object;
    if (x->multipleoutlets != 1)
        return x->parametersoutlet;
    switch (which) {
    case Out::sources: return x->sourcesoutlet;
    case Out::rooms: return x->roomsoutlet;
    case Out::sourcePositions: return x->sourcespositionsoutlet;
    case Out::speakers: return x->speakersoutlet;
    case Out::channelsEq: return x->channelseqoutlet;
    case Out::channelsDelays: return x->channelsdelaysoutlet;
    case Out::listener: return x->listeneroutlet;
    }
    // Reached only when the value matches none of the cases above.
    return x->parametersoutlet;
}

// ---------------------------------------------------------------- sources

bool MaxVornRuzoComponentListener::storeSource(unsigned int i, SourceComponentParameters const& p,
                                               SourceComponentParametersIndex index)
{
    // Copies one parameter from the page's values into the object. Returns false for an index it
    // does not know, which the single-parameter callback turns into an error message. Flags are
    // stored as 1 or 0, because the senders output them as longs.
    vorn_ruzo_t* x = object;
    switch (index) {
    case SourcePresenceIndex: x->pres[i] = p.sourcePresence; break;
    case SourceWarmthIndex: x->warmth[i] = p.sourceWarmth; break;
    case SourceBrillanceIndex: x->bril[i] = p.sourceBrillance; break;
    case RoomPresenceIndex: x->prer[i] = p.roomPresence; break;
    case RunningReverberanceIndex: x->revp[i] = p.runningReverberance; break;
    case EnvelopmentIndex: x->env[i] = p.envelopment; break;
    // The page holds [-180, 180); the "wfs" format reads [0, 360).
    case YawIndex: x->v.yaw[i] = x->v.formatType == CoordinatesFormat_wfs && p.yaw < 0.0f ? p.yaw + 360.0f : p.yaw; break;
    case PitchIndex: x->pitch[i] = p.pitch; break;
    case ApertureIndex: x->v.aperture[i] = p.aperture; break;
    case EarlyWidthIndex: x->early_width[i] = p.earlyWidth; break;
    case MuteIndex: x->sourcemute[i] = p.mute ? 1 : 0; break;
    case SoloIndex: x->sourcesolo[i] = p.solo ? 1 : 0; break;
    case AirAbsorptionIndex: x->sourceairabsorption[i] = p.airAbsorption ? 1 : 0; break;
    case DopplerIndex: x->doppler[i] = p.doppler ? 1 : 0; break;
    // The shelf arrays are flat with six floats per source, so source 2 starts at offset 12.
    case OmniParametersIndex: controlpanel::StoreShelf(x->omni + 6 * i, p.omniParameters); break;
    case AxisParametersIndex: controlpanel::StoreShelf(x->axis + 6 * i, p.axisParameters); break;
    // A page with no room selected keeps the stored room.
    case ReverbIndex:
        // A negative value means no room is selected. Nothing is written then, but the index still
        // counts as known and the function returns true.
        if (p.reverb >= 0)
            x->reverbid[i] = p.reverb;
        break;
    case DropModeIndex:
        // Kept as a symbol rather than a number, so the message can carry the mode's name
        // directly.
        x->dropmode[i] = gensym(Vorn::Ruzo::GetDropModeName(static_cast<Vorn::Ruzo::DropModel>(p.dropMode)));
        break;
    case DropIndex: x->drop[i] = p.drop; break;
    case RadiusIndex: x->v.radius[i] = p.radius; break;
    case PanRevIndex: x->pan_rev[i] = p.panRev; break;
    case InputGainIndex: x->sourceinputgain[i] = p.inputGain; break;
    case OutputGainIndex: x->sourceoutputgain[i] = p.outputGain; break;
    default: return false;
    }
    return true;
}

// The message of one stored value; solo sends nothing.
void MaxVornRuzoComponentListener::sendSource(unsigned int i, SourceComponentParametersIndex index)
{
    // Builds the message from the object's fields, so storeSource has to run first for the new
    // value to go out. An index without a case here, such as solo, is silently skipped.
    vorn_ruzo_t* x = object;
    void* out = outlet(Out::sources);
    t_symbol* source = S("source");
    const long n = static_cast<long>(i) + 1;
    auto send = [&](const char* key, Value v) { Send(out, source, n, S(key), nullptr, v); };
    switch (index) {
    case SourcePresenceIndex: send("pres", F(x->pres[i])); break;
    case SourceWarmthIndex: send("warmth", F(x->warmth[i])); break;
    case SourceBrillanceIndex: send("bril", F(x->bril[i])); break;
    case RoomPresenceIndex: send("prer", F(x->prer[i])); break;
    case RunningReverberanceIndex: send("revp", F(x->revp[i])); break;
    case EnvelopmentIndex: send("env", F(x->env[i])); break;
    case YawIndex:
        // Records the angle on the whole-source path too, so a later single change is compared
        // with what was really sent last. Sources beyond the size of the array are sent but not
        // remembered.
        if (i < reportedYaw.size())
            reportedYaw[i] = x->v.yaw[i];
        send("yaw", F(x->v.yaw[i]));
        break;
    case PitchIndex: send("pitch", F(x->pitch[i])); break;
    case ApertureIndex:
        if (i < reportedAperture.size())
            reportedAperture[i] = x->v.aperture[i];
        send("aperture", F(x->v.aperture[i]));
        break;
    // The one source value with a two-word key: "source 1 early width ..." instead of "source 1
    // key ...".
    case EarlyWidthIndex: Send(out, source, n, S("early"), S("width"), F(x->early_width[i])); break;
    case MuteIndex: send("mute", L(x->sourcemute[i])); break;
    case AirAbsorptionIndex: send("air", L(x->sourceairabsorption[i])); break;
    case DopplerIndex: send("doppler", L(x->doppler[i])); break;
    case OmniParametersIndex:
    case AxisParametersIndex: {
        // Both shelves share one layout, so only the array and the key differ. The message has 8
        // atoms: the source number, the key and six floats.
        const float* six = (index == OmniParametersIndex ? x->omni : x->axis) + 6 * i;
        t_atom av[8];
        atom_setlong(av, n);
        atom_setsym(av + 1, S(index == OmniParametersIndex ? "omni" : "axis"));
        for (int k = 0; k < 6; ++k)
            atom_setfloat(av + 2 + k, six[k]);
        outlet_anything(out, source, 8, av);
        break;
    }
    // Room ids are stored 0-based and sent 1-based like source numbers: a stored 0 leaves as
    // "source 1 reverb 1".
    case ReverbIndex: send("reverb", L(static_cast<long>(x->reverbid[i]) + 1)); break;
    case DropModeIndex: send("dropmode", Sy(x->dropmode[i])); break;
    case DropIndex: send("drop", F(x->drop[i])); break;
    case RadiusIndex: send("radius", F(x->v.radius[i])); break;
    case PanRevIndex: send("pan_rev", F(x->pan_rev[i])); break;
    case InputGainIndex: send("sourceinputgain", F(x->sourceinputgain[i])); break;
    case OutputGainIndex: send("sourceoutputgain", F(x->sourceoutputgain[i])); break;
    default: break;
    }
}

// Reports a whole source. It stores the complete set first and sends afterwards; outlets in Max
// call their receivers at once, so a patch that queries the object in answer to the first message
// already finds the new values. Neither quiet nor the repeated-angle check applies on this path.
void MaxVornRuzoComponentListener::VornRuzoSourceChanged(unsigned int source)
{
    if (!enabled)
        return;
    SourceComponentParameters p;
    object->component->GetSourceParameters(source, p);
    // Walks the whole index range instead of the send order, because solo has to be stored
    // although it is not in that list. The return value is ignored: an index that storeSource does
    // not know is passed over without an error.
    for (int k = 0; k < SourceComponent::NumIndices; ++k)
        storeSource(source, p, static_cast<SourceComponentParametersIndex>(k));
    for (SourceComponentParametersIndex index : kWholeSourceOrder)
        sendSource(source, index);
    vornruzo::NotifyBox(object);
}

void MaxVornRuzoComponentListener::VornRuzoSourceChanged(unsigned int source, SourceComponentParametersIndex index)
{
    if (!enabled)
        return;
    SourceComponentParameters p;
    object->component->GetSourceParameters(source, p);
    // An angle the scene view moves reaches here twice, at once and again
    // when its slider catches up: an unchanged angle leaves no message (as an
    // unchanged slider reports nothing).
    const bool angle = (index == YawIndex || index == ApertureIndex) && source < reportedYaw.size();
    if (storeSource(source, p, index)) {
        bool same = false;
        // With 30 reported last, a move to 45 stores 45, sends "source 1 yaw 45" and remembers it;
        // when the slider then delivers 45 again, same is true and nothing is sent. The comparison
        // is exact, so the smallest difference counts as a change.
        if (angle) {
            float& last = index == YawIndex ? reportedYaw[source] : reportedAperture[source];
            const float after = index == YawIndex ? object->v.yaw[source] : object->v.aperture[source];
            same = after == last;
            // Updated even when quiet holds the message back, so an angle stored silently counts
            // as reported and its later repeat stays silent too.
            last = after;
        }
        // Quiet suppresses only the message. The value has been stored by now, and the box is
        // still notified below.
        if (!quiet && !same)
            sendSource(source, index);
    } else {
        object_error(Obj(object), "VornRuzoSourceChanged : unknown parameter");
    }
    vornruzo::NotifyBox(object);
}

// Stores the source's position as x, y, z and sends it in the object's current coordinate format.
// The stored copy stays Cartesian whatever the format is, so a change of format does not
// invalidate it.
void MaxVornRuzoComponentListener::VornRuzoSourcePositionChanged(unsigned int source)
{
    if (!enabled)
        return;
    vorn_ruzo_t* x = object;
    Vorn::CartesianVector p(0.f, 0.f, 0.f);
    x->component->GetSourcePosition(source, p);
    float* stored = x->v.sourcespositions + 3 * source;
    stored[0] = p.x;
    stored[1] = p.y;
    stored[2] = p.z;
    const int count = static_cast<int>(x->v.formatStride);
    // Sized for the longest message: source number, format symbol and three coordinates.
    t_atom av[5];
    atom_setlong(av, static_cast<long>(source) + 1);
    atom_setsym(av + 1, x->v.format);
    // Keeps the written atoms within av. Outside 1 to 3 the position is still stored and the box
    // notified, but no message leaves.
    if (count >= 1 && count <= 3) {
        Viewer_PointToAtoms(x->v, p, av + 2);
        outlet_anything(outlet(Out::sourcePositions), S("source"), static_cast<short>(count + 2), av);
    }
    vornruzo::NotifyBox(x);
}

// ---------------------------------------------------------------- listener

void MaxVornRuzoComponentListener::VornRuzoListenerPositionChanged(Vorn::CartesianVector& position)
{
    if (!enabled)
        return;
    vorn_ruzo_t* x = object;
    x->v.listenerposition[0] = position.x;
    x->v.listenerposition[1] = position.y;
    x->v.listenerposition[2] = position.z;
    const int count = static_cast<int>(x->v.formatStride);
    // One atom for the format symbol and at most three for the coordinates, which the check on
    // count below guarantees.
    t_atom av[4];
    atom_setsym(av, x->v.format);
    if (count >= 1 && count <= 3) {
        Viewer_PointToAtoms(x->v, position, av + 1);
        outlet_anything(outlet(Out::listener), S("listener"), static_cast<short>(count + 1), av);
    }
    vornruzo::NotifyBox(x);
}

// Stores the angle as received and sends "listener yaw" with it. Unlike a source's yaw, it is not
// shifted for the "wfs" format and a repeated value is sent again. Pitch and roll work the same
// way.
void MaxVornRuzoComponentListener::VornRuzoListenerYawChanged(float degrees)
{
    if (!enabled)
        return;
    object->v.listeneryaw = degrees;
    tarnomax::outlet_anything_formatted(outlet(Out::listener), S("listener"), "sf", 2, S("yaw"), double(degrees));
    vornruzo::NotifyBox(object);
}

void MaxVornRuzoComponentListener::VornRuzoListenerPitchChanged(float degrees)
{
    if (!enabled)
        return;
    object->v.listenerpitch = degrees;
    tarnomax::outlet_anything_formatted(outlet(Out::listener), S("listener"), "sf", 2, S("pitch"), double(degrees));
    vornruzo::NotifyBox(object);
}

void MaxVornRuzoComponentListener::VornRuzoListenerRollChanged(float degrees)
{
    if (!enabled)
        return;
    object->v.listenerroll = degrees;
    tarnomax::outlet_anything_formatted(outlet(Out::listener), S("listener"), "sf", 2, S("roll"), double(degrees));
    vornruzo::NotifyBox(object);
}

// Sends the positions of the speakers in one message: the format symbol followed by the
// coordinates of one speaker after another. With no speakers it returns early, without a message
// and without notifying the box.
void MaxVornRuzoComponentListener::VornRuzoSpeakersPositionsChanged()
{
    if (!enabled)
        return;
    vorn_ruzo_t* x = object;
    // The cap keeps the writes to speakerspositions and atoms bounded when numspeakers is larger
    // than the fixed maximum.
    const long n = std::min<long>(x->v.numspeakers, vornruzo::kMaxSpeakers);
    if (n <= 0)
        return;
    std::vector<Vorn::CartesianVector> positions(static_cast<size_t>(n), Vorn::CartesianVector(0.f, 0.f, 0.f));
    // Only a pointer is handed over, with no length, so this call relies on the buffer having a
    // point for each speaker the component writes.
    x->component->GetSpeakersPositions(positions.data());
    for (long k = 0; k < n; ++k) {
        x->v.speakerspositions[3 * k] = positions[static_cast<size_t>(k)].x;
        x->v.speakerspositions[3 * k + 1] = positions[static_cast<size_t>(k)].y;
        x->v.speakerspositions[3 * k + 2] = positions[static_cast<size_t>(k)].z;
    }
    const int count = static_cast<int>(x->v.formatStride);
    if (count >= 1 && count <= 3) {
        atom_setsym(atoms.data(), x->v.format);
        for (long k = 0; k < n; ++k)
            Viewer_PointToAtoms(x->v, positions[static_cast<size_t>(k)], atoms.data() + 1 + k * count);
        outlet_anything(outlet(Out::speakers), S("speakers"), static_cast<short>(1 + n * count), atoms.data());
    }
    vornruzo::NotifyBox(x);
}

// ---------------------------------------------------------------- rooms

void MaxVornRuzoComponentListener::storeRoom(unsigned int r, RoomComponentParameters const& p,
                                             RoomComponentParametersIndex index)
{
    // Copies one room parameter into the object, with flags as 1 or 0. An index without a case
    // changes nothing and is not reported, so the single-parameter callback checks the range
    // before calling.
    vorn_ruzo_t* x = object;
    switch (index) {
    case FactReverberanceIndex: x->reverberance[r] = p.factReverberance; break;
    case FactHeavinessIndex: x->heaviness[r] = p.factHeaviness; break;
    case FactLivenessIndex: x->liveness[r] = p.factLiveness; break;
    case EarlyStartIndex: x->early_start[r] = p.earlyStart; break;
    case EarlyEndIndex: x->early_end[r] = p.earlyEnd; break;
    case EarlyDistrIndex: x->early_distr[r] = p.earlyDistr; break;
    case EarlyShapeIndex: x->early_shape[r] = p.earlyShape; break;
    case ClusterStartIndex: x->cluster_start[r] = p.clusterStart; break;
    case ClusterEndIndex: x->cluster_end[r] = p.clusterEnd; break;
    case ClusterDistrIndex: x->cluster_distr[r] = p.clusterDistr; break;
    case ReverbStartIndex: x->reverb_start[r] = p.reverbStart; break;
    case ModalDensityIndex: x->modaldensity[r] = p.modalDensity; break;
    case ReverbActiveIndex: x->roomactive[r] = p.reverbActive ? 1 : 0; break;
    case ReverbAirAbsorptionIndex: x->roomairabsorption[r] = p.reverbAirAbsorption ? 1 : 0; break;
    case ReverbInfiniteIndex: x->infinite[r] = p.reverbInfinite ? 1 : 0; break;
    case AirRolloffFrequencyIndex: x->roomairrolloff[r] = p.airRolloffFrequency; break;
    case ReverbFreqLowIndex: x->reverbfreqlow[r] = p.reverbFreqLow; break;
    case ReverbFreqHighIndex: x->reverbfreqhigh[r] = p.reverbFreqHigh; break;
    case RoomInputGainIndex: x->roominputgain[r] = p.inputGain; break;
    case RoomOutputGainIndex: x->roomoutputgain[r] = p.outputGain; break;
    }
}

// Sends one stored room value. Plain values use a single key, as in "room 1 liveness ...", while
// the early, cluster and reverb groups take a second word, as in "room 1 early start ...". Keep
// each key in step with the field that storeRoom fills for the same index.
void MaxVornRuzoComponentListener::sendRoom(unsigned int r, RoomComponentParametersIndex index)
{
    vorn_ruzo_t* x = object;
    void* out = outlet(Out::rooms);
    t_symbol* room = S("room");
    const long n = static_cast<long>(r) + 1;
    auto one = [&](const char* key, Value v) { Send(out, room, n, S(key), nullptr, v); };
    // Takes a float directly, since the values with a two-word key are sent as floats.
    auto two = [&](const char* key, const char* sub, float v) { Send(out, room, n, S(key), S(sub), F(v)); };
    switch (index) {
    case FactReverberanceIndex: one("reverberance", F(x->reverberance[r])); break;
    case FactHeavinessIndex: one("heaviness", F(x->heaviness[r])); break;
    case FactLivenessIndex: one("liveness", F(x->liveness[r])); break;
    case EarlyStartIndex: two("early", "start", x->early_start[r]); break;
    case EarlyEndIndex: two("early", "end", x->early_end[r]); break;
    case EarlyDistrIndex: two("early", "distr", x->early_distr[r]); break;
    case EarlyShapeIndex: two("early", "shape", x->early_shape[r]); break;
    case ClusterStartIndex: two("cluster", "start", x->cluster_start[r]); break;
    case ClusterEndIndex: two("cluster", "end", x->cluster_end[r]); break;
    case ClusterDistrIndex: two("cluster", "distr", x->cluster_distr[r]); break;
    case ReverbStartIndex: two("reverb", "start", x->reverb_start[r]); break;
    case ModalDensityIndex: two("reverb", "modaldensity", x->modaldensity[r]); break;
    case ReverbActiveIndex: one("active", L(x->roomactive[r])); break;
    case ReverbAirAbsorptionIndex: one("air", L(x->roomairabsorption[r])); break;
    case ReverbInfiniteIndex: one("infinite", L(x->infinite[r])); break;
    case AirRolloffFrequencyIndex: one("airfreq", F(x->roomairrolloff[r])); break;
    case ReverbFreqLowIndex: two("reverb", "fl", x->reverbfreqlow[r]); break;
    case ReverbFreqHighIndex: two("reverb", "fh", x->reverbfreqhigh[r]); break;
    case RoomInputGainIndex: one("roominputgain", F(x->roominputgain[r])); break;
    case RoomOutputGainIndex: one("roomoutputgain", F(x->roomoutputgain[r])); break;
    }
}

void MaxVornRuzoComponentListener::VornRuzoRoomChanged(unsigned int room)
{
    if (!enabled)
        return;
    RoomComponentParameters p;
    object->component->GetRoomParameters(room, p);
    // Finishes storing before the second loop sends, so a receiver reacting to the first message
    // sees the complete new room.
    for (RoomComponentParametersIndex index : kWholeRoomOrder)
        storeRoom(room, p, index);
    for (RoomComponentParametersIndex index : kWholeRoomOrder)
        sendRoom(room, index);
    vornruzo::NotifyBox(object);
}

void MaxVornRuzoComponentListener::VornRuzoRoomChanged(unsigned int room, RoomComponentParametersIndex index)
{
    if (!enabled)
        return;
    // Takes RoomOutputGainIndex as the highest valid index, so a parameter added after it in the
    // enumeration would be rejected until this test is changed. An index out of range stores and
    // sends nothing, but the box is still notified.
    if (static_cast<int>(index) < 0 || static_cast<int>(index) > RoomOutputGainIndex) {
        object_error(Obj(object), "VornRuzoRoomChanged : unknown parameter");
    } else {
        RoomComponentParameters p;
        object->component->GetRoomParameters(room, p);
        storeRoom(room, p, index);
        sendRoom(room, index);
    }
    vornruzo::NotifyBox(object);
}

// ---------------------------------------------------------------- output channels

void MaxVornRuzoComponentListener::storeStage(unsigned int channel, unsigned int stage,
                                              BiquadComponentParameter const& p)
{
    vorn_ruzo_t* x = object;
    const long i = static_cast<long>(channel) * x->numcascades + static_cast<long>(stage);
    // Slots beyond the fixed arrays are dropped silently; sendStage makes the same test, so a
    // stage that was not stored is not sent either.
    if (i < 0 || i >= vornruzo::kMaxStages)
        return;
    x->outputfiltersfreq[i] = p.freq;
    x->outputfiltersQ[i] = p.Q;
    x->outputfiltersgain[i] = p.dBGain;
    x->outputfilterstype[i] = TypeSymbol(p.filterType);
}

// Sends one stored stage as four messages, in the order freq, Q, gain, type. Channel 2, stage 3
// leaves as "channel 3 cascade 4 freq ..." and so on. The slot is computed exactly as in
// storeStage, and the two formulas must stay the same.
void MaxVornRuzoComponentListener::sendStage(unsigned int channel, unsigned int stage)
{
    vorn_ruzo_t* x = object;
    const long i = static_cast<long>(channel) * x->numcascades + static_cast<long>(stage);
    if (i < 0 || i >= vornruzo::kMaxStages)
        return;
    void* out = outlet(Out::channelsEq);
    t_symbol* sel = S("channel");
    t_symbol* cascade = S("cascade");
    const long n = static_cast<long>(channel) + 1, k = static_cast<long>(stage) + 1;
    tarnomax::outlet_anything_formatted(out, sel, "isisf", 5, n, cascade, k, S("freq"),
                                        double(x->outputfiltersfreq[i]));
    tarnomax::outlet_anything_formatted(out, sel, "isisf", 5, n, cascade, k, S("Q"), double(x->outputfiltersQ[i]));
    tarnomax::outlet_anything_formatted(out, sel, "isisf", 5, n, cascade, k, S("gain"),
                                        double(x->outputfiltersgain[i]));
    tarnomax::outlet_anything_formatted(out, sel, "isiss", 5, n, cascade, k, S("type"), x->outputfilterstype[i]);
}

// Sends the stored delay, so the delays entry must be written before the call. It has an outlet
// kind of its own, but shares the "channel" selector with the filter messages.
void MaxVornRuzoComponentListener::sendDelay(unsigned int channel)
{
    tarnomax::outlet_anything_formatted(outlet(Out::channelsDelays), S("channel"), "isf", 3,
                                        static_cast<long>(channel) + 1, S("delay"), double(object->delays[channel]));
}

// Reports a whole output channel: the delay first, then its filter stages. Everything is stored
// before the first message leaves, so a receiver that queries the object does not find a mix of
// old and new values.
void MaxVornRuzoComponentListener::VornRuzoOutputChannelChanged(unsigned int channel)
{
    if (!enabled)
        return;
    vorn_ruzo_t* x = object;
    OutputComponentParameters p;
    x->component->GetOuputComponentParameters(channel, p);
    x->delays[channel] = p.delay;
    const unsigned int stages = static_cast<unsigned int>(x->numcascades);
    // Bounded by both the object's cascade count and the number of filters received. If the
    // component delivers fewer filters, the remaining slots keep their old values and are not
    // sent.
    for (unsigned int k = 0; k < stages && k < p.filters.size(); ++k)
        storeStage(channel, k, p.filters[k]);
    sendDelay(channel);
    for (unsigned int k = 0; k < stages && k < p.filters.size(); ++k)
        sendStage(channel, k);
    vornruzo::NotifyBox(x);
}

// Reports either the delay or the complete filter chain of a channel, so changing one does not
// resend the other. An unknown index posts an error, and the box is notified all the same.
void MaxVornRuzoComponentListener::VornRuzoOutputChannelChanged(unsigned int channel,
                                                                OutputComponentParametersIndex index)
{
    if (!enabled)
        return;
    vorn_ruzo_t* x = object;
    OutputComponentParameters p;
    x->component->GetOuputComponentParameters(channel, p);
    const unsigned int stages = static_cast<unsigned int>(x->numcascades);
    if (index == OutputDelayIndex) {
        x->delays[channel] = p.delay;
        sendDelay(channel);
    } else if (index == OutputFilterIndex) {
        for (unsigned int k = 0; k < stages && k < p.filters.size(); ++k)
            storeStage(channel, k, p.filters[k]);
        for (unsigned int k = 0; k < stages && k < p.filters.size(); ++k)
            sendStage(channel, k);
    } else {
        object_error(Obj(x), "VornRuzoOutputChannelChanged : unknown parameter");
    }
    vornruzo::NotifyBox(x);
}

// Reports a single filter stage, sparing the messages for the rest of the chain. The component is
// asked for just this stage, and its four values come back through reference arguments.
void MaxVornRuzoComponentListener::VornRuzoOutputChannelChanged(unsigned int channel,
                                                                OutputComponentParametersIndex index,
                                                                unsigned int stage)
{
    if (!enabled)
        return;
    vorn_ruzo_t* x = object;
    BiquadComponentParameter p;
    x->component->GetOuputComponentParameters(channel, stage, p.freq, p.Q, p.dBGain, p.filterType);
    storeStage(channel, stage, p);
    if (index == OutputFilterIndex)
        sendStage(channel, stage);
    else
        object_error(Obj(x), "VornRuzoOutputChannelChanged : unknown parameter");
    vornruzo::NotifyBox(x);
}

// ---------------------------------------------------------------- options

void MaxVornRuzoComponentListener::VornRuzoOptionsChanged(RuzoOptionsComponentParametersIndex index)
{
    if (!enabled)
        return;
    vorn_ruzo_t* x = object;
    RuzoOptionsComponentParameters o;
    x->component->GetRuzoOptionsComponentParameters(index, o);
    // Stays null for the reset actions and unknown indices, which have no field to write.
    t_int32* stored = nullptr;
    const char* key = nullptr;  // null: stored without a message
    bool value = false;
    switch (index) {
    case SpeakersEqualizerIndex: stored = &x->speakerseq, key = "speakerseq", value = o.speakersEqualizer; break;
    case SpeakersTimeAlignmentIndex:
        stored = &x->speakerstimealignment, key = "speakerstimealignment", value = o.speakersTimeAlignment;
        break;
    case ShowInputOutputGainsIndex: stored = &x->showgains, value = o.showInputOutputGains; break;
    case DisplayAcousticalCriteriaIndex: stored = &x->showcriteria, value = o.displayAcousticalCriteria; break;
    // The resets are actions without a lasting value: nothing is stored or sent here, and only the
    // box is notified.
    case ResetAllSourcesIndex:
    case ResetAllReverbsIndex:
    case ResetOutputIndex:
    case ResetAllIndex: break;
    case MutedIndex: stored = &x->mute, key = "mute", value = o.muted; break;
    case BypassedIndex: stored = &x->bypass, key = "bypass", value = o.bypassed; break;
    case AutomaticSpeakersTimeAlignmentIndex:
        stored = &x->automaticspeakerstimealignment, value = o.automaticSpeakersTimeAlignment;
        break;
    default: object_error(Obj(x), "VornRuzoOptionsChanged : unknown parameter"); break;
    }
    if (stored)
        *stored = value ? 1 : 0;
    // Options go out through the sources outlet as a bare key and a flag, such as "mute 1",
    // without a source number.
    if (key) {
        t_atom a;
        atom_setlong(&a, value ? 1 : 0);
        outlet_anything(outlet(Out::sources), S(key), 1, &a);
    }
    vornruzo::NotifyBox(x);
}

// Refreshes the object's viewer state in one call. No message is sent; only the box learns of the
// change.
void MaxVornRuzoComponentListener::VornRuzoViewerOptionsChanged()
{
    if (!enabled)
        return;
    RetrieveViewerOptions(&object->v);
    vornruzo::NotifyBox(object);
}

// Passes the closing on to the object by sending it "wclose" by name. Nothing is stored and the
// box is not notified.
void MaxVornRuzoComponentListener::VornRuzoWClose()
{
    if (!enabled)
        return;
    object_method(object, gensym("wclose"));
}
