#pragma once
// vorn.vorn~: the whole spatial renderer as one signal object. The record,
// and the entry points that the registration, the setters and the message
// handlers share.
//
// Threads: creation, free, "dsp" and file loads on the main thread; setters
// and messages on the main or scheduler thread, where they only write this
// record and the renderer's pending block; the perform routines on the audio
// thread, reading mute, bypass, disabled and directsoundrerouting as whole
// words.
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"

#include "TarnoDspAudioBuffer.h"
#include "vorn/VornVornalizerTS.h"

namespace vornvorn {

constexpr int kMaxSources = 64;
constexpr int kMaxRooms = 64;
constexpr int kMaxSpeakerSlots = 128;
constexpr int kMaxOutputFilters = 512;
constexpr int kMaxSignals = 256;
// π/180 as a float: the renderer takes radians.
constexpr float kDegToRad = 0.017453292f;

}  // namespace vornvorn

// Count fields are C longs: the host reads array lengths as longs.
struct vorn_vorn_t {
    tarnomax::_TarnoMspObject head;  // header, box, classdescription, externalversion, mute, bypass
    t_sample* ins[vornvorn::kMaxSignals];
    t_sample* outs[vornvorn::kMaxSignals];
    short connected[vornvorn::kMaxSignals];
    Vorn::VornalizerThreadSafe* renderer;
    long omni_count;
    long axis_count;
    bool created;
    bool layoutWarned;  // the loudspeaker layout's problem for the panning law was reported
    tarnodsp::AudioBuffer* directsound;
    void* registered;
    tarnodsp::AudioBuffer** directsound_cell;
    long speakerspositions_count;
    long sourcespositions_count;
    t_int32 numsources;
    t_int32 numspeakers;
    t_int32 numreverbs;
    t_int32 numinternals;
    t_int32 numpan;
    t_int32 numcascades;
    t_symbol* panning;
    t_symbol* decoding;
    t_symbol* name;
    t_int32 speakerseq;
    t_int32 speakerstimealignment;
    float pres[vornvorn::kMaxSources], warmth[vornvorn::kMaxSources], bril[vornvorn::kMaxSources],
        prer[vornvorn::kMaxSources], revp[vornvorn::kMaxSources], env[vornvorn::kMaxSources];
    float yaw[vornvorn::kMaxSources], pitch[vornvorn::kMaxSources], aperture[vornvorn::kMaxSources];
    t_int32 sourcemute[vornvorn::kMaxSources], sourceairabsorption[vornvorn::kMaxSources],
        doppler[vornvorn::kMaxSources];
    float drop[vornvorn::kMaxSources];
    t_symbol* dropmode[vornvorn::kMaxSources];
    float radius[vornvorn::kMaxSources];
    float pan_rev[vornvorn::kMaxSources];
    float sourceinputgain[vornvorn::kMaxSources], sourceoutputgain[vornvorn::kMaxSources];
    float early_width[vornvorn::kMaxSources];
    float omni[vornvorn::kMaxSources * 6], axis[vornvorn::kMaxSources * 6];
    t_int32 reverbid[vornvorn::kMaxSources];
    float sourcespositions[vornvorn::kMaxSources * 3];
    float speakerspositions[vornvorn::kMaxSpeakerSlots * 3];
    float reverberance[vornvorn::kMaxRooms], heaviness[vornvorn::kMaxRooms], liveness[vornvorn::kMaxRooms];
    float early_start[vornvorn::kMaxRooms], early_end[vornvorn::kMaxRooms], early_distr[vornvorn::kMaxRooms],
        early_shape[vornvorn::kMaxRooms];
    float cluster_start[vornvorn::kMaxRooms], cluster_end[vornvorn::kMaxRooms], cluster_distr[vornvorn::kMaxRooms];
    float reverb_start[vornvorn::kMaxRooms], modaldensity[vornvorn::kMaxRooms];
    t_int32 roomactive[vornvorn::kMaxRooms], roomairabsorption[vornvorn::kMaxRooms];
    float roomairrolloff[vornvorn::kMaxRooms];
    float reverbfreqlow[vornvorn::kMaxRooms], reverbfreqhigh[vornvorn::kMaxRooms];
    t_int32 infinite[vornvorn::kMaxRooms];
    float roominputgain[vornvorn::kMaxRooms], roomoutputgain[vornvorn::kMaxRooms];
    long outputfilters_count;
    long delays_count;  // numspeakers, as the host reads it
    long sources_count;  // numsources, the length of the per-source arrays
    long rooms_count;    // numreverbs, the length of the per-room arrays
    float delays[vornvorn::kMaxSpeakerSlots];
    float outputfiltersfreq[vornvorn::kMaxOutputFilters], outputfiltersQ[vornvorn::kMaxOutputFilters],
        outputfiltersgain[vornvorn::kMaxOutputFilters];
    t_symbol* outputfilterstype[vornvorn::kMaxOutputFilters];
    t_int32 directsoundrerouting;
    t_int32 stereo;
    t_int32 parallel;
    t_symbol* transauralfile;
    t_symbol* hrtffile;
    t_symbol* itdtype;
    float listenerposition[3];
    float headradius, torsoradius, neckheight;
    long listenerposition_count;
    t_symbol* hoaencoding;
    t_symbol* hoadecoding;
    t_symbol* hoadecodertype;
    t_symbol* hoadecodermethod;
    float hoacrossover;
    // True while the box's dictionary is applied a second time, after the
    // reset: the structural attributes are then left alone.
    bool reapplying_box;
    // True while a preset or pattr state is restored.
    bool restoring;
};

extern t_class* vorn_vorn_class;

// Creation and teardown (VornVornObject.cpp).
void* vorn_vorn_new(t_symbol* s, short argc, t_atom* argv);
void vorn_vorn_free(vorn_vorn_t* x);
void vorn_vorn_assist(vorn_vorn_t* x, void* box, long kind, long index, char* text);
void vorn_vorn_clear(vorn_vorn_t* x);
void vorn_vorn_print_debug(vorn_vorn_t* x);
// Value counts of the array attributes from the counts (before creation).
void vornvorn_DeriveCounts(vorn_vorn_t* x);
// The drop law a name selects, as its name: an unknown name selects the
// linear law, with a warning, so that the attribute reads the law in use.
t_symbol* vornvorn_DropModeInUse(vorn_vorn_t* x, t_symbol* name);

// Signal chain (VornVornObject.cpp).
void vorn_vorn_dsp(vorn_vorn_t* x, t_signal** sp, short* count);
t_int* vorn_vorn_perform(t_int* w);
t_int* vorn_vorn_perform_multithread(t_int* w);
t_int* vorn_vorn_perform_with_directsoundrerouting(t_int* w);

// The common setter (VornVornSetters.cpp).
t_max_err vorn_vorn_attr_set(vorn_vorn_t* x, t_object* attr, long argc, t_atom* argv);
t_max_err vorn_vorn_setvalueof(vorn_vorn_t* x, long count, t_atom* values);
t_max_err vorn_vorn_recallpreset(vorn_vorn_t* x, t_symbol* s, short count, t_atom* values);
void vorn_vorn_update_sourcespositions(vorn_vorn_t* x, long index);
void vorn_vorn_update_speakerspositions(vorn_vorn_t* x);
// Once per problem: a layout the panning law cannot sound with (3-D VBAP on a
// layout without elevation).
void vornvorn_WarnIfLayoutSilent(vorn_vorn_t* x, std::vector<Vorn::CartesianVector> const& positions);

// Messages (VornVornMessages.cpp).
void vorn_vorn_source(vorn_vorn_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_vorn_listener(vorn_vorn_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_vorn_room(vorn_vorn_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_vorn_loudspeakers(vorn_vorn_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_vorn_loudspeaker(vorn_vorn_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_vorn_channel(vorn_vorn_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_vorn_postinfo(vorn_vorn_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_vorn_post_roominfo(vorn_vorn_t* x, unsigned int room);

// Type-dependent attributes and file loads (VornVornFiles.cpp).
void vorn_vorn_add_obj_attr_binaural(vorn_vorn_t* x);
void vorn_vorn_add_obj_attr_transaural(vorn_vorn_t* x);
void vorn_vorn_add_obj_attr_hoa(vorn_vorn_t* x);
t_max_err vorn_vorn_attr_set_binaural(vorn_vorn_t* x, t_object* attr, long argc, t_atom* argv);
t_max_err vorn_vorn_attr_set_hoa(vorn_vorn_t* x, t_object* attr, long argc, t_atom* argv);
void vorn_vorn_load(vorn_vorn_t* x, t_symbol* file);
void vorn_vorn_loadtrans(vorn_vorn_t* x, t_symbol* file);
void vorn_vorn_update_hrtffile(vorn_vorn_t* x);
void vorn_vorn_update_transauralfile(vorn_vorn_t* x);

// Small shared helpers.
namespace vornvorn {
inline t_object* Obj(vorn_vorn_t* x) { return &x->head.header.z_ob; }
void NotifyBox(vorn_vorn_t* x);
// lo when v is not above lo (NaN included), hi when v is at least hi.
inline float Clamp(float v, float lo, float hi)
{
    if (!(v > lo)) return lo;
    if (v >= hi) return hi;
    return v;
}
long NumInlets(vorn_vorn_t const* x);
bool IsNumber(t_atom const* a);
// True when the first count atoms are numbers that stay finite as floats.
bool FiniteFloats(long count, t_atom const* argv);
// The counts, types, name and routine switches the box decides at creation.
bool IsStructural(t_symbol* s);
}  // namespace vornvorn
