#pragma once
// The "surround" decoders: conversions between Lt/Rt (matrix-encoded stereo),
// L, R, S and L, C, R, S. Their gains are fixed; loudspeaker positions are
// ignored. Channel orders: Lt, Rt; L, R, S; L, C, R, S.
//
// Every Process reads each input sample before writing the outputs of that
// sample (or the whole block), so outputs may alias inputs; all are real-time
// safe once configured.
#include "decoders/VornDecoder.h"
#include "decoders/VornLtRt.h"
#include "filters/VornDelay.h"
#include "filters/VornHLShelf.h"
#include "filters/VornLowPass.h"

namespace Vorn {

// Passive matrix decoding Lt, Rt -> L, R, S (S delayed 15 ms and band-limited).
class LtRt2LRSDecoder : public Decoder {
public:
    LtRt2LRSDecoder(unsigned int numInputs, unsigned int numOutputs);
    ~LtRt2LRSDecoder() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);  // (2, 3)

    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;
    void SetLoudspeakerPositions(CartesianVector const*) override {}

protected:
    HLShelf surroundShelf;
    LowPass surroundLowPass;
    Delay surroundDelay;
};

// Passive matrix decoding Lt, Rt -> L, C, R, S.
class LtRt2LCRSDecoder : public LtRt2LRSDecoder {
public:
    LtRt2LCRSDecoder(unsigned int numInputs, unsigned int numOutputs);
    ~LtRt2LCRSDecoder() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);  // (2, 4)

    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
};

// Matrix encoding L, R, S -> Lt, Rt through LtRt.
class LRS2LtRtDecoder : public Decoder {
public:
    LRS2LtRtDecoder(unsigned int numInputs, unsigned int numOutputs);
    ~LRS2LtRtDecoder() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);  // (3, 2)

    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;
    void SetLoudspeakerPositions(CartesianVector const*) override {}

protected:
    LRS2LtRtDecoder(unsigned int numInputs, unsigned int numOutputs, LtRt::InputFormat format);
    LtRt encoder;
};

// Matrix encoding L, C, R, S -> Lt, Rt.
class LCRS2LtRtDecoder : public LRS2LtRtDecoder {
public:
    LCRS2LtRtDecoder(unsigned int numInputs, unsigned int numOutputs);
    ~LCRS2LtRtDecoder() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);  // (4, 2)
};

// Up-mix L, R, S -> L, C, R, S (a signal in L alone keeps its energy).
class LRS2LCRSDecoder : public Decoder {
public:
    LRS2LCRSDecoder(unsigned int numInputs, unsigned int numOutputs);
    ~LRS2LCRSDecoder() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);  // (3, 4)

    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override { samplerate = sr; }
    void SetMaxBlockSize(unsigned int n) override { buffersize = n; }
    void Clear() override {}
    void SetLoudspeakerPositions(CartesianVector const*) override {}
};

// Down-mix L, C, R, S -> L, R, S.
class LCRS2LRSDecoder : public Decoder {
public:
    LCRS2LRSDecoder(unsigned int numInputs, unsigned int numOutputs);
    ~LCRS2LRSDecoder() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);  // (4, 3)

    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override { samplerate = sr; }
    void SetMaxBlockSize(unsigned int n) override { buffersize = n; }
    void Clear() override {}
    void SetLoudspeakerPositions(CartesianVector const*) override {}
};

}  // namespace Vorn
