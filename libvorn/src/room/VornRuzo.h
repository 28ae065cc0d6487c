#pragma once
// The perceptual operator of one source: from its perceptual factors (or
// acoustical criteria), distance, radius, distance law, orientation, aperture
// and directivity filters it computes the DSP parameters of the source's path
// and of its room's late reverberation.
//
// A plain value object: no threads, no notifications, no allocation after
// construction. The DSP records are recomputed when read.
#include "filters/VornHLShelf.h"
#include "room/VornDefaultParameters.h"
#include "room/VornPerceptualFactors.h"

namespace Vorn {

// Radians; yaw 0 and pitch 0 face the listener.
struct Orientation {
    float yaw = VornDefaultParameters::DefaultYaw;
    float pitch = VornDefaultParameters::DefaultPitch;
    float roll = 0.0f;

    Orientation() = default;
    Orientation(float y, float p, float r) : yaw(y), pitch(p), roll(r) {}
};

// Aperture (radians) set by the user and the per-band apertures derived from
// it by applyApertureConstraints.
struct Aperture {
    float angle = VornDefaultParameters::DefaultApertureRadians;
    float angleLow = VornDefaultParameters::DefaultApertureRadians;
    float angleMid = VornDefaultParameters::DefaultApertureRadians;
    float angleHigh = VornDefaultParameters::DefaultApertureRadians;

    Aperture() = default;
    explicit Aperture(float all) : angle(all), angleLow(all), angleMid(all), angleHigh(all) {}
    Aperture(float a, float low, float mid, float high) : angle(a), angleLow(low), angleMid(mid), angleHigh(high) {}

    // Omni energies of the narrowest and widest apertures.
    static float const minOmniGain;
    static float const maxOmniGain;

    // Band apertures from the omni/axis gain differences of each band.
    static void applyApertureConstraints(HLShelfParameters const& omni, HLShelfParameters const& axis,
                                         Aperture& aperture);
};

// Omni energy of a source of aperture theta (radians).
float OmniEnergy(float theta);

struct SourceDspParameters {
    float delay = 0.0f;     // ms
    float distance = 0.0f;  // m beyond the radius
    HLShelfParameters directFilter;
    HLShelfParameters roomFilter;
    HLShelfParameters earlyFilter;
    HLShelfParameters clusterFilter;
    float reverbGain = 0.0f;  // dB (power)
    float panRev = VornDefaultParameters::DefaultPanRev;

    static constexpr unsigned int NumValues = 28;
    // The 28 values in record order.
    void ToArray(float* values) const;
    // True when every value equals the other's (NaN never counts as a change).
    bool SameAs(SourceDspParameters const& other) const;
};

struct ReverbDspParameters {
    float gain = VornDefaultParameters::DefaultReverbGain;
    float decayTime = VornDefaultParameters::DefaultDecayTime;  // s
    float relativeDecayLow = VornDefaultParameters::DefaultRelativeDecayLow;
    float relativeDecayMedium = VornDefaultParameters::DefaultRelativeDecayMedium;
    float relativeDecayHigh = VornDefaultParameters::DefaultRelativeDecayHigh;
    float crossoverFrequencyLow = VornDefaultParameters::DefaultReverbCrossoverFrequencyLow;    // Hz
    float crossoverFrequencyHigh = VornDefaultParameters::DefaultReverbCrossoverFrequencyHigh;  // Hz
};

class Ruzo {
public:
    enum DropModel { Linear = 0, Logarithmic = 1 };
    static constexpr DropModel DefaultDropMode = Logarithmic;

    Ruzo();
    ~Ruzo() = default;

    // Factors back to their defaults, criteria recomputed; the rest stays.
    void ResetToDefaults();

    // Conversions (no operator state). fact2crit returns the early-decay-time
    // bounds; crit2fact recomputes them and ignores its last two arguments.
    static void fact2crit(AcousticalCriteria& criteria, PerceptualFactors const& factors, float& edtMin,
                          float& edtMax);
    static void crit2fact(PerceptualFactors& factors, AcousticalCriteria const& criteria, float edtMin,
                          float edtMax);

    // A factor setter stores and converts only when the value differs.
    void SetSourcePresenceFact(float v);
    void SetSourceWarmthFact(float v);
    void SetSourceBrillanceFact(float v);
    void SetRoomPresenceFact(float v);
    void SetRunningReverberanceFact(float v);
    void SetEnvelopmentFact(float v);
    void SetRoomReverberanceFact(float v);
    void SetHeavinessFact(float v);
    void SetLivenessFact(float v);
    void SetPerceptualFactors(PerceptualFactors const& f);

    void SetSourcePresenceCrit(float v);
    void SetSourceWarmthCrit(float v);
    void SetSourceBrillanceCrit(float v);
    void SetRoomPresenceCrit(float v);
    void SetEarlyDecayTimeCrit(float v);
    void SetApparentSourceWidthCrit(float v);
    void SetDecayTimeCrit(float v);
    void SetHeavinessCrit(float v);
    void SetLivenessCrit(float v);
    void SetAcousticalCriteria(AcousticalCriteria const& c);

    void GetPerceptualFactors(PerceptualFactors& f) const { f = factors; }
    void GetAcousticalCriteria(AcousticalCriteria& c) const { c = criteria; }
    float GetSourcePresenceFact() const { return factors.sourcePresence; }
    float GetSourceWarmthFact() const { return factors.sourceWarmth; }
    float GetSourceBrillanceFact() const { return factors.sourceBrillance; }
    float GetRoomPresenceFact() const { return factors.roomPresence; }
    float GetRunningReverberanceFact() const { return factors.runningReverberance; }
    float GetEnvelopmentFact() const { return factors.envelopment; }
    float GetRoomReverberanceFact() const { return factors.roomReverberance; }
    float GetHeavinessFact() const { return factors.heaviness; }
    float GetLivenessFact() const { return factors.liveness; }
    float GetSourcePresenceCrit() const { return criteria.sourcePresence; }
    float GetSourceWarmthCrit() const { return criteria.sourceWarmth; }
    float GetSourceBrillanceCrit() const { return criteria.sourceBrillance; }
    float GetRoomPresenceCrit() const { return criteria.roomPresence; }
    float GetEarlyDecayTimeCrit() const { return criteria.earlyDecayTime; }
    float GetApparentSourceWidthCrit() const { return criteria.apparentSourceWidth; }
    float GetDecayTimeCrit() const { return criteria.decayTime; }
    float GetHeavinessCrit() const { return criteria.heaviness; }
    float GetLivenessCrit() const { return criteria.liveness; }
    void GetEarlyDecayTimeBounds(float& lower, float& upper) const
    {
        lower = edtLower;
        upper = edtUpper;
    }
    // Energies of the last DSP computation.
    void GetEnergies(float& direct, float& early, float& cluster, float& reverb) const;

    // Distance limited to [radius, maxSourceDistance]; runs the distance law.
    void SetDistance(float metres);
    // |radius| limited to [MinRadius, maxSourceDistance]; the distance is not re-limited.
    void SetRadius(float metres);
    void SetDrop(float dB);
    void SetDropModel(DropModel model);
    void SetDropModel(char const* name);
    float GetDistance() const { return distance; }
    float GetRadius() const { return radius; }
    float GetDrop() const { return drop; }
    DropModel GetDropModel() const { return dropModel; }
    // "linear" for 0, "log2" for anything else.
    static char const* GetDropModeName(DropModel model);
    // "linear" 0, "log2" and "logarithmic" 1; anything else (or null) 0.
    static DropModel GetDropMode(char const* name);

    void SetOrientation(Orientation const& o) { orientation = o; }
    void SetYaw(float v) { orientation.yaw = v; }
    void SetPitch(float v) { orientation.pitch = v; }
    void SetRoll(float v) { orientation.roll = v; }
    void SetAperture(Aperture const& a) { aperture = a; }
    void SetOmniFilterParameters(HLShelfParameters const& p) { omniFilter = p; }
    void SetAxisFilterParameters(HLShelfParameters const& p) { axisFilter = p; }
    void SetFreqLow(float hz) { freqLow = hz; }
    void SetFreqHigh(float hz) { freqHigh = hz; }
    // Limited to [MinPanRev, MaxPanRev].
    void SetPanRev(float v);
    Orientation const& GetOrientation() const { return orientation; }
    Aperture const& GetAperture() const { return aperture; }
    float GetFreqLow() const { return freqLow; }
    float GetFreqHigh() const { return freqHigh; }

    void GetSourceDspParameters(SourceDspParameters& p);
    void GetReverbDspParameters(ReverbDspParameters& p);
    void GetDspParameters(SourceDspParameters& s, ReverbDspParameters& r);

private:
    void convertFactors();
    void convertCriteria();
    void setFactor(float& field, float v);
    void setCriterion(float& field, float v);
    void updateLocalisation();
    void updateDsp();

    PerceptualFactors factors;
    AcousticalCriteria criteria;
    float distance;
    Orientation orientation;
    Aperture aperture;
    HLShelfParameters omniFilter;
    HLShelfParameters axisFilter;
    float radius;
    float drop;
    float freqLow;
    float freqHigh;
    float previousDistance;
    DropModel dropModel;
    float energyDirect, energyEarly, energyCluster, energyReverb;
    float edtLower, edtUpper;
    SourceDspParameters sourceDsp;
    ReverbDspParameters reverbDsp;
};

}  // namespace Vorn
