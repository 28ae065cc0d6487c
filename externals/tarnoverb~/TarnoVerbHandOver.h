#pragma once
// Hand-over of tarnoverb~'s parameters from the message threads to the audio
// thread. The processor is not thread-safe, so the message handlers never
// call its setters: they change a settings record here, which is published
// through a triple buffer (no lock, no allocation on the reading side, the
// latest state always wins). At the start of each block the perform routine
// calls Apply, which finds what changed since the last block and passes it
// to the processor's setters there, between two Process calls.
//
// The early tap weights, whose computation allocates, are computed on the
// message side and handed over with the time structure.
#include "filters/VornHLShelf.h"
#include "geometry/VornCartesianVector.h"
#include "room/VornRuzo.h"
#include "room/VornTarnoVerb.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tarnoverb {

// The nine time-structure values in the order of the record and the update.
enum TimeStructureIndex {
    EarlyStart = 0,
    EarlyEnd,
    EarlyDistribution,
    EarlyWidth,
    EarlyShape,
    ClusterStart,
    ClusterEnd,
    ClusterDistribution,
    ReverbStart,
    NumTimeStructureValues
};

enum ShelfIndex { DirectShelf = 0, RoomShelf, EarlyShelf, ClusterShelf, NumShelves };

struct LateSettings {
    Vorn::ReverbDspParameters reverb;
    float modalDensity = 0.0f;
    float airFrequency = 0.0f;
    bool air = false;
    bool infinite = false;
};

struct Settings {
    Vorn::CartesianVector sources[Vorn::TarnoVerb::MaxSources];
    std::uint32_t sourceSerials[Vorn::TarnoVerb::MaxSources] = {};
    // The source positioned last: the early pair follows it.
    std::int32_t lastSource = -1;
    Vorn::CartesianVector speakers[Vorn::TarnoVerb::MaxSpeakers];
    std::uint32_t speakersSerial = 0;
    LateSettings late;
    std::uint32_t lateSerial = 0;
    Vorn::HLShelfParameters shelves[NumShelves];
    std::uint32_t shelfSerials[NumShelves] = {};
    float timeStructure[NumTimeStructureValues] = {};
    float earlyGains[Vorn::TarnoVerb::MaxInternals] = {};
    std::uint32_t timeSerial = 0;
    std::uint32_t clearSerial = 0;
};

class HandOver {
public:
    // The processor must be configured and outlive the hand-over. The
    // current positions are taken as the starting state (nothing pending).
    explicit HandOver(Vorn::TarnoVerb& verb);
    HandOver(HandOver const&) = delete;
    HandOver& operator=(HandOver const&) = delete;

    // ---- message threads (may allocate; serialised among themselves) ------
    void SetSourcePosition(unsigned int index, Vorn::CartesianVector const& position);
    // Every loudspeaker; every source is then positioned again on the new layout.
    void SetSpeakersPositions(Vorn::CartesianVector const* positions);
    void SetLate(LateSettings const& late);
    void SetShelf(ShelfIndex shelf, Vorn::HLShelfParameters const& parameters);
    void SetTimeStructure(float const* values);
    void Clear();

    // ---- audio thread --------------------------------------------------------
    // Applies what changed since the last call. Allocates nothing, never blocks.
    void Apply();

private:
    template <typename Change>
    void change(Change&& f);

    Vorn::TarnoVerb& verb;
    unsigned int const numSources;
    unsigned int const numSpeakers;

    // Producer side.
    std::mutex producer;
    Settings staging;
    unsigned int back = 0;

    // Shared: the slot between the two sides, with a fresh flag.
    static constexpr unsigned int Fresh = 4;
    Settings slots[3];
    std::atomic<unsigned int> middle{1};

    // Consumer side.
    unsigned int front = 2;
    Settings applied;  // only the serials are read
};

}  // namespace tarnoverb
