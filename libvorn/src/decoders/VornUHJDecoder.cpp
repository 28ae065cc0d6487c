/*
 * Converts audio blocks from B-format to UHJ and back with fixed weighted sums of phase-shifted
 * signals. Process checks the activity flags, then cuts the block into pieces that fit the work
 * buffers and hands them to processPiece. There a PhaseSplit per signal yields a reference copy
 * and a copy 90 degrees ahead, from which the outputs are summed. The networks carry history from
 * one piece to the next, so pieces must run in time order and Clear is needed before unrelated
 * audio. SetMaxBlockSize sets the piece length and the buffer sizes together.
 */
#include "decoders/VornUHJDecoder.h"

#include "decoders/VornNullDecoder.h"

#include <algorithm>
#include <initializer_list>

namespace Vorn {

namespace {

// Work buffers hold one configured block (at least one sample).
void sizeWork(std::vector<float>& buffer, unsigned int n) { buffer.assign(n > 0 ? n : 1, 0.0f); }

// Zeroes the contents but keeps the size, so nothing is allocated.
void clearWork(std::vector<float>& buffer) { std::fill(buffer.begin(), buffer.end(), 0.0f); }

// Longer blocks than the work buffers hold go through in pieces.
template <class Piece>
void forEachPiece(float** outputs, float** inputs, unsigned long n, unsigned int blockSize, unsigned int numInputs,
                  unsigned int numOutputs, Piece piece)
{
    // A size of zero would keep the loop from advancing; one sample matches the minimum that
    // sizeWork allocates.
    unsigned long const size = blockSize > 0 ? blockSize : 1;
    // Four entries are enough because both Create functions admit at most four channels on either
    // side.
    float* ins[4];
    float* outs[4];
    // With a block size of 256, n = 600 runs as 256, 256 and 88 samples; n = 0 runs no piece.
    for (unsigned long offset = 0; offset < n; offset += size) {
        unsigned long const count = std::min(size, n - offset);
        // Shifted pointers go into local arrays, so the caller's pointer arrays stay unchanged.
        for (unsigned int i = 0; i < numInputs; ++i)
            ins[i] = inputs[i] + offset;
        for (unsigned int o = 0; o < numOutputs; ++o)
            outs[o] = outputs[o] + offset;
        piece(outs, ins, count);
    }
}

}  // namespace

// The network and both buffers take the same n, since process lets the network write a full piece
// into each buffer.
void PhaseSplit::resize(unsigned int n)
{
    network.SetMaxBlockSize(n);
    sizeWork(reference, n);
    sizeWork(lead, n);
}

void PhaseSplit::clear()
{
    network.Clear();
    clearWork(reference);
    clearWork(lead);
}

void PhaseSplit::process(float* input, unsigned long n)
{
    // Channel order matters: the network writes its reference phase to output 0 and the 90-degree
    // lead to output 1. The results last until the next call.
    float* outs[2] = {reference.data(), lead.data()};
    float* ins[1] = {input};
    network.Process(outs, ins, n, tarnodsp::allActiveInputs);
}

// ---------------------------------------------------------------------------

Bformat2UHJDecoder::Bformat2UHJDecoder(unsigned int nIn, unsigned int nOut) : mode(0)
{
    // Three inputs give mode 0 or 1, four inputs give 2, 3 or 4 for two, three or four outputs.
    // processPiece tests the channel counts themselves, not this number.
    if (nIn == 3)
        mode = nOut == 2 ? 0 : 1;
    else
        mode = nOut == 2 ? 2 : (nOut == 3 ? 3 : 4);
    initDecoder(nIn, nOut);
    SetMaxBlockSize(buffersize);
}

Decoder* Bformat2UHJDecoder::Create(unsigned int nIn, unsigned int nOut)
{
    // Three inputs with four outputs are refused because Q is made from Z alone.
    if (((nIn == 3 || nIn == 4) && (nOut == 2 || nOut == 3)) || (nIn == 4 && nOut == 4))
        return new Bformat2UHJDecoder(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void Bformat2UHJDecoder::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    // L, R and T each mix W, X and Y, so one missing signal would leave a wrong encoding rather
    // than a partial one.
    if (!tarnodsp::IsInputActive(activeInputs, 0) || !tarnodsp::IsInputActive(activeInputs, 1) ||
        !tarnodsp::IsInputActive(activeInputs, 2)) {
        Mute(outputs, n);
        return;
    }
    forEachPiece(outputs, inputs, n, buffersize, numInputs, numOutputs,
                 [this](float** outs, float** ins, unsigned long count) { processPiece(outs, ins, count); });
}

void Bformat2UHJDecoder::processPiece(float** outputs, float** inputs, unsigned long n)
{
    // Y (and Z) take the same network as W and X, so that every term of a sum
    // is in the same reference phase. The equations take X to the front and
    // Y to the left; our B-format has X to the right and Y to the front, so
    // x is our Y and y is our X negated (the sign is in the coefficients).
    w.process(inputs[0], n);
    x.process(inputs[2], n);
    y.process(inputs[1], n);
    // With fewer than four outputs a Z input is ignored. When it is used, its network must run
    // before the first output is written, as the outputs may share memory with the inputs.
    bool const withQ = numOutputs == 4 && numInputs == 4;
    if (withQ)
        z.process(inputs[3], n);
    float const* w0 = w.reference.data();
    float const* w90 = w.lead.data();
    float const* x0 = x.reference.data();
    float const* x90 = x.lead.data();
    float const* y0 = y.reference.data();
    float* S = sum.data();
    float* D = difference.data();
    for (unsigned long i = 0; i < n; ++i) {
        S[i] = 0.9396926f * w0[i] + 0.185574f * x0[i];
        // The lead copies stand for the terms multiplied by j. As y0 is our X, a value of 1 there
        // lowers D by 0.655, which moves L by -0.328 and R by +0.328: a source on the right leans
        // to the right channel.
        D[i] = -0.3420201f * w90[i] + 0.5098604f * x90[i] - 0.6554516f * y0[i];
    }
    if (numOutputs > 2) {
        float* T = outputs[2];
        for (unsigned long i = 0; i < n; ++i)
            T[i] = -0.1432f * w90[i] + 0.6512f * x90[i] + 0.7071f * y0[i];
    }
    if (withQ) {
        float const* z0 = z.reference.data();
        float* Q = outputs[3];
        for (unsigned long i = 0; i < n; ++i)
            Q[i] = 0.9772f * z0[i];
    }
    float* L = outputs[0];
    float* R = outputs[1];
    for (unsigned long i = 0; i < n; ++i) {
        L[i] = 0.5f * S[i] + 0.5f * D[i];
        R[i] = 0.5f * S[i] - 0.5f * D[i];
    }
}

void Bformat2UHJDecoder::SetSamplerate(float sr)
{
    samplerate = sr;
    // All four networks take the rate, including z when this channel layout never feeds it.
    for (PhaseSplit* split : {&w, &x, &y, &z})
        split->network.SetSamplerate(sr);
}

void Bformat2UHJDecoder::SetMaxBlockSize(unsigned int n)
{
    // Process uses buffersize as its piece length, so it must change together with the buffers
    // below.
    buffersize = n;
    for (PhaseSplit* split : {&w, &x, &y, &z})
        split->resize(n);
    sizeWork(sum, n);
    sizeWork(difference, n);
}

void Bformat2UHJDecoder::Clear()
{
    for (PhaseSplit* split : {&w, &x, &y, &z})
        split->clear();
    clearWork(sum);
    clearWork(difference);
}

// ---------------------------------------------------------------------------

UHJ2BformatDecoder::UHJ2BformatDecoder(unsigned int nIn, unsigned int nOut) : mode(0)
{
    // Mode selects the equations in processPiece: 0 uses L and R alone, 1 and 2 add T, and 3 also
    // makes Z from Q. In mode 2 the fourth input is not read.
    if (nIn == 2)
        mode = 0;
    else if (nIn == 3)
        mode = 1;
    else
        mode = nOut == 3 ? 2 : 3;
    initDecoder(nIn, nOut);
    SetMaxBlockSize(buffersize);
}

Decoder* UHJ2BformatDecoder::Create(unsigned int nIn, unsigned int nOut)
{
    // Z comes from Q alone, so four outputs need four inputs.
    if ((nIn == 2 && nOut == 3) || (nIn == 3 && nOut == 3) || (nIn == 4 && (nOut == 3 || nOut == 4)))
        return new UHJ2BformatDecoder(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void UHJ2BformatDecoder::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    // S and D both mix L and R, so neither can be formed when one of them is missing.
    if (!tarnodsp::IsInputActive(activeInputs, 0) || !tarnodsp::IsInputActive(activeInputs, 1)) {
        Mute(outputs, n);
        return;
    }
    forEachPiece(outputs, inputs, n, buffersize, numInputs, numOutputs,
                 [this](float** outs, float** ins, unsigned long count) { processPiece(outs, ins, count); });
}

void UHJ2BformatDecoder::processPiece(float** outputs, float** inputs, unsigned long n)
{
    float* S = sum.data();
    float* D = difference.data();
    // S and D are built in scratch, so L and R are fully read before W or X can overwrite them.
    for (unsigned long i = 0; i < n; ++i) {
        float const l = inputs[0][i];
        float const r = inputs[1][i];
        S[i] = 0.5f * l + 0.5f * r;
        D[i] = 0.5f * l - 0.5f * r;
    }
    s.process(S, n);
    d.process(D, n);
    float const* s0 = s.reference.data();
    float const* s90 = s.lead.data();
    float const* d0 = d.reference.data();
    float const* d90 = d.lead.data();
    // The equations give X to the front and Y to the left: written to our
    // front (Y) and, negated, to our right (X).
    float* W = outputs[0];
    float* X = outputs[2];
    float* Y = outputs[1];
    if (mode == 0) {
        for (unsigned long i = 0; i < n; ++i) {
            W[i] = 0.982f * s0[i] + 0.164f * d90[i];
            X[i] = 0.419f * s0[i] - 0.828f * d90[i];
            Y[i] = -(0.763f * d0[i] + 0.385f * s90[i]);
        }
        // This layout has no third input, so the code below must not be reached.
        return;
    }
    // T and Q must pass their networks before the loops below write any output, which may share
    // their memory.
    t.process(inputs[2], n);
    // Q takes a network too, so that Z stays in the reference phase of W, X, Y.
    if (mode == 3)
        q.process(inputs[3], n);
    float const* t0 = t.reference.data();
    float const* t90 = t.lead.data();
    // J is the bracket that W and X have in common: W adds 0.197 of it and X subtracts it whole.
    // With d90 = 1 and t90 = 0, J is 0.828, so W gains 0.163 and X loses 0.828.
    float* J = j.data();
    for (unsigned long i = 0; i < n; ++i)
        J[i] = 0.828f * d90[i] + 0.768f * t90[i];
    for (unsigned long i = 0; i < n; ++i) {
        W[i] = 0.982f * s0[i] + 0.197f * J[i];
        X[i] = 0.419f * s0[i] - J[i];
        Y[i] = -(0.796f * d0[i] + 0.187f * s90[i] - 0.676f * t0[i]);
    }
    if (mode == 3) {
        float const* q0 = q.reference.data();
        float* Z = outputs[3];
        for (unsigned long i = 0; i < n; ++i)
            Z[i] = 1.023f * q0[i];
    }
}

void UHJ2BformatDecoder::SetSamplerate(float sr)
{
    samplerate = sr;
    for (PhaseSplit* split : {&s, &d, &t, &q})
        split->network.SetSamplerate(sr);
}

void UHJ2BformatDecoder::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    for (PhaseSplit* split : {&s, &d, &t, &q})
        split->resize(n);
    // j is sized here with the other two; processPiece fills it in the modes that use T.
    for (std::vector<float>* work : {&sum, &difference, &j})
        sizeWork(*work, n);
}

void UHJ2BformatDecoder::Clear()
{
    for (PhaseSplit* split : {&s, &d, &t, &q})
        split->clear();
    for (std::vector<float>* work : {&sum, &difference, &j})
        clearWork(*work);
}

}  // namespace Vorn
