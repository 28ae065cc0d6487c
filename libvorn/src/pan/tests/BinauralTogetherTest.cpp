// The models' ears run for several panners together (PrepareTogether) and
// each panner then only adds its own: the outputs must be those of every
// panner run alone, to the bit, while sources move (filters cross-fade,
// delays glide), over blocks of several lengths.
#include "pan/VornBinauralPanningHRTFModel.h"
#include "pan/VornBinauralPanningIACCModel.h"
#include "pan/VornBinauralPanningITDModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace Vorn;

// Every panner is configured for this block length and every input channel holds this many frames,
// so no entry of Blocks may exceed it: the fill loops would write past the end of the channel.
constexpr unsigned int MaxBlock = 64;
// Full blocks alternate with 17, 1 and 40 frames, so state carried from one block to the next is
// tested after short and odd lengths too. One pass is 314 frames; the six rounds of renderBoth
// give 1884 samples per ear and panner.
unsigned long const Blocks[] = {64, 17, 64, 1, 64, 64, 40};

// One set of panners with its inputs and recorded outputs. Each test builds two rigs with equal
// arguments and compares them. The panners sit behind unique_ptr, so raw pointers to them stay
// valid when the rig is moved.
template <class Model>
struct Rig {
    std::vector<std::unique_ptr<Model>> panners;
    // Each channel keeps MaxBlock frames; a shorter block uses only the first n.
    std::vector<std::vector<std::vector<float>>> in;  // panner, channel, frame
    std::vector<std::vector<float>> left, right;       // whole renders
};

// Builds count panners of one model, each with the given inputs and two outputs. Two calls with
// the same arguments must give rigs in the same starting state, since the comparisons to the bit
// rest on that.
template <class Model>
Rig<Model> makeRig(unsigned int count, unsigned int inputs)
{
    Rig<Model> r;
    for (unsigned int k = 0; k < count; ++k) {
        r.panners.emplace_back(new Model(inputs, 2));
        r.panners.back()->Configure(48000.0f, MaxBlock, true);
    }
    r.in.assign(count, std::vector<std::vector<float>>(inputs, std::vector<float>(MaxBlock)));
    r.left.assign(count, {});
    r.right.assign(count, {});
    return r;
}

// Renders both rigs block by block, the first panner by panner, the second
// through prepare(); the sources of both move alike every third block.
template <class Model, class Prepare>
void renderBoth(Rig<Model>& alone, Rig<Model>& together, Prepare prepare, float aloneScale = 1.0f)
{
    // The fixed seed makes each run repeat the same signals and movements.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::size_t const count = alone.panners.size();
    for (int round = 0; round < 6; ++round)
        for (unsigned long n : Blocks) {
            for (std::size_t k = 0; k < count; ++k) {
                unsigned int const inputs = alone.panners[k]->GetNumInputs();
                for (unsigned int i = 0; i < inputs; ++i) {
                    // One draw goes to both rigs. Refilling each block also discards the scaling
                    // done in place below, so the scale does not build up from block to block.
                    for (unsigned long f = 0; f < n; ++f)
                        alone.in[k][i][f] = together.in[k][i][f] = u(rng);
                    // In round 0 with n = 64 the sum is 64 + k, so panners 2, 5, 8 and so on move;
                    // with n = 17 it is panners 1, 4, 7. Within a call some panners therefore move
                    // while others hold still. The input index plays no part: all sources of a
                    // panner move in the same block.
                    if ((round * 7 + static_cast<int>(n) + static_cast<int>(k)) % 3 == 0) {
                        // The order in which the three arguments draw from the generator is
                        // unspecified, so the position is built once and handed to both rigs
                        // rather than drawn twice.
                        CartesianVector const p(3.0f * u(rng), 3.0f * u(rng), u(rng));
                        alone.panners[k]->SetSourcePosition(i, p, false);
                        together.panners[k]->SetSourcePosition(i, p, false);
                    }
                }
            }
            for (Rig<Model>* rig : {&alone, &together}) {
                std::vector<std::vector<float*>> ins(count);
                for (std::size_t k = 0; k < count; ++k)
                    for (auto& c : rig->in[k])
                        ins[k].push_back(c.data());
                // prepare sees the whole rig once per block, before any of its panners adds. The
                // lone rig gets its inputs scaled here instead, when the model leaves scaling to
                // its caller.
                if (rig == &together)
                    prepare(*rig, ins, n);
                else if (aloneScale != 1.0f)
                    for (auto& channels : ins)
                        for (float* c : channels)
                            for (unsigned long f = 0; f < n; ++f)
                                c[f] *= aloneScale;
                for (std::size_t k = 0; k < count; ++k) {
                    // The outputs start from nonzero values that differ per ear, so a path that
                    // overwrote instead of adding, or that swapped the ears, in one rig only would
                    // show up in the comparison.
                    std::vector<float> l(n, 0.125f), r(n, -0.25f);
                    float* outs[2] = {l.data(), r.data()};
                    rig->panners[k]->ProcessAdding(outs, ins[k].data(), n);
                    rig->left[k].insert(rig->left[k].end(), l.begin(), l.end());
                    rig->right[k].insert(rig->right[k].end(), r.begin(), r.end());
                }
            }
        }
}

// Compares with memcmp rather than float equality, so even +0 against -0 counts as a difference.
// There is no tolerance: preparing together must not change the arithmetic at all.
template <class Model>
void expectSameBits(Rig<Model> const& alone, Rig<Model> const& together)
{
    for (std::size_t k = 0; k < alone.panners.size(); ++k) {
        // Checked first because memcmp reads as many bytes from both renders as the lone one
        // holds. Left and right grow by the same n, so one check serves both ears.
        ASSERT_EQ(alone.left[k].size(), together.left[k].size());
        EXPECT_EQ(0, std::memcmp(alone.left[k].data(), together.left[k].data(), alone.left[k].size() * sizeof(float)))
            << "left ear of panner " << k;
        EXPECT_EQ(0,
                  std::memcmp(alone.right[k].data(), together.right[k].data(), alone.right[k].size() * sizeof(float)))
            << "right ear of panner " << k;
    }
}

}  // namespace

TEST(BinauralTogether, EarsRunTogetherGiveWhatEachPannerGivesAlone)
{
    // The ears wait in the panners' own buffers, or in buffers the caller
    // gives (filled with garbage first, as a caller's reused ones may be).
    std::vector<std::vector<float>> buffers;
    // These vectors live outside the lambda because the ears must remain in place after prepare
    // returns, until ProcessAdding has used them.
    std::vector<float*> pointers;
    auto held = [&](std::size_t count, unsigned long n) {
        // Each call replaces the contents, so the pointers of one block must not be used after the
        // next call.
        buffers.assign(count, std::vector<float>(n, 1e30f));
        pointers.clear();
        for (auto& b : buffers)
            pointers.push_back(b.data());
        return pointers.data();
    };
    // Both passes build fresh rigs, so no filter or delay state passes from one buffer arrangement
    // to the other.
    for (bool given : {false, true}) {
        SCOPED_TRACE(given ? "ears in given buffers" : "ears in the panners' own buffers");
        {
            // Nineteen one-source panners: 38 ears, more than one pass of lanes.
            auto alone = makeRig<BinauralPanningDirect>(19, 1), together = makeRig<BinauralPanningDirect>(19, 1);
            renderBoth(alone, together, [&](auto& rig, auto& ins, unsigned long n) {
                std::vector<BinauralPanningDirect*> p;
                std::vector<float*> in;
                // With one source per panner, the call takes a single channel pointer for each,
                // not an array of channels.
                for (std::size_t k = 0; k < rig.panners.size(); ++k) {
                    p.push_back(rig.panners[k].get());
                    in.push_back(ins[k][0]);
                }
                // Two ears for each of the 19 panners make 38 buffers of n frames; a null pointer
                // leaves the ears in the panners' own storage.
                BinauralPanningDirect::PrepareTogether(p.data(), in.data(), static_cast<unsigned int>(p.size()), n,
                                                       given ? held(2 * p.size(), n) : nullptr);
            });
            // Set after rendering, so that a failed comparison names the model.
            SCOPED_TRACE("direct HRTF");
            expectSameBits(alone, together);
        }
        {
            auto alone = makeRig<BinauralPanningITD>(9, 2), together = makeRig<BinauralPanningITD>(9, 2);
            renderBoth(alone, together, [&](auto& rig, auto& ins, unsigned long n) {
                std::vector<BinauralPanningITD*> p;
                // Two sources per panner, so each entry is that panner's array of channel
                // pointers, borrowed from ins.
                std::vector<float**> in;
                for (std::size_t k = 0; k < rig.panners.size(); ++k) {
                    p.push_back(rig.panners[k].get());
                    in.push_back(ins[k].data());
                }
                // The number of buffers per panner comes from the class constant, so the
                // allocation follows the model if that count changes.
                BinauralPanningITD::PrepareTogether(p.data(), in.data(), static_cast<unsigned int>(p.size()), n,
                                                    given ? held(BinauralPanningITD::EarsTogether * p.size(), n)
                                                          : nullptr);
            });
            SCOPED_TRACE("interaural delay");
            expectSameBits(alone, together);
        }
        {
            // The diffuse-field panner takes inputs its caller scales: the
            // panners run alone get them scaled beforehand.
            auto alone = makeRig<BinauralPanningIACC>(11, 8), together = makeRig<BinauralPanningIACC>(11, 8);
            // The same float has to reach both rigs, through scales in one and aloneScale in the
            // other; a value rounded differently would already break equality to the bit.
            float const scale = 0.35355339f;
            renderBoth(alone, together, [&](auto& rig, auto& ins, unsigned long n) {
                std::vector<BinauralPanningIACC*> p;
                std::vector<float**> in;
                std::vector<float> scales(rig.panners.size(), scale);
                for (std::size_t k = 0; k < rig.panners.size(); ++k) {
                    p.push_back(rig.panners[k].get());
                    in.push_back(ins[k].data());
                }
                // Preparation takes the unscaled inputs along with the scales, so the
                // multiplication in place must come after it; done before, the scale would apply
                // twice. This call takes no ear buffers, so both passes of the outer loop run it
                // alike.
                BinauralPanningIACC::PrepareTogether(p.data(), in.data(), scales.data(), static_cast<unsigned int>(p.size()),
                                                     n);
                // What ProcessAdding then reads, as the caller scales it.
                for (auto& channels : ins)
                    for (float* c : channels)
                        for (unsigned long f = 0; f < n; ++f)
                            c[f] *= scale;
            }, scale);
            SCOPED_TRACE("diffuse field");
            expectSameBits(alone, together);
        }
    }
}

// Prepares one block, calls a setter, then renders. Ears left over from the preparation would hold
// the first run of the block, whereas the lone panners have by then run it once and render it
// again with the filter state that left behind.
TEST(BinauralTogether, ASetterBetweenPrepareAndAddDropsThePreparedEars)
{
    // Each setter changes what the ears were prepared for: the panner must
    // then render as one that was never prepared.
    struct Case {
        char const* what;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*set)(BinauralPanningDirect&);
    };
    // The second case lowers the maximum to 32 frames, and the block rendered afterwards still has
    // 64, in both rigs.
    Case const cases[] = {
        {"a second input", [](BinauralPanningDirect& p) { p.SetNumInputs(2); }},
        {"a smaller block", [](BinauralPanningDirect& p) { p.SetMaxBlockSize(MaxBlock / 2); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto alone = makeRig<BinauralPanningDirect>(6, 1), together = makeRig<BinauralPanningDirect>(6, 1);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        // Two channels although the panners start with one input: after SetNumInputs(2),
        // ProcessAdding needs a second channel pointer.
        std::vector<std::vector<float>> in(2, std::vector<float>(MaxBlock));
        for (auto& ch : in)
            for (float& v : ch)
                v = u(rng);
        float* ins[2] = {in[0].data(), in[1].data()};
        for (std::size_t k = 0; k < alone.panners.size(); ++k) {
            CartesianVector const p(3.0f * u(rng), 3.0f * u(rng), u(rng));
            for (auto* rig : {&alone, &together}) {
                rig->panners[k]->SetSourcePosition(0, p, true);
                rig->panners[k]->SetSourcePosition(1, p * -1.0f, true);
            }
        }
        std::vector<BinauralPanningDirect*> p;
        // All panners share the same input channel here; only their source positions differ.
        std::vector<float*> first(together.panners.size(), ins[0]);
        for (auto& panner : together.panners)
            p.push_back(panner.get());
        // The ears wait in buffers of the caller's, as the renderer's do: a
        // panner's own would be cleared by a new block size.
        std::vector<std::vector<float>> ears(2 * p.size(), std::vector<float>(MaxBlock));
        std::vector<float*> earPointers;
        for (auto& e : ears)
            earPointers.push_back(e.data());
        BinauralPanningDirect::PrepareTogether(p.data(), first.data(), static_cast<unsigned int>(p.size()), MaxBlock,
                                               earPointers.data());
        // The panners alone run that block too, so both rigs' filters stand alike.
        for (auto& panner : alone.panners) {
            // This output is discarded; the run serves only to advance the filters.
            std::vector<float> l(MaxBlock), r(MaxBlock);
            float* outs[2] = {l.data(), r.data()};
            panner->ProcessAdding(outs, ins, MaxBlock);
        }
        for (auto* rig : {&alone, &together})
            for (std::size_t k = 0; k < rig->panners.size(); ++k) {
                // The setter runs on both rigs, directly before the render, so the earlier
                // preparation is the only difference between them.
                c.set(*rig->panners[k]);
                std::vector<float> l(MaxBlock, 0.125f), r(MaxBlock, -0.25f);
                float* outs[2] = {l.data(), r.data()};
                rig->panners[k]->ProcessAdding(outs, ins, MaxBlock);
                // Assigned rather than appended, as each case compares just this one block.
                rig->left[k] = l;
                rig->right[k] = r;
            }
        expectSameBits(alone, together);
    }
}

TEST(BinauralTogether, HeldEarlyEarsAddedTogetherGiveWhatEachPannerGivesAlone)
{
    // Sources placed at once and then held: every gain is settled, and the
    // prepared ears of both sources go into each output in one pass.
    auto alone = makeRig<BinauralPanningITD>(7, 2), together = makeRig<BinauralPanningITD>(7, 2);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (std::size_t k = 0; k < alone.panners.size(); ++k)
        for (unsigned int i = 0; i < 2; ++i) {
            // Positions are set once, before the first block, and the loop below does not touch
            // them, unlike in renderBoth.
            CartesianVector const p(3.0f * u(rng), 3.0f * u(rng), u(rng));
            alone.panners[k]->SetSourcePosition(i, p, true);
            together.panners[k]->SetSourcePosition(i, p, true);
        }
    for (int round = 0; round < 3; ++round)
        for (unsigned long n : Blocks) {
            for (std::size_t k = 0; k < alone.panners.size(); ++k)
                for (unsigned int i = 0; i < 2; ++i)
                    for (unsigned long f = 0; f < n; ++f)
                        alone.in[k][i][f] = together.in[k][i][f] = u(rng);
            for (Rig<BinauralPanningITD>* rig : {&alone, &together}) {
                std::vector<float**> ins;
                // Sized up front, and each inner vector is filled before its data() is taken,
                // because a later push_back could move the pointers that ins refers to.
                std::vector<std::vector<float*>> channels(rig->panners.size());
                std::vector<BinauralPanningITD*> p;
                for (std::size_t k = 0; k < rig->panners.size(); ++k) {
                    for (auto& c : rig->in[k])
                        channels[k].push_back(c.data());
                    ins.push_back(channels[k].data());
                    p.push_back(rig->panners[k].get());
                }
                // No ear buffers are passed, so the prepared ears wait inside the panners.
                if (rig == &together)
                    BinauralPanningITD::PrepareTogether(p.data(), ins.data(), static_cast<unsigned int>(p.size()), n);
                for (std::size_t k = 0; k < rig->panners.size(); ++k) {
                    std::vector<float> l(n, 0.125f), r(n, -0.25f);
                    float* outs[2] = {l.data(), r.data()};
                    rig->panners[k]->ProcessAdding(outs, ins[k], n);
                    rig->left[k].insert(rig->left[k].end(), l.begin(), l.end());
                    rig->right[k].insert(rig->right[k].end(), r.begin(), r.end());
                }
            }
        }
    expectSameBits(alone, together);
}

// Compares one panner of several sources with as many one-source panners fed the same signals and
// movements. PrepareTogether is not involved; this covers ProcessAdding on its own.
TEST(BinauralTogether, AnInterauralDelayPannerGivesWhatItsSourcesGiveOneByOne)
{
    // A panner of several sources reads all their lines side by side; one
    // source per panner, added one after the other, is the voice-by-voice
    // reference. Where an output is also a later source's input, that source
    // must read it with the earlier sources already added, as voice by voice.
    for (unsigned int sources : {2u, 3u, 5u})
        for (bool aliased : {false, true}) {
            SCOPED_TRACE(testing::Message() << sources << " sources" << (aliased ? ", left output = last input" : ""));
            BinauralPanningITD many(sources, 2);
            many.Configure(48000.0f, MaxBlock, true);
            std::vector<std::unique_ptr<BinauralPanningITD>> ones;
            for (unsigned int i = 0; i < sources; ++i) {
                ones.emplace_back(new BinauralPanningITD(1, 2));
                ones.back()->Configure(48000.0f, MaxBlock, true);
            }
            std::mt19937 rng(17);
            std::uniform_real_distribution<float> u(-1.0f, 1.0f);
            std::vector<float> manyLeft, manyRight, onesLeft, onesRight;
            for (int round = 0; round < 4; ++round)
                for (unsigned long n : Blocks) {
                    std::vector<std::vector<float>> in(sources, std::vector<float>(n));
                    for (unsigned int i = 0; i < sources; ++i) {
                        for (float& v : in[i])
                            v = u(rng);
                        // Here the source index does count, so sources of one panner move in
                        // different blocks: in round 0 with n = 64 only source 2 moves, and with n
                        // = 17 sources 1 and 4, where they exist.
                        if ((round + static_cast<int>(n) + static_cast<int>(i)) % 3 == 0) {
                            CartesianVector const p(3.0f * u(rng), 3.0f * u(rng), u(rng));
                            many.SetSourcePosition(i, p, false);
                            ones[i]->SetSourcePosition(0, p, false);
                        }
                    }
                    for (bool together : {true, false}) {
                        // Each pass works on its own copy, so both start from the same input
                        // samples.
                        std::vector<std::vector<float>> x = in;
                        std::vector<float> l(n, 0.125f), r(n, -0.25f);
                        if (aliased)
                            l = x.back();
                        std::vector<float*> ins;
                        for (auto& c : x)
                            ins.push_back(c.data());
                        // The last source now reads the buffer that the left ear is added to,
                        // which was preloaded with that source's samples. With three sources,
                        // source 2 must read its own input plus the left ears of sources 0 and 1.
                        if (aliased)
                            ins.back() = l.data();
                        float* outs[2] = {l.data(), r.data()};
                        // The one-source panners add in index order, and that order matters: it
                        // fixes both the rounding of the sums and what the aliased last source
                        // reads.
                        if (together)
                            many.ProcessAdding(outs, ins.data(), n);
                        else
                            for (unsigned int i = 0; i < sources; ++i)
                                ones[i]->ProcessAdding(outs, &ins[i], n);
                        auto& left = together ? manyLeft : onesLeft;
                        auto& right = together ? manyRight : onesRight;
                        left.insert(left.end(), l.begin(), l.end());
                        right.insert(right.end(), r.begin(), r.end());
                    }
                }
            ASSERT_EQ(manyLeft.size(), onesLeft.size());
            EXPECT_EQ(0, std::memcmp(manyLeft.data(), onesLeft.data(), manyLeft.size() * sizeof(float)));
            EXPECT_EQ(0, std::memcmp(manyRight.data(), onesRight.data(), manyRight.size() * sizeof(float)));
        }
}
