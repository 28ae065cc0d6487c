/*
 * Carries parameter changes to the audio thread as complete records with a serial number per
 * group. The setters edit staging under the producer lock, raise the serial of the group they
 * touch and publish a full copy by swapping slot indices. Apply takes the newest copy and compares
 * its serials with those it applied before. Since staging keeps accumulating, a record overwritten
 * before Apply sees it costs only intermediate values. Apply must run on one thread at a time, as
 * front and applied have no lock.
 */
#include "TarnoVerbHandOver.h"

#include <algorithm>
#include <vector>

namespace tarnoverb {

HandOver::HandOver(Vorn::TarnoVerb& verb_)
    : verb(verb_), numSources(verb_.GetNumInputs()), numSpeakers(verb_.GetNumOutputs())
{
    for (unsigned int i = 0; i < numSources; ++i) staging.sources[i] = verb.GetSourcePosition(i);
    for (Settings& s : slots) s = staging;
    applied = staging;
}

template <typename Change>
void HandOver::change(Change&& f)
{
    std::lock_guard<std::mutex> lock(producer);
    f(staging);
    // Example from the start, with back 0, middle 1 and front 2: the first change fills slot 0,
    // leaves 4 in middle and takes slot 1 as back. A second one before Apply fills slot 1, leaves
    // 5 and gets slot 0 back for reuse.
    slots[back] = staging;
    back = middle.exchange(back | Fresh, std::memory_order_acq_rel) & 3u;
}

void HandOver::SetSourcePosition(unsigned int index, Vorn::CartesianVector const& position)
{
    if (index >= numSources) return;
    change([&](Settings& s) {
        s.sources[index] = position;
        // The serial rises even for an unchanged position, so setting a source again still reaches
        // the processor.
        ++s.sourceSerials[index];
        s.lastSource = static_cast<std::int32_t>(index);
    });
}

void HandOver::SetSpeakersPositions(Vorn::CartesianVector const* positions)
{
    change([&](Settings& s) {
        std::copy(positions, positions + numSpeakers, s.speakers);
        ++s.speakersSerial;
    });
}

void HandOver::SetLate(LateSettings const& late)
{
    change([&](Settings& s) {
        s.late = late;
        ++s.lateSerial;
    });
}

void HandOver::SetShelf(ShelfIndex shelf, Vorn::HLShelfParameters const& parameters)
{
    change([&](Settings& s) {
        s.shelves[shelf] = parameters;
        ++s.shelfSerials[shelf];
    });
}

void HandOver::SetTimeStructure(float const* values)
{
    std::vector<float> gains;
    // Computed before change takes the lock, so other message threads do not wait for it.
    verb.ComputeEarlyGains(values[EarlyStart], values[EarlyEnd], values[EarlyDistribution], values[EarlyShape], gains);
    change([&](Settings& s) {
        std::copy(values, values + NumTimeStructureValues, s.timeStructure);
        std::copy(gains.begin(), gains.end(), s.earlyGains);
        ++s.timeSerial;
    });
}

void HandOver::Clear()
{
    change([](Settings& s) { ++s.clearSerial; });
}

void HandOver::Apply()
{
    // Without Fresh the middle slot is the one handed back earlier, so swapping would return to
    // older settings.
    if (middle.load(std::memory_order_acquire) & Fresh)
        front = middle.exchange(front, std::memory_order_acq_rel) & 3u;
    Settings const& s = slots[front];

    // A new layout positions every source again, as a changed source is.
    bool const layoutChanged = s.speakersSerial != applied.speakersSerial;
    if (layoutChanged) {
        verb.SetSpeakersPositions(s.speakers);
        applied.speakersSerial = s.speakersSerial;
    }

    if (s.timeSerial != applied.timeSerial) {
        // Weights first, so that the early updates below keep them.
        verb.UseExternalEarlyGains(true);
        verb.SetEarlyGains(s.earlyGains);
        float const* t = s.timeStructure;
        verb.SetEarlyStart(t[EarlyStart]);
        verb.SetEarlyEnd(t[EarlyEnd]);
        verb.SetEarlyDistribution(t[EarlyDistribution]);
        verb.SetClusterStart(t[ClusterStart]);
        verb.SetClusterEnd(t[ClusterEnd]);
        verb.SetClusterDistribution(t[ClusterDistribution]);
        verb.SetReverbStart(t[ReverbStart]);
        verb.SetEarlyWidth(t[EarlyWidth]);
        verb.SetEarlyShape(t[EarlyShape]);
        applied.timeSerial = s.timeSerial;
    }

    if (s.lateSerial != applied.lateSerial) {
        verb.SetReverbParameters(s.late.reverb);
        verb.SetReverbModalDensity(s.late.modalDensity);
        verb.UseAirAbsorption(s.late.air);
        verb.SetAirAbsorptionRolloffFrequency(s.late.airFrequency);
        verb.SetInfinite(s.late.infinite);
        applied.lateSerial = s.lateSerial;
    }

    for (unsigned int k = 0; k < NumShelves; ++k) {
        if (s.shelfSerials[k] == applied.shelfSerials[k]) continue;
        switch (k) {
        case DirectShelf: verb.SetDirectParameters(s.shelves[k]); break;
        case RoomShelf: verb.SetRoomParameters(s.shelves[k]); break;
        case EarlyShelf: verb.SetEarlyParameters(s.shelves[k]); break;
        default: verb.SetClusterParameters(s.shelves[k]); break;
        }
        applied.shelfSerials[k] = s.shelfSerials[k];
    }

    // Changed sources in index order, the one positioned last at the end.
    int const last = s.lastSource;
    bool const lastChanged = last >= 0 && s.sourceSerials[last] != applied.sourceSerials[last];
    for (unsigned int i = 0; i < numSources; ++i) {
        // Example: source 2 is set, then source 0. The loop positions 2 and skips 0, which follows
        // after the loop.
        if (lastChanged && static_cast<int>(i) == last) continue;
        if (layoutChanged || s.sourceSerials[i] != applied.sourceSerials[i]) {
            verb.SetSourcePosition(i, s.sources[i]);
            applied.sourceSerials[i] = s.sourceSerials[i];
        }
    }
    if (lastChanged) {
        verb.SetSourcePosition(static_cast<unsigned int>(last), s.sources[last]);
        applied.sourceSerials[last] = s.sourceSerials[last];
    }

    // A counter, not a flag: several Clear calls between two blocks give one clear, after that
    // block's settings.
    if (s.clearSerial != applied.clearSerial) {
        verb.Clear();
        applied.clearSerial = s.clearSerial;
    }
}

}  // namespace tarnoverb
