#pragma once
// Listener set shared by the GUI components: each listener held once, null
// ignored, kept in ascending address order, not owned. The walk goes from the
// last element to the first and re-reads the size after every call, so a
// listener may remove itself (or another) while it is being told.
#include <algorithm>
#include <functional>
#include <vector>

namespace VornGui {

template <typename Listener>
class ListenerSet {
public:
    void add(Listener* l)
    {
        if (l == nullptr)
            return;
        auto it = std::lower_bound(items.begin(), items.end(), l, std::less<Listener*>());
        if (it != items.end() && *it == l)
            return;
        items.insert(it, l);
    }

    void remove(Listener* l)
    {
        auto it = std::lower_bound(items.begin(), items.end(), l, std::less<Listener*>());
        if (it != items.end() && *it == l)
            items.erase(it);
    }

    bool contains(Listener* l) const { return std::binary_search(items.begin(), items.end(), l, std::less<Listener*>()); }
    int size() const { return static_cast<int>(items.size()); }
    Listener* operator[](int i) const { return items[static_cast<size_t>(i)]; }

    template <typename F>
    void call(F&& f)
    {
        for (int i = size() - 1; i >= 0;) {
            f(*items[static_cast<size_t>(i)]);
            i = std::min(i, size()) - 1;
        }
    }

private:
    std::vector<Listener*> items;
};

}  // namespace VornGui
