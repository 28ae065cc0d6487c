/*
 * Lets tests drive a scene view and check both sides of the result: the state it keeps and the
 * callbacks it sends. A test builds the opened view, registers the recorder as its listener, acts
 * on the view, and then reads members directly or queries the recorder. Each callback passes
 * through one helper that appends an event with a short name, and the tests look events up by that
 * name. Callbacks that carry a list or a text fill it into the event just appended, so the helper
 * has to run first. Clearing between steps limits a count to the latest action.
 */
#pragma once
// A scene view with its protected state opened for inspection, and a listener
// that records every callback.
#include "GuiTestSupport.h"
#include "SpatialisationPlaneComponent.h"

#include <string>
#include <vector>

// The using declarations sit in a struct, so they make protected members of the base public
// without changing them. The first one takes over the base constructors. No state or override is
// added, so a test exercises the behaviour of the base class itself.
struct Plane : SpatialisationPlaneComponent {
    using SpatialisationPlaneComponent::SpatialisationPlaneComponent;
    using SpatialisationPlaneComponent::apertureProportion;
    using SpatialisationPlaneComponent::backgroundDirty;
    using SpatialisationPlaneComponent::gridMode;
    using SpatialisationPlaneComponent::gridSpacing;
    using SpatialisationPlaneComponent::imageSources;
    using SpatialisationPlaneComponent::listenerEditable;
    using SpatialisationPlaneComponent::listenerPicked;
    using SpatialisationPlaneComponent::listenerPosition;
    using SpatialisationPlaneComponent::listenerYaw;
    using SpatialisationPlaneComponent::numAngularDivisions;
    using SpatialisationPlaneComponent::numberGridLines;
    using SpatialisationPlaneComponent::selectedSource;
    using SpatialisationPlaneComponent::selectedSpeaker;
    using SpatialisationPlaneComponent::showSpeakers;
    using SpatialisationPlaneComponent::sourceProportion;
    using SpatialisationPlaneComponent::speakersDelays;
    using SpatialisationPlaneComponent::speakersEditable;
    using SpatialisationPlaneComponent::speakersHull;
    using SpatialisationPlaneComponent::speakersProjections;
    using SpatialisationPlaneComponent::speakersRadius;
    using SpatialisationPlaneComponent::speakersTriangulation;
    using SpatialisationPlaneComponent::updateSpeakersHull;
    using SpatialisationPlaneComponent::updateSpeakersProjectionsOnSphere;
    using SpatialisationPlaneComponent::updateSpeakersTriangulation;
    using SpatialisationPlaneComponent::zoom;
    using SpatialisationPlaneComponent::azimuthDegrees;
    using SpatialisationPlaneComponent::coordinatesText;
    using SpatialisationPlaneComponent::legendText;
    using SpatialisationPlaneComponent::pixelsPerMetreX;
    using SpatialisationPlaneComponent::iconWidth;
    using SpatialisationPlaneComponent::sourceIcon;
    using SpatialisationPlaneComponent::sourceRedIcon;
};

// One shape serves all callbacks. Fields that a callback does not supply keep their defaults, so
// an index of -1 means that it named no source, speaker or image.
struct Event {
    std::string what;
    int index = -1;
    float a = 0, b = 0, c = 0;
    std::vector<unsigned int> list;
    std::string text;
};

struct Recorder : SpatialisationPlaneListener {
    std::vector<Event> events;
    unsigned int numSpeakers = 0;
    // Holds the positions from the latest speaker callback. It is separate from the events, so
    // clearing them leaves it in place.
    std::vector<Vorn::CartesianVector> lastSpeakers;

    // A single value goes into a and leaves b and c at zero; a position fills all three in x, y, z
    // order.
    void add(const char* w, int i = -1, float a = 0, float b = 0, float c = 0)
    {
        Event e;
        e.what = w;
        e.index = i;
        e.a = a;
        e.b = b;
        e.c = c;
        events.push_back(e);
    }
    // The names must match exactly, and a misspelt one gives 0 without an error. A test that
    // expects no callback should therefore copy the string used below.
    int count(const std::string& w) const
    {
        int n = 0;
        for (auto const& e : events)
            n += e.what == w;
        return n;
    }
    // Searches from the newest event backwards and returns null when the name was not recorded.
    // The pointer leads into the vector, so it must not be used after another callback or a clear.
    const Event* last(const std::string& w) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->what == w)
                return &*it;
        return nullptr;
    }
    void clear() { events.clear(); }

    void sourcePositionChanged(SpatialisationPlaneComponent*, unsigned int s, Vorn::CartesianVector& p) override { add("sourcePosition", static_cast<int>(s), p.x, p.y, p.z); }
    void speakerPositionsChanged(SpatialisationPlaneComponent* c, Vorn::CartesianVector* p) override
    {
        // The callback passes a bare pointer without a length, so the count is taken from the
        // component. The array must hold at least that many positions. They are copied, so a test
        // can read them after the callback has returned.
        lastSpeakers.assign(p, p + c->GetNumSpeakers());
        add("speakerPositions");
    }
    // Records only that the delays changed. Their values can be read from the opened view.
    void speakersDelaysChanged(SpatialisationPlaneComponent*, const std::vector<float>&) override { add("speakersDelays"); }
    void sourceApertureChanged(SpatialisationPlaneComponent*, unsigned int s, float d) override { add("aperture", static_cast<int>(s), d); }
    void sourceYawChanged(SpatialisationPlaneComponent*, unsigned int s, float d) override { add("yaw", static_cast<int>(s), d); }
    void sourceNameChanged(SpatialisationPlaneComponent*, unsigned int s, juce::String& n) override
    {
        add("name", static_cast<int>(s));
        // The string is copied into the newest event, which is the one added on the line before.
        events.back().text = n.toStdString();
    }
    void sourceRadiusChanged(SpatialisationPlaneComponent*, unsigned int s, float m) override { add("radius", static_cast<int>(s), m); }
    void imageSourcePositionChanged(SpatialisationPlaneComponent*, unsigned int i, Vorn::CartesianVector& p) override { add("imagePosition", static_cast<int>(i), p.x, p.y, p.z); }
    void listenerPositionChanged(SpatialisationPlaneComponent*, Vorn::CartesianVector& p) override { add("listenerPosition", -1, p.x, p.y, p.z); }
    void listenerYawChanged(SpatialisationPlaneComponent*, float d) override { add("listenerYaw", -1, d); }
    void listenerPitchChanged(SpatialisationPlaneComponent*, float d) override { add("listenerPitch", -1, d); }
    void listenerRollChanged(SpatialisationPlaneComponent*, float d) override { add("listenerRoll", -1, d); }
    // The angles are stored in the order of the arguments: roll in a, pitch in b and yaw in c.
    void listenerRollPitchYawChanged(SpatialisationPlaneComponent*, float r, float p, float y) override { add("listenerRPY", -1, r, p, y); }
    void SpatialisationPlaneWClose(SpatialisationPlaneComponent*) override { add("close"); }
    void SpatialisationPlaneOptionsChanged(SpatialisationPlaneComponent*) override { add("options"); }
    void sourceAreasChanged(SpatialisationPlaneComponent*, unsigned int s, std::vector<unsigned int>& m) override
    {
        add("sourceAreas", static_cast<int>(s));
        // Copies the list, so later changes to the caller's vector do not alter what was recorded.
        events.back().list = m;
    }
    void speakerAreasChanged(SpatialisationPlaneComponent*, unsigned int s, std::vector<unsigned int>& m) override
    {
        add("speakerAreas", static_cast<int>(s));
        events.back().list = m;
    }
    void listenerAreasChanged(SpatialisationPlaneComponent*, std::vector<unsigned int>& m) override
    {
        // The listener has no number, so the index stays at -1, unlike in the two area callbacks
        // above.
        add("listenerAreas");
        events.back().list = m;
    }
};
