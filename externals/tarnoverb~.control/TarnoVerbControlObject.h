#pragma once
// tarnoverb~.control: the control window of tarnoverb~. The record mirrors
// every value of the panel as an attribute; messages and attribute writes
// change the panel, and every change of the panel comes back through
// MaxTarnoVerbListener, which stores it and sends it out of the left outlet
// in the form tarnoverb~ takes.
//
// Threads: handlers may run on the main or the scheduler thread; everything
// that touches the panel or the record runs on the main thread (handlers
// that arrive elsewhere are handed over whole). Nothing here belongs on the
// audio thread: the object has no signal processing.
#include "MaxViewerObject.h"
#include "filters/VornHLShelf.h"
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMaxWindows.h"

class TarnoVerbComponent;
class MaxTarnoVerbListener;

struct tarnoverb_control_t {
    MaxViewerObject v;  // heads the record: the viewer setters take it as their own
    tarnomax::WindowRoot window;  // null until first opened; hidden, never destroyed
    void* outlet;                 // 0: every panel report leaves here
    t_int32 numinternals;
    TarnoVerbComponent* component;  // owned
    MaxTarnoVerbListener* listener; // owned
    // Working sets: what the shelf messages parse into and the panel reports.
    Vorn::HLShelfParameters direct_shelf;
    Vorn::HLShelfParameters room_shelf;
    Vorn::HLShelfParameters early_shelf;
    Vorn::HLShelfParameters cluster_shelf;
    // Time structure, written only with the values the panel reports.
    float gain;
    float tr0;
    float trl;
    float trm;
    float trh;
    float fl;
    float fh;
    float early_start;
    float early_end;
    float early_distr;
    float early_shape;
    float early_width;
    float cluster_start;
    float cluster_end;
    float cluster_distr;
    float reverb_start;
    float modaldensity;
    t_int32 roomairabsorption;
    t_int32 infinite;
    float roomairrolloff;
    // The shelf attributes (Vorn::HLShelfParameters order).
    float direct[6];
    float room[6];
    float early[6];
    float cluster[6];
    t_int32 created;  // 1 once the panel, its view and the listener exist: counts are fixed
    t_symbol* windowtitle;
};

// Life cycle and attribute setter (main thread for new and free).
void* tarnoverb_control_new(t_symbol* s, long argc, t_atom* argv);
void tarnoverb_control_free(tarnoverb_control_t* x);
t_max_err tarnoverb_control_attr_set(tarnoverb_control_t* x, t_object* attr, long argc, t_atom* argv);

// Hands a parameter to its main-thread worker; an unknown selector is a bug.
void tarnoverb_control_defer_msg(tarnoverb_control_t* x, t_symbol* selector, long argc, t_atom* argv);

// The workers of "reset" and "bang" (main thread): the panel resets, or
// reports every value.
void tarnoverb_control_reset_deferred(tarnoverb_control_t* x, t_symbol* s, short argc, t_atom* argv);
void tarnoverb_control_bang_deferred(tarnoverb_control_t* x, t_symbol* s, short argc, t_atom* argv);

// Message handlers (1-based indices).
void tarnoverb_control_bang(tarnoverb_control_t* x);
void tarnoverb_control_reset(tarnoverb_control_t* x);
void tarnoverb_control_roomsize(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv);
void tarnoverb_control_reverb(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv);
void tarnoverb_control_early(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv);
void tarnoverb_control_cluster(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv);
void tarnoverb_control_room(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv);
void tarnoverb_control_direct(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv);
void tarnoverb_control_source(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv);
void tarnoverb_control_speaker(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv);
void tarnoverb_control_speakers(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv);
void tarnoverb_control_assist(tarnoverb_control_t* x, void* b, long kind, long index, char* text);
void tarnoverb_control_dblclick(tarnoverb_control_t* x);
void tarnoverb_control_wclose(tarnoverb_control_t* x);

// What the panel holds, read through its getters, for a host that does not
// share this module's toolkit (A_CANT "panelstate"; main thread). what 0: the
// twenty time-structure values (flags as 0 or 1); 1: the four shelf sets,
// direct, room, early, cluster, six values each; 2: source `index` (x, y, z);
// 3: every speaker (x, y, z each). Returns the number of floats written, 0
// when the panel is missing or out holds fewer than `capacity` needs.
long tarnoverb_control_panelstate(tarnoverb_control_t* x, long what, long index, float* out, long capacity);

// The class, set up by the module's entry point.
extern t_class* tarnoverb_control_class;
