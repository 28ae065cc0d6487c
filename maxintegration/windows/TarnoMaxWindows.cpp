#include "maxintegration/TarnoMaxWindows.h"

#include "VornDisplay.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace juce {
// The message loop's own step (native messaging code); the toolkit exposes
// only a timed loop, and a host's pump must not wait.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace tarnomax {

namespace {

// A window taken off the screen (hidden, rebuilt or freed) while a button
// held on it never hears the release, which the server gives elsewhere: the
// toolkit kept the button down, and a bare pointer move over the window shown
// again went on dragging what the press had caught. The drag is ended here.
// A menu or list opened from it stayed on the screen without its window, and
// came back with it: it goes too (the toolkit's menus are one a module, and
// are dismissed whichever window of the module opened them).
const juce::Identifier& KeptWhileTheObjectLives()
{
    static const juce::Identifier name("vornKeptWhileTheObjectLives");
    return name;
}

void LetGoOf(juce::Component* frame)
{
    if (!frame || !frame->isShowing()) return;
    juce::PopupMenu::dismissAllActiveMenus();
    juce::ModifierKeys const mods = juce::ModifierKeys::currentModifiers;
    if (!mods.isAnyMouseButtonDown()) return;
    juce::ComponentPeer* peer = frame->getPeer();
    juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    juce::Component* held = mouse.getComponentUnderMouse();
    if (!peer || !held || !(held == frame || frame->isParentOf(held))) return;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                           peer->globalToLocal(mouse.getScreenPosition()), mods.withoutMouseButtons(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           juce::Time::currentTimeMillis());
    juce::ModifierKeys::currentModifiers = mods.withoutMouseButtons();
}

}  // namespace

// A document window on the screen around a panel. Closing it (its button or
// Ctrl-W) hides it as "wclose" does; it is kept for the next opening.
class ScreenWindow : public juce::DocumentWindow {
public:
    ScreenWindow(const juce::String& title, NativeWindow* record)
        : juce::DocumentWindow(title, juce::Colour(0xffd6d6d6), juce::DocumentWindow::closeButton, true),
          record(record)
    {
        setUsingNativeTitleBar(true);
        setResizable(false, false);
    }
    void closeButtonPressed() override { HideWindowAndContent(); }
    void setName(const juce::String& name) override
    {
        juce::DocumentWindow::setName(name);
        VornGui::NameScreenWindow(*this);
    }
    void visibilityChanged() override
    {
        juce::DocumentWindow::visibilityChanged();  // makes the peer, which sets the toolkit's name
        if (isVisible()) VornGui::NameScreenWindow(*this);
    }
    // Another client (a window manager, a tiling one above all) may size the
    // screen window; the panel keeps the size its object gave it, which the
    // object's drawing, its mouse mapping and its snapshot rely on.
    void resized() override
    {
        juce::Component* c = getContentComponent();
        const juce::Rectangle<int> kept = c ? c->getBounds() : juce::Rectangle<int>();
        juce::DocumentWindow::resized();
        if (c && !kept.isEmpty()) c->setSize(kept.getWidth(), kept.getHeight());
    }
    bool keyPressed(const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress('w', juce::ModifierKeys::ctrlModifier, 0) ||
            key == juce::KeyPress('w', juce::ModifierKeys::commandModifier, 0)) {
            HideWindowAndContent();
            return true;
        }
        return juce::DocumentWindow::keyPressed(key);
    }
    void HideWindowAndContent()
    {
        if (record->content && record->content->getProperties().contains(KeptWhileTheObjectLives())) return;
        LetGoOf(this);
        record->visible = false;
        if (record->content) record->content->setVisible(false);
        setVisible(false);
    }

private:
    NativeWindow* record;
};

namespace {

void ShowFrame(NativeWindow* w)
{
    if (!w->frame) return;
    w->frame->setVisible(true);
    w->frame->toFront(true);
}

void HideFrame(NativeWindow* w)
{
    LetGoOf(w->frame.get());
    if (w->frame) w->frame->setVisible(false);
}

// Component -> window it is attached to. Main thread only.
std::map<const juce::Component*, NativeWindow*>& Attachments()
{
    static std::map<const juce::Component*, NativeWindow*> attachments;
    return attachments;
}

std::atomic<long> windowsCreated{0};

// Windows are never disposed while the process lives; the layer keeps them
// so that a replaced or forgotten window is still owned by someone.
// Kept on the heap to the end of the process: nothing is torn down at exit
// while the toolkit still runs.
std::vector<std::unique_ptr<NativeWindow>>& AllWindows()
{
    static auto* windows = new std::vector<std::unique_ptr<NativeWindow>>;
    return *windows;
}

struct PressState {
    juce::Component* target = nullptr;
    juce::Point<float> downPosition;
    juce::Time downTime;
};
std::map<const juce::Component*, PressState>& Presses()
{
    static std::map<const juce::Component*, PressState> presses;
    return presses;
}

NativeWindow* AttachedWindow(const juce::Component* c)
{
    auto it = Attachments().find(c);
    return it == Attachments().end() ? nullptr : it->second;
}

void Detach(juce::Component* c)
{
    auto it = Attachments().find(c);
    if (it == Attachments().end()) return;
    NativeWindow* w = it->second;
    if (w->content == c) {
        w->content = nullptr;
        if (w->frame) w->frame->setContentNonOwned(nullptr, false);
    }
    Attachments().erase(it);
}

void Attach(juce::Component* c, NativeWindow* w)
{
    Detach(c);
    if (!w) return;
    w->content = c;
    Attachments()[c] = w;
    if (w->frame) w->frame->setContentNonOwned(c, true);
}

// Said once a process whichever module says it first: the host's symbols are shared.
void SayNoDisplayOnce(t_object* object)
{
    t_symbol* said = gensym("#vorn windows without display");
    if (said->s_thing) return;
    said->s_thing = reinterpret_cast<t_object*>(said);
    if (VornGui::DisplayWithoutColour())
        object_post(object, "no display: the X server has no 16, 24 or 32-bit visual the windows can use: "
                            "windows are drawn off-screen only");
    else
        object_post(object, "no display: windows are drawn off-screen only");
}

bool screenWindowsToDrop = false;

void SayDisplayGoneOnce()
{
    screenWindowsToDrop = true;
    t_symbol* said = gensym("#vorn windows display gone");
    if (said->s_thing) return;
    said->s_thing = reinterpret_cast<t_object*>(said);
    gensym("#vorn windows without display")->s_thing = said->s_thing;
    post("the display went away: windows are drawn off-screen only");
}

// Once the display has gone, the records hold the panels as without a display;
// done from the pump, never inside a call into the toolkit's window code.
void DropScreenWindows()
{
    screenWindowsToDrop = false;
    for (auto& w : AllWindows()) {
        if (!w->frame) continue;
        if (juce::Component* c = w->content) {
            w->frame->setContentNonOwned(nullptr, false);
            c->setTopLeftPosition(0, kWindowTitleBarHeight);
            c->setVisible(w->visible);
        }
        w->frame.reset();
    }
}

void PostUserLine(const char* text)
{
    post("%s", text);
}

void PumpThisModule(void*)
{
    PumpToolkitMessages();
}

t_symbol* TitleOrEmpty(t_symbol* title)
{
    return title ? title : gensym("");
}

void ChangeWindowSizeOnMainThread(t_object*, t_symbol*, short argc, t_atom* argv)
{
    if (argc != 7 || !argv) return;
    ChangeWindowSizeForJuceComponent(static_cast<t_object*>(atom_getobj(argv + 6)),
                                     static_cast<WindowRoot*>(atom_getobj(argv + 1)),
                                     static_cast<juce::Component*>(atom_getobj(argv)),
                                     atom_getsym(argv + 4), static_cast<int>(atom_getlong(argv + 2)),
                                     static_cast<int>(atom_getlong(argv + 3)), atom_getlong(argv + 5) != 0);
}

}  // namespace

void OpenWindowWithJuceComponent(t_object* object, WindowRoot* windowRoot, juce::Component* component,
                                 t_symbol* title)
{
    if (!component) return;
    t_atom av[3];
    atom_setobj(av, component);
    atom_setobj(av + 1, windowRoot);
    atom_setsym(av + 2, TitleOrEmpty(title));
    defer_medium(object, (method)openWindowWithJuceComponent_deferred, nullptr, 3, av);
}

void CloseWindowWithJuceComponent(t_object* object, WindowRoot* windowRoot, juce::Component* component)
{
    if (!component) return;
    t_atom av[2];
    atom_setobj(av, component);
    atom_setobj(av + 1, windowRoot);
    defer_medium(object, (method)closeWindowWithJuceComponent_deferred, nullptr, 2, av);
}

void ChangeWindowSizeForJuceComponent(t_object* object, WindowRoot* windowRoot, juce::Component* component,
                                      t_symbol* title, int width, int height, bool force)
{
    if (!component) return;
    if (!systhread_ismainthread()) {
        // The component's size belongs to the main thread: compare it there.
        t_atom av[7];
        atom_setobj(av, component);
        atom_setobj(av + 1, windowRoot);
        atom_setlong(av + 2, width);
        atom_setlong(av + 3, height);
        atom_setsym(av + 4, TitleOrEmpty(title));
        atom_setlong(av + 5, force ? 1 : 0);
        atom_setobj(av + 6, object);
        defer_medium(object, (method)ChangeWindowSizeOnMainThread, nullptr, 7, av);
        return;
    }
    if (!force && component->getWidth() == width && component->getHeight() == height) return;
    t_atom av[5];
    atom_setobj(av, component);
    atom_setobj(av + 1, windowRoot);
    atom_setlong(av + 2, width);
    atom_setlong(av + 3, height);
    atom_setsym(av + 4, TitleOrEmpty(title));
    defer_medium(object, (method)changeWindowSizeForJuceComponent_deferred, nullptr, 5, av);
}

void openWindowWithJuceComponent_deferred(t_object* object, t_symbol*, short argc, t_atom* argv)
{
    if (argc != 3 || !argv) return;
    auto* component = static_cast<juce::Component*>(atom_getobj(argv));
    auto* windowRoot = static_cast<WindowRoot*>(atom_getobj(argv + 1));
    t_symbol* title = atom_getsym(argv + 2);
    if (!component || !windowRoot) return;
    // The toolkit tries the server with its first window: asked now, a server
    // it cannot draw on counts as no display before any window is made.
    if (VornGui::DisplayAvailable()) juce::Desktop::getInstance();
    if (!VornGui::DisplayAvailable()) SayNoDisplayOnce(object);
    if (!*windowRoot) {
        installNativeWindow(windowRoot, component, title);
        return;
    }
    if (!AttachedWindow(component)) {
        installNativeWindow(windowRoot, component, title, (*windowRoot)->left, (*windowRoot)->top);
        return;
    }
    ShowUIWindow(windowRoot);
    component->setVisible(true);
    component->toFront(true);
}

void closeWindowWithJuceComponent_deferred(t_object*, t_symbol*, short argc, t_atom* argv)
{
    if (argc != 2 || !argv) return;
    auto* component = static_cast<juce::Component*>(atom_getobj(argv));
    if (!component) return;
    if (NativeWindow* w = AttachedWindow(component)) {
        LetGoOf(w->frame.get());
        w->visible = false;
        component->setVisible(false);
        HideFrame(w);
    }
}

void changeWindowSizeForJuceComponent_deferred(t_object* object, t_symbol*, short argc, t_atom* argv)
{
    if (argc != 5 || !argv) {
        object_bug(object, "invalid number of arguments in changeWindowSizeForJuceComponent_deferred : %d",
                   static_cast<int>(argc));
        return;
    }
    auto* component = static_cast<juce::Component*>(atom_getobj(argv));
    auto* windowRoot = static_cast<WindowRoot*>(atom_getobj(argv + 1));
    const int width = static_cast<int>(atom_getlong(argv + 2));
    const int height = static_cast<int>(atom_getlong(argv + 3));
    t_symbol* title = atom_getsym(argv + 4);
    if (!component || !windowRoot) return;
    if (*windowRoot) {
        NativeWindow* attached = AttachedWindow(component);
        const bool wasVisible = attached && attached->visible;
        // The new window takes the place the user left the old one at.
        int left = (*windowRoot)->left, top = (*windowRoot)->top;
        if (ScreenWindow* frame = (*windowRoot)->frame.get()) {
            LetGoOf(frame);
            left = frame->getX();
            top = frame->getY();
        }
        // Kept for a hidden panel's next opening.
        (*windowRoot)->left = left;
        (*windowRoot)->top = top;
        Detach(component);
        component->setVisible(false);
        (*windowRoot)->visible = false;
        // The old screen window is not shown again: a new one replaces it.
        (*windowRoot)->frame.reset();
        component->setSize(width, height);
        // The old window stays hidden; a visible panel gets a new one.
        if (wasVisible) installNativeWindow(windowRoot, component, title, left, top);
    } else {
        component->setSize(width, height);
    }
}

void installNativeWindow(WindowRoot* windowRoot, juce::Component* component, t_symbol* title, int left, int top)
{
    if (!windowRoot || !component) return;
    Detach(component);
    component->setVisible(false);
    CreateNativeRootNewWindow(windowRoot, top, left, component->getHeight(), component->getWidth(), title);
    component->setTopLeftPosition(0, kWindowTitleBarHeight);
    Attach(component, *windowRoot);
    component->setVisible(true);
    component->toFront(true);
}

void CreateNativeRootNewWindow(WindowRoot* windowRoot, int top, int left, int height, int width, t_symbol* title)
{
    if (!windowRoot) return;
    if (width <= 0 || height <= 0) {
        error("Couldnt create new native window");
        return;
    }
    AllWindows().push_back(std::make_unique<NativeWindow>());
    NativeWindow* w = AllWindows().back().get();
    w->top = top;
    w->left = left;
    w->width = width;
    w->height = height;
    w->title = TitleOrEmpty(title)->s_name;
    w->visible = true;
    if (VornGui::DisplayAvailable()) {
        w->frame = std::make_unique<ScreenWindow>(juce::String::fromUTF8(w->title.c_str()), w);
        w->frame->setTopLeftPosition(left, top);
        w->frame->setVisible(true);
        VornGui::WatchForTheDisplayGoing(SayDisplayGoneOnce);
    }
    ++windowsCreated;
    *windowRoot = w;
}

void SetNativeRootWindowTitle(WindowRoot* windowRoot, t_symbol* title)
{
    if (!windowRoot || !*windowRoot) return;
    (*windowRoot)->title = TitleOrEmpty(title)->s_name;
    if ((*windowRoot)->frame) (*windowRoot)->frame->setName(juce::String::fromUTF8((*windowRoot)->title.c_str()));
}

void ShowUIWindow(WindowRoot* windowRoot)
{
    if (!windowRoot || !*windowRoot) return;
    (*windowRoot)->visible = true;
    ShowFrame(*windowRoot);
}

void HideUIWindow(WindowRoot* windowRoot)
{
    if (!windowRoot || !*windowRoot) return;
    (*windowRoot)->visible = false;
    HideFrame(*windowRoot);
}

void DestroyUIWindow(WindowRoot* windowRoot)
{
    if (!windowRoot || !*windowRoot) return;
    (*windowRoot)->visible = false;
    HideFrame(*windowRoot);
    // The component usually dies next; the window must not keep pointing at it.
    if (juce::Component* c = (*windowRoot)->content) {
        Presses().erase(c);
        Detach(c);
    }
    // The record stays, its screen window goes: an unmap left in the toolkit's
    // output buffer kept a freed object's window on the screen until some other
    // window traffic, and each freed object left a window on the server.
    (*windowRoot)->frame.reset();
}

void KeepWindowWhileTheObjectLives(juce::Component* component)
{
    if (component) component->getProperties().set(KeptWhileTheObjectLives(), true);
}

bool IsWindowVisible(WindowRoot* windowRoot)
{
    return windowRoot && *windowRoot && (*windowRoot)->visible;
}

bool IsComponentShowing(const juce::Component* component)
{
    if (!component) return false;
    const NativeWindow* w = AttachedWindow(component);
    return w && w->visible && component->isVisible();
}

void InitialiseWindowing()
{
    static bool started = false;
    if (started) return;
    started = true;
    if (VornGui::DisplayAvailable()) VornGui::KeepRunningOnXErrors();
    juce::initialiseJuce_GUI();  // never shut down: the module stays loaded
    VornGui::SetMessageSink(PostUserLine);
    vorn_mainthread_pump_add(PumpThisModule, nullptr);
}

void PumpToolkitMessages()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || !mm->isThisTheMessageThread()) return;
    VornGui::WatchForTheDisplayGoing(SayDisplayGoneOnce);
    if (screenWindowsToDrop) DropScreenWindows();
    // Messages posted while delivering are delivered too, up to a bound, so a
    // run of reports cannot keep the host's main thread forever.
    constexpr int maxMessages = 100000;
    for (int i = 0; i < maxMessages; ++i)
        if (!juce::dispatchNextMessageOnSystemQueue(true)) break;
    if (screenWindowsToDrop) DropScreenWindows();
}

bool HasScreenWindows()
{
    return VornGui::DisplayAvailable();
}

juce::Component* ScreenWindowOf(WindowRoot windowRoot)
{
    return windowRoot ? windowRoot->frame.get() : nullptr;
}

long NumNativeWindowsCreated()
{
    return windowsCreated.load();
}

void* GetParentView(t_object* object)
{
    if (!object) return nullptr;
    void* window = nullptr;
    if (!object_getmethod(object, gensym("nativewindow"))) return nullptr;
    object_method(object, gensym("nativewindow"), &window);
    return window;
}

bool IsInsideBPatcher(t_object* object)
{
    if (!object || !object_getmethod(object, gensym("parentpatcherbox"))) return false;
    void* box = object_method(object, gensym("parentpatcherbox"));
    return box && object_classname(box) == gensym("bpatcher");
}

juce::Image RenderWindow(WindowRoot windowRoot)
{
    if (!windowRoot || !windowRoot->content) return {};
    juce::Component* c = windowRoot->content;
    const juce::MessageManagerLock lock;
    const int w = c->getWidth();
    const int h = c->getHeight() + kWindowTitleBarHeight;
    if (w <= 0 || h <= kWindowTitleBarHeight) return {};
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    g.setColour(juce::Colour(0xffd6d6d6));
    g.fillRect(0, 0, w, kWindowTitleBarHeight);
    g.setColour(juce::Colours::black);
    g.setFont(13.0f);
    g.drawText(juce::String::fromUTF8(windowRoot->title.c_str()), 0, 0, w, kWindowTitleBarHeight,
               juce::Justification::centred, true);
    g.drawImageAt(c->createComponentSnapshot(c->getLocalBounds(), true, 1.0f), 0, kWindowTitleBarHeight);
    return image;
}

bool RenderWindowToArgb(WindowRoot windowRoot, int maxPixels, uint32_t* pixels, int& width, int& height)
{
    juce::Image image = RenderWindow(windowRoot);
    if (!image.isValid() || !pixels) return false;
    width = image.getWidth();
    height = image.getHeight();
    if (static_cast<long>(width) * height > maxPixels) return false;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[y * width + x] = data.getPixelColour(x, y).getARGB();
    return true;
}

bool SendMouseToWindow(WindowRoot windowRoot, int kind, float x, float y, int mods)
{
    if (!windowRoot || !windowRoot->content || !windowRoot->visible) return false;
    return SendMouseToComponent(windowRoot->content, kind, x, y - static_cast<float>(kWindowTitleBarHeight), mods);
}

bool SendMouseToComponent(juce::Component* root, int kind, float x, float y, int mods)
{
    if (!root) return false;
    const juce::MessageManagerLock lock;
    PressState& press = Presses()[root];
    const juce::Point<float> inRoot(x, y);
    juce::Component* target = press.target;
    if (kind == 0 || !target) {
        if (!root->getLocalBounds().toFloat().contains(inRoot)) {
            Presses().erase(root);
            return false;
        }
        // A panel outside any window is not visible, and then finds no child
        // under the point: it takes the event itself.
        target = root->isVisible() ? root->getComponentAt(inRoot.toInt()) : root;
        if (!target) target = root;
    }
    juce::ModifierKeys keys(mods);
    if (kind != 2) keys = keys.withFlags(juce::ModifierKeys::leftButtonModifier);
    const juce::Point<float> position = target->getLocalPoint(root, inRoot);
    const juce::Time now = juce::Time::getCurrentTime();
    if (kind == 0) {
        press.target = target;
        press.downPosition = position;
        press.downTime = now;
    }
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent e(source, position, keys, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, target, target, now,
                             press.downPosition, press.downTime, 1, kind == 1);
    switch (kind) {
    case 0: target->mouseDown(e); break;
    case 1: target->mouseDrag(e); break;
    default:
        target->mouseUp(e);
        Presses().erase(root);
        break;
    }
    return true;
}

bool RenderComponentToArgb(juce::Component* component, int maxPixels, uint32_t* pixels, int& width, int& height)
{
    if (!component || !pixels || component->getWidth() <= 0 || component->getHeight() <= 0) return false;
    const juce::MessageManagerLock lock;
    const juce::Image image = component->createComponentSnapshot(component->getLocalBounds(), true, 1.0f);
    width = image.getWidth();
    height = image.getHeight();
    if (static_cast<long>(width) * height > maxPixels) return false;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[y * width + x] = data.getPixelColour(x, y).getARGB();
    return true;
}

}  // namespace tarnomax

tarnomax::NativeWindow::~NativeWindow() = default;
