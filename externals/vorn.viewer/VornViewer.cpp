/*
 * Implements the Max object around a scene view: construction, messages, attributes and class
 * registration. State is held both in the record x->v and in the view. Messages are checked here,
 * packed into atoms and passed through HandOver to appliers that work on the view, while the
 * listener carries the view's changes back to the record and the outlets. "set" runs the same
 * handlers with the selector "false", which makes them pass a notify flag of 0.
 * VORN_VIEWER_EMBEDDED chooses between an object with its own window and one drawn inside its box.
 * Construction must keep its order: defaults, box attributes, outlets, view, listener, and then
 * the remaining initialisation.
 */
#include "VornViewer.h"
#include "maxintegration/TarnoMaxAttributes.h"

#include "MaxSpatialisationPlaneComponentListener.h"
#include "SpatialisationPlaneComponent.h"
#include "maxintegration/TarnoMax.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <string>
#include <cstring>
#include <vector>

namespace {

// Set at the end of the main entry point; vorn_viewer_new allocates from it, so no object can be
// made before the class is registered.
t_class* vorn_viewer_class = nullptr;

// The embedded box repaints after its loudspeaker messages; the windowed
// viewer leaves the box to its appliers and listener.
void RepaintIfEmbedded(MaxViewerObject* v)
{
#ifdef VORN_VIEWER_EMBEDDED
    Viewer_NotifyBox(v);
#else
    (void)v;
#endif
}

t_object* Obj(vorn_viewer_t* x) { return &x->v.header; }

// Tells a real number from a symbol before a value is read, since reading a symbol as a float
// gives no error.
bool IsNumber(const t_atom* a) { return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT; }

// Callers pass atoms from their own stack or a local vector and often overwrite them for the next
// call, so the atoms must not be needed in place once this returns.
void HandOver(vorn_viewer_t* x, ViewerApplier applier, long argc, t_atom* argv)
{
    ViewerHandOver(&x->v, applier, argc, argv);
}

// Passes the whole set of speakers from the record, even when just one has moved, so the record
// has to be up to date before the call. The notify flag follows the coordinates: 2 speakers give
// floats at 0 to 5 and the flag at 6, 7 atoms in all.
void AllSpeakersToView(vorn_viewer_t* x, bool notify)
{
    const long m = std::min<long>(x->v.numspeakers, 128);
    if (m <= 0) return;
    std::vector<t_atom> av(static_cast<size_t>(3 * m + 1));
    for (long k = 0; k < 3 * m; ++k) atom_setfloat(&av[static_cast<size_t>(k)], x->v.speakerspositions[k]);
    atom_setlong(&av[static_cast<size_t>(3 * m)], notify ? 1 : 0);
    HandOver(x, Viewer_Set_SpeakersPositions_deferred, static_cast<long>(av.size()), av.data());
}

}  // namespace

// Applies a new source count to record and view. It is queued by vorn_viewer_attr_set, so the view
// is checked again when it finally runs.
void vorn_viewer_update_numsources_deferred(vorn_viewer_t* x, t_symbol*, short argc, t_atom* argv)
{
    SpatialisationPlaneComponent* view = x->v.planeComponent;
    if (!view || argc < 1 || !argv) return;
    const long n = std::max<long>(0, std::min<long>(64, static_cast<long>(atom_getlong(argv))));
    // The record still holds the old count at this point because the setter leaves it alone once
    // there is a view. The loop below needs that old value to find the sources that were added.
    const long before = std::max<long>(0, std::min<long>(64, x->v.numsources));
    // The record takes the new count before the view does, so a listener call made during the
    // change would already be read against the new number.
    x->v.numsources = n;
    x->v.numSourcesPositionValues = 3 * n;
    view->SetNumSources(static_cast<unsigned>(n), true);
    // The view names the sources it adds by their numbers: so does "name",
    // or a stored state would bring them back unnamed.
    for (long i = before; i < n; ++i) x->v.name[i] = gensym(std::to_string(i + 1).c_str());
    // Asked of the view after its source count has changed, as the number of image sources may
    // have changed with it. The cap of 256 matches the 768 floats kept for their positions.
    x->numimagesources = static_cast<t_int32>(std::min<unsigned>(256u, view->GetNumImageSources()));
    x->imagesourcespositionsCount = 3 * x->numimagesources;
}

// The speaker counterpart, limited to 128. Unlike the source version it sets no names, and it
// leaves the image sources alone.
void vorn_viewer_update_numspeakers_deferred(vorn_viewer_t* x, t_symbol*, short argc, t_atom* argv)
{
    SpatialisationPlaneComponent* view = x->v.planeComponent;
    if (!view || argc < 1 || !argv) return;
    const long n = std::max<long>(0, std::min<long>(128, static_cast<long>(atom_getlong(argv))));
    // Three position values belong to a speaker, so 8 speakers give a length of 24 for the
    // positions.
    x->v.numspeakers = n;
    x->v.numSpeakersPositionValues = 3 * n;
    view->SetNumSpeakers(static_cast<unsigned>(n), true);
}

#ifndef VORN_VIEWER_EMBEDDED
// Takes no title from its arguments but reads windowtitle when it runs, so several queued calls
// all end with the latest title.
void vorn_viewer_retitle_deferred(vorn_viewer_t* x, t_symbol*, short, t_atom*)
{
    tarnomax::SetNativeRootWindowTitle(&x->window, x->windowtitle);
}
#endif

// Shared setter of the attributes made by AddOwnAttribute; it branches on the attribute's name.
// Bad input for a name or title returns an error before anything is stored.
t_max_err vorn_viewer_attr_set(vorn_viewer_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc == 0 || !argv) return 0;
    // Symbols are unique per text in Max, so the comparisons with gensym below can compare
    // pointers.
    t_symbol* name = attr_getname(attr);
    if (name == gensym("viewername")) {
        // A number is no name to register under.
        if (atom_gettype(argv) != A_SYM) {
            object_error(Obj(x), "bad value for attribute viewername");
            return MAX_ERR_GENERIC;
        }
        x->viewername = atom_getsym(argv);
#ifdef VORN_VIEWER_EMBEDDED
        tarnomax::SetEmbeddedWindowTitle(&x->boxState, x->viewername);
#endif
        if (x->viewername != gensym("none") && x->viewername != gensym("") && !x->registration)
            x->registration = object_register(gensym("vornnamespace"), x->viewername, x);
    } else if (name == gensym("numsources")) {
        // With a view the change must run on the main thread, so it is queued and the record stays
        // as it is until then. Without a view, as during construction, the number goes straight
        // into the record, from which vorn_viewer_new creates the view.
        if (x->v.planeComponent)
            defer_medium(x, (method)vorn_viewer_update_numsources_deferred, nullptr, static_cast<short>(argc), argv);
        else
            x->v.numsources = std::max<long>(0, std::min<long>(64, static_cast<long>(atom_getlong(argv))));
    } else if (name == gensym("numspeakers")) {
        // Same choice as for the sources: queued when there is a view, stored at once when there
        // is none.
        if (x->v.planeComponent)
            defer_medium(x, (method)vorn_viewer_update_numspeakers_deferred, nullptr, static_cast<short>(argc), argv);
        else
            x->v.numspeakers = std::max<long>(0, std::min<long>(128, static_cast<long>(atom_getlong(argv))));
#ifndef VORN_VIEWER_EMBEDDED
    } else if (name == gensym("windowsize")) {
        // The one value serves as both width and height, so the window is asked to be square.
        x->windowsize = static_cast<t_int32>(atom_getlong(argv));
        tarnomax::ChangeWindowSizeForJuceComponent(Obj(x), &x->window, x->v.planeComponent, x->windowtitle,
                                                   x->windowsize, x->windowsize, false);
    } else if (name == gensym("windowtitle")) {
        if (atom_gettype(argv) == A_SYM) {
            x->windowtitle = atom_getsym(argv);
            // The window record belongs to the main thread.
            if (systhread_ismainthread())
                tarnomax::SetNativeRootWindowTitle(&x->window, x->windowtitle);
            else
                defer_medium(x, (method)vorn_viewer_retitle_deferred, nullptr, 0, nullptr);
        } else {
            tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "unknown windowtitle message");
            return MAX_ERR_GENERIC;
        }
#endif
    } else if (name == gensym("numimagesources")) {
        // The array length is kept at three floats per image source, so reading
        // imagesourcespositions returns as many values as the count promises: 10 image sources
        // give 30.
        x->numimagesources = static_cast<t_int32>(std::max<long>(0, std::min<long>(256, atom_getlong(argv))));
        x->imagesourcespositionsCount = 3 * x->numimagesources;
    } else {
        object_error(Obj(x), "unknown attribute %s", name ? name->s_name : "");
    }
#ifndef VORN_VIEWER_EMBEDDED
    Viewer_NotifyBox(&x->v);
#endif
    return 0;
}

// Handles messages such as "source 2 aperture 40.", "source 2 name left" or a position. Keys with
// a setting of their own are tried first, and what remains goes to the coordinate reader, which
// decides whether it is valid. The selector matters too: "false" comes from vorn_viewer_set and
// makes the change quiet.
void vorn_viewer_source(vorn_viewer_t* x, t_symbol* s, long argc, t_atom* argv)
{
    // An integer index and a symbol are required in front, so the accesses to argv and argv + 1
    // below stay inside the list.
    if (argc < 2 || !argv || atom_gettype(argv) != A_LONG || atom_gettype(argv + 1) != A_SYM) {
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "unknown source message");
        return;
    }
    // Messages count sources from 1, the arrays and appliers from 0. The check against numsources
    // also keeps i inside the arrays, as the count is held at 64 or less.
    const long i = static_cast<long>(atom_getlong(argv)) - 1;
    if (i < 0 || i >= x->v.numsources) {
        object_error(Obj(x), "invalid source index %ld", static_cast<long>(i + 1));
        return;
    }
    const long notify = s == gensym("false") ? 0 : 1;
    t_symbol* key = atom_getsym(argv + 1);
    // Six atoms fit the longest case, a position: index, x, y, z, notify and a closing flag.
    t_atom av[6];
    atom_setlong(av, i);
    // A word in place of the number is no value: read as a float it would be 0.
    const bool numberValue = argc == 3 && IsNumber(argv + 2);
    if (numberValue && (key == gensym("aperture") || key == gensym("radius"))) {
        atom_setfloat(av + 1, atom_getfloat(argv + 2));
        atom_setlong(av + 2, notify);
        // vorn_viewer_bang hands over the same atoms with 1 in this last place.
        atom_setlong(av + 3, 0);
        // Aperture and radius use the same atom layout, so the key only has to pick the applier.
        HandOver(x, key == gensym("aperture") ? Viewer_Set_SourceAperture_deferred : Viewer_Set_SourceRadius_deferred,
                 4, av);
    } else if (numberValue && key == gensym("yaw") && std::isfinite(static_cast<float>(atom_getfloat(argv + 2)))) {
        // An angle past the float range goes on to the position reader, which refuses it.
        atom_setfloat(av + 1, atom_getfloat(argv + 2));
        // Yaw has no closing flag, so its applier gets three atoms where aperture and radius get
        // four.
        atom_setlong(av + 2, notify);
        HandOver(x, Viewer_Set_SourceYaw_deferred, 3, av);
    } else if (argc == 3 && (key == gensym("orientationmode") || key == gensym("name") || key == gensym("color"))) {
        // These three are written into the record here as well as handed to the view. The
        // listener's sourceNameChanged does nothing, so a name would not come back to the record
        // that way.
        t_symbol* value = atom_getsym(argv + 2);
        atom_setsym(av + 1, value);
        if (key == gensym("orientationmode")) {
            x->v.orientationmode[i] = value;
            HandOver(x, Viewer_Set_SourceOrientationMode_deferred, 2, av);
        } else if (key == gensym("name")) {
            x->v.name[i] = value;
            HandOver(x, Viewer_Set_SourceName_deferred, 2, av);
        } else {
            x->v.sourcecolor[i] = value;
            HandOver(x, Viewer_Set_SourceColor_deferred, 2, av);
        }
    } else {
        // The reader is given the source's present position to start from, not zeros.
        tarnomax::Point3 p{x->v.sourcespositions[3 * i], x->v.sourcespositions[3 * i + 1],
                           x->v.sourcespositions[3 * i + 2]};
        unsigned int index = 0;
        if (!get_source_coordinates_from_atoms(Obj(x), static_cast<unsigned>(x->v.numsources),
                                               static_cast<unsigned long>(argc), argv, index, p)) {
            tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "unknown source message");
            return;
        }
        // The appliers count from 0, so the index set by the reader must do so too; it replaces
        // the one stored in av above.
        atom_setlong(av, static_cast<long>(index));
        // The new position travels in the atoms and is not written to the record here, unlike a
        // speaker's in vorn_viewer_speaker.
        atom_setfloat(av + 1, p.x);
        atom_setfloat(av + 2, p.y);
        atom_setfloat(av + 3, p.z);
        atom_setlong(av + 4, notify);
        atom_setlong(av + 5, 0);
        HandOver(x, Viewer_Set_SoucesPositions_deferred, 6, av);
    }
    // Reached once a message has been accepted; the error paths above return without a repaint.
    Viewer_NotifyBox(&x->v);
}

// Handles "speaker 3 name left" and speaker positions. A name is passed on to the view without
// being kept in the record, whereas a position is stored in the record and then sent with the
// whole set.
void vorn_viewer_speaker(vorn_viewer_t* x, t_symbol* s, long argc, t_atom* argv)
{
    const bool notify = s != gensym("false");
    // The name case has to come before the coordinate reader, which would otherwise get the word
    // "name" where it looks for coordinates.
    if (argc >= 2 && argv && atom_gettype(argv) == A_LONG && atom_gettype(argv + 1) == A_SYM &&
        atom_getsym(argv + 1) == gensym("name")) {
        // The index stays counted from 1 for the check and the error text, and is lowered by one
        // only when it goes into the atoms.
        const long index = static_cast<long>(atom_getlong(argv));
        if (index < 1 || index > x->v.numspeakers) {
            object_error(Obj(x), "invalid speaker index %ld", static_cast<long>(index));
            return;
        }
        if (argc < 3) {
            tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "invalid speaker message");
            return;
        }
        t_atom av[2];
        atom_setlong(av, index - 1);
        atom_setsym(av + 1, atom_getsym(argv + 2));
        HandOver(x, Viewer_Set_SpeakerName_deferred, 2, av);
        RepaintIfEmbedded(&x->v);
        return;
    }
    if (argc < 1 || !argv || atom_gettype(argv) != A_LONG) {
        // Without an index the position has no target.
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "invalid speaker message");
        return;
    }
    tarnomax::Point3 p{0.f, 0.f, 0.f};
    unsigned int index = 0;
    // The limit of 128 is checked on top of the reader's own result because index addresses
    // speakerspositions directly: speaker 127 uses the places 381 to 383. It is unsigned, so one
    // comparison is enough.
    if (!get_speaker_coordinates_from_atoms(Obj(x), static_cast<unsigned>(x->v.numspeakers),
                                            static_cast<unsigned long>(argc), argv, p, index) ||
        index >= 128) {
        RepaintIfEmbedded(&x->v);
        return;
    }
    // The record must be written first, since AllSpeakersToView reads the coordinates from there
    // and not from p.
    x->v.speakerspositions[3 * index] = p.x;
    x->v.speakerspositions[3 * index + 1] = p.y;
    x->v.speakerspositions[3 * index + 2] = p.z;
    AllSpeakersToView(x, notify);
    RepaintIfEmbedded(&x->v);
}

// Sets the positions of all speakers from one list. With no speakers the message is dropped
// without an error.
void vorn_viewer_speakers(vorn_viewer_t* x, t_symbol* s, long argc, t_atom* argv)
{
    const long m = std::min<long>(x->v.numspeakers, 128);
    if (m <= 0) return;
    // The reader works on a copy that starts with the present positions. If it refuses the list,
    // the record has not been touched, so no half-applied set can reach the view.
    std::vector<tarnomax::Point3> points(static_cast<size_t>(m));
    for (long k = 0; k < m; ++k)
        points[static_cast<size_t>(k)] = {x->v.speakerspositions[3 * k], x->v.speakerspositions[3 * k + 1],
                                          x->v.speakerspositions[3 * k + 2]};
    if (!get_speakers_coordinates_from_atoms(Obj(x), static_cast<unsigned>(m), static_cast<unsigned long>(argc), argv,
                                             points.data())) {
        RepaintIfEmbedded(&x->v);
        return;
    }
    // Copied back only after the whole list was read, and before AllSpeakersToView, which takes
    // its values from the record.
    for (long k = 0; k < m; ++k) {
        x->v.speakerspositions[3 * k] = points[static_cast<size_t>(k)].x;
        x->v.speakerspositions[3 * k + 1] = points[static_cast<size_t>(k)].y;
        x->v.speakerspositions[3 * k + 2] = points[static_cast<size_t>(k)].z;
    }
    AllSpeakersToView(x, s != gensym("false"));
    RepaintIfEmbedded(&x->v);
}

// Strips the first word and runs the usual handler under the selector "false": "set source 1 yaw
// 90." becomes "source 1 yaw 90." with notify 0. The handlers test the selector's pointer, so it
// has to be exactly this symbol.
void vorn_viewer_set(vorn_viewer_t* x, t_symbol*, long argc, t_atom* argv)
{
    // An empty message or one that starts with a number gives null, matches no word below and ends
    // in the error message; argc - 1 is therefore used only when there is a first atom.
    t_symbol* what = (argc > 0 && argv && atom_gettype(argv) == A_SYM) ? atom_getsym(argv) : nullptr;
    t_symbol* off = gensym("false");
    if (what == gensym("source"))
        vorn_viewer_source(x, off, argc - 1, argv + 1);
    else if (what == gensym("speaker"))
        vorn_viewer_speaker(x, off, argc - 1, argv + 1);
    else if (what == gensym("speakers"))
        vorn_viewer_speakers(x, off, argc - 1, argv + 1);
    else if (what == gensym("listener"))
        vorn_viewer_listener(&x->v, off, argc - 1, argv + 1);
    else
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "unknown set message");
}

// Replays the record through the appliers with notify set to 1. The order follows the outlets from
// right to left, as is the custom in Max: listener, radius, yaw, aperture, speakers and finally
// source positions. A patch that acts on the leftmost outlet thus has the other values by then, so
// keep this order when adding a value.
void vorn_viewer_bang(vorn_viewer_t* x)
{
    MaxViewerObject* v = &x->v;
    // One buffer serves the whole replay, the longest use being the six atoms of a source
    // position. It is refilled after every HandOver, which relies on the atoms no longer being
    // needed.
    t_atom av[6];
    for (int k = 0; k < 3; ++k) atom_setfloat(av + k, v->listenerposition[k]);
    // The first flag is notify; the second is 1 here, while vorn_viewer_source passes 0 in its
    // closing place.
    atom_setlong(av + 3, 1);
    atom_setlong(av + 4, 1);
    HandOver(x, Viewer_Set_Attribute_ListenerPosition_deferred, 5, av);
    atom_setfloat(av, v->listeneryaw);
    atom_setlong(av + 1, 1);
    atom_setlong(av + 2, 1);
    HandOver(x, Viewer_Set_Attribute_ListenerYaw_deferred, 3, av);
    // Keeps the loops inside the arrays, which are used for 64 sources.
    const long n = std::min<long>(v->numsources, 64);
    // Each value gets a loop of its own over the sources, so one outlet's values are finished
    // before the next outlet's begin.
    for (long i = 0; i < n; ++i) {
        atom_setlong(av, i);
        atom_setfloat(av + 1, v->radius[i]);
        atom_setlong(av + 2, 1);
        atom_setlong(av + 3, 1);
        HandOver(x, Viewer_Set_SourceRadius_deferred, 4, av);
    }
    for (long i = 0; i < n; ++i) {
        atom_setlong(av, i);
        atom_setfloat(av + 1, v->yaw[i]);
        atom_setlong(av + 2, 1);
        HandOver(x, Viewer_Set_SourceYaw_deferred, 3, av);
    }
    for (long i = 0; i < n; ++i) {
        atom_setlong(av, i);
        atom_setfloat(av + 1, v->aperture[i]);
        atom_setlong(av + 2, 1);
        atom_setlong(av + 3, 1);
        HandOver(x, Viewer_Set_SourceAperture_deferred, 4, av);
    }
    AllSpeakersToView(x, true);
    // Positions come last because they belong to the leftmost outlet.
    for (long i = 0; i < n; ++i) {
        atom_setlong(av, i);
        for (int k = 0; k < 3; ++k) atom_setfloat(av + 1 + k, v->sourcespositions[3 * i + k]);
        atom_setlong(av + 4, 1);
        atom_setlong(av + 5, 1);
        HandOver(x, Viewer_Set_SoucesPositions_deferred, 6, av);
    }
}

void vorn_viewer_assist(vorn_viewer_t*, void*, long type, unsigned long index, char* text)
{
    // The order must match the outlet_new calls in vorn_viewer_new, as Max passes the outlet's
    // number: index 6 is "image sources" and 7 is "dumpout".
    static const char* const outlets[] = {"source",   "speakers", "aperture",      "yaw",
                                          "radius",   "listener", "image sources", "dumpout"};
    if (!text) return;
    // The host's text buffer is written with a limit of 256 characters; an outlet number of 8 or
    // more leaves it unchanged.
    if (type == ASSIST_INLET)
        std::snprintf(text, 256, "%s", "sources or speakers");
    else if (type == ASSIST_OUTLET && index < 8)
        std::snprintf(text, 256, "%s", outlets[index]);
}

#ifndef VORN_VIEWER_EMBEDDED
// Serves both the "open" message and a double click on the box.
void vorn_viewer_dblclick(vorn_viewer_t* x)
{
    tarnomax::OpenWindowWithJuceComponent(Obj(x), &x->window, x->v.planeComponent, x->windowtitle);
}

void vorn_viewer_wclose(vorn_viewer_t* x)
{
    tarnomax::CloseWindowWithJuceComponent(Obj(x), &x->window, x->v.planeComponent);
}

#endif

// ---- inspection from the host side (A_CANT; main thread) ------------------------
// Plain types only: the caller may not share this module's toolkit.

#ifndef VORN_VIEWER_EMBEDDED
// The view as the window shows it (or alone while there is no window).
long vorn_viewer_snapshot(vorn_viewer_t* x, long maxPixels, uint32_t* pixels, long* width, long* height)
{
    // Stay 0 when rendering fails before setting them, so the caller does not read random sizes.
    int w = 0, h = 0;
    // The window is drawn only if it is visible and really holds this view; otherwise the view is
    // rendered by itself. maxPixels is passed along as the limit for the caller's buffer.
    const bool ok = x->window && x->window->content == x->v.planeComponent && x->window->visible
                        ? tarnomax::RenderWindowToArgb(x->window, static_cast<int>(maxPixels), pixels, w, h)
                        : tarnomax::RenderComponentToArgb(x->v.planeComponent, static_cast<int>(maxPixels), pixels, w, h);
    if (width) *width = w;
    if (height) *height = h;
    return ok ? 1 : 0;
}

// Mouse at view coordinates: kind 0 down, 1 drag, 2 up.
long vorn_viewer_mouse(vorn_viewer_t* x, long kind, double px, double py, long mods)
{
    // The caller's coordinates start at the view's top edge, those of the window above its title
    // bar. A click at y = 10 is therefore sent to the window at 10 + kWindowTitleBarHeight, while
    // without a visible window it goes to the view unchanged.
    if (x->window && x->window->visible && x->window->content == x->v.planeComponent)
        return tarnomax::SendMouseToWindow(x->window, static_cast<int>(kind), static_cast<float>(px),
                                           static_cast<float>(py) + tarnomax::kWindowTitleBarHeight,
                                           static_cast<int>(mods))
                   ? 1
                   : 0;
    return tarnomax::SendMouseToComponent(x->v.planeComponent, static_cast<int>(kind), static_cast<float>(px),
                                          static_cast<float>(py), static_cast<int>(mods))
               ? 1
               : 0;
}

#else
// The box as the host would draw it: its surface one pixel inside its edge.
long vorn_viewer_snapshot(vorn_viewer_t* x, long maxPixels, uint32_t* pixels, long* width, long* height)
{
    // Fractions are cut off, so a box 300.8 wide is drawn 300 pixels wide.
    const int w = static_cast<int>(x->boxState.rect[2]);
    const int h = static_cast<int>(x->boxState.rect[3]);
    // The size is reported before the buffer is checked. A caller can pass null pixels to learn
    // the size, allocate width times height values and call again.
    if (width) *width = w;
    if (height) *height = h;
    if (!pixels || w <= 0 || h <= 0 || static_cast<long>(w) * h > maxPixels) return 0;
    // Cleared to transparent black first, so places the painting leaves out do not show the
    // buffer's old contents.
    std::fill(pixels, pixels + static_cast<long>(w) * h, 0u);
    return tarnomax::tarnomax_embedded_paint(&x->boxState, pixels, w, h) ? 1 : 0;
}

// The box's mouse messages (the patcher view is not used by this host).
#define VORN_EMBEDDED_MOUSE(name, kind)                                                            \
    void vorn_viewer_##name(vorn_viewer_t* x, void*, double px, double py, long modifiers)        \
    {                                                                                              \
        tarnomax::tarnomax_embedded_mouse(Obj(x), &x->boxState, kind, px, py, modifiers);          \
    }
// The kinds are the codes that tarnomax_embedded_mouse receives. 6 is left out here because the
// wheel also carries a distance and has its own function below.
VORN_EMBEDDED_MOUSE(mouseenter, 0)
VORN_EMBEDDED_MOUSE(mousemove, 1)
VORN_EMBEDDED_MOUSE(mousedown, 2)
VORN_EMBEDDED_MOUSE(mousedrag, 3)
VORN_EMBEDDED_MOUSE(mouseup, 4)
VORN_EMBEDDED_MOUSE(mousedoubleclick, 5)
VORN_EMBEDDED_MOUSE(mouseleave, 7)
#undef VORN_EMBEDDED_MOUSE

void vorn_viewer_mousewheel(vorn_viewer_t* x, void*, double px, double py, long modifiers, double, double dy)
{
    // Only the vertical wheel distance is passed on; the unnamed argument before it is dropped.
    tarnomax::tarnomax_embedded_mouse(Obj(x), &x->boxState, 6, px, py, modifiers, static_cast<float>(dy));
}

// The box was placed or resized (this host's stand-in for its rectangle notification).
void vorn_viewer_setboxrect(vorn_viewer_t* x, double bx, double by, double bw, double bh)
{
    tarnomax::SetEmbeddedBoxRect(&x->boxState, bx, by, bw, bh);
}

long vorn_viewer_repaintsdone(vorn_viewer_t* x)
{
    return x->boxState.repaintsDone;
}

// Writes the two counts under the same names the class gives to its attributes. Without a
// dictionary nothing is saved.
void vorn_viewer_save_persistent_data(vorn_viewer_t* x, t_dictionary* d)
{
    if (!d) return;
    t_atom a;
    atom_setlong(&a, x->v.numsources);
    dictionary_appendatoms(d, gensym("numsources"), 1, &a);
    atom_setlong(&a, x->v.numspeakers);
    dictionary_appendatoms(d, gensym("numspeakers"), 1, &a);
}

// Registered through Viewer_SetBoxNotification at load time, which makes it the embedded build's
// answer to a box notification. The cast is valid only as long as v is the first member of
// vorn_viewer_t, so nothing may be placed in front of it.
void EmbeddedRepaint(MaxViewerObject* v)
{
    auto* x = reinterpret_cast<vorn_viewer_t*>(v);  // the state record heads the object record
    tarnomax::tarnomax_embedded_repaint(Obj(x), &x->boxState);
}
#endif

// The view's model: what 0 source position, 1 source yaw aperture radius,
// 3 speaker position, 4 source screen position, 5 source
// visible, 6 counts (sources, speakers, areas), 7 window (visible, width,
// height). Three floats into out; 0 when there is no such item.
long vorn_viewer_probe(vorn_viewer_t* x, long what, long index, float* out)
{
    SpatialisationPlaneComponent* view = x->v.planeComponent;
    // On a return of 0, here or below, out is left untouched; the caller must look at the result
    // before reading the floats.
    if (!view || !out) return 0;
    // Compared with the view's own count, since the view is what gets read. The count is turned
    // into a signed long, so a negative index is not mistaken for a large one.
    const bool sourceOk = index >= 0 && index < static_cast<long>(view->GetNumSources());
    Vorn::CartesianVector p;
    switch (what) {
    case 0:
        if (!sourceOk) return 0;
        view->GetSourcePosition(static_cast<unsigned>(index), p);
        break;
    case 1: {
        if (!sourceOk) return 0;
        const auto& s = view->GetSource(static_cast<unsigned>(index));
        // The view keeps angles in radians and the probe reports degrees: 57.29578 is 180 / pi, so
        // a yaw of 1.5708 comes out as about 90. The radius is not an angle and stays as it is.
        p = Vorn::CartesianVector(s.yaw * 57.29578f, s.aperture * 57.29578f, s.radius);
        break;
    }
    case 3:
        if (index < 0 || index >= static_cast<long>(view->GetNumSpeakers())) return 0;
        view->GetSpeakerPosition(static_cast<unsigned>(index), p);
        break;
    case 4: {
        if (!sourceOk) return 0;
        view->GetSourcePosition(static_cast<unsigned>(index), p);
        Vorn::CartesianVector screen;
        // The world position is read first and then projected; screen is a separate vector, so the
        // input is not overwritten during the conversion.
        view->worldToScreen(screen, p);
        p = screen;
        break;
    }
    case 5:
        if (!sourceOk) return 0;
        // A yes or no is reported as 1 or 0 in the first float, with the other two set to 0.
        p = Vorn::CartesianVector(view->GetSource(static_cast<unsigned>(index)).visible ? 1.f : 0.f, 0.f, 0.f);
        break;
    case 6:
        p = Vorn::CartesianVector(static_cast<float>(view->GetNumSources()), static_cast<float>(view->GetNumSpeakers()),
                                  static_cast<float>(view->GetNumAreas()));
        break;
    case 7:
#ifdef VORN_VIEWER_EMBEDDED
        return 0;
#endif
        // The window record is missing until there is a window, which counts as no such item and
        // not as an invisible window.
        if (!x->window) return 0;
        p = Vorn::CartesianVector(x->window->visible ? 1.f : 0.f, static_cast<float>(x->window->width),
                                  static_cast<float>(x->window->height));
        break;
    default:
        return 0;
    }
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
    return 1;
}

// ---- life cycle ---------------------------------------------------------------

void* vorn_viewer_new(t_symbol*, long argc, t_atom* argv)
{
    // Builds the object in steps that depend on each other. A failure after the allocation goes
    // through object_free, which runs vorn_viewer_free on the half-built object.
    auto* x = static_cast<vorn_viewer_t*>(object_alloc(vorn_viewer_class));
    if (!x) return nullptr;
#ifndef VORN_VIEWER_EMBEDDED
    x->v.box = gensym("#B")->s_thing;
#else
    x->v.box = nullptr;  // the object is its own box
    // Cleared before anything can fail, because vorn_viewer_free hands boxState to the embedded
    // clean-up even when it was never initialised.
    std::memset(&x->boxState, 0, sizeof x->boxState);
#endif
    // These pointers are what vorn_viewer_free tests or deletes. They must be null before the
    // first error path below, the one for a missing dictionary.
    x->window = nullptr;
    x->listener = nullptr;
    x->registration = nullptr;
    x->v.planeComponent = nullptr;
    x->v.numsources = 0;
    x->v.numspeakers = 0;
    // Defaults go in before the box's attributes are applied, so values saved with the box win
    // over them.
    InitializeViewerDefaults(&x->v);
#ifndef VORN_VIEWER_EMBEDDED
    x->windowsize = 400;
#else
    x->windowsize = 0;  // no window: the box sizes the view at its first paint
#endif
    x->windowtitle = gensym("Viewer");
    x->viewername = gensym("none");
    x->numimagesources = 0;
    x->imagesourcespositionsCount = 0;

    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) {
        object_error(Obj(x), "couldnt process dictionnary");
        object_free(x);
        return nullptr;
    }
    // Has to run while planeComponent is still null. With a view, vorn_viewer_attr_set would only
    // queue the counts, and the view would be created below with the old ones.
    tarnomax::ApplyBoxAttributes(Obj(x), d);

    // This host numbers outlets in creation order, leftmost first.
    x->sourceOutlet = outlet_new(x, "source");
    x->speakersOutlet = outlet_new(x, "speakers");
    x->apertureOutlet = outlet_new(x, "source");
    x->yawOutlet = outlet_new(x, "source");
    x->radiusOutlet = outlet_new(x, "source");
    x->listenerOutlet = outlet_new(x, "listener");
    x->imageSourcesOutlet = outlet_new(x, "source");
    // Created last and therefore the rightmost outlet, as the table in vorn_viewer_assist expects.
    void* dumpout = outlet_new(x, nullptr);
    // Stored under "dumpout" so that Max can find the outlet when it answers attribute queries.
    object_obex_store(x, gensym("dumpout"), static_cast<t_object*>(dumpout));

    // A C++ exception must not travel into the host, which calls this function through a C
    // interface; it is turned into an error message and a null result.
    try {
        x->v.planeComponent = createSpatialisationPlaneComponent(
            static_cast<unsigned>(x->v.numsources), static_cast<unsigned>(x->v.numspeakers), x->windowsize);
        x->listener = new MaxSpatialisationPlaneComponentListener(x);
    } catch (const std::exception& e) {
        object_error(Obj(x), "could not create the viewer: %s", e.what());
        // Covers both cases: if creating the view threw, the pointer is null and delete does
        // nothing; if the listener threw, the view is released. The pointer is then cleared, or
        // vorn_viewer_free would delete the view a second time.
        delete x->v.planeComponent;
        x->v.planeComponent = nullptr;
        object_free(x);
        return nullptr;
    }
    x->v.planeComponent->SetWFSApertureMode(x->v.formatType == CoordinatesFormat_wfs);
    // Taken from the finished view, replacing whatever the box's attributes had set for it.
    x->numimagesources = static_cast<t_int32>(std::min<unsigned>(256u, x->v.planeComponent->GetNumImageSources()));
    x->imagesourcespositionsCount = 3 * x->numimagesources;
    x->v.numSourcesPositionValues = 3 * x->v.numsources;
    x->v.numSpeakersPositionValues = 3 * x->v.numspeakers;
    // From here on the view's changes reach the record and the outlets, so the counts and the
    // outlets used by the listener have to be in place already.
    x->v.planeComponent->addListener(x->listener);

#ifndef VORN_VIEWER_EMBEDDED
    // The view starts without angular divisions while the attribute's default shows them; the box's
    // values only reach the view for what the box names, so the view takes the record's flag first
    // (else a fresh viewer would differ from one reset to its defaults, and read 0 back at its
    // first options report).
    x->v.planeComponent->ShowAngularDivisions(x->v.showangulardivisions != 0);
    // The attributes are processed again now that there is a view to receive them; the first pass
    // could only fill the record.
    attr_dictionary_process(x, d);
    InitializeVornViewer(&x->v);
    // Hands the record's positions, angles and sizes to the view once the options are settled.
    vorn_viewer_bang(x);
#else
    // View and listener exist by now, so on failure object_free also releases them through
    // vorn_viewer_free.
    if (!tarnomax::tarnomax_initialize_embedded_object(Obj(x), &x->boxState, x->v.planeComponent)) {
        object_error(Obj(x), "error initializing embedded object");
        object_free(x);
        return nullptr;
    }
    // numsources and numspeakers are marked "dontreset" in the class, so that the counts the view
    // was just built with are kept.
    tarnomax::ResetAllAttributesToDefault(Obj(x));
    InitializeVornViewer(&x->v);
    // Comes after the reset, which may have changed viewername, so the title shows the final name.
    tarnomax::SetEmbeddedWindowTitle(&x->boxState, x->viewername);
#endif
    return x;
}

// Also runs on objects whose construction stopped early, so each step has to cope with parts that
// were never made.
void vorn_viewer_free(vorn_viewer_t* x)
{
    if (x->registration) {
        object_unregister(x);
        x->registration = nullptr;
    }
#ifndef VORN_VIEWER_EMBEDDED
    // The window or box goes before the view, since both were given a pointer to it and must not
    // use it after the delete below.
    tarnomax::DestroyUIWindow(&x->window);
#else
    tarnomax::tarnomax_free_embedded_object(&x->boxState);
#endif
    // The listener is taken off the view before it is deleted, so the view cannot call a dead
    // object while it is being destroyed.
    if (x->v.planeComponent && x->listener) x->v.planeComponent->removeListener(x->listener);
    delete x->listener;
    x->listener = nullptr;
    delete x->v.planeComponent;
    x->v.planeComponent = nullptr;
}

// ---- class ----------------------------------------------------------------------

namespace {

// Declares one attribute with vorn_viewer_attr_set as its setter. With clip, values are limited to
// min and max, and the same limits are published as text; without it, min and max are ignored.
// dontreset marks attributes to be left out of a reset to defaults.
void AddOwnAttribute(t_class* c, const char* name, const char* type, long flags, long offset, double min, double max,
                     bool clip, const char* def, const char* label, bool dontreset)
{
    t_object* a = attr_offset_new(name, gensym(type), flags, nullptr, (method)vorn_viewer_attr_set, offset);
    if (clip) attr_addfilter_clip(a, min, max, 1, 1);
    // The attribute has to be in the class before the calls below, which look it up there by name.
    class_addattr(c, a);
    if (clip) {
        char text[64];
        // Written with "%f", so a maximum of 64 becomes "64.000000". The one buffer can serve for
        // both limits because the text is parsed before it is reused.
        std::snprintf(text, sizeof text, "%f", max);
        class_attr_addattr_parse(c, name, "maxvalue", gensym(type), 0, text);
        std::snprintf(text, sizeof text, "%f", min);
        class_attr_addattr_parse(c, name, "minvalue", gensym(type), 0, text);
    }
    if (def) class_attr_addattr_parse(c, name, "default", gensym(type), 0, def);
    if (dontreset) class_attr_addattr_parse(c, name, "dontreset", gensym("long"), 0, "1");
    class_attr_addattr_format(c, name, "label", gensym("symbol"), 0, "s", gensym(label));
    class_attr_addattr_parse(c, name, "category", gensym("symbol"), 0, "viewer");
}

}  // namespace

// Runs when the host loads the module. The symbol tables are set up first, then the build's own
// class, the shared messages and the attributes. The windowed build makes "vorn.viewer"; the
// embedded one makes a user interface class whose "paint" is vorn_viewer_snapshot and whose
// notifications go to EmbeddedRepaint. "loudspeaker" and "loudspeakers" are second names for the
// same handlers. Methods marked A_CANT are for the host and cannot be sent as messages from a
// patch. The inspector order can be set only after Viewer_AddAttributes, and vorn_viewer_class is
// assigned once the class is registered.
VORN_EXT_MAIN
{
    (void)r;
    common_symbols_init();
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    tarnomax::InitialiseWindowing();

#ifndef VORN_VIEWER_EMBEDDED
    t_class* c = class_new("vorn.viewer", (method)vorn_viewer_new, (method)vorn_viewer_free, sizeof(vorn_viewer_t),
                           nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;

    class_addmethod(c, (method)vorn_viewer_dblclick, "open", 0);
    class_addmethod(c, (method)vorn_viewer_wclose, "wclose", 0);
    class_addmethod(c, (method)vorn_viewer_dblclick, "dblclick", A_CANT, 0);
#else
    Viewer_SetBoxNotification(EmbeddedRepaint);
    Viewer_SetQuietChangesNotifyBox(false);
    t_class* c = class_new("vorn.viewer.embedded", (method)vorn_viewer_new, (method)vorn_viewer_free,
                           sizeof(vorn_viewer_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY | CLASS_FLAG_UIOBJECT;
    class_addmethod(c, (method)vorn_viewer_snapshot, "paint", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_mouseenter, "mouseenter", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_mousemove, "mousemove", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_mousedown, "mousedown", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_mousedrag, "mousedrag", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_mouseup, "mouseup", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_mousedoubleclick, "mousedoubleclick", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_mousewheel, "mousewheel", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_mouseleave, "mouseleave", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_save_persistent_data, "jsave", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_setboxrect, "setboxrect", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_repaintsdone, "repaintsdone", A_CANT, 0);
#endif
    tarnomax::class_addstandardmessages(c, false, true);
    Viewer_AddMessages(c);
    class_addmethod(c, (method)vorn_viewer_source, "source", A_GIMME, 0);
    class_addmethod(c, (method)vorn_viewer_speaker, "speaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_viewer_speaker, "loudspeaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_viewer_speakers, "speakers", A_GIMME, 0);
    class_addmethod(c, (method)vorn_viewer_speakers, "loudspeakers", A_GIMME, 0);
    class_addmethod(c, (method)vorn_viewer_set, "set", A_GIMME, 0);
    class_addmethod(c, (method)vorn_viewer_assist, "assist", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_bang, "bang", 0);
#ifndef VORN_VIEWER_EMBEDDED
    class_addmethod(c, (method)vorn_viewer_snapshot, "viewersnapshot", A_CANT, 0);
    class_addmethod(c, (method)vorn_viewer_mouse, "viewermouse", A_CANT, 0);
#endif
    class_addmethod(c, (method)vorn_viewer_probe, "viewerprobe", A_CANT, 0);

    t_symbol* sym = gensym("symbol");
    const long opaque = ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER;
    class_addattr(c, attr_offset_new("classdescription", sym, opaque, nullptr, nullptr,
                                     offsetof(vorn_viewer_t, v.classdescription)));
    class_attr_addattr_parse(c, "classdescription", "invisible", gensym("long"), 0, "1");
    class_attr_addattr_format(c, "classdescription", "label", sym, 0, "s", gensym("Sources and Speakers visualization"));
    class_attr_addattr_parse(c, "classdescription", "category", sym, 0, "documentation");
    class_addattr(c, attr_offset_new("externalversion", sym, opaque, nullptr, nullptr,
                                     offsetof(vorn_viewer_t, v.externalversion)));
    char version[64];
    std::snprintf(version, sizeof version, "%d.%d.%d (Build %s)", 4, 2, 6, "Nov 15 2010");
    class_attr_addattr_parse(c, "externalversion", "invisible", gensym("long"), 0, "1");
    class_attr_addattr_format(c, "externalversion", "label", sym, 0, "s", gensym(version));
    class_attr_addattr_parse(c, "externalversion", "category", sym, 0, "documentation");

    AddOwnAttribute(c, "numsources", "atom_long", 0, offsetof(vorn_viewer_t, v.numsources), 0, 64, true, "0",
                    "number of sources", true);
    AddOwnAttribute(c, "numspeakers", "atom_long", 0, offsetof(vorn_viewer_t, v.numspeakers), 0, 128, true, "0",
                    "number of speakers", true);
    AddOwnAttribute(c, "viewername", "symbol", 0, offsetof(vorn_viewer_t, viewername), 0, 0, false, "none",
                    "viewer name", false);
    AddOwnAttribute(c, "numimagesources", "long", ATTR_SET_OPAQUE_USER, offsetof(vorn_viewer_t, numimagesources), 0,
                    256, true, "0", "number of image sources", false);
    class_addattr(c, attr_offset_array_new("imagesourcespositions", gensym("float32"), 768, ATTR_SET_OPAQUE_USER,
                                           nullptr, nullptr, offsetof(vorn_viewer_t, imagesourcespositionsCount),
                                           offsetof(vorn_viewer_t, imagesourcespositions)));
    class_attr_addattr_parse(c, "imagesourcespositions", "invisible", gensym("long"), 0, "1");
    class_attr_addattr_format(c, "imagesourcespositions", "label", sym, 0, "s", gensym("image sources positions (xyz)"));
    class_attr_addattr_parse(c, "imagesourcespositions", "category", sym, 0, "viewer");
#ifndef VORN_VIEWER_EMBEDDED
    AddOwnAttribute(c, "windowsize", "long", 0, offsetof(vorn_viewer_t, windowsize), 100, 1600, true, "400",
                    "window size (pixels)", true);
    AddOwnAttribute(c, "windowtitle", "symbol", 0, offsetof(vorn_viewer_t, windowtitle), 0, 0, false, "Viewer",
                    "window title", true);
#endif
    Viewer_AddAttributes(c, static_cast<long>(offsetof(vorn_viewer_t, v)));

    // Inspector order; the embedded box has no window attributes.
    const char* const ordered[] = {
        "numsources", "numspeakers", "format",
#ifndef VORN_VIEWER_EMBEDDED
        "windowsize", "windowtitle",
#endif
        "sourcespositions", "speakerspositions", "zoom", "backgroundimage", "backgroundimagescale",
        "backgroundimagexoffset", "backgroundimageyoffset", "backgroundimageangle", "backgroundimageopacity",
        "backgroundimagequality", "showsources", "showspeakers", "showsourceslabel", "showspeakerslabel",
        "showaperture", "showbackgroundimage", "circularconstraint", "sourceseditable", "speakerseditable",
        "gridmode", "gridlines", "gridspacing", "viewpoint", "name", "sourcecolor", "yaw", "aperture",
        "orientationmode"};
    long order = 0;
    for (const char* name : ordered) {
        // Numbers count up from 1 along the list: "numsources" gets 1 and "format" 3.
        // "sourcespositions" then gets 6 with the window attributes and 4 without them, so leaving
        // those out makes no gap. A name added to the list must be an attribute of the class in
        // that build.
        char text[16];
        std::snprintf(text, sizeof text, "%ld", ++order);
        class_attr_addattr_parse(c, name, "order", gensym("long"), 0, text);
    }

    class_register(gensym("box"), c);
    vorn_viewer_class = c;
}
