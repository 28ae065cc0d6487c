/*
 * Keeps sources, rooms and a listener in step with the per-source operators that compute DSP
 * records, and tells observers what changed. A source setter passes its value to the source's
 * Ruzo, then sourceParametersChanged recomputes the record and reports it only if it differs from
 * the stored one. Moves go through placed and sourcePositionChanged, which feed distance and yaw
 * to the operator. Decay settings belong to a room: its setters update the sources assigned to it,
 * then roomParametersChanged reports the reverberation and refreshes those sources. Apart from the
 * room check in SetSourceRoomId, callers must pass valid indices.
 */
#include "room/VornScene.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

using P = VornDefaultParameters;

namespace {

// Pi / 180.
constexpr float DegToRad = 0.017453292f;

// User-facing azimuth in degrees: 0 straight ahead, positive to the right.
float userAzimuth(CartesianVector const& p)
{
    // atan2 counts anticlockwise from +x, so the angle is mirrored and shifted. (0, 1) gives 270 -
    // 90 = 180, returned as 0; (1, 0) gives 270, returned as 90. The result lies in [-180, 180).
    float a = 270.0f - std::atan2(p.y, p.x) * 57.295776f;
    while (a >= 360.0f)
        a -= 360.0f;
    while (a < 0.0f)
        a += 360.0f;
    return a - 180.0f;
}

// The factors a room's criteria stand for (crit2fact's formulas).
float reverberanceFactor(float T)
{
    // The limits keep log10 away from zero and negative values. A decay time of 1 s, if within
    // them, gives 5 * (0 + 10) = 50.
    return 5.0f * (10.0f * std::log10(std::clamp(T, P::MinDecayTime, P::MaxDecayTime)) + 10.0f);
}
float heavinessFactor(float h)
{
    // The scale is half that of the other two factors: a ratio of 1 gives 2.5 * (0 + 10) = 25.
    return 2.5f * (10.0f * std::log10(std::clamp(h, P::MinDecayTimeLow, P::MaxDecayTimeLow)) + 10.0f);
}
float livenessFactor(float l)
{
    return 5.0f * (10.0f * std::log10(std::clamp(l, P::MinDecayTimeHigh, P::MaxDecayTimeHigh)) + 10.0f);
}

// Limits to [20, 20000] Hz. NaN fails both tests and would come back unchanged, so the callers
// reject it first.
float limitFrequency(float hz)
{
    if (hz <= 20.0f)
        return 20.0f;
    if (hz >= 20000.0f)
        return 20000.0f;
    return hz;
}

}  // namespace

HLShelfParameters const Scene::DefaultOmniParameters(0.0f, 1.7f, 0.0f, -3.8f, P::SceneDefaultFreqLow,
                                                     P::SceneDefaultFreqHigh);
HLShelfParameters const Scene::DefaultAxisParameters(0.0f, 0.0f, 0.0f, 0.0f, P::SceneDefaultFreqLow,
                                                     P::SceneDefaultFreqHigh);

// The start position is 1 m straight ahead of the origin. The requested position is copied from
// position, so position has to be declared before it in the class.
Scene::Source::Source(Scene* owner)
    : scene(owner),
      position(0.0f, 1.0f, 0.0f),
      requested(position),
      yaw(P::DefaultYaw),
      pitch(P::DefaultPitch),
      roll(0.0f),
      radius(P::DefaultRadius)
{
}

Scene::Room::Room()
    : freqLow(P::SceneDefaultFreqLow),
      freqHigh(P::SceneDefaultFreqHigh),
      decayTime(P::DefaultCritRT60),
      heaviness(P::DefaultCritHeaviness),
      liveness(P::DefaultCritLiveness)
{
}

Scene::Scene(unsigned int numSources_, unsigned int numRooms_)
    : numSources(numSources_), numRooms(numRooms_), freqLow(P::SceneDefaultFreqLow), freqHigh(P::SceneDefaultFreqHigh)
{
    sources.reserve(numSources);
    for (unsigned int i = 0; i < numSources; ++i)
        sources.push_back(std::make_unique<Source>(this));
    // Every source starts in room 0, even when the scene has no rooms. Code that goes from a
    // source to its room must therefore test numRooms first.
    sourceRooms.assign(numSources, 0u);
    rooms.reserve(numRooms);
    for (unsigned int r = 0; r < numRooms; ++r)
        rooms.push_back(std::make_unique<Room>());
}

Scene::~Scene() = default;

// Null and already registered observers are ignored, so one observer gets each report once. The
// raw pointer is used on later reports: remove an observer before destroying it, and do not add or
// remove any from inside a callback, because the reports loop over this list.
void Scene::addObserver(SceneObserver* observer)
{
    if (observer != nullptr && std::find(observers.begin(), observers.end(), observer) == observers.end())
        observers.push_back(observer);
}

void Scene::removeObserver(SceneObserver* observer)
{
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

// ---------------------------------------------------------------------------
// Reports

void Scene::sourceParametersChanged(unsigned int i)
{
    Source& s = *sources[i];
    SourceDspParameters fresh;
    s.ruzo.GetSourceDspParameters(fresh);
    // Setters may call this freely, as an unchanged record ends here. NaN does not count as a
    // change in SameAs, so a value turning to NaN causes no report by itself.
    if (fresh.SameAs(s.parameters))
        return;
    s.parameters = fresh;
    for (SceneObserver* o : observers)
        o->sourceParametersChanged(*this, i, s.parameters);
}

bool Scene::listenerAtOrigin() const
{
    return listener.position.x == 0.0f && listener.position.y == 0.0f && listener.position.z == 0.0f;
}

// Yaw 0 faces the listener, so a listener away from the origin shifts the angle by the difference
// between the source's azimuth seen from the origin and from the listener. With the source at (0,
// 1, 0) and the listener at (1, 0, 0), relative is (-1, 1, 0): 0 - (-45) adds 45 degrees, about
// 0.785 rad.
float Scene::listenerCorrectedYaw(unsigned int i, float yaw, CartesianVector const& relative) const
{
    return yaw + (userAzimuth(sources[i]->position) - userAzimuth(relative)) * DegToRad;
}

// Reports a move in two steps: the position relative to the listener goes to the observers
// unconditionally, then the DSP record goes out if the new distance or yaw altered it.
void Scene::sourcePositionChanged(unsigned int i)
{
    Source& s = *sources[i];
    CartesianVector v(s.position.x - listener.position.x, s.position.y - listener.position.y,
                      s.position.z - listener.position.z);
    s.ruzo.SetDistance(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
    // Uses v before the rotation below, since it is compared with the azimuth of the unrotated
    // position. With the listener at the origin the operator's yaw is left alone, and SetSourceYaw
    // has to restore it.
    if (!listenerAtOrigin())
        s.ruzo.SetYaw(listenerCorrectedYaw(i, s.yaw, v));
    // Turns the offset into the listener's frame; the distance is unaffected. At a yaw of 90
    // degrees a source at (0, 1, 0) becomes (-1, 0, 0), to the listener's left.
    if (listener.yaw != 0.0f) {
        float const c = std::cos(listener.yaw), sn = std::sin(listener.yaw);
        // Both components need the old x and y, hence the temporary instead of updating v in
        // place.
        CartesianVector const r(c * v.x - sn * v.y, c * v.y + sn * v.x, v.z);
        v = r;
    }
    for (SceneObserver* o : observers)
        o->sourcePositionChanged(*this, i, v);
    sourceParametersChanged(i);
}

void Scene::roomParametersChanged(unsigned int r)
{
    Room& room = *rooms[r];
    // Gain and the medium band stay at 1: heaviness and liveness act as the low and high ratios
    // relative to the decay time.
    room.parameters.gain = 1.0f;
    room.parameters.decayTime = room.decayTime;
    room.parameters.relativeDecayLow = room.heaviness;
    room.parameters.relativeDecayMedium = 1.0f;
    room.parameters.relativeDecayHigh = room.liveness;
    room.parameters.crossoverFrequencyLow = room.freqLow;
    room.parameters.crossoverFrequencyHigh = room.freqHigh;
    for (SceneObserver* o : observers)
        o->reverbParametersChanged(*this, r, room.parameters);
    // The sources of this room also depend on its decay, so their records are recomputed after the
    // reverberation has been reported.
    for (unsigned int i = 0; i < numSources; ++i)
        if (sourceRooms[i] == r)
            sourceParametersChanged(i);
}

// ---------------------------------------------------------------------------
// Per-source setters

#define VORN_SCENE_FORWARD(Name, RuzoSetter)                   \
    void Scene::Name(unsigned int i, float v)                 \
    {                                                         \
        sources[i]->ruzo.RuzoSetter(v);                       \
        sourceParametersChanged(i);                           \
    }                                                         \
    void Scene::Name(float v)                                 \
    {                                                         \
        forEachSource([&](unsigned int i) { Name(i, v); });   \
    }

// Each line defines two setters: one for source i, which forwards to the named Ruzo setter and
// reports, and one that calls it for the sources in turn. The Ruzo name is given separately
// because it can differ, as in SetSourcePanRev and SetPanRev.
VORN_SCENE_FORWARD(SetSourcePresenceFact, SetSourcePresenceFact)
VORN_SCENE_FORWARD(SetSourceWarmthFact, SetSourceWarmthFact)
VORN_SCENE_FORWARD(SetSourceBrillanceFact, SetSourceBrillanceFact)
VORN_SCENE_FORWARD(SetSourceRoomPresenceFact, SetRoomPresenceFact)
VORN_SCENE_FORWARD(SetSourceRunningReverberanceFact, SetRunningReverberanceFact)
VORN_SCENE_FORWARD(SetSourceEnvelopmentFact, SetEnvelopmentFact)
VORN_SCENE_FORWARD(SetSourcePresenceCrit, SetSourcePresenceCrit)
VORN_SCENE_FORWARD(SetSourceWarmthCrit, SetSourceWarmthCrit)
VORN_SCENE_FORWARD(SetSourceBrillanceCrit, SetSourceBrillanceCrit)
VORN_SCENE_FORWARD(SetSourceRoomPresenceCrit, SetRoomPresenceCrit)
VORN_SCENE_FORWARD(SetSourceEarlyDecayTimeCrit, SetEarlyDecayTimeCrit)
VORN_SCENE_FORWARD(SetSourceApparentSourceWidthCrit, SetApparentSourceWidthCrit)
VORN_SCENE_FORWARD(SetSourcePanRev, SetPanRev)
VORN_SCENE_FORWARD(SetSourceDrop, SetDrop)

#undef VORN_SCENE_FORWARD

void Scene::SetSourceDropMode(unsigned int i, Ruzo::DropModel m)
{
    sources[i]->ruzo.SetDropModel(m);
    sourceParametersChanged(i);
}

void Scene::SetSourceDropMode(unsigned int i, char const* name)
{
    sources[i]->ruzo.SetDropModel(name);
    sourceParametersChanged(i);
}

void Scene::SetSourceAperture(unsigned int i, float radians)
{
    // The single angle fills the overall aperture and the low, mid and high ones alike.
    sources[i]->ruzo.SetAperture(Aperture(radians));
    sourceParametersChanged(i);
}

void Scene::SetSourceAperture(unsigned int i, Aperture const& a)
{
    sources[i]->ruzo.SetAperture(a);
    sourceParametersChanged(i);
}

void Scene::SetSourceOrientation(unsigned int i, Orientation const& o)
{
    sources[i]->ruzo.SetOrientation(o);
    sourceParametersChanged(i);
}

void Scene::SetSourcePitch(unsigned int i, float v)
{
    sources[i]->pitch = v;
    sources[i]->ruzo.SetPitch(v);
    sourceParametersChanged(i);
}

void Scene::SetSourceRoll(unsigned int i, float v)
{
    sources[i]->roll = v;
    sources[i]->ruzo.SetRoll(v);
    sourceParametersChanged(i);
}

void Scene::SetSourceYaw(unsigned int i, float v)
{
    Source& s = *sources[i];
    // The user's yaw is kept without the listener correction. Each correction starts from it
    // again, so repeated listener moves do not add up.
    s.yaw = v;
    if (listenerAtOrigin()) {
        s.ruzo.SetYaw(v);
    } else {
        CartesianVector const rel(s.position.x - listener.position.x, s.position.y - listener.position.y,
                                  s.position.z - listener.position.z);
        s.ruzo.SetYaw(listenerCorrectedYaw(i, v, rel));
    }
    sourceParametersChanged(i);
}

void Scene::SetSourceRadius(unsigned int i, float v)
{
    // clamp would let NaN through, because its comparisons are all false.
    if (std::isnan(v))
        return;
    // Limited here as Ruzo limits it, so that placed and the operator work with the same radius.
    float const r = std::clamp(std::fabs(v), P::MinRadius, P::maxSourceDistance);
    Source& s = *sources[i];
    s.radius = r;
    s.ruzo.SetRadius(r);
    // The lift follows the radius: a position placed with the old one would
    // stay where no setting puts it.
    CartesianVector const p = placed(s);
    // The operator already has the new radius, which is the lower limit of the distance set by
    // sourcePositionChanged. That call also reports the DSP record, so the move returns early.
    if (p.x != s.position.x || p.y != s.position.y || p.z != s.position.z) {
        s.position = p;
        sourcePositionChanged(i);
        return;
    }
    sourceParametersChanged(i);
}

void Scene::SetSourceOmniFilterParameters(unsigned int i, HLShelfParameters const& p)
{
    sources[i]->ruzo.SetOmniFilterParameters(p);
    sourceParametersChanged(i);
}

void Scene::SetSourceAxisFilterParameters(unsigned int i, HLShelfParameters const& p)
{
    sources[i]->ruzo.SetAxisFilterParameters(p);
    sourceParametersChanged(i);
}

void Scene::SetSourceRoomId(unsigned int i, unsigned int room)
{
    // An index beyond the rooms would later be read as a room: refuse it.
    if (numRooms == 0 || room >= numRooms)
        return;
    Source& s = *sources[i];
    sourceRooms[i] = room;
    Room const& r = *rooms[room];
    // The room stores criteria while the operator is set through factors here, so each value is
    // converted back. All three are set before the single report, and the room's own values do not
    // change.
    s.ruzo.SetRoomReverberanceFact(reverberanceFactor(r.decayTime));
    s.ruzo.SetHeavinessFact(heavinessFactor(r.heaviness));
    s.ruzo.SetLivenessFact(livenessFactor(r.liveness));
    sourceParametersChanged(i);
}

void Scene::ResetSourceToDefaults(unsigned int i)
{
    sources[i]->ruzo.ResetToDefaults();
    sourceParametersChanged(i);
}

// The first six factors belong to the source alone. The last three describe the room's decay and
// go to the room, so they also change the other sources assigned to it.
void Scene::SetPerceptualFactors(unsigned int i, PerceptualFactors const& f)
{
    SetSourcePresenceFact(i, f.sourcePresence);
    SetSourceWarmthFact(i, f.sourceWarmth);
    SetSourceBrillanceFact(i, f.sourceBrillance);
    SetSourceRoomPresenceFact(i, f.roomPresence);
    SetSourceRunningReverberanceFact(i, f.runningReverberance);
    SetSourceEnvelopmentFact(i, f.envelopment);
    if (numRooms == 0) {
        // No room to share the decay with: the source keeps it for itself.
        Ruzo& ruzo = sources[i]->ruzo;
        ruzo.SetRoomReverberanceFact(f.roomReverberance);
        ruzo.SetHeavinessFact(f.heaviness);
        ruzo.SetLivenessFact(f.liveness);
        sourceParametersChanged(i);
        return;
    }
    unsigned int const room = sourceRooms[i];
    SetRoomReverberanceFact(room, f.roomReverberance);
    SetHeavinessFact(room, f.heaviness);
    SetLivenessFact(room, f.liveness);
}

void Scene::SetSourceDropMode(Ruzo::DropModel m)
{
    forEachSource([&](unsigned int i) { SetSourceDropMode(i, m); });
}
void Scene::SetSourceDropMode(char const* name)
{
    forEachSource([&](unsigned int i) { SetSourceDropMode(i, name); });
}
void Scene::SetSourceAperture(float radians)
{
    forEachSource([&](unsigned int i) { SetSourceAperture(i, radians); });
}
void Scene::SetSourceAperture(Aperture const& a)
{
    forEachSource([&](unsigned int i) { SetSourceAperture(i, a); });
}
void Scene::SetSourceOrientation(Orientation const& o)
{
    forEachSource([&](unsigned int i) { SetSourceOrientation(i, o); });
}
void Scene::SetSourcePitch(float v)
{
    forEachSource([&](unsigned int i) { SetSourcePitch(i, v); });
}
void Scene::SetSourceRoll(float v)
{
    forEachSource([&](unsigned int i) { SetSourceRoll(i, v); });
}
void Scene::SetSourceYaw(float v)
{
    forEachSource([&](unsigned int i) { SetSourceYaw(i, v); });
}
void Scene::SetSourceRadius(float v)
{
    forEachSource([&](unsigned int i) { SetSourceRadius(i, v); });
}
void Scene::SetSourceRoomId(unsigned int room)
{
    forEachSource([&](unsigned int i) { SetSourceRoomId(i, room); });
}

// ---------------------------------------------------------------------------
// Positions and listener

void Scene::SetSourcePosition(unsigned int i, CartesianVector const& p)
{
    Source& s = *sources[i];
    // Compared with the requested position, not the placed one: a lifted source differs from its
    // request, and repeating that request must still count as no change.
    if (p.x == s.requested.x && p.y == s.requested.y && p.z == s.requested.z)
        return;
    s.requested = p;
    s.position = placed(s);
    sourcePositionChanged(i);
}

// Keeps a source out of the sphere of its radius around the listener by lifting it to the upper
// surface, with x and y unchanged. For a radius of 2 and an offset of (0, 1, 0), z rises by sqrt(4
// - 1) = 1.732 and the distance becomes 2. Starting from the requested position lets the source
// drop back once the radius shrinks or the listener moves away.
CartesianVector Scene::placed(Source const& s) const
{
    CartesianVector p = s.requested;
    float const dx = p.x - listener.position.x, dy = p.y - listener.position.y, dz = p.z - listener.position.z;
    if (dx * dx + dy * dy + dz * dz < s.radius * s.radius)
        p.z = listener.position.z + std::sqrt(std::max(0.0f, s.radius * s.radius - dx * dx - dy * dy));
    return p;
}

void Scene::SetListenerPosition(CartesianVector const& p)
{
    listener.position = p;
    for (unsigned int i = 0; i < numSources; ++i) {
        // The sphere moves with the listener, so every source is placed again from its request.
        sources[i]->position = placed(*sources[i]);
        sourcePositionChanged(i);
    }
    // Needed when the listener returns to the origin: sourcePositionChanged skips the yaw there,
    // and the operator would keep the last correction. SetSourceYaw puts the user's yaw back.
    for (unsigned int i = 0; i < numSources; ++i)
        SetSourceYaw(i, sources[i]->yaw);
}

void Scene::SetListenerYaw(float degrees)
{
    // Given in degrees but stored in radians. Only the reported positions turn with it; source
    // distances and yaws do not depend on it.
    listener.yaw = degrees * DegToRad;
    for (unsigned int i = 0; i < numSources; ++i)
        sourcePositionChanged(i);
}

// ---------------------------------------------------------------------------
// Rooms

void Scene::SetRoomReverberanceFact(unsigned int room, float v)
{
    Room& r = *rooms[room];
    // The sources' operators convert the factor, and the room reads the resulting criterion back.
    // SetHeavinessFact and SetLivenessFact work the same way.
    forEachSourceOfRoom(room, [&](Source& s) {
        s.ruzo.SetRoomReverberanceFact(v);
        r.decayTime = s.ruzo.GetDecayTimeCrit();
    });
    roomParametersChanged(room);
}

void Scene::SetHeavinessFact(unsigned int room, float v)
{
    Room& r = *rooms[room];
    forEachSourceOfRoom(room, [&](Source& s) {
        s.ruzo.SetHeavinessFact(v);
        r.heaviness = s.ruzo.GetHeavinessCrit();
    });
    roomParametersChanged(room);
}

void Scene::SetLivenessFact(unsigned int room, float v)
{
    Room& r = *rooms[room];
    forEachSourceOfRoom(room, [&](Source& s) {
        s.ruzo.SetLivenessFact(v);
        r.liveness = s.ruzo.GetLivenessCrit();
    });
    roomParametersChanged(room);
}

void Scene::SetRoomDecayTimeCrit(unsigned int room, float v)
{
    if (std::isnan(v))
        return;
    Room& r = *rooms[room];
    // The criterion setters go the other way: the room's limited value is stored first, then
    // handed to its sources. The report follows once they all agree.
    r.decayTime = std::clamp(v, P::MinDecayTime, P::MaxDecayTime);
    forEachSourceOfRoom(room, [&](Source& s) { s.ruzo.SetDecayTimeCrit(r.decayTime); });
    roomParametersChanged(room);
}

void Scene::SetRoomHeavinessCrit(unsigned int room, float v)
{
    if (std::isnan(v))
        return;
    Room& r = *rooms[room];
    r.heaviness = std::clamp(v, P::MinDecayTimeLow, P::MaxDecayTimeLow);
    forEachSourceOfRoom(room, [&](Source& s) { s.ruzo.SetHeavinessCrit(r.heaviness); });
    roomParametersChanged(room);
}

void Scene::SetRoomLivenessCrit(unsigned int room, float v)
{
    if (std::isnan(v))
        return;
    Room& r = *rooms[room];
    r.liveness = std::clamp(v, P::MinDecayTimeHigh, P::MaxDecayTimeHigh);
    forEachSourceOfRoom(room, [&](Source& s) { s.ruzo.SetLivenessCrit(r.liveness); });
    roomParametersChanged(room);
}

void Scene::SetFreqLow(unsigned int room, float hz)
{
    if (std::isnan(hz))
        return;
    Room& r = *rooms[room];
    r.freqLow = limitFrequency(hz);
    forEachSourceOfRoom(room, [&](Source& s) { s.ruzo.SetFreqLow(r.freqLow); });
    roomParametersChanged(room);
}

void Scene::SetFreqHigh(unsigned int room, float hz)
{
    if (std::isnan(hz))
        return;
    Room& r = *rooms[room];
    r.freqHigh = limitFrequency(hz);
    forEachSourceOfRoom(room, [&](Source& s) { s.ruzo.SetFreqHigh(r.freqHigh); });
    roomParametersChanged(room);
}

// Runs three separate setters, so the reverberation is reported three times. The crossover
// frequencies keep their values.
void Scene::ResetRoomToDefaults(unsigned int room)
{
    SetRoomReverberanceFact(room, P::DefaultFactRoomReverberance);
    SetHeavinessFact(room, P::DefaultFactHeaviness);
    SetLivenessFact(room, P::DefaultFactLiveness);
}

void Scene::SetRoomReverberanceFact(float v)
{
    for (unsigned int r = 0; r < numRooms; ++r)
        SetRoomReverberanceFact(r, v);
}
void Scene::SetHeavinessFact(float v)
{
    for (unsigned int r = 0; r < numRooms; ++r)
        SetHeavinessFact(r, v);
}
void Scene::SetLivenessFact(float v)
{
    for (unsigned int r = 0; r < numRooms; ++r)
        SetLivenessFact(r, v);
}
void Scene::SetRoomDecayTimeCrit(float v)
{
    for (unsigned int r = 0; r < numRooms; ++r)
        SetRoomDecayTimeCrit(r, v);
}
void Scene::SetRoomHeavinessCrit(float v)
{
    for (unsigned int r = 0; r < numRooms; ++r)
        SetRoomHeavinessCrit(r, v);
}
void Scene::SetRoomLivenessCrit(float v)
{
    for (unsigned int r = 0; r < numRooms; ++r)
        SetRoomLivenessCrit(r, v);
}

// ---------------------------------------------------------------------------
// Queries

void Scene::GetSourceDspParameters(unsigned int i, SourceDspParameters& p)
{
    // Recomputes into the stored record, the same one that sourceParametersChanged compares with,
    // and does not notify observers.
    sources[i]->ruzo.GetSourceDspParameters(sources[i]->parameters);
    p = sources[i]->parameters;
}

unsigned int Scene::GetNumSourcesInsideRoom(unsigned int room) const
{
    return static_cast<unsigned int>(std::count(sourceRooms.begin(), sourceRooms.end(), room));
}

bool Scene::ReverbHasSourcesToProcess(unsigned int room) const
{
    // Asked for every room on every block: stop at the first source inside.
    return std::find(sourceRooms.begin(), sourceRooms.end(), room) != sourceRooms.end();
}

}  // namespace Vorn
