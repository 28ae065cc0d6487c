#pragma once
// Matrix-surround encoder: L, R, S (format 3) or L, C, R, S (format 4) to a
// two-channel Lt/Rt pair,
//   Lt = L + k C + j k S',  Rt = R + k C - j k S',  k = sqrt(1/2),
// where S' is the surround band-limited to 7 kHz with a +5 dB high shelf and
// an 18 dB cut below 35 Hz, and j the 90-degree lead of the surround all-pass
// path over the front all-pass path (fixed coefficients for 44.1 kHz).
#include "TarnoDspSignalProcessing.h"
#include "filters/VornBiquadCascade.h"
#include "filters/VornHLShelf.h"
#include "filters/VornLowPass.h"

#include <vector>

namespace Vorn {

class LtRt : public tarnodsp::SignalProcessing {
public:
    enum InputFormat : unsigned int { LRS = 3, LCRS = 4 };

    explicit LtRt(InputFormat format);
    ~LtRt() override = default;

    // Inputs are read completely before the outputs are written, so outputs
    // may alias inputs. Real-time safe; blocks longer than the configured size
    // run in pieces.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override;
    // Sizes the scratch. May allocate.
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;

    InputFormat GetInputFormat() const { return format; }

protected:
    void processPiece(float* lt, float* rt, float** inputs, unsigned long n);

    std::vector<float> scratch;  // l, r, s (and c) channels of buffersize samples
    InputFormat format;
    HLShelf surroundShelf;
    LowPass surroundLowPass;
    BiquadCascade cascades[6];
};

}  // namespace Vorn
