#pragma once
// Three-dimensional vector-base amplitude panning over any layout. The
// layout is triangulated once on the sphere of directions (every
// non-degenerate triangle is a candidate; of two crossing sides the longer
// goes, shortest first; a triangle with a missing side or a loudspeaker
// inside is dropped). Each triplet keeps the inverse of its loudspeaker
// matrix; a source is reproduced by the triplet whose smallest gain is
// largest, negative gains cut, row normalised to unit power. A direction no
// triplet encloses goes to the nearest side or loudspeaker of the triplets.
//
// Triangulation runs on the control thread only (SetLoudspeakerPositions or
// the first position change); Process never triangulates.
#include "pan/VornAmplitudePanning.h"

#include <vector>

namespace Vorn {

class VbapPanning : public AmplitudePanning {
public:
    struct Triplet {
        float matrix[9];          // inverse of [L1 L2 L3], row by row
        unsigned int speakers[3];  // i < j < k
    };

    struct Loudspeaker {
        CartesianVector position;  // as passed, not normalised
        unsigned int index;
    };

    // Inverse of the matrix of three direction vectors (all 0 when singular).
    class Matrix3D {
    public:
        Matrix3D();
        void createInverseFrom(CartesianVector const& a, CartesianVector const& b,
                               CartesianVector const& c);
        void matrixProduct(CartesianVector& out, CartesianVector const& in) const;
        void matrixProduct(float* out, CartesianVector const& in) const;
        float m[9];
    };

    // At least 3 outputs, else a NullPanning.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    // Default layout: azimuths i * 360 / n clockwise from the front,
    // alternately 45 degrees up and down. Silent until positions are set.
    VbapPanning(unsigned int numInputs, unsigned int numOutputs);

    // Copies the layout, triangulates at once and re-pans every source.
    void SetLoudspeakerPositions(CartesianVector const* positions) override;
    // Takes the triangulation of another 3-D VBAP panner on the same layout
    // (the one a renderer's panners share): a layout of many loudspeakers
    // costs tens of milliseconds to triangulate.
    bool CopyLoudspeakerLayout(Pan const& other) override;
    // Resizes the layout (new loudspeakers on the default layout) and
    // triangulates again.
    void SetNumOutputs(unsigned int n) override;
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;

    void compute();
    void compute_matrices();
    void find_triplet(CartesianVector const& position, float* gains, unsigned int* indices);
    void GetActiveTriplet(CartesianVector const& position, unsigned int* indices);
    void GetTriplets(unsigned int* indices);  // 3 x GetNumTriplets() entries
    unsigned int GetNumTriplets();
    // Set when the layout has no triplet (every loudspeaker in one plane
    // through the listener, a horizontal ring for one).
    char const* GetLayoutProblem() override;

    void choose_triplets();
    float vol_p_side_lgth(unsigned int i, unsigned int j, unsigned int k) const;
    bool lines_intersect(unsigned int i, unsigned int j, unsigned int k, unsigned int l) const;
    bool any_ls_inside_triplet(unsigned int a, unsigned int b, unsigned int c) const;

protected:
    static CartesianVector defaultLoudspeaker(unsigned int i, unsigned int n);
    // The triplet holding the covered direction nearest to a unit direction,
    // with its (non-negative) gains for that point; null without triplets.
    Triplet const* nearestCovered(CartesianVector const& direction, float* gains) const;

    // Sizes the triangulation's work buffers for n loudspeakers. May allocate.
    void reserveWorkBuffers(unsigned int n);

    struct Connection {
        float length;
        unsigned int first, second;
    };

    // Whether sides i-j and k-l could pass lines_intersect: a test on
    // cosines that never rejects a crossing, so that most pairs of sides skip
    // its ten arc cosines. Reads the tables choose_triplets fills.
    bool mayCross(unsigned int i, unsigned int j, unsigned int k, unsigned int l) const;

    bool needsUpdate = true;
    std::vector<Triplet> triplets;
    std::vector<Loudspeaker> loudspeakers;
    std::vector<char> connected;
    std::vector<Connection> connections;
    // Per loudspeaker its unit direction (all 0 when it has none); per pair
    // the cosine below which a point is too far from either end to lie on
    // their side (-2: any point may).
    std::vector<CartesianVector> directions;
    std::vector<float> sideCosines;
    std::vector<CartesianVector> sideNormals;  // unit(cross(Li, Lj)), as lines_intersect makes it
};

}  // namespace Vorn
