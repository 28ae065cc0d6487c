/*
 * Player writes stored vectors to its signal outlets and Recorder copies its signal inlets into
 * stored vectors, so a test can drive objects with known samples and inspect what comes out. The
 * dsp methods capture the signal vectors and rewind to frame zero; the perform routines then
 * advance by one vector per call. The constructors leave the signals and recorded pointers to the
 * test, which must set them, with one vector per channel, before audio runs. RegisterTestClasses
 * has to come before either object is created.
 */
#pragma once
// Signal ends for the object tests: a player that feeds given signals and a
// recorder that keeps what reaches its inlets, registered in the test process.
#include "maxapi/MaxHost.h"

#include <algorithm>
#include <random>
#include <vector>

namespace tarnoverbtest {

// "tarnoverbtest.player~ n": plays its signals, then zeros.
struct Player {
    t_pxobject ob;
    std::vector<std::vector<float>>* signals;
    long position;
    long channels;
    t_sample* outs[16];
};

// "tarnoverbtest.recorder~ n": keeps what reaches its inlets.
struct Recorder {
    t_pxobject ob;
    std::vector<std::vector<float>>* recorded;
    long channels;
    long frames;
    t_sample* ins[64];
};

inline t_class* player_class = nullptr;
inline t_class* recorder_class = nullptr;

inline t_int* player_perform(t_int* w)
{
    auto* x = reinterpret_cast<Player*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (long c = 0; c < x->channels; ++c) {
        const auto& s = (*x->signals)[static_cast<size_t>(c)];
        for (long i = 0; i < n; ++i) {
            // With position 128 and 130 stored samples, i = 0 and 1 play samples 128 and 129, and
            // the rest of the vector is zero.
            const long k = x->position + i;
            x->outs[c][i] = k < static_cast<long>(s.size()) ? s[static_cast<size_t>(k)] : 0.f;
        }
    }
    x->position += n;
    // dsp_add was given two arguments, so the next chain entry lies three words on: this routine's
    // pointer plus the two.
    return w + 3;
}

inline void player_dsp(Player* x, t_signal** sp, short*)
{
    // The object has no signal inlets, so sp starts directly with the outlets.
    for (long c = 0; c < x->channels; ++c) x->outs[c] = sp[c]->s_vec;
    x->position = 0;
    dsp_add(player_perform, 2, x, sp[0]->s_n);
}

inline void* player_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<Player*>(object_alloc(player_class));
    x->channels = argc > 0 ? std::min<long>(16, static_cast<long>(atom_getlong(argv))) : 1;
    z_dsp_setup(&x->ob, 0);
    for (long c = 0; c < x->channels; ++c) outlet_new(x, "signal");
    return x;
}

inline t_int* recorder_perform(t_int* w)
{
    auto* x = reinterpret_cast<Recorder*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (long c = 0; c < x->channels; ++c) {
        auto& r = (*x->recorded)[static_cast<size_t>(c)];
        // The size the test gave each vector sets the recording length; later frames are dropped,
        // not appended.
        for (long i = 0; i < n && x->frames + i < static_cast<long>(r.size()); ++i)
            r[static_cast<size_t>(x->frames + i)] = x->ins[c][i];
    }
    x->frames += n;
    return w + 3;
}

inline void recorder_dsp(Recorder* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->ins[c] = sp[c]->s_vec;
    x->frames = 0;
    dsp_add(recorder_perform, 2, x, sp[0]->s_n);
}

inline void* recorder_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<Recorder*>(object_alloc(recorder_class));
    // The cap matches the size of ins; without an argument there is one channel.
    x->channels = argc > 0 ? std::min<long>(64, static_cast<long>(atom_getlong(argv))) : 1;
    z_dsp_setup(&x->ob, x->channels);
    return x;
}

inline void RegisterTestClasses()
{
    // player_class stands for both classes, so a repeated call registers nothing twice.
    if (player_class) return;
    player_class = class_new("tarnoverbtest.player~", (method)player_new, nullptr, sizeof(Player), nullptr, A_GIMME, 0);
    class_addmethod(player_class, (method)player_dsp, "dsp", A_CANT, 0);
    class_dspinit(player_class);
    class_register(gensym("box"), player_class);
    recorder_class =
        class_new("tarnoverbtest.recorder~", (method)recorder_new, nullptr, sizeof(Recorder), nullptr, A_GIMME, 0);
    class_addmethod(recorder_class, (method)recorder_dsp, "dsp", A_CANT, 0);
    class_dspinit(recorder_class);
    class_register(gensym("box"), recorder_class);
}

inline std::vector<float> Noise(long frames, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(static_cast<size_t>(frames));
    for (float& s : v) s = d(gen);
    return v;
}

}  // namespace tarnoverbtest
