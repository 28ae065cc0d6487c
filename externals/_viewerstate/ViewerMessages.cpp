// The messages every host of the scene view shares: listener, rotate,
// hide/show of sources and loudspeakers, areas.
#include "MaxViewerObject.h"

#include "SpatialisationPlaneComponent.h"
#include "geometry/VornCartesianVector.h"
#include "maxintegration/TarnoMax.h"

#include <cmath>
#include <vector>

namespace {

t_object* Obj(MaxViewerObject* x) { return &x->header; }

// A number that stays finite as a float: an angle past the float range would
// turn every position it rotates into NaN.
bool IsNumber(const t_atom* a)
{
    // The type test comes first, so a symbol never reaches the conversion. The check is made on
    // the narrowed value: 1e39 is a finite double but becomes infinite as a float, and is refused.
    return (a->a_type == A_LONG || a->a_type == A_FLOAT) && std::isfinite(static_cast<float>(atom_getfloat(a)));
}

void Queue(MaxViewerObject* x, ViewerApplier worker, long argc, t_atom* argv)
{
    // The workers have unnamed symbol parameters and never read them, so a null symbol is enough
    // here. The count is narrowed to short because that is the type the workers take.
    defer_medium(x, (method)worker, nullptr, static_cast<short>(argc), argv);
}

// Shared by the four visibility workers.
void Visibility(MaxViewerObject* x, short argc, t_atom* argv, bool speakers, bool visible, const char* invalid)
{
    SpatialisationPlaneComponent* view = x->planeComponent;
    // The view is looked up when the worker runs, not when the message was queued, so it may be
    // gone by then. The message is then dropped without an error.
    if (!view) return;
    // A bare message carries no index and goes to the overload that takes the flag alone.
    if (argc == 0 || !argv) {
        if (speakers)
            view->SetSpeakerVisible(visible);
        else
            view->SetSourceVisible(visible);
        return;
    }
    // Only an integer atom counts as an index. A float such as 2.0 is refused, not truncated.
    // Atoms after the first are ignored.
    if (atom_gettype(argv) != A_LONG) {
        object_error(Obj(x), "%s", invalid);
        return;
    }
    const long i = static_cast<long>(atom_getlong(argv));
    const long n = speakers ? x->numspeakers : x->numsources;
    // Users count from 1 and the view from 0. With 8 sources, 8 becomes 7, while 0 and 9 are
    // reported. The test has to stay on the signed value: 0 minus 1 cast to unsigned would be a
    // huge index.
    if (i < 1 || i > n) {
        object_error(Obj(x), speakers ? "invalid speaker index %ld" : "invalid source index %ld", static_cast<long>(i));
        return;
    }
    if (speakers)
        view->SetSpeakerVisible(static_cast<unsigned>(i - 1), visible);
    else
        view->SetSourceVisible(static_cast<unsigned>(i - 1), visible);
}

}  // namespace

// "hidesource", "showsource", "hidespeaker", "showspeaker": the message, queued
// for the main thread, and its applier there.
#define VIEWER_VISIBILITY_MESSAGE(name, speakers, visible)                                      \
    void vorn_viewer_##name(MaxViewerObject* x, t_symbol*, long argc, t_atom* argv)             \
    {                                                                                           \
        Queue(x, vorn_viewer_##name##_deferred, argc, argv);                                    \
    }                                                                                           \
    void vorn_viewer_##name##_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv) \
    {                                                                                           \
        Visibility(x, argc, argv, speakers, visible, "invalid " #name " message");              \
    }
// The first flag picks loudspeakers over sources, the second is the visibility to set. The name is
// pasted into both function names and into the error text, so this line yields
// vorn_viewer_hidesource, vorn_viewer_hidesource_deferred and "invalid hidesource message".
VIEWER_VISIBILITY_MESSAGE(hidesource, false, false)
VIEWER_VISIBILITY_MESSAGE(showsource, false, true)
VIEWER_VISIBILITY_MESSAGE(hidespeaker, true, false)
VIEWER_VISIBILITY_MESSAGE(showspeaker, true, true)
#undef VIEWER_VISIBILITY_MESSAGE

void vorn_viewer_rotatesource(MaxViewerObject* x, t_symbol*, long argc, t_atom* argv)
{
    // Types are checked before queueing because the worker reads the atoms without testing them
    // again. The index range is left to the worker, which compares it with the source count at the
    // time it runs.
    if (argc < 4 || !argv || atom_gettype(argv) != A_LONG || !IsNumber(argv + 1) || !IsNumber(argv + 2) ||
        !IsNumber(argv + 3)) {
        object_error(Obj(x), "invalid rotate message");
        return;
    }
    Queue(x, vorn_viewer_rotatesource_deferred, argc, argv);
}

void vorn_viewer_rotatesource_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    if (SpatialisationPlaneComponent* view = x->planeComponent) {
        if (argc != 4 || !argv) {
            object_bug(Obj(x), "vorn_viewer_rotatesource_deferred ac=%d", static_cast<int>(argc));
        } else {
            const long i = static_cast<long>(atom_getlong(argv));
            const float yaw = static_cast<float>(atom_getfloat(argv + 1));
            const float pitch = static_cast<float>(atom_getfloat(argv + 2));
            const float roll = static_cast<float>(atom_getfloat(argv + 3));
            // Index 0 is valid here, unlike in the visibility messages: it selects the overload
            // without an index. From 1 up to the source count, the index is shifted down by one
            // for the view.
            if (i == 0)
                view->RotateSources(yaw, pitch, roll, true);
            else if (i >= 1 && i <= x->numsources)
                view->RotateSources(static_cast<unsigned>(i - 1), yaw, pitch, roll, true);
            else
                object_error(Obj(x), "invalid source index %ld", static_cast<long>(i));
        }
    }
    // Reached on every path, including a missing view or a refused index.
    Viewer_NotifyBox(x);
}

void vorn_viewer_areas(MaxViewerObject* x, t_symbol*, long argc, t_atom* argv)
{
    // Nothing is checked before queueing. The index, the keyword and the values are all examined
    // in the worker.
    Queue(x, vorn_viewer_areas_deferred, argc, argv);
}

void vorn_viewer_areas_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    SpatialisationPlaneComponent* view = x->planeComponent;
    if (!view) return;
    // A message without arguments yields 0, which the range test below refuses with the same error
    // as a bad index.
    const long i = (argc > 0 && argv) ? static_cast<long>(atom_getlong(argv)) : 0;
    if (i < 1 || i > x->numareas) {
        object_error(Obj(x), "invalid areas index %ld", static_cast<long>(i));
        return;
    }
    const unsigned a = static_cast<unsigned>(i - 1);
    t_symbol* key = argc > 1 ? atom_getsym(argv + 1) : gensym("");
    // Each keyword counts only with its exact number of atoms, index included: "1 clear" has 2, "1
    // name foo" has 3, "1 color" with four values has 6. Any other combination falls through to
    // the outline branch and is read as points.
    if (key == gensym("clear") && argc == 2) {
        view->DeleteArea(a);
    } else if (key == gensym("color") && argc == 6 && IsNumber(argv + 2) && IsNumber(argv + 3) && IsNumber(argv + 4) &&
               IsNumber(argv + 5)) {
        // A word among the colour values goes on as an outline, which the point reader refuses.
        view->SetAreaColor(a, static_cast<float>(atom_getfloat(argv + 2)), static_cast<float>(atom_getfloat(argv + 3)),
                           static_cast<float>(atom_getfloat(argv + 4)), static_cast<float>(atom_getfloat(argv + 5)));
    } else if (key == gensym("name") && argc == 3) {
        view->SetAreaName(a, juce::String::fromUTF8(atom_getsym(argv + 2)->s_name));
    } else {
        // The buffer size and the limit passed to the point reader are the same 64 and must change
        // together. The reader reports through count how many points the view should take.
        std::vector<Vorn::CartesianVector> points(64, Vorn::CartesianVector(0.f, 0.f, 0.f));
        unsigned int count = 0;
        // An index alone sets an outline of zero points, without asking the reader to parse an
        // empty list.
        if (argc - 1 <= 0) {
            view->SetArea(a, points.data(), 0);
        } else if (get_points_coordinates_from_atoms(Obj(x), 64, static_cast<unsigned long>(argc - 1), argv + 1,
                                                     points.data(), count)) {
            view->SetArea(a, points.data(), count);
        }
    }
    // Runs even when the point reader refused the atoms, in which case the area was left as it
    // was. An invalid index has already returned above.
    Viewer_NotifyBox(x);
}

void vorn_viewer_listener(MaxViewerObject* x, t_symbol* s, long argc, t_atom* argv)
{
    // Unlike the other messages, this one stores its values in the object at once and then hands
    // the view update over. Without a view nothing is stored either.
    if (!x->planeComponent || (argc > 0 && !argv)) return;
    if (argc >= 2 && atom_gettype(argv) == A_SYM && IsNumber(argv + 1)) {
        t_symbol* what = atom_getsym(argv);
        const float value = static_cast<float>(atom_getfloat(argv + 1));
        // Stays null when the word is none of the three angles, so the message goes on to the
        // "rpy" and coordinate forms below instead of failing here.
        ViewerApplier applier = nullptr;
        if (what == gensym("yaw")) {
            x->listeneryaw = value;
            applier = Viewer_Set_Attribute_ListenerYaw_deferred;
        } else if (what == gensym("pitch")) {
            x->listenerpitch = value;
            applier = Viewer_Set_Attribute_ListenerPitch_deferred;
        } else if (what == gensym("roll")) {
            x->listenerroll = value;
            applier = Viewer_Set_Attribute_ListenerRoll_deferred;
        }
        if (applier) {
            t_atom av[3];
            atom_setfloat(av, value);
            atom_setlong(av + 1, 1);
            atom_setlong(av + 2, 0);
            ViewerHandOver(x, applier, 3, av);
            return;
        }
    }
    // The order is roll, pitch, yaw: "rpy 10 20 30" stores roll 10, pitch 20 and yaw 30. The atoms
    // built below keep that order for the applier.
    if (argc >= 4 && atom_gettype(argv) == A_SYM && atom_getsym(argv) == gensym("rpy") && IsNumber(argv + 1) &&
        IsNumber(argv + 2) && IsNumber(argv + 3)) {
        x->listenerroll = static_cast<float>(atom_getfloat(argv + 1));
        x->listenerpitch = static_cast<float>(atom_getfloat(argv + 2));
        x->listeneryaw = static_cast<float>(atom_getfloat(argv + 3));
        t_atom av[5];
        atom_setfloat(av, x->listenerroll);
        atom_setfloat(av + 1, x->listenerpitch);
        atom_setfloat(av + 2, x->listeneryaw);
        atom_setlong(av + 3, 1);
        atom_setlong(av + 4, 0);
        ViewerHandOver(x, Viewer_Set_Attribute_ListenerRollPitchYaw_deferred, 5, av);
        return;
    }
    // Starts from the stored position, so a coordinate the reader does not write keeps its present
    // value. The object's fields are assigned only after the reader succeeds, which leaves them
    // untouched by a refused message.
    tarnomax::Point3 p{x->listenerposition[0], x->listenerposition[1], x->listenerposition[2]};
    if (!get_listener_coordinates_from_atoms(Obj(x), static_cast<unsigned long>(argc), argv, p)) {
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv, "unknown listener message");
        return;
    }
    x->listenerposition[0] = p.x;
    x->listenerposition[1] = p.y;
    x->listenerposition[2] = p.z;
    t_atom av[5];
    atom_setfloat(av, p.x);
    atom_setfloat(av + 1, p.y);
    atom_setfloat(av + 2, p.z);
    // The selector doubles as a switch: a caller passing "false" as the symbol turns this flag
    // off, while the registered "listener" message gives 1.
    atom_setlong(av + 3, s == gensym("false") ? 0 : 1);
    atom_setlong(av + 4, 0);
    ViewerHandOver(x, Viewer_Set_Attribute_ListenerPosition_deferred, 5, av);
    Viewer_NotifyBox(x);
}

void Viewer_AddMessages(t_class* c)
{
    // A_GIMME hands over the raw atom list, so Max checks neither count nor type and each handler
    // or its worker must. The selector "rotate" is the one that differs from its function's name.
    class_addmethod(c, (method)vorn_viewer_listener, "listener", A_GIMME, 0);
    class_addmethod(c, (method)vorn_viewer_rotatesource, "rotate", A_GIMME, 0);
    class_addmethod(c, (method)vorn_viewer_hidesource, "hidesource", A_GIMME, 0);
    class_addmethod(c, (method)vorn_viewer_hidespeaker, "hidespeaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_viewer_showsource, "showsource", A_GIMME, 0);
    class_addmethod(c, (method)vorn_viewer_showspeaker, "showspeaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_viewer_areas, "areas", A_GIMME, 0);
}
