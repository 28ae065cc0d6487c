#pragma once
// Horizontal laws built around four corner directions (front-left,
// front-right, back-right, back-left, user azimuths in degrees: 0 ahead,
// positive to the right). A direction maps to a point (P, Q) of the square
// [-1, 1]^2 whose corners stand for the four directions (panc); bilinear
// weights of the corners are split recursively onto the loudspeakers between
// them, and the gains are the square roots of the weights (constant power).
//
// RecursivePanning ("panr"): 4, 5, 6, 7, 8 or 12 outputs.
// SurroundPanning ("surround"): 3 (L, R, S) or 4 (L, C, R, S) outputs.
#include "pan/VornAmplitudePanning.h"

namespace Vorn {

class RecursivePanning : public AmplitudePanning {
public:
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    RecursivePanning(unsigned int numInputs, unsigned int numOutputs);

    // Copies four corner azimuths; gains already computed stay until each
    // source's next position change.
    void SetCorners(float const* corners);
    float const* GetCorners() const { return corners; }

    // Sets the corners from some loudspeakers' azimuths and re-pans.
    void SetLoudspeakerPositions(CartesianVector const* positions) override;
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;

    // a: source azimuth, e: elevation (degrees), r: distance (m).
    static void panc(float a, float e, float r, float const* corners, float& P, float& Q);
    static void panr4(float P, float Q, float* w);
    static void panr5(float P, float Q, float* w);
    static void panr6(float P, float Q, float* w);
    static void panr7(float P, float Q, float* w);
    static void panr8(float P, float Q, float* w);
    static void panr12(float P, float Q, float* w);

    // User azimuth of a point, degrees in [-180, 180).
    static float UserAzimuth(CartesianVector const& p);
    // (P, Q) of a position for the given corners.
    static void PositionToSquare(CartesianVector const& p, float const* corners, float& P,
                                 float& Q);

protected:
    float corners[4];
};

class SurroundPanning : public AmplitudePanning {
public:
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    SurroundPanning(unsigned int numInputs, unsigned int numOutputs);

    void SetLoudspeakerPositions(CartesianVector const* positions) override;
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;
    float const* GetCorners() const { return corners; }

protected:
    float corners[4];
};

}  // namespace Vorn
