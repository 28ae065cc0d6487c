#pragma once
// Conversion between first-order B-format (W, X, Y, Z) and the UHJ hierarchy
// (L, R, then T and Q) with the published encoding and decoding coefficients.
// The B-format side is ours (X to the right, Y to the front, Z up); the
// equations' axes (X to the front, Y to the left) are mapped here.
// The "j" of the equations is a wide-band 90-degree phase network: every
// signal that enters a sum passes through one, so that all terms share the
// network's reference phase (output 0) or its 90-degree lead (output 1).
//
// Encoder counts (inputs, outputs): (3, 2), (3, 3), (4, 2), (4, 3), (4, 4);
// decoder counts: (2, 3), (3, 3), (4, 3), (4, 4). Process is real-time safe
// and reads every input before it writes an output (in place is safe).
#include "TarnoDspHilbert.h"
#include "decoders/VornDecoder.h"

#include <vector>

namespace Vorn {

// One phase network and its two output channels.
struct PhaseSplit {
    tarnodsp::HilbertTransform network;
    std::vector<float> reference;  // output 0
    std::vector<float> lead;       // output 1, 90 degrees ahead

    void resize(unsigned int n);
    void clear();
    void process(float* input, unsigned long n);
};

class Bformat2UHJDecoder : public Decoder {
public:
    Bformat2UHJDecoder(unsigned int numInputs, unsigned int numOutputs);
    ~Bformat2UHJDecoder() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    // Silent when W, X or Y is flagged inactive.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override;
    // Sizes every work buffer. May allocate.
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;
    void SetLoudspeakerPositions(CartesianVector const*) override {}

    unsigned int GetMode() const { return mode; }

protected:
    void processPiece(float** outputs, float** inputs, unsigned long n);

    PhaseSplit w;
    PhaseSplit x;
    PhaseSplit y;
    PhaseSplit z;
    std::vector<float> sum;
    std::vector<float> difference;
    unsigned int mode;
};

class UHJ2BformatDecoder : public Decoder {
public:
    UHJ2BformatDecoder(unsigned int numInputs, unsigned int numOutputs);
    ~UHJ2BformatDecoder() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    // Silent when L or R is flagged inactive.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;
    void SetLoudspeakerPositions(CartesianVector const*) override {}

    unsigned int GetMode() const { return mode; }

protected:
    void processPiece(float** outputs, float** inputs, unsigned long n);

    PhaseSplit s;
    PhaseSplit d;
    PhaseSplit t;
    PhaseSplit q;
    std::vector<float> sum;
    std::vector<float> difference;
    std::vector<float> j;
    unsigned int mode;
};

}  // namespace Vorn
