#pragma once
// Base of the two-loudspeaker crosstalk cancellers. Inputs: the binaural pair
// (0 left ear, 1 right ear); outputs: the left and the right loudspeaker. Each
// variant is a small fixed network of filters (biquad cascades or FIR filters,
// as the loaded set says) whose coefficients come from the measured point of a
// filter set chosen by the two loudspeaker positions.
//
// LoadFromFile, SetLoudspeakerPositions, SetFIRFiltersImplementationMethod and
// the filter-kind change rebuild or reload filters: message thread only, never
// while Process runs. Process is real-time safe and silent while no set is
// in use or either input is flagged inactive; blocks longer than the configured
// maximum are processed in pieces.
#include "TarnoDspFilter.h"
#include "decoders/VornDecoder.h"
#include "hrtf/VornHRTF.h"
#include "hrtf/VornTransauralDataLoader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vorn {

class TransauralDecoder : public Decoder {
public:
    ~TransauralDecoder() override = default;

    // Two-speaker network on both inputs; see the class note.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) final;
    void SetSamplerate(float sr) override;
    // Passes n to every filter and sizes the scratch buffers. May allocate.
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;
    // Symmetry test, left/right assignment, then new coefficients.
    void SetLoudspeakerPositions(CartesianVector const* positions) override;

    // True when the set is now in use, false when it was refused (wrong type,
    // filter kind, filter count or biquad layout). Loader exceptions
    // (tarnodsp::TarnoDspException) pass unchanged and leave the decoder as it was.
    virtual bool LoadFromFile(char const* path);
    // Header of the set in use, null without one; valid until the next accepted load.
    virtual HrtfHeaderInfos const* GetHrtfHeaderInfos() const;
    virtual void SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation method);
    virtual void SetFIRFiltersImplementationMethod(char const* methodName);
    virtual bool CanProcessThisTypeOfFilter(HrtfFilterType type) const;
    // Loudspeaker positions of the measured point(s) in use; the origin twice without a set.
    virtual void GetSpeakersPositions(CartesianVector& left, CartesianVector& right) const;
    virtual unsigned int getExpectedNumberOfFiltersInHrtfFiles() const = 0;
    virtual HrtfType getExpectedHrtfTypeInHrtfFiles() const = 0;

    bool IsSpeakersSetupSymmetric() const { return symmetricSetup; }
    bool IsTransauralRecursiveAsymmetric() const;
    bool IsTransauralDecoderFeedforward() const;
    bool IsTransauralDecoderShufflerSymmetric() const;

    // Replaces every filter of the wrong kind (FIR for type 1, 6-stage biquad
    // cascades otherwise) and configures the new ones.
    void changeFiltersType(HrtfFilterType type);
    // Coefficients from the set in use and the current loudspeaker pair.
    virtual void updateFiltersCoefficients() = 0;
    // Scratch buffers to n samples (new samples zero).
    virtual void resize(unsigned int n);

    // Clamped to 0.01 .. 0.25 m; ears at the head centre -/+ (r, 0, 0).
    void SetListenerHeadRadius(float radius);
    void updateEarsPositions();
    float GetListenerHeadRadius() const { return headRadius; }
    CartesianVector GetLeftEarPosition() const { return leftEar; }
    CartesianVector GetRightEarPosition() const { return rightEar; }
    CartesianVector GetLeftSpeakerPosition() const { return leftSpeaker; }
    CartesianVector GetRightSpeakerPosition() const { return rightSpeaker; }
    unsigned int GetFilterOrder() const { return filterOrder; }
    // Number of filters of the network and access to one (for inspection).
    unsigned int GetNumFilters() const { return static_cast<unsigned int>(filters.size()); }
    tarnodsp::Filter const* GetFilter(unsigned int index) const;

protected:
    enum class SetKind { Symmetric, Asymmetric, Binaural };

    // numFilters 6-stage cascades; both counts are 2 whatever the arguments.
    TransauralDecoder(unsigned int numFilters, SetKind kind, float symmetryTolerance);

    // The network, on both inputs, n at most the configured block size.
    virtual void processBlock(float** outputs, float** inputs, unsigned long n) = 0;
    virtual bool isReady() const { return hasSet(); }
    // After a set was accepted, before updateFiltersCoefficients.
    virtual void prepareFilters(HrtfHeaderInfos const& header);
    // Why a set read for this decoder cannot be used by its network (a feedback
    // loop that would grow), empty when it can; one of the two sets is given.
    virtual std::string networkProblem(HrtfData*, TransauralData*) const { return {}; }

    bool hasSet() const { return symmetricSet != nullptr || asymmetricSet != nullptr; }
    bool acceptsHeader(HrtfHeaderInfos const& header) const;
    // Filter k of a point (L coefficients) into filter; false when the point is short.
    static bool setFilter(tarnodsp::Filter& filter, std::vector<float> const& coefficients, unsigned int k,
                          unsigned int length);
    // Copies a filter's coefficients into v; v unchanged when no set is in use.
    void getCoefficients(unsigned int filter, std::vector<float>& v) const;
    unsigned int pieceSize() const { return buffersize > 0 ? buffersize : 1; }

    std::vector<std::unique_ptr<tarnodsp::Filter>> filters;
    std::uint32_t filterOrder;
    CartesianVector leftSpeaker;
    CartesianVector rightSpeaker;
    // Positions reported by GetSpeakersPositions, from the point(s) in use.
    CartesianVector reportedLeft;
    CartesianVector reportedRight;
    std::unique_ptr<HrtfData> symmetricSet;
    std::unique_ptr<TransauralData> asymmetricSet;
    std::vector<float> pointCoefficients;  // copy of the point in use
    float headRadius;
    CartesianVector headCenter;
    CartesianVector leftEar;
    CartesianVector rightEar;
    bool symmetricSetup;
    SetKind setKind;
    float symmetryTolerance;
};

}  // namespace Vorn
