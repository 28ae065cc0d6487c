/*
 * Carries changes made in the scene view back to the viewer object. The position, angle, aperture
 * and radius callbacks first write the new value into the viewer's state, then send it from the
 * matching outlet as a Max message, then ask the box to repaint; area flags are sent without being
 * stored. The three helpers at the top build the atom lists. Source and speaker indices arrive
 * counted from 0 and leave counted from 1, while listener messages pass -1 and so carry no index.
 */
#include "MaxSpatialisationPlaneComponentListener.h"

#include "maxintegration/TarnoMax.h"

#include <vector>

namespace {

// Index atom (when index >= 0), the format symbol, then the point.
void SendPoint(vorn_viewer_t* x, void* outlet, t_symbol* selector, long index, const Vorn::CartesianVector& p)
{
    // Room for the index, the format symbol and three coordinates, so formatStride must not exceed
    // 3.
    t_atom av[5];
    short n = 0;
    if (index >= 0) atom_setlong(av + n++, index);
    atom_setsym(av + n++, x->v.format);
    Viewer_PointToAtoms(x->v, p, av + n);
    // With an index and a stride of 3, n runs 1, 2, 5; without an index it ends at 4.
    n = static_cast<short>(n + x->v.formatStride);
    outlet_anything(outlet, selector, n, av);
}

// Builds messages such as "source 3 yaw 90." or, with a negative index, "listener yaw 90."
void SendValue(void* outlet, t_symbol* selector, long index, t_symbol* key, float value)
{
    t_atom av[3];
    short n = 0;
    if (index >= 0) atom_setlong(av + n++, index);
    atom_setsym(av + n++, key);
    atom_setfloat(av + n++, value);
    outlet_anything(outlet, selector, n, av);
}

void SendAreas(vorn_viewer_t* x, void* outlet, t_symbol* selector, long index, const std::vector<unsigned int>& flags)
{
    // A negative count is read as no areas, which keeps the reserve below from getting a huge
    // size; the message then ends after "areas".
    const long numAreas = x->v.numareas < 0 ? 0 : x->v.numareas;
    std::vector<t_atom> av;
    av.reserve(static_cast<size_t>(numAreas + 2));
    t_atom a;
    if (index >= 0) {
        atom_setlong(&a, index);
        av.push_back(a);
    }
    atom_setsym(&a, gensym("areas"));
    av.push_back(a);
    for (long k = 0; k < numAreas; ++k) {
        // The list is as long as numareas, whatever the length of flags: missing flags go out as 0
        // and surplus ones are dropped. With four areas and flags {1, 0} the values sent are 1 0 0
        // 0.
        atom_setlong(&a, k < static_cast<long>(flags.size()) ? static_cast<long>(flags[static_cast<size_t>(k)]) : 0);
        av.push_back(a);
    }
    outlet_anything(outlet, selector, static_cast<short>(av.size()), av.data());
}

}  // namespace

void MaxSpatialisationPlaneComponentListener::sourcePositionChanged(SpatialisationPlaneComponent*, unsigned int i,
                                                                    Vorn::CartesianVector& p)
{
    // The per-source arrays are used for 64 sources, three floats apiece for positions; a higher
    // index would write past them.
    if (i >= 64) return;
    // Stored before the outlet call, because Max runs the connected objects inside that call and
    // one of them may ask this viewer for its state.
    viewer->v.sourcespositions[3 * i] = p.x;
    viewer->v.sourcespositions[3 * i + 1] = p.y;
    viewer->v.sourcespositions[3 * i + 2] = p.z;
    SendPoint(viewer, viewer->sourceOutlet, gensym("source"), static_cast<long>(i) + 1, p);
    Viewer_NotifyBox(&viewer->v);
}

void MaxSpatialisationPlaneComponentListener::speakerPositionsChanged(SpatialisationPlaneComponent* view,
                                                                      Vorn::CartesianVector* p)
{
    // Reports from a view other than the viewer's own are ignored. The pointer comes without a
    // length, so the caller must supply at least min(numspeakers, 128) points.
    if (view != viewer->v.planeComponent || viewer->v.numspeakers <= 0 || !p) return;
    const long n = std::min<long>(viewer->v.numspeakers, 128);
    // One format symbol and up to 128 points of three atoms, 385 in all. The speakers leave as a
    // single message without indices; a point's place in the list tells which speaker it is.
    t_atom av[128 * 3 + 1];
    atom_setsym(av, viewer->v.format);
    short count = 1;
    for (long k = 0; k < n; ++k) {
        viewer->v.speakerspositions[3 * k] = p[k].x;
        viewer->v.speakerspositions[3 * k + 1] = p[k].y;
        viewer->v.speakerspositions[3 * k + 2] = p[k].z;
        Viewer_PointToAtoms(viewer->v, p[k], av + count);
        // Advances by the format's stride, not by 3, so the points stay packed when a format uses
        // fewer atoms.
        count = static_cast<short>(count + viewer->v.formatStride);
    }
    outlet_anything(viewer->speakersOutlet, gensym("speakers"), count, av);
    Viewer_NotifyBox(&viewer->v);
}

void MaxSpatialisationPlaneComponentListener::sourceApertureChanged(SpatialisationPlaneComponent*, unsigned int i, float a)
{
    if (i >= 64) return;
    // Same order as for a position: state first, then the outlet, then the box. The message has
    // the form "source 1 aperture 45." for i = 0.
    viewer->v.aperture[i] = a;
    SendValue(viewer->apertureOutlet, gensym("source"), static_cast<long>(i) + 1, gensym("aperture"), a);
    Viewer_NotifyBox(&viewer->v);
}

void MaxSpatialisationPlaneComponentListener::sourceYawChanged(SpatialisationPlaneComponent*, unsigned int i, float y)
{
    if (i >= 64) return;
    viewer->v.yaw[i] = y;
    SendValue(viewer->yawOutlet, gensym("source"), static_cast<long>(i) + 1, gensym("yaw"), y);
    Viewer_NotifyBox(&viewer->v);
}

void MaxSpatialisationPlaneComponentListener::sourceRadiusChanged(SpatialisationPlaneComponent*, unsigned int i, float r)
{
    if (i >= 64) return;
    viewer->v.radius[i] = r;
    SendValue(viewer->radiusOutlet, gensym("source"), static_cast<long>(i) + 1, gensym("radius"), r);
    Viewer_NotifyBox(&viewer->v);
}

void MaxSpatialisationPlaneComponentListener::imageSourcePositionChanged(SpatialisationPlaneComponent*, unsigned int i,
                                                                         Vorn::CartesianVector& p)
{
    // 256 image sources of three floats fill the 768 values that the imagesourcespositions
    // attribute declares.
    if (i >= 256) return;
    viewer->imagesourcespositions[3 * i] = p.x;
    viewer->imagesourcespositions[3 * i + 1] = p.y;
    viewer->imagesourcespositions[3 * i + 2] = p.z;
    // Image sources are numbered on from the real ones, which keeps the two apart for a receiver:
    // with 5 sources, image source 0 leaves as 6.
    SendPoint(viewer, viewer->imageSourcesOutlet, gensym("source"), viewer->v.numsources + static_cast<long>(i) + 1, p);
    Viewer_NotifyBox(&viewer->v);
}

void MaxSpatialisationPlaneComponentListener::listenerPositionChanged(SpatialisationPlaneComponent*,
                                                                      Vorn::CartesianVector& p)
{
    viewer->v.listenerposition[0] = p.x;
    viewer->v.listenerposition[1] = p.y;
    viewer->v.listenerposition[2] = p.z;
    SendPoint(viewer, viewer->listenerOutlet, gensym("listener"), -1, p);
    Viewer_NotifyBox(&viewer->v);
}

void MaxSpatialisationPlaneComponentListener::listenerYawChanged(SpatialisationPlaneComponent*, float y)
{
    viewer->v.listeneryaw = y;
    SendValue(viewer->listenerOutlet, gensym("listener"), -1, gensym("yaw"), y);
    Viewer_NotifyBox(&viewer->v);
}

void MaxSpatialisationPlaneComponentListener::listenerPitchChanged(SpatialisationPlaneComponent*, float p)
{
    viewer->v.listenerpitch = p;
    SendValue(viewer->listenerOutlet, gensym("listener"), -1, gensym("pitch"), p);
#ifndef VORN_VIEWER_EMBEDDED  // the box shows these at its next repaint
    Viewer_NotifyBox(&viewer->v);
#endif
}

void MaxSpatialisationPlaneComponentListener::listenerRollChanged(SpatialisationPlaneComponent*, float r)
{
    viewer->v.listenerroll = r;
    SendValue(viewer->listenerOutlet, gensym("listener"), -1, gensym("roll"), r);
#ifndef VORN_VIEWER_EMBEDDED  // the box shows these at its next repaint
    Viewer_NotifyBox(&viewer->v);
#endif
}

void MaxSpatialisationPlaneComponentListener::listenerRollPitchYawChanged(SpatialisationPlaneComponent*, float roll,
                                                                          float pitch, float yaw)
{
    // The three angles are stored together and sent as one "listener rpy roll pitch yaw" message,
    // so a receiver gets a complete orientation and not three partial steps.
    viewer->v.listenerroll = roll;
    viewer->v.listenerpitch = pitch;
    viewer->v.listeneryaw = yaw;
    t_atom av[4];
    atom_setsym(av, gensym("rpy"));
    atom_setfloat(av + 1, roll);
    atom_setfloat(av + 2, pitch);
    atom_setfloat(av + 3, yaw);
    outlet_anything(viewer->listenerOutlet, gensym("listener"), 4, av);
    Viewer_NotifyBox(&viewer->v);
}

void MaxSpatialisationPlaneComponentListener::SpatialisationPlaneWClose(SpatialisationPlaneComponent*)
{
    // Closing goes through the object's "wclose" message, the same entry a patch uses, instead of
    // touching the window from inside the view's callback.
    object_method(viewer, gensym("wclose"));
}

void MaxSpatialisationPlaneComponentListener::SpatialisationPlaneOptionsChanged(SpatialisationPlaneComponent*)
{
    // The options have to be read back into the record before the box is told, or it would redraw
    // from the old ones.
    RetrieveViewerOptions(&viewer->v);
    Viewer_NotifyBox(&viewer->v);
}

void MaxSpatialisationPlaneComponentListener::sourceAreasChanged(SpatialisationPlaneComponent*, unsigned int i,
                                                                 std::vector<unsigned int>& flags)
{
    // The index is not held against a limit here because it selects no array element; it is only
    // passed on, raised by one.
    SendAreas(viewer, viewer->sourceOutlet, gensym("source"), static_cast<long>(i) + 1, flags);
#ifndef VORN_VIEWER_EMBEDDED  // the box shows these at its next repaint
    Viewer_NotifyBox(&viewer->v);
#endif
}

void MaxSpatialisationPlaneComponentListener::speakerAreasChanged(SpatialisationPlaneComponent*, unsigned int i,
                                                                  std::vector<unsigned int>& flags)
{
    SendAreas(viewer, viewer->speakersOutlet, gensym("speakers"), static_cast<long>(i) + 1, flags);
#ifndef VORN_VIEWER_EMBEDDED  // the box shows these at its next repaint
    Viewer_NotifyBox(&viewer->v);
#endif
}

void MaxSpatialisationPlaneComponentListener::listenerAreasChanged(SpatialisationPlaneComponent*,
                                                                   std::vector<unsigned int>& flags)
{
    SendAreas(viewer, viewer->listenerOutlet, gensym("listener"), -1, flags);
#ifndef VORN_VIEWER_EMBEDDED  // the box shows these at its next repaint
    Viewer_NotifyBox(&viewer->v);
#endif
}
