/*
 * Renders a JUCE component into an offscreen image, copies the pixels into a surface guarded by a
 * lock, and draws that surface into the buffer of the box's paint call. A change of the box
 * rectangle moves the component and renders it again; a mouse call builds a JUCE event, hands it
 * to the component and queues a deferred repaint. All of this works on one EmbeddedBoxState, which
 * has to be initialized first and freed last. When screen windows are available, the component
 * also sits in a holder shown in a window that follows the box's size.
 */
#include "TarnoMaxEmbeddedComponent.h"

#include <algorithm>
#include <cstring>

namespace tarnomax {

namespace {

// The one atom carries the box pointer that tarnomax_embedded_repaint put there. The counter
// counts runs of this function, including those where the update had nothing to render or found
// the lock taken.
void RepaintDeferred(t_object*, t_symbol*, short argc, t_atom* argv)
{
    if (argc != 1 || !argv) return;
    auto* box = static_cast<EmbeddedBoxState*>(atom_getobj(argv));
    if (!box) return;
    tarnomax_embedded_update_offscreen(box);
    ++box->repaintsDone;
}

// The box as a window shows it: the component sits where the bounds rule puts
// it in patcher coordinates, so the holder shifts a patcher-sized child by
// the box's origin.
struct BoxHolder : juce::Component {
    // Stands in for the patcher, so that the component can keep its patcher coordinates as its
    // position inside this parent.
    juce::Component patcher;
    BoxHolder() { addAndMakeVisible(patcher); }
    void Layout(const double* rect)
    {
        // With the rectangle 10, 20, 202, 250 the patcher is placed at -10, -20 with a size of 212
        // x 270. The component at 11, 21 then shows at 1, 1 in the holder, just inside its edge.
        const int x = static_cast<int>(rect[0]), y = static_cast<int>(rect[1]);
        const int w = std::max(1, static_cast<int>(rect[2])), h = std::max(1, static_cast<int>(rect[3]));
        patcher.setBounds(-x, -y, x + w, y + h);
        // The holder sets its own size only while it has no parent. Inside a window, the size is
        // passed on by FollowBoxWithWindow instead.
        if (!getParentComponent()) setSize(w, h);
    }
};

// Does nothing when the box was made without a window. Width and height are kept to at least 1,
// the same as in Layout().
void FollowBoxWithWindow(EmbeddedBoxState* box)
{
    auto* holder = static_cast<BoxHolder*>(box->screenHolder);
    if (!holder) return;
    holder->Layout(box->rect);
    ChangeWindowSizeForJuceComponent(box->owner, &box->screenWindow, holder, box->screenTitle,
                                     std::max(1, static_cast<int>(box->rect[2])),
                                     std::max(1, static_cast<int>(box->rect[3])), false);
}

}  // namespace

// The bits are independent and add up: 0x14 gives control plus left button. Pop-up becomes right
// button plus control. Outside macOS, JUCE's command flag is the same as its control flag, so 0x01
// and 0x04 cannot be told apart there.
int EmbeddedModifiers(long m)
{
    int flags = 0;
    if (m & 0x01) flags |= juce::ModifierKeys::commandModifier;
    if (m & 0x02) flags |= juce::ModifierKeys::shiftModifier;
    if (m & 0x04) flags |= juce::ModifierKeys::ctrlModifier;
    if (m & 0x08) flags |= juce::ModifierKeys::altModifier;
    if (m & 0x10) flags |= juce::ModifierKeys::leftButtonModifier;
    if (m & 0x20) flags |= juce::ModifierKeys::rightButtonModifier;
    if (m & 0x40) flags |= juce::ModifierKeys::middleButtonModifier;
    if (m & 0x80) flags |= juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::ctrlModifier;
    return flags;
}

bool tarnomax_initialize_embedded_object(t_object* owner, EmbeddedBoxState* box, juce::Component* component)
{
    // Clears the state without releasing anything, so a box that is already set up must be freed
    // before it is passed in again. After a false return the pointers are null, and
    // tarnomax_free_embedded_object has nothing to release.
    std::memset(box, 0, sizeof *box);
    box->component = component;
    if (!component) {
        object_error(owner, "no component found");
        return false;
    }
    // Not opaque, so that areas the component leaves unpainted stay transparent in the ARGB image.
    component->setOpaque(false);
    component->setInterceptsMouseClicks(true, true);
    component->setWantsKeyboardFocus(true);
    component->setMouseClickGrabsKeyboardFocus(true);
    component->setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    // A box made without a size is 256 x 128 pixels.
    box->rect[2] = 256.0;
    box->rect[3] = 128.0;
    // The lock must exist before the first rendering, which can already happen in the rebounds
    // call below, because publishing the surface tries to enter it.
    critical_new(&box->surfaceLock);
    box->mouseDownTime = new juce::Time(juce::Time::getCurrentTime());
    box->owner = owner;
    box->screenTitle = object_classname(owner);
    if (HasScreenWindows()) {
        // No patcher to draw into: the box gets a window of its own so it can be used.
        auto* holder = new BoxHolder;
        holder->patcher.addAndMakeVisible(component);
        holder->Layout(box->rect);
        KeepWindowWhileTheObjectLives(holder);
        box->screenHolder = holder;
        // Gives the component its position and first picture before the window opens. Without a
        // window this is left to the first rectangle or paint call.
        tarnomax_embedded_rebounds_container(box);
        OpenWindowWithJuceComponent(owner, &box->screenWindow, holder, box->screenTitle);
    }
    return true;
}

void SetEmbeddedWindowTitle(EmbeddedBoxState* box, t_symbol* title)
{
    if (!box->owner) return;  // before the box is set up: the class name is used
    // A null, empty or "none" title falls back to the object's class name, so the window is not
    // left without one.
    if (!title || title == gensym("none") || title == gensym("")) title = object_classname(box->owner);
    box->screenTitle = title;
    // The window belongs to the main thread; a title set elsewhere shows at the next resize.
    if (box->screenWindow && systhread_ismainthread()) SetNativeRootWindowTitle(&box->screenWindow, title);
}

void tarnomax_free_embedded_object(EmbeddedBoxState* box)
{
    // The window goes first, as it shows the holder. The component is then taken out of the
    // holder, since it belongs to the caller and outlives it. Pointers are set to null as they are
    // released, so a second call finds nothing left to delete.
    if (auto* holder = static_cast<BoxHolder*>(box->screenHolder)) {
        DestroyUIWindow(&box->screenWindow);
        if (box->component) holder->patcher.removeChildComponent(box->component);
        delete holder;
        box->screenHolder = nullptr;
    }
    if (box->surfaceLock) {
        critical_free(box->surfaceLock);
        box->surfaceLock = nullptr;
    }
    delete box->surface;
    box->surface = nullptr;
    delete box->offscreenImage;
    box->offscreenImage = nullptr;
    delete box->mouseDownTime;
    box->mouseDownTime = nullptr;
    box->component = nullptr;
}

void SetEmbeddedBoxRect(EmbeddedBoxState* box, double x, double y, double width, double height)
{
    box->rect[0] = x;
    box->rect[1] = y;
    box->rect[2] = width;
    box->rect[3] = height;
    // The component takes its new place first, then the holder and window follow the same
    // rectangle.
    tarnomax_embedded_rebounds_container(box);
    FollowBoxWithWindow(box);
}

void tarnomax_embedded_rebounds_container(EmbeddedBoxState* box)
{
    juce::Component* c = box->component;
    if (!c) return;
    // For the default box of 256 x 128 at 0, 0 the component goes to 1, 1, and its side is the
    // smaller of 254 and 126, so 126. The comparison below avoids a new rendering on each paint
    // call while the bounds stay the same.
    const int x = static_cast<int>(box->rect[0] + 1);
    const int y = static_cast<int>(box->rect[1] + 1);
    const int side = std::min(static_cast<int>(box->rect[2] - 2), static_cast<int>(box->rect[3] - 2));
    if (c->getX() != x || c->getY() != y || c->getWidth() != side || c->getHeight() != side) {
        c->setBounds(x, y, side, side);
        tarnomax_embedded_update_offscreen(box);
    }
}

void tarnomax_embedded_update_offscreen(EmbeddedBoxState* box)
{
    juce::Component* c = box->component;
    if (!c || c->getWidth() <= 0 || c->getHeight() <= 0) return;
    // JUCE components may be touched only on the message thread or while this lock is held. It
    // covers the size query and the painting alike.
    const juce::MessageManagerLock lock;
    const int w = c->getWidth();
    const int h = c->getHeight();
    // The image is reused while the size is unchanged. It must then be cleared, because the
    // component is not opaque and the previous picture would show through.
    if (!box->offscreenImage || box->offscreenImage->getWidth() != w || box->offscreenImage->getHeight() != h) {
        delete box->offscreenImage;
        box->offscreenImage = new juce::Image(juce::Image::ARGB, w, h, true);
    } else {
        box->offscreenImage->clear(box->offscreenImage->getBounds());
    }
    {
        // The inner scope ends the Graphics object before the pixels are read. The true argument
        // makes JUCE ignore the component's own alpha level.
        juce::Graphics g(*box->offscreenImage);
        c->paintEntireComponent(g, true);
    }
    // The published pixels are a copy, swapped in only when nobody draws them.
    auto next = std::make_unique<std::vector<uint32_t>>(static_cast<size_t>(w) * static_cast<size_t>(h));
    {
        // getPixelColour returns the colour without premultiplied alpha, although the ARGB image
        // stores it premultiplied. A plain copy of the memory would give different values for
        // half-transparent pixels.
        const juce::Image::BitmapData data(*box->offscreenImage, juce::Image::BitmapData::readOnly);
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
                (*next)[static_cast<size_t>(yy) * static_cast<size_t>(w) + static_cast<size_t>(xx)] =
                    data.getPixelColour(xx, yy).getARGB();
    }
    // Zero means the lock was taken. Ownership passes to the box only inside it; otherwise the
    // unique_ptr frees the new pixels and the old surface stays. Surface and size change together,
    // since the paint loop computes its index from both.
    if (critical_tryenter(box->surfaceLock) == 0) {
        delete box->surface;
        box->surface = next.release();
        box->surfaceWidth = w;
        box->surfaceHeight = h;
        critical_exit(box->surfaceLock);
    }
}

bool tarnomax_embedded_paint(EmbeddedBoxState* box, uint32_t* pixels, int width, int height)
{
    // Done before the lock is taken below, because new bounds cause a rendering that publishes
    // under the same lock.
    tarnomax_embedded_rebounds_container(box);
    if (!pixels || width <= 0 || height <= 0) return false;
    if (critical_tryenter(box->surfaceLock) != 0) return false;  // busy: this frame is skipped
    bool drawn = false;
    if (box->surface) {
        // The limits keep the shifted copy inside the caller's buffer. A 126-pixel surface in a
        // 256 x 128 buffer fills rows and columns 1 to 126. Pixels outside the surface are not
        // written, so they keep what the caller put there.
        for (int y = 0; y < box->surfaceHeight && y + 1 < height; ++y)
            for (int x = 0; x < box->surfaceWidth && x + 1 < width; ++x)
                pixels[(y + 1) * width + (x + 1)] =
                    (*box->surface)[static_cast<size_t>(y) * static_cast<size_t>(box->surfaceWidth) +
                                    static_cast<size_t>(x)];
        drawn = true;
    }
    critical_exit(box->surfaceLock);
    return drawn;
}

void tarnomax_embedded_repaint(t_object* owner, EmbeddedBoxState* box)
{
    t_atom a;
    atom_setobj(&a, box);
    defer_low(owner, (method)RepaintDeferred, nullptr, 1, &a);
}

void tarnomax_embedded_mouse(t_object* owner, EmbeddedBoxState* box, int kind, double px, double py,
                             long hostModifiers, float dy)
{
    juce::Component* c = box->component;
    if (!c) return;
    const juce::MessageManagerLock lock;
    const int x = static_cast<int>(px);
    const int y = static_cast<int>(py);
    const juce::Time now = juce::Time::getCurrentTime();
    // The press is remembered in the box because host calls arrive one by one, and later drag and
    // release events need its data.
    if (kind == 2) {
        box->mouseDownX = x;
        box->mouseDownY = y;
        *box->mouseDownTime = now;
    }
    const juce::ModifierKeys mods(EmbeddedModifiers(hostModifiers));
    const juce::Point<float> at(static_cast<float>(x), static_cast<float>(y));
    juce::Point<float> downAt = at;
    juce::Time downTime = now;
    bool dragged = false;
    switch (kind) {
    case 0: dragged = true; break;
    // A drag carries the stored press position, so the component can measure its way from there:
    // pressed at 100, 100 and now at 140, 100 gives a distance of 40.
    case 3: downAt = {static_cast<float>(box->mouseDownX), static_cast<float>(box->mouseDownY)}; downTime = *box->mouseDownTime; dragged = true; break;
    case 2: case 4: downTime = *box->mouseDownTime; break;
    case 7: dragged = true; break;
    default: break;
    }
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent e(source, at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, c, c, kind == 2 ? downTime : now, downAt,
                             downTime, 1, dragged);
    // The handlers are called directly, without JUCE's own dispatch. There is no search for a
    // child under the pointer, and listeners added to the component are not told.
    switch (kind) {
    case 0: c->mouseEnter(e); break;
    case 1: c->mouseMove(e); break;
    case 2: c->mouseDown(e); break;
    case 3: c->mouseDrag(e); break;
    case 4: c->mouseUp(e); break;
    case 5: c->mouseDoubleClick(e); break;
    case 6: {
        juce::MouseWheelDetails wheel;
        wheel.deltaX = 0.0f;
        wheel.deltaY = dy;
        wheel.isReversed = false;
        wheel.isSmooth = false;
        wheel.isInertial = false;
        c->mouseWheelMove(e, wheel);
        break;
    }
    // Takes 7 and also each other kind without a case above.
    default: c->mouseExit(e); break;
    }
    tarnomax_embedded_repaint(owner, box);
}

}  // namespace tarnomax
