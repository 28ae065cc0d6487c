#pragma once
// The perceptual scene of a renderer: a fixed number of sources and rooms and
// one listener. Every setter updates the affected perceptual operators and
// reports what changed to the observers, synchronously, on the caller's thread.
//
// Indices are 0-based and must be below the counts given at construction; the
// scene takes no locks and its owner calls it from one thread at a time.
// Observers must not call back into the setters.
#include "geometry/VornCartesianVector.h"
#include "room/VornRuzo.h"

#include <memory>
#include <vector>

namespace Vorn {

class Scene;

class SceneObserver {
public:
    virtual ~SceneObserver() = default;
    virtual void reverbParametersChanged(Scene& scene, unsigned int room, ReverbDspParameters const& p) = 0;
    virtual void sourceParametersChanged(Scene& scene, unsigned int source, SourceDspParameters const& p) = 0;
    // The position relative to the listener, rotated by the listener yaw.
    virtual void sourcePositionChanged(Scene& scene, unsigned int source, CartesianVector const& relative) = 0;
};

class Scene {
public:
    struct Listener {
        CartesianVector position{0.0f, 0.0f, 0.0f};
        float yaw = 0.0f;  // radians
    };

    struct Source {
        explicit Source(Scene* owner);
        SourceDspParameters parameters;  // last reported
        Scene* scene;
        CartesianVector position;   // as placed: lifted onto the radius sphere when inside it
        CartesianVector requested;  // as set
        float yaw, pitch, roll;
        float radius;
        Ruzo ruzo;
    };

    struct Room {
        Room();
        ReverbDspParameters parameters;  // last reported
        float freqLow, freqHigh;
        float decayTime, heaviness, liveness;
    };

    // The omni and axis filters the editors and the renderer's parameter block
    // give a new source (the scene's own operators start flat instead).
    static HLShelfParameters const DefaultOmniParameters;
    static HLShelfParameters const DefaultAxisParameters;

    Scene(unsigned int numSources, unsigned int numRooms);
    ~Scene();
    Scene(Scene const&) = delete;
    Scene& operator=(Scene const&) = delete;

    // Each observer is held once; notifications visit them in the order added.
    void addObserver(SceneObserver* observer);
    void removeObserver(SceneObserver* observer);

    unsigned int GetNumSources() const { return numSources; }
    unsigned int GetNumRooms() const { return numRooms; }

    // Per-source setters; each ends with the source's report.
    void SetSourcePresenceFact(unsigned int i, float v);
    void SetSourceWarmthFact(unsigned int i, float v);
    void SetSourceBrillanceFact(unsigned int i, float v);
    void SetSourceRoomPresenceFact(unsigned int i, float v);
    void SetSourceRunningReverberanceFact(unsigned int i, float v);
    void SetSourceEnvelopmentFact(unsigned int i, float v);
    void SetSourcePresenceCrit(unsigned int i, float v);
    void SetSourceWarmthCrit(unsigned int i, float v);
    void SetSourceBrillanceCrit(unsigned int i, float v);
    void SetSourceRoomPresenceCrit(unsigned int i, float v);
    void SetSourceEarlyDecayTimeCrit(unsigned int i, float v);
    void SetSourceApparentSourceWidthCrit(unsigned int i, float v);
    void SetSourcePanRev(unsigned int i, float v);
    void SetSourceDrop(unsigned int i, float v);
    void SetSourceDropMode(unsigned int i, Ruzo::DropModel m);
    void SetSourceDropMode(unsigned int i, char const* name);
    void SetSourceAperture(unsigned int i, float radians);
    void SetSourceAperture(unsigned int i, Aperture const& a);
    void SetSourceOrientation(unsigned int i, Orientation const& o);
    void SetSourcePitch(unsigned int i, float v);
    void SetSourceRoll(unsigned int i, float v);
    void SetSourceYaw(unsigned int i, float v);
    void SetSourceRadius(unsigned int i, float v);
    void SetSourceOmniFilterParameters(unsigned int i, HLShelfParameters const& p);
    void SetSourceAxisFilterParameters(unsigned int i, HLShelfParameters const& p);
    // Nothing at all when the scene has no rooms.
    void SetSourceRoomId(unsigned int source, unsigned int room);
    void ResetSourceToDefaults(unsigned int i);
    void SetPerceptualFactors(unsigned int i, PerceptualFactors const& f);

    // The same for every source, in index order.
    void SetSourcePresenceFact(float v);
    void SetSourceWarmthFact(float v);
    void SetSourceBrillanceFact(float v);
    void SetSourceRoomPresenceFact(float v);
    void SetSourceRunningReverberanceFact(float v);
    void SetSourceEnvelopmentFact(float v);
    void SetSourcePresenceCrit(float v);
    void SetSourceWarmthCrit(float v);
    void SetSourceBrillanceCrit(float v);
    void SetSourceRoomPresenceCrit(float v);
    void SetSourceEarlyDecayTimeCrit(float v);
    void SetSourceApparentSourceWidthCrit(float v);
    void SetSourcePanRev(float v);
    void SetSourceDrop(float v);
    void SetSourceDropMode(Ruzo::DropModel m);
    void SetSourceDropMode(char const* name);
    void SetSourceAperture(float radians);
    void SetSourceAperture(Aperture const& a);
    void SetSourceOrientation(Orientation const& o);
    void SetSourcePitch(float v);
    void SetSourceRoll(float v);
    void SetSourceYaw(float v);
    void SetSourceRadius(float v);
    void SetSourceRoomId(unsigned int room);

    // Positions and listener.
    void SetSourcePosition(unsigned int i, CartesianVector const& p);
    void SetListenerPosition(CartesianVector const& p);
    void SetListenerYaw(float degrees);
    CartesianVector GetSourcePosition(unsigned int i) const { return sources[i]->position; }
    Listener const& GetListener() const { return listener; }

    // Room setters; each ends with the room's report.
    void SetRoomReverberanceFact(unsigned int room, float v);
    void SetHeavinessFact(unsigned int room, float v);
    void SetLivenessFact(unsigned int room, float v);
    void SetRoomDecayTimeCrit(unsigned int room, float seconds);
    void SetRoomHeavinessCrit(unsigned int room, float v);
    void SetRoomLivenessCrit(unsigned int room, float v);
    void SetFreqLow(unsigned int room, float hz);
    void SetFreqHigh(unsigned int room, float hz);
    void ResetRoomToDefaults(unsigned int room);
    void SetRoomReverberanceFact(float v);
    void SetHeavinessFact(float v);
    void SetLivenessFact(float v);
    void SetRoomDecayTimeCrit(float seconds);
    void SetRoomHeavinessCrit(float v);
    void SetRoomLivenessCrit(float v);

    // Queries.
    void GetPerceptualFactors(unsigned int i, PerceptualFactors& f) const { sources[i]->ruzo.GetPerceptualFactors(f); }
    void GetAcousticalCriteria(unsigned int i, AcousticalCriteria& c) const
    {
        sources[i]->ruzo.GetAcousticalCriteria(c);
    }
    // Recomputes into the stored copy without notifying.
    void GetSourceDspParameters(unsigned int i, SourceDspParameters& p);
    void GetReverbDspParameters(unsigned int room, ReverbDspParameters& p) const { p = rooms[room]->parameters; }
    float GetRoomReverberance(unsigned int room) const { return rooms[room]->decayTime; }
    unsigned int GetNumSourcesInsideRoom(unsigned int room) const;
    bool ReverbHasSourcesToProcess(unsigned int room) const;
    unsigned int GetSourceRoomId(unsigned int i) const { return sourceRooms[i]; }
    Ruzo const& GetRuzo(unsigned int i) const { return sources[i]->ruzo; }

private:
    template <typename F>
    void forEachSource(F&& f)
    {
        for (unsigned int i = 0; i < numSources; ++i)
            f(i);
    }
    template <typename F>
    void forEachSourceOfRoom(unsigned int room, F&& f)
    {
        for (unsigned int i = 0; i < numSources; ++i)
            if (sourceRooms[i] == room)
                f(*sources[i]);
    }
    void sourceParametersChanged(unsigned int i);
    void sourcePositionChanged(unsigned int i);
    CartesianVector placed(Source const& s) const;
    void roomParametersChanged(unsigned int room);
    float listenerCorrectedYaw(unsigned int i, float yaw, CartesianVector const& relative) const;
    bool listenerAtOrigin() const;

    Listener listener;
    unsigned int numSources;
    unsigned int numRooms;
    std::vector<std::unique_ptr<Source>> sources;
    // Each source's room, side by side: the renderer reads every one each
    // block and would otherwise touch a line of every source for it.
    std::vector<unsigned int> sourceRooms;
    std::vector<std::unique_ptr<Room>> rooms;
    float freqLow;
    float freqHigh;
    std::vector<SceneObserver*> observers;
};

}  // namespace Vorn
