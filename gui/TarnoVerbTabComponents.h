#pragma once
// The two passive tabs of the reverberator's control panel: the four shelf
// editors side by side, and the scene view. They build, place, paint behind
// and delete their children; the panel reaches in for the editors and the
// view and listens to them. Message thread only.
#include "HLShelfComponent.h"
#include "SpatialisationPlaneComponent.h"
#include "VornJuce.h"

#include <memory>

// Which filter set of the reverberator an edit concerns.
enum TarnoVerbFiltersParametersIndex { FiltersDirect = 0, FiltersRoom = 1, FiltersEarly = 2, FiltersCluster = 3 };

class TarnoVerbFiltersTabComponent : public juce::Component {
public:
    explicit TarnoVerbFiltersTabComponent(juce::String const& name);
    ~TarnoVerbFiltersTabComponent() override;

    // The editor of one filter set, or null for an index outside 0 .. 3.
    HLShelfComponent* GetShelf(TarnoVerbFiltersParametersIndex index) const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent&) override {}
    void mouseEnter(const juce::MouseEvent&) override {}
    void mouseExit(const juce::MouseEvent&) override {}
    void mouseDown(const juce::MouseEvent&) override {}
    void mouseDrag(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent&) override {}
    void mouseDoubleClick(const juce::MouseEvent&) override {}
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    void mouseWheelMove(const juce::MouseEvent&, float, float) {}

    // Owned by the tab; titled "direct", "room", "early", "cluster".
    std::unique_ptr<HLShelfComponent> directShelf;
    std::unique_ptr<HLShelfComponent> roomShelf;
    std::unique_ptr<HLShelfComponent> earlyShelf;
    std::unique_ptr<HLShelfComponent> clusterShelf;
};

class TarnoVerbVornTabComponent : public juce::Component {
public:
    TarnoVerbVornTabComponent(unsigned int numSources, unsigned int numSpeakers);
    ~TarnoVerbVornTabComponent() override;

    unsigned int GetNumSources() const { return numSources; }
    unsigned int GetNumSpeakers() const { return numSpeakers; }

    void paint(juce::Graphics& g) override;
    void resized() override;

    unsigned int numSources;
    unsigned int numSpeakers;
    // Owned by the tab.
    std::unique_ptr<SpatialisationPlaneComponent> plane;
};
