#pragma once
// Higher-order ambisonic decoders: circular harmonics (HOA2DDecoder, 2N + 1
// inputs) or spherical harmonics (HOA3DDecoder, (N + 1)^2 inputs) of order N
// to any loudspeaker layout. The decoding matrix is the projection C^T / L
// (2-D N2D: its non-omnidirectional rows halved, so that it is the basic
// decoder as in SN2D) or the pseudo-inverse pinv(C) of the re-encoding
// matrix C of the layout; 2-D decoders start in SN2D, as the encoder does; the
// inputs may be weighted per degree (in-phase, max-rE), in one band or in two
// bands split at a crossover.
//
// Setters and SetLoudspeakerPositions recompute the matrix (SVD; allocates):
// call them from a message thread between blocks, never from the audio thread.
// Process is real-time safe and leaves the caller's input buffers untouched;
// outputs may alias inputs.
#include "decoders/VornDecoder.h"
#include "filters/VornAmbisonicShelving.h"
#include "filters/VornSignalMatrix.h"
#include "geometry/VornSphericalHarmonics.h"
#include "math/TarnoDspMatrix.h"

#include <map>
#include <string>
#include <vector>

namespace Vorn {

class HOADecoder : public Decoder {
public:
    enum HOADecoderMethod : unsigned int { Projection = 0, PseudoInverse = 1 };
    enum HOADecoderType : unsigned int { Basic = 0, InPhase = 1, MaxRe = 2, BasicMaxRe = 3, MaxReInPhase = 4 };
    enum HOADecoderSubType : unsigned int { TwoD = 0, ThreeD = 1 };
    enum HOADecodingConvention : unsigned int { SN3D = 0, N3D = 1, SN2D = 4, N2D = 5 };

    struct HOADecoderInfos {
        unsigned int order;
        HOADecoderMethod method;
        HOADecoderType type;
        HOADecoderSubType subtype;
        HOADecodingConvention convention;
        float conditioning;
        float regularity;
        float semiRegularity;
        SphericalHarmonicsSorting sorting;
    };

    // Layouts whose conditioning exceeds this many dB decode poorly.
    static double DecoderConditionningThreshold;

    HOADecoder(unsigned int numInputs, unsigned int numOutputs, HOADecoderMethod method, HOADecoderType type,
               HOADecodingConvention convention);
    ~HOADecoder() override = default;

    // Block operations. Process: real-time safe; inputs are only read.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override;
    // Sizes the weighting and band scratch. May allocate.
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;
    // For a decoder made to replace a playing one of the same counts: its gains
    // move on from those the playing one is at (a fresh matrix would start
    // from silence), a dual-band type replacing a dual-band type keeps the
    // band filters' memories, and another weighting type cross-fades from the
    // playing one's. Real-time safe.
    void ContinueFrom(HOADecoder const& playing);
    // Recomputes the decoding matrix. Not for the audio thread.
    void SetLoudspeakerPositions(CartesianVector const* positions) override;
    bool NeedsLoudspeakerPositions() const override { return true; }

    // Settings; each but SetCrossover recomputes the matrix.
    void SetDecoderMethod(HOADecoderMethod method);
    void SetDecoderMethod(char const* name);
    void SetDecoderType(HOADecoderType type);
    void SetDecoderType(char const* name);
    virtual void SetDecodingConvention(HOADecodingConvention convention) = 0;
    void SetDecodingConvention(char const* name);
    void SetSphericalHarmonicsSorting(SphericalHarmonicsSorting sorting);
    void SetSphericalHarmonicsSorting(char const* name);
    void SetCrossover(float hertz);
    void forceUpdate();

    HOADecoderMethod GetDecoderMethod() const { return method; }
    HOADecoderType GetDecoderType() const { return type; }
    HOADecodingConvention GetDecodingConvention() const { return convention; }
    SphericalHarmonicsSorting GetSphericalHarmonicsSorting() const { return sorting; }
    unsigned int GetOrder() const { return order; }
    double GetConditioning() const { return conditioning; }
    void GetDecoderInfos(HOADecoderInfos& infos) const;

    // L rows x numInputs columns: C^T / L (projection) or pinv(C); untouched for
    // any other method.
    void GetDecoderMatrix(tarnodsp::MatrixDouble& matrix) const;
    // det((P P^T) / L) and det(P P^T), P = C / L of the last computation.
    float CheckLoudspeakersSetupRegularity() const;
    float CheckLoudspeakersSetupSemiRegularity() const;

    // Weights per input channel, as used by Process.
    std::vector<double> const& GetMaxReWeights() const { return maxReWeights; }
    std::vector<double> const& GetInPhaseWeights() const { return inPhaseWeights; }

    // True for the names of the tables (aliases included).
    static bool IsHOADecoderMethodName(char const* name);
    static bool IsHOADecoderTypeName(char const* name);
    static bool IsHOADecoderConventionName(char const* name);
    static HOADecoderMethod GetHOADecoderMethod(char const* name);
    static HOADecoderType GetHOADecoderType(char const* name);
    static HOADecodingConvention GetHOADecoderConvention(char const* name);
    static SphericalHarmonicsSorting GetSphericalHarmonicsSorting(char const* name);
    static char const* GetHOADecoderMethodName(HOADecoderMethod method);
    static char const* GetHOADecoderTypeName(HOADecoderType type);
    static char const* GetHOADecoderSubTypeName(HOADecoderSubType subtype);
    static char const* GetHOADecoderConventionName(HOADecodingConvention convention);
    static char const* GetSphericalHarmonicsSortingName(SphericalHarmonicsSorting sorting);

    static void initHOADecoderMethodsMap();
    static void initHOADecoderTypeMap();
    static void initHOADecoderConventionMap();
    static void initSphericalHarmonicsSortingMap();

protected:
    virtual void computeReencodingMatrix() = 0;
    virtual void getSpeakerGains(unsigned int speaker, double* gains);
    // The encoding gains of a direction in the current normalisation.
    virtual std::vector<double> encode(CartesianVector const& position) const = 0;
    // Rebuilds the weights (they depend on the order only) and their float copies.
    virtual void computeWeights() = 0;
    // Shared by both dimensions: C from encode(), pseudo-inverse, conditioning.
    void computeMatricesFromEncoding();
    void updateWeightCopies();
    void processChunk(float** outputs, float** inputs, unsigned long n);
    // The inputs weighted as type t gives them (lows and highs split already
    // for a dual-band t).
    void weightInto(HOADecoderType t, float** destination, float** inputs, unsigned long n) const;
    bool splittersRunning() const;

    unsigned int order;
    HOADecoderMethod method;
    HOADecoderType type;
    HOADecoderSubType subtype;
    HOADecodingConvention convention;
    SignalMatrix gainMatrix;
    tarnodsp::MatrixDouble projection;
    tarnodsp::MatrixDouble pseudoInverse;
    double conditioning;
    std::vector<CartesianVector> positions;
    SphericalHarmonicsSorting sorting;
    MultiAmbisonicShelving bandSplitters;
    std::vector<double> maxReWeights;
    std::vector<double> inPhaseWeights;

    // Audio-thread copies and scratch, sized at construction and in SetMaxBlockSize.
    std::vector<float> maxReWeightsF;
    std::vector<float> inPhaseWeightsF;
    std::vector<float> scratchLow;
    std::vector<float> scratchHigh;
    std::vector<float*> lowChannels;
    std::vector<float*> highChannels;
    std::vector<float*> inputViews;
    std::vector<float*> outputChannels;

    // A change of weighting type cross-fades from the former type over the
    // gain matrix's 30 ms: the weights act before the matrix and would
    // otherwise step at once.
    // Until the first block there is nothing to fade from.
    bool played;
    HOADecoderType fadingFrom;
    unsigned long fadeLength;
    unsigned long fadeRemaining;
    std::vector<float> scratchNew;
    std::vector<float> scratchOld;
    std::vector<float*> newChannels;
    std::vector<float*> oldChannels;
};

class HOA2DDecoder : public HOADecoder {
public:
    HOA2DDecoder(unsigned int numInputs, unsigned int numOutputs, HOADecoderMethod method, HOADecoderType type);
    ~HOA2DDecoder() override = default;

    // (numInputs - 1) / 2 whole and at least 1; otherwise a NullDecoder.
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    using HOADecoder::SetDecodingConvention;
    // Only SN2D and N2D are taken; the matrix is recomputed in every case.
    void SetDecodingConvention(HOADecodingConvention convention) override;

protected:
    void computeReencodingMatrix() override;
    std::vector<double> encode(CartesianVector const& position) const override;
    void computeWeights() override;
};

class HOA3DDecoder : public HOADecoder {
public:
    HOA3DDecoder(unsigned int numInputs, unsigned int numOutputs, HOADecoderMethod method, HOADecoderType type);
    ~HOA3DDecoder() override = default;

    // sqrt(numInputs) - 1 whole and at least 1; otherwise a NullDecoder.
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    using HOADecoder::SetDecodingConvention;
    // Only SN3D and N3D are taken; the matrix is recomputed in every case.
    void SetDecodingConvention(HOADecodingConvention convention) override;

protected:
    void computeReencodingMatrix() override;
    std::vector<double> encode(CartesianVector const& position) const override;
    void computeWeights() override;
};

}  // namespace Vorn
