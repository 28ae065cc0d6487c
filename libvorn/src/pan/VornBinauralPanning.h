#pragma once
// Base of every binaural panner: N mono sources in, two ear signals out
// (output 0 left ear, output 1 right ear). Adds what the models share: the
// listener (position and yaw), the head radius, the choice of interaural
// delay (ITD) model, the conversion of absolute source positions into
// listener-relative ones, and the per-ear ("monaural") delays of a direction.
//
// The concrete models implement setSourceRelativePosition, which this base
// calls with the listener-relative, yaw-rotated position whenever a source,
// the listener or the ITD model changes. Setters run on the control thread
// and are not synchronised with Process; they may allocate.
#include "TarnoDspFilter.h"
#include "hrtf/VornHRTF.h"
#include "pan/VornPan.h"

#include <map>
#include <string>
#include <vector>

namespace Vorn {

// Mixing constants of the binaural models.
constexpr float BinauralSqrt2 = 1.4142135f;
constexpr float BinauralSqrt2Div2 = 0.70710677f;

class BinauralPanning : public Pan {
public:
    // Interaural delay models; the values are stored in presets, keep them.
    enum ITDType {
        BasicModel = 0,          // straight paths to two ears on a sphere
        WoodworthModel = 1,      // Woodworth, horizontal angle only
        ITDFromMeasurement = 2,  // half the ITD of the nearest measured point
        LarcherJotModel = 3,     // Woodworth on the interaural lateral angle
        SaviojaModel = 4,        // Woodworth scaled by cos(elevation)
        MillerModel = 5,         // paths around a sphere (tangent plus arc)
        NoITD = 6
    };
    static constexpr ITDType DefaultItdType = ITDFromMeasurement;
    // Every ear delay a model sets stays within the 300 ms its lines are made
    // for: a head of some tens of metres (a slip of units) would otherwise
    // grow each line towards its largest size, a hundred megabytes, and then
    // read round it.
    static constexpr float LongestEarDelay = 300.0f;  // ms
    static float LimitEarDelay(float ms) { return ms > LongestEarDelay ? LongestEarDelay : ms; }

    BinauralPanning(unsigned int numInputs, unsigned int numOutputs);
    ~BinauralPanning() override = default;

    // An index at or beyond the number of inputs, a position with a
    // non-finite component, or one whose offset from the listener leaves the
    // float range, is ignored (the source keeps its position).
    void SetSourcePosition(unsigned int index, CartesianVector const& position,
                           bool immediate) override;
    void SetSourcePositions(CartesianVector const* positions) override;
    void SetLoudspeakerPositions(CartesianVector const*) override {}
    // Resizes the stored positions; models extend it. May allocate.
    void SetNumInputs(unsigned int n) override;
    void SetNumOutputs(unsigned int n) override { numOutputs = n; }

    // Loads the model's data set; true when accepted. Reads files: control thread.
    virtual bool LoadFromFile(char const* name) = 0;
    virtual void SetFilterCrossFadeTime(float ms) = 0;
    virtual void SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation method) = 0;
    void SetFIRFiltersImplementationMethod(char const* name);
    virtual void SetListenerHeadRadius(float radius) = 0;
    // Header of the loaded set, or null for the models without one.
    virtual HrtfHeaderInfos const* GetHrtfHeaderInfos() const = 0;

    static char const* GetITDTypeName(ITDType type);
    // Unknown names select the measurement model.
    static ITDType GetITDType(char const* name);
    // True for the names of the table, aliases included.
    static bool IsITDTypeName(char const* name);
    static void initITDTypeMap();

    // Recomputes every source unless the model is already the current one.
    void SetITDType(ITDType type);
    void SetITDType(char const* name);
    ITDType GetCurrentITDType() const { return itdType; }
    void GetCurrentITDType(std::string& name) const { name = GetITDTypeName(itdType); }

    // Degrees, counter-clockwise seen from above; always recomputes every
    // source. Values that are not finite are ignored, as for the position.
    void SetListenerYaw(float degrees);
    void SetListenerPosition(CartesianVector const& position);

    // Left and right delays (ms) for a listener-relative direction; both are
    // at least 0 and their difference is the model's ITD. `point` is read by
    // the measurement model only.
    static void ComputeMonauralDelays(ITDType type, CartesianVector const& relativePosition,
                                      HrtfPoint const& point, float headRadius, float& leftDelay,
                                      float& rightDelay);

    CartesianVector const& GetRelativePosition(unsigned int index) const { return relativePositions[index]; }

protected:
    void getMonauralDelays(CartesianVector const& relative, HrtfPoint const& point, float& left,
                           float& right) const;
    // With the measurement model: the nearest point of the set; no set gives 0 ms on both ears.
    void getMonauralDelays(CartesianVector const& relative, Hrtf* hrtf, float& left, float& right) const;

    virtual void setSourceRelativePosition(unsigned int index, CartesianVector const& relative,
                                           bool immediate) = 0;

    static std::map<std::string, ITDType>& itdTypeMap();

    std::vector<CartesianVector> relativePositions;
    CartesianVector listenerPosition;
    float listenerYaw;
    ITDType itdType;
    float headRadius;
};

}  // namespace Vorn
