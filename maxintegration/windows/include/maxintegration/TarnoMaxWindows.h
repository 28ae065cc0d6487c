#pragma once
// Windows for GUI panels drawn as JUCE components. A window here is our own
// record: a title, a content rectangle, a visibility flag and the component
// it hosts; it is painted into an image and receives synthesised mouse
// events. When a display is available the record also owns a document window
// on the screen that shows the component, hidden and shown with the record;
// the objects never know which. Windows are never disposed: closing hides
// them, so a later open shows the same window again.
//
// Threads: the public operations may be called from any message thread; they
// only package their arguments for defer_medium, and the workers touch the
// window and the component on the host's main thread. The main-thread
// operations below must be called there.
#include "VornJuce.h"
#include "maxapi/MaxApi.h"

#include <memory>
#include <string>

namespace tarnomax {

class ScreenWindow;

// The window of one panel. The object keeps one pointer to it per panel
// (null until the first opening) and passes its address to every call.
struct NativeWindow {
    std::string title;
    int top = 0, left = 0, width = 0, height = 0;  // content rectangle
    bool visible = false;
    juce::Component* content = nullptr;  // attached component, not owned
    std::unique_ptr<ScreenWindow> frame;  // on the screen; null without a display
    ~NativeWindow();
};
typedef NativeWindow* WindowRoot;

// Height of the title bar above the component.
constexpr int kWindowTitleBarHeight = 22;

// ---- any message thread ------------------------------------------------------
// Nothing when component is null; otherwise the open worker is deferred.
void OpenWindowWithJuceComponent(t_object* object, WindowRoot* windowRoot, juce::Component* component,
                                 t_symbol* title);
void CloseWindowWithJuceComponent(t_object* object, WindowRoot* windowRoot, juce::Component* component);
// Nothing when component is null, or when the size is the component's and
// force is false.
void ChangeWindowSizeForJuceComponent(t_object* object, WindowRoot* windowRoot, juce::Component* component,
                                      t_symbol* title, int width, int height, bool force);

// The deferred workers (host callbacks of the three operations above).
void openWindowWithJuceComponent_deferred(t_object* object, t_symbol* s, short argc, t_atom* argv);
void closeWindowWithJuceComponent_deferred(t_object* object, t_symbol* s, short argc, t_atom* argv);
void changeWindowSizeForJuceComponent_deferred(t_object* object, t_symbol* s, short argc, t_atom* argv);

// ---- main thread ----------------------------------------------------------------
// Once per module, on the main thread at load: the toolkit, the console as the
// GUI's message sink, and this module's message loop added to the host's pump.
void InitialiseWindowing();
// Delivers every toolkit message queued so far, the screen's events included.
void PumpToolkitMessages();
// True when windows are put on a screen.
bool HasScreenWindows();
// A panel that stands for a patcher box: its window shows as long as its
// object lives, and Ctrl-W or a close request from the window manager leave
// it (the object has no "open" to bring it back).
void KeepWindowWhileTheObjectLives(juce::Component* component);
// The screen window of a record (null without a display).
juce::Component* ScreenWindowOf(WindowRoot windowRoot);
// A new screen window at (left, top) on the screen, the panel inside it.
void installNativeWindow(WindowRoot* windowRoot, juce::Component* component, t_symbol* title, int left = 50,
                         int top = 50);
void CreateNativeRootNewWindow(WindowRoot* windowRoot, int top, int left, int height, int width, t_symbol* title);
void SetNativeRootWindowTitle(WindowRoot* windowRoot, t_symbol* title);
void ShowUIWindow(WindowRoot* windowRoot);
void HideUIWindow(WindowRoot* windowRoot);
// Hides the window when there is one and takes its screen window down (at
// free); the record is not disposed.
void DestroyUIWindow(WindowRoot* windowRoot);
bool IsWindowVisible(WindowRoot* windowRoot);
// True when the component is attached to a window that is visible: what
// juce::Component::isShowing means for a component hosted here.
bool IsComponentShowing(const juce::Component* component);
// Windows made so far in this module (each opening after a size change of a
// visible window makes a new one).
long NumNativeWindowsCreated();

// The view into which a component can be embedded in the window of the
// object's patcher ("nativewindow" method of the object), or null.
void* GetParentView(t_object* object);
// True when the object's patcher is shown inside a box of class "bpatcher"
// ("parentpatcherbox" method of the object gives that box).
bool IsInsideBPatcher(t_object* object);

// Paints the window: the title bar, then the component below it. Invalid
// image while there is no window or component.
juce::Image RenderWindow(WindowRoot windowRoot);
// ARGB pixels of RenderWindow into pixels (width * height words, row major);
// false when the window cannot be painted or the buffer is too small.
bool RenderWindowToArgb(WindowRoot windowRoot, int maxPixels, uint32_t* pixels, int& width, int& height);

// Synthesised mouse input at window coordinates (the title bar is the top
// kWindowTitleBarHeight rows). kind: 0 down, 1 drag, 2 up; mods are
// juce::ModifierKeys flags (the left button is added for down and drag).
// Delivered to the deepest child of the component under the point, under the
// message-manager lock. False outside the component or without a window.
bool SendMouseToWindow(WindowRoot windowRoot, int kind, float x, float y, int mods);
// The same at the component's own coordinates, window or not.
bool SendMouseToComponent(juce::Component* component, int kind, float x, float y, int mods);
// The component painted alone, as ARGB pixels (see RenderWindowToArgb).
bool RenderComponentToArgb(juce::Component* component, int maxPixels, uint32_t* pixels, int& width, int& height);

}  // namespace tarnomax
