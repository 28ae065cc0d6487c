#pragma once
// What the control objects share around their panel: the record fields every
// panel object has (header, box, outlet, windowtitle, component, listener,
// window), the hand-over of messages to the main thread, the window and
// inspection methods, the two ends of the panel's life and the class
// documentation attributes. The methods are templates on the object record so
// each class registers its own instantiation.
#include "controlpanel/ControlPanelToolkit.h"
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"
#include "maxintegration/TarnoMaxWindows.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace controlpanel {

template <class T>
t_object* Obj(T* x)
{
    return &x->header;
}

template <class T>
void NotifyBox(T* x)
{
    object_notify(x->box, common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), nullptr);
}

// ---- the main thread --------------------------------------------------------------

// The record type of a message handler void (T*, t_symbol*, long, t_atom*).
template <class Handler>
struct HandlerRecord;

template <class T>
struct HandlerRecord<void (*)(T*, t_symbol*, long, t_atom*)> {
    using type = T;
};

template <auto handler>
void RunDeferred(typename HandlerRecord<decltype(handler)>::type* x, t_symbol* s, short argc, t_atom* argv)
{
    handler(x, s, argc, argv);
}

// Runs a handler on the main thread: at once there, else queued with a copy
// of its atoms. The record and the panel belong to the main thread.
template <auto handler>
void OnMain(typename HandlerRecord<decltype(handler)>::type* x, t_symbol* s, long argc, t_atom* argv)
{
    if (systhread_ismainthread())
        handler(x, s, argc, argv);
    else
        defer_medium(x, (method)RunDeferred<handler>, s, static_cast<short>(argc), argv);
}

// ---- window messages ----------------------------------------------------------

// A panel that plots responses draws them at the rate the host runs at now.
template <class C>
auto TakeHostRate(C* component, int) -> decltype(component->SetSamplerate(1.0f), void())
{
    component->SetSamplerate(static_cast<float>(sys_getsr()));
}
template <class C>
void TakeHostRate(C*, long)
{
}

template <class T>
void Open(T* x)
{
    if (x->component)
        TakeHostRate(x->component, 0);
    tarnomax::OpenWindowWithJuceComponent(Obj(x), &x->window, x->component, x->windowtitle);
}

template <class T>
void WClose(T* x)
{
    tarnomax::CloseWindowWithJuceComponent(Obj(x), &x->window, x->component);
}

void AssistText(long kind, long index, char* text);

template <class T>
void Assist(T*, void*, long kind, long index, char* text)
{
    AssistText(kind, index, text);
}

// ---- inspection hooks (see ControlPanelToolkit.h) ------------------------------

template <class T>
void* WindowStateHook(T* x)
{
    return reinterpret_cast<void*>(WindowState(x->window != nullptr, tarnomax::IsWindowVisible(&x->window)));
}

template <class T>
void* SnapshotHook(T* x, uint32_t* pixels, long capacity, long* w, long* h)
{
    DispatchToolkitMessages();
    // An open window is drawn as it shows, with its title bar, as the viewer's is.
    if (x->window && x->window->visible && x->window->content) {
        if (w) *w = x->window->width;
        if (h) *h = x->window->height + tarnomax::kWindowTitleBarHeight;
        int iw = 0, ih = 0;
        const bool ok = pixels && tarnomax::RenderWindowToArgb(x->window, static_cast<int>(capacity), pixels, iw, ih);
        return reinterpret_cast<void*>(ok ? 1L : 0L);
    }
    return reinterpret_cast<void*>(Snapshot(x->component, pixels, capacity, w, h) ? 1L : 0L);
}

template <class T>
void KeypressHook(T* x, long code, long modifiers)
{
    PressKey(x->component, code, modifiers);
}

template <class T>
void* MouseHook(T* x, long kind, double px, double py, long modifiers)
{
    const bool taken = tarnomax::SendMouseToWindow(x->window, static_cast<int>(kind), static_cast<float>(px),
                                                   static_cast<float>(py), static_cast<int>(modifiers));
    DispatchToolkitMessages();
    return reinterpret_cast<void*>(taken ? 1L : 0L);
}

// "assist", "open", "wclose" and "dblclick" (which opens).
template <class T>
void AddWindowMethods(t_class* c)
{
    class_addmethod(c, (method)Assist<T>, "assist", A_CANT, 0);
    class_addmethod(c, (method)Open<T>, "open", 0);
    class_addmethod(c, (method)WClose<T>, "wclose", 0);
    class_addmethod(c, (method)Open<T>, "dblclick", 0);
}

// "windowstate", "snapshot", "keypress", "mouse".
template <class T>
void AddInspectionHooks(t_class* c)
{
    class_addmethod(c, (method)WindowStateHook<T>, "windowstate", A_CANT, 0);
    class_addmethod(c, (method)SnapshotHook<T>, "snapshot", A_CANT, 0);
    class_addmethod(c, (method)KeypressHook<T>, "keypress", A_CANT, 0);
    class_addmethod(c, (method)MouseHook<T>, "mouse", A_CANT, 0);
}

// ---- life cycle -----------------------------------------------------------------

// The fields the free routine looks at, safe before anything is made.
template <class T>
void ClearPanelFields(T* x)
{
    x->box = gensym("#B")->s_thing;
    x->window = nullptr;
    x->listener = nullptr;
    x->outlet = nullptr;
    x->component = nullptr;
}

// Once the panel and its listener exist: the listener joins, the window record
// starts hidden, and the left outlet and dumpout are made.
template <class T>
void AttachPanel(T* x)
{
    x->component->addListener(x->listener);
    tarnomax::DestroyUIWindow(&x->window);
    x->outlet = outlet_new(x, nullptr);
    void* dumpout = outlet_new(x, nullptr);
    object_obex_store(x, _common_symbols->s_dumpout, static_cast<t_object*>(dumpout));
}

// The end of a panel, its listener and its window, for records whatever they
// name the three.
template <class Panel, class Listener>
void FreePanel(tarnomax::WindowRoot& window, Panel*& component, Listener*& listener)
{
    // Hiding detaches the panel from its window before the panel goes; the window
    // layer keeps the window record.
    tarnomax::DestroyUIWindow(&window);
    if (component) {
        if (listener)
            component->removeListener(listener);
        delete listener;
        listener = nullptr;
        delete component;
        component = nullptr;
        // Reports still queued for the deleted panel's controls must find nothing.
        DispatchToolkitMessages();
    }
}

template <class T>
void FreePanel(T* x)
{
    FreePanel(x->window, x->component, x->listener);
}

// The time-structure values bound one another (early start <= early end <=
// cluster end, early start <= cluster start <= cluster end, cluster start <=
// reverb start): a pattr restore or preset recall sets them last, from the
// early start up and then from the reverb start down, so that a stored
// structure comes back whatever the one it replaces. `more` follows them.
inline std::vector<std::string> TimeStructureLast(std::vector<std::string> more = {})
{
    std::vector<std::string> order{"early_start", "early_end", "cluster_start", "cluster_end", "reverb_start",
                                   "reverb_start", "cluster_end", "cluster_start", "early_end", "early_start"};
    order.insert(order.end(), more.begin(), more.end());
    return order;
}

// The symbol argv holds, or null after posting `error` on the object.
t_symbol* SymbolValue(t_object* o, t_atom* argv, char const* error);

// The box's attributes applied to a new object; the dictionary is returned
// for objects that apply it again later. Without one the object is freed
// after an error, and the answer is null.
t_dictionary* ApplyBoxDictionary(t_object* o, long argc, t_atom* argv);

// ---- class ----------------------------------------------------------------------

// Module start and the part of the class every panel object has: the common
// symbols, the toolkit, a box class made from a dictionary, the standard messages.
t_class* NewPanelClass(char const* name, method newRoutine, method freeRoutine, long size);
// The last step of the class definition.
void RegisterPanelClass(t_class* c);

void AddSymbolProperty(t_class* c, char const* attr, char const* prop, char const* text);
void AddProperty(t_class* c, char const* attr, char const* prop, t_symbol* type, char const* text);
// "%f" of a value, the form the property texts take.
std::string FloatText(double v);

// The hidden "classdescription" (labelled `description`) and "externalversion"
// attributes, at the given record offsets.
void AddDocumentationAttributes(t_class* c, long classdescriptionOffset, long externalversionOffset,
                                char const* description);

}  // namespace controlpanel
