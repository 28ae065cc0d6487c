#pragma once
// vorn.ruzo: the perceptual operator. Holds every source, room and output
// parameter a renderer takes, mirrors each as an attribute, shows them in its
// panel (VornRuzoComponent) and sends every change out as the message the
// renderer understands.
//
// Threads: attribute setters and message handlers run on whichever message
// thread delivers them; everything that touches the panel, its scene view or
// the stored parameters is handed to the main thread with defer_medium (which
// runs at once there). The panel's listener runs on the main thread only.
#include "MaxViewerObject.h"
#include "filters/VornBiquadFrequencyResponse.h"
#include "maxintegration/TarnoMaxWindows.h"

class VornRuzoComponent;
class MaxVornRuzoComponentListener;

namespace vornruzo {
constexpr long kMaxSources = 64;
constexpr long kMaxRooms = 64;
constexpr long kMaxSpeakers = 128;
constexpr long kMaxCascades = 8;
// Large enough for every accepted count pair (128 loudspeakers x 8 stages),
// so no configuration loses stages.
constexpr long kMaxStages = kMaxSpeakers * kMaxCascades;
}  // namespace vornruzo

struct vorn_ruzo_t {
    MaxViewerObject v;  // must come first: the viewer code works on it
    tarnomax::WindowRoot window;
    void* sourcesoutlet;
    void* sourcespositionsoutlet;
    void* roomsoutlet;
    void* speakersoutlet;
    void* channelseqoutlet;
    void* channelsdelaysoutlet;
    void* listeneroutlet;
    void* parametersoutlet;
    bool created;
    // Array counts are C longs (the host reads them so).
    long omnicount;
    long axiscount;
    long numreverbs;  // also the count of the per-room arrays
    t_int32 numinternals;
    t_int32 numcascades;
    float pres[vornruzo::kMaxSources];
    float warmth[vornruzo::kMaxSources];
    float bril[vornruzo::kMaxSources];
    float prer[vornruzo::kMaxSources];
    float revp[vornruzo::kMaxSources];
    float env[vornruzo::kMaxSources];
    float pitch[vornruzo::kMaxSources];
    float early_width[vornruzo::kMaxSources];
    t_int32 sourcemute[vornruzo::kMaxSources];
    t_int32 sourcesolo[vornruzo::kMaxSources];
    t_int32 sourceairabsorption[vornruzo::kMaxSources];
    t_int32 doppler[vornruzo::kMaxSources];
    t_int32 reverbid[vornruzo::kMaxSources];  // 0-based room
    float drop[vornruzo::kMaxSources];
    t_symbol* dropmode[vornruzo::kMaxSources];
    float pan_rev[vornruzo::kMaxSources];
    float sourceinputgain[vornruzo::kMaxSources];
    float sourceoutputgain[vornruzo::kMaxSources];
    float omni[vornruzo::kMaxSources * 6];  // G0 Gl Gm Gh fl fh per source
    float axis[vornruzo::kMaxSources * 6];
    float reverberance[vornruzo::kMaxRooms];
    float heaviness[vornruzo::kMaxRooms];
    float liveness[vornruzo::kMaxRooms];
    float early_start[vornruzo::kMaxRooms];
    float early_end[vornruzo::kMaxRooms];
    float early_distr[vornruzo::kMaxRooms];
    float early_shape[vornruzo::kMaxRooms];
    float cluster_start[vornruzo::kMaxRooms];
    float cluster_end[vornruzo::kMaxRooms];
    float cluster_distr[vornruzo::kMaxRooms];
    float reverb_start[vornruzo::kMaxRooms];
    float modaldensity[vornruzo::kMaxRooms];
    t_int32 roomactive[vornruzo::kMaxRooms];
    t_int32 roomairabsorption[vornruzo::kMaxRooms];
    t_int32 infinite[vornruzo::kMaxRooms];
    float roomairrolloff[vornruzo::kMaxRooms];
    float reverbfreqlow[vornruzo::kMaxRooms];
    float reverbfreqhigh[vornruzo::kMaxRooms];
    float roominputgain[vornruzo::kMaxRooms];
    float roomoutputgain[vornruzo::kMaxRooms];
    long outputfilterscount;  // numspeakers x numcascades
    float delays[vornruzo::kMaxSpeakers];
    // Speaker-major: entry speaker x numcascades + stage.
    float outputfiltersfreq[vornruzo::kMaxStages];
    float outputfiltersQ[vornruzo::kMaxStages];
    float outputfiltersgain[vornruzo::kMaxStages];
    t_symbol* outputfilterstype[vornruzo::kMaxStages];
    t_symbol* windowtitle;
    t_int32 multipleoutlets;
    t_int32 showgains;
    t_int32 speakerseq;
    t_int32 speakerstimealignment;
    t_int32 automaticspeakerstimealignment;
    t_int32 showcriteria;
    t_int32 mute;
    t_int32 bypass;
    t_int32 vieweronly;
    t_int32 windowsize;
    VornRuzoComponent* component;                   // owned
    MaxVornRuzoComponentListener* componentlistener;  // owned
};

// ---- life cycle and class (VornRuzo.cpp) ------------------------------------
// Registers the class "vorn.ruzo" once; the module's entry point calls it.
void vorn_ruzo_setup();
void* vorn_ruzo_new(t_symbol* name, long argc, t_atom* argv);
void vorn_ruzo_free(vorn_ruzo_t* x);
void vorn_ruzo_bang(vorn_ruzo_t* x);
void vorn_ruzo_reset(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_ruzo_reset_all(vorn_ruzo_t* x);
void vorn_ruzo_assist(vorn_ruzo_t* x, void* box, long kind, long index, char* text);

// ---- attributes (VornRuzoAttributes.cpp) -------------------------------------
t_max_err vorn_ruzo_set_attr(vorn_ruzo_t* x, void* attribute, long argc, t_atom* argv);
t_max_err vorn_ruzo_get_attr(vorn_ruzo_t* x, void* attribute, long* argc, t_atom** argv);
void vorn_ruzo_update_numspeakers_deferred(vorn_ruzo_t* x, t_symbol* s, short argc, t_atom* argv);

// ---- messages (VornRuzoMessages.cpp) ------------------------------------------
void vorn_ruzo_source(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_ruzo_room(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_ruzo_channel(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_ruzo_speakers(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_ruzo_speaker(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_ruzo_set(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_ruzo_open(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv);
void vorn_ruzo_dblclick(vorn_ruzo_t* x);
void vorn_ruzo_wclose(vorn_ruzo_t* x);

// ---- shared helpers -------------------------------------------------------------
namespace vornruzo {
inline t_object* Obj(vorn_ruzo_t* x) { return &x->v.header; }
// The box notification every change of this object ends with.
void NotifyBox(vorn_ruzo_t* x);
// The name of the drop law a name selects: an unknown one selects the linear
// law, with a warning.
const char* DropModeInUse(vorn_ruzo_t* x, const char* name);
// The equaliser stage type an atom names: anything but a type's name is the
// Null type, with a warning.
Vorn::BiquadFilterType FilterTypeInUse(vorn_ruzo_t* x, const t_atom* a);
// Delivers the panel's queued slider and list reports (main thread).
void PumpPanel();
}  // namespace vornruzo
