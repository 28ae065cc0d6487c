/*
 * Compile-time numbers for the room model, grouped by the part that reads them, next to one vector
 * object that is defined in a source file and so gets storage of its own. Nothing here applies a
 * limit: code that takes a value from outside has to clamp it, as Delgen does with the
 * distribution range. Several numbers are tied to others by value only, so changing one calls for
 * a look at its partners.
 */
#pragma once
// The one table of defaults and limits of the library. Every source, room,
// shelf, reverberation, head and loudspeaker parameter that the room model,
// the renderer, the host objects and the editors default or clamp is read
// from here, so that all of them agree.
//
// Units: impulse-response times and delays in ms, decay times in s,
// frequencies in Hz, gains in dB, distances in m, angles as the name says.
// The class has no instances.
#include "geometry/VornCartesianVector.h"

namespace Vorn {

class VornDefaultParameters {
public:
    VornDefaultParameters() = delete;

    // General
    static constexpr float DefaultSampleRate = 44100.0f;
    // The corners lie two octaves either side of 1000 Hz (1000 / 4 and 1000 * 4). The scene pair
    // below lies two and a half octaves out: 1000 / 2^2.5 is 177 and 1000 * 2^2.5 is 5657.
    static constexpr float DefaultFreqLow = 250.0f;
    static constexpr float DefaultFreqHigh = 4000.0f;
    static constexpr float SceneDefaultFreqLow = 177.0f;
    static constexpr float SceneDefaultFreqHigh = 5657.0f;

    // Late reverberation
    static constexpr float DefaultDecayTime = 1.995f;
    static constexpr float DefaultRelativeDecayLow = 1.0f;
    static constexpr float DefaultRelativeDecayMedium = 1.0f;
    static constexpr float DefaultRelativeDecayHigh = 0.5f;
    static constexpr float DefaultReverbCrossoverFrequencyLow = 250.0f;
    // One octave above DefaultFreqHigh, though the low crossover equals DefaultFreqLow: the
    // general pair cannot stand in for this one.
    static constexpr float DefaultReverbCrossoverFrequencyHigh = 8000.0f;
    static constexpr float DefaultReverbGain = 0.0f;
    static constexpr float DefaultAirRolloffFrequency = 10000.0f;
    static constexpr bool DefaultReverbInfinite = false;
    static constexpr bool DefaultReverbAirAbsorption = true;
    static constexpr float MinDecayTime = 0.1f;
    static constexpr float MaxDecayTime = 10.0f;
    static constexpr float MinDecayTimeLow = 0.1f;
    static constexpr float MaxDecayTimeLow = 10.0f;
    static constexpr float MinDecayTimeMed = 0.1f;
    static constexpr float MaxDecayTimeMed = 10.0f;
    static constexpr float MinDecayTimeHigh = 0.1f;
    // A tenth of the ceiling of the low and middle bands, so one clamp shared by the three would
    // let high-band values up to 10 through.
    static constexpr float MaxDecayTimeHigh = 1.0f;
    static constexpr float MinEarlyDecayTime = 0.1f;
    static constexpr float MaxEarlyDecayTime = 10.0f;
    static constexpr float MinRoomVolume = 10.0f;
    static constexpr float MaxRoomVolume = 15000.0f;

    // Doppler
    static constexpr float DopplerMaxDelay = 300.0f;
    static constexpr bool DefaultDoppler = false;

    // Shelving filters: global, low, mid, high gain, low and high corner
    static constexpr float HLShelfDefaultGain = 0.0f;
    static constexpr float HLShelfDefaultGainLow = 0.0f;
    static constexpr float HLShelfDefaultGainMed = 0.0f;
    static constexpr float HLShelfDefaultGainHigh = 0.0f;
    static constexpr float HLShelfDefaultFreqLow = 250.0f;
    static constexpr float HLShelfDefaultFreqHigh = 4000.0f;
    // As amplitude factors the global gain runs from 0.001 to about 3.16 and a band gain from
    // about 0.032 to 31.6: the two need separate clamps.
    static constexpr float MinHLShelfGlobalGaindB = -60.0f;
    static constexpr float MaxHLShelfGlobalGaindB = 10.0f;
    static constexpr float MinHLShelfGaindB = -30.0f;
    static constexpr float MaxHLShelfGaindB = 30.0f;
    static constexpr float MinHLShelfFrequency = 20.0f;
    // Just below half of DefaultSampleRate (22050 Hz). At 32000 Hz half the rate is only 16000, so
    // a filter running there needs a lower limit of its own.
    static constexpr float MaxHLShelfFrequency = 20000.0f;

    // Delay distributions and the impulse-response time structure
    static constexpr float DefaultDistribution = 0.5f;
    // Both limits stay strictly inside (0, 1) because Delgen::recalc forms 1 / distribution - 1: 0
    // would divide by zero, and 1 would give an exponent of 0, which puts all delays on the
    // maximum. The limits themselves give 9 and about 0.11.
    static constexpr float MinDistribution = 0.1f;
    static constexpr float MaxDistribution = 0.9f;
    static constexpr float DefaultEarlyStart = 22.22f;
    static constexpr float DefaultEarlyEnd = 39.71f;
    static constexpr float DefaultEarlyDistr = 0.5f;
    static constexpr float DefaultEarlyShape = 0.5f;
    static constexpr float DefaultEarlyWidth = 30.0f;
    static constexpr float MinEarlyWidth = 10.0f;
    static constexpr float MaxEarlyWidth = 180.0f;
    static constexpr float MinEarlyShape = 0.0f;
    static constexpr float MaxEarlyShape = 1.0f;
    static constexpr float MinEarlyStart = 1.0f;
    static constexpr float MaxEarlyStart = 120.0f;
    // Start and end share one range, so clamping them separately does not order them: a start of
    // 120 with an end of 1 passes both. Delgen::SetMinMax lifts such an end above the start.
    static constexpr float MinEarlyEnd = 1.0f;
    static constexpr float MaxEarlyEnd = 120.0f;
    static constexpr float MinClusterStart = 1.0f;
    static constexpr float MaxClusterStart = 300.0f;
    static constexpr float MinClusterEnd = 1.0f;
    static constexpr float MaxClusterEnd = 300.0f;
    static constexpr float MinReverbStart = 1.0f;
    static constexpr float MaxReverbStart = 500.0f;
    // The cluster begins 2.76 ms after DefaultEarlyEnd, and DefaultReverbStart comes 10.27 ms
    // before the cluster ends, so by default the last two sections overlap.
    static constexpr float DefaultClusterStart = 42.47f;
    static constexpr float DefaultClusterEnd = 105.64f;
    static constexpr float DefaultClusterDistr = 0.5f;
    static constexpr float DefaultReverbStart = 95.37f;
    static constexpr float DefaultReverbDistr = 0.5f;
    static constexpr float DefaultReverbModalDensity = 0.86f;
    static constexpr float MinReverbModalDensity = 0.2f;
    static constexpr float MaxReverbModalDensity = 4.0f;

    // Input and output gains of sources and rooms
    static constexpr float MinSourceInputGaindB = -30.0f;
    static constexpr float MaxSourceInputGaindB = 10.0f;
    static constexpr float MinReverbInputGaindB = -30.0f;
    static constexpr float MaxReverbInputGaindB = 10.0f;
    static constexpr float MinSourceOutputGaindB = -30.0f;
    static constexpr float MaxSourceOutputGaindB = 10.0f;
    static constexpr float MinReverbOutputGaindB = -30.0f;
    static constexpr float MaxReverbOutputGaindB = 10.0f;
    // 0 dB is a factor of 1. The lower limits of -30 dB are a factor of about 0.032, so a gain at
    // its minimum is quiet but not silent.
    static constexpr float DefaultSourceInputGaindB = 0.0f;
    static constexpr float DefaultSourceOutputGaindB = 0.0f;
    static constexpr float DefaultReverbInputGaindB = 0.0f;
    static constexpr float DefaultReverbOutputGaindB = 0.0f;

    // Head model and HRTF sets
    static constexpr float DefaultHeadRadius = 0.0875f;
    static constexpr float DefaultTorsoRadius = 0.169f;
    static constexpr float DefaultNeckHeight = 0.053f;
    static constexpr float DefaultHRTFMeasurementSphereRadius = 2.08f;

    // Source distance, radius, drop and reverberation panning
    static constexpr float maxSourceDistance = 100.0f;
    // At about 343 m/s, maxSourceDistance takes some 292 ms, which just fits into DopplerMaxDelay.
    // A distance beyond roughly 103 m would need a longer delay as well.
    static constexpr float minSourceDistance = 0.3f;
    static constexpr float sourceReferenceDistance = 1.0f;
    static constexpr float MinRadius = 0.2f;
    static constexpr float MaxRadius = 100.0f;
    static constexpr float DefaultRadius = 1.0f;
    static constexpr float DefaultDrop = 6.0f;
    // Negative drops are allowed, so code that uses the value must not count on its sign.
    static constexpr float MinDrop = -10.0f;
    static constexpr float MaxDrop = 30.0f;
    static constexpr float MinPanRev = 0.0f;
    static constexpr float MaxPanRev = 1.0f;
    static constexpr float DefaultPanRev = 0.0f;

    // Orientation and aperture of a source (radians unless the name says degrees)
    static constexpr float DefaultYaw = 0.0f;
    static constexpr float DefaultPitch = 0.0f;
    // The radian values are separate literals, not computed from the degree ones: 80 * pi / 180 is
    // 1.3962634 and 10 * pi / 180 is 0.17453292. Change both of a pair together, or callers
    // working in different units get different limits.
    static constexpr float DefaultApertureRadians = 1.3962634f;
    static constexpr float DefaultApertureDegrees = 80.0f;
    static constexpr float MinApertureDegrees = 10.0f;
    static constexpr float MaxApertureDegrees = 180.0f;
    static constexpr float MinAperture = 0.17453292f;
    static constexpr float MaxAperture = 3.1415927f;
    // Pitch covers a full turn rather than 90 degrees up and down, so two pairs can name one
    // direction: pitch 100 at yaw 0 points where pitch 80 at yaw 180 does.
    static constexpr float MinPitchDegrees = -180.0f;
    static constexpr float MaxPitchDegrees = 180.0f;
    static constexpr float MinPitch = -3.1415927f;
    static constexpr float MaxPitch = 3.1415927f;
    static constexpr float MinYawDegrees = -180.0f;
    static constexpr float MaxYawDegrees = 180.0f;
    static constexpr float MinYaw = -3.1415927f;
    static constexpr float MaxYaw = 3.1415927f;

    // Transaural loudspeaker pair (degrees between the loudspeakers)
    static constexpr float DefaultLoudSpeakersAngleForTransaural = 30.0f;
    static constexpr float MinLoudSpeakersAngleForTransaural = 10.0f;
    static constexpr float MaxLoudSpeakersAngleForTransaural = 170.0f;

    // Acoustical criteria defaults
    static constexpr float DefaultCritSourcePresence = -10.0f;
    static constexpr float DefaultCritSourceWarmth = 0.0f;
    static constexpr float DefaultCritSourceBrillance = 0.0f;
    static constexpr float DefaultCritRoomPresence = -24.0f;
    static constexpr float DefaultCritEarlyDecayTime = 1.097f;
    static constexpr float DefaultCritApparentSourceWidth = -12.1f;
    // Equal to DefaultDecayTime, as the next two are to DefaultRelativeDecayLow and
    // DefaultRelativeDecayHigh. Nothing enforces this, so keep the numbers in step.
    static constexpr float DefaultCritRT60 = 1.995f;
    static constexpr float DefaultCritHeaviness = 1.0f;
    static constexpr float DefaultCritLiveness = 0.5f;

    // Perceptual factors: default, minimum, maximum
    static constexpr float DefaultFactSourcePresence = 90.0f;
    // The factors start at 0 and have scales of their own: source presence defaults to 90 here but
    // to -10 among the criteria, so the two sets cannot be exchanged.
    static constexpr float MinFactSourcePresence = 0.0f;
    static constexpr float MaxFactSourcePresence = 120.0f;
    static constexpr float DefaultFactSourceWarmth = 30.0f;
    static constexpr float MinFactSourceWarmth = 0.0f;
    static constexpr float MaxFactSourceWarmth = 60.0f;
    static constexpr float DefaultFactSourceBrillance = 30.0f;
    static constexpr float MinFactSourceBrillance = 0.0f;
    static constexpr float MaxFactSourceBrillance = 60.0f;
    static constexpr float DefaultFactRoomPresence = 48.0f;
    static constexpr float MinFactRoomPresence = 0.0f;
    static constexpr float MaxFactRoomPresence = 120.0f;
    static constexpr float DefaultFactRunningReverberance = 34.0f;
    static constexpr float MinFactRunningReverberance = 0.0f;
    static constexpr float MaxFactRunningReverberance = 50.0f;
    static constexpr float DefaultFactEnvelopment = 24.0f;
    static constexpr float MinFactEnvelopment = 0.0f;
    static constexpr float MaxFactEnvelopment = 50.0f;
    static constexpr float DefaultFactRoomReverberance = 65.0f;
    static constexpr float MinFactRoomReverberance = 0.0f;
    static constexpr float MaxFactRoomReverberance = 100.0f;
    static constexpr float DefaultFactHeaviness = 25.0f;
    static constexpr float MinFactHeaviness = 0.0f;
    static constexpr float MaxFactHeaviness = 50.0f;
    static constexpr float DefaultFactLiveness = 35.0f;
    static constexpr float MinFactLiveness = 0.0f;
    static constexpr float MaxFactLiveness = 50.0f;

    // Loudspeaker time alignment
    static constexpr float DefaultSpeakerDelayForTimeAlignment = 0.0f;
    static constexpr float MinSpeakerDelayForTimeAlignment = 0.0f;
    // At about 343 m/s, 100 ms makes up for a path difference of some 34 m. The minimum of 0 means
    // that alignment can only hold a loudspeaker back.
    static constexpr float MaxSpeakerDelayForTimeAlignment = 100.0f;

    // One metre straight ahead. Set when the library is loaded, before any
    // object is created; never changed afterwards.
    static CartesianVector const DefaultSourcePosition;
};

}  // namespace Vorn
