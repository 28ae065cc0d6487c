/*
 * Builds two tabs and places their contents at fixed positions: four shelf editors in a row, and
 * one square scene view. Each constructor makes its children before calling setSize, because that
 * call runs resized(), which places them. Edits are not handled here; GetShelf only hands the
 * editors out.
 */
#include "TarnoVerbTabComponents.h"

namespace {
const juce::Colour tabBackground(0xffdbdbdb);
}

TarnoVerbFiltersTabComponent::TarnoVerbFiltersTabComponent(juce::String const& name) : juce::Component(name)
{
    std::unique_ptr<HLShelfComponent>* fields[] = {&directShelf, &roomShelf, &earlyShelf, &clusterShelf};
    const char* titles[] = {"direct", "room", "early", "cluster"};
    // The array holds the addresses of the owning members, so the loop fills the members
    // themselves, titled in the order of the index enum.
    for (int i = 0; i < 4; ++i) {
        *fields[i] = std::make_unique<HLShelfComponent>(titles[i]);
        addAndMakeVisible(fields[i]->get());
    }
    setSize(920, 400);
}

TarnoVerbFiltersTabComponent::~TarnoVerbFiltersTabComponent()
{
    // Deletes the editors while their parent's Component base is still whole.
    directShelf.reset();
    roomShelf.reset();
    earlyShelf.reset();
    clusterShelf.reset();
}

HLShelfComponent* TarnoVerbFiltersTabComponent::GetShelf(TarnoVerbFiltersParametersIndex index) const
{
    switch (index) {
        case FiltersDirect: return directShelf.get();
        case FiltersRoom: return roomShelf.get();
        case FiltersEarly: return earlyShelf.get();
        case FiltersCluster: return clusterShelf.get();
        default: return nullptr;
    }
}

void TarnoVerbFiltersTabComponent::paint(juce::Graphics& g)
{
    g.fillAll(tabBackground);
}

void TarnoVerbFiltersTabComponent::resized()
{
    // Fixed places whatever the tab's size: 224 px apart, so neighbours overlap.
    HLShelfComponent* shelves[] = {directShelf.get(), roomShelf.get(), earlyShelf.get(), clusterShelf.get()};
    const int xs[] = {8, 232, 456, 680};
    // The last editor ends at 680 + 230 = 910, inside the constructor's width of 920.
    for (int i = 0; i < 4; ++i)
        if (shelves[i] != nullptr)
            shelves[i]->setBounds(xs[i], 8, 230, 386);
}

TarnoVerbVornTabComponent::TarnoVerbVornTabComponent(unsigned int sources, unsigned int speakers)
    : numSources(sources), numSpeakers(speakers)
{
    plane = std::make_unique<SpatialisationPlaneComponent>(numSources, numSpeakers, 400);
    addAndMakeVisible(plane.get());
    setSize(920, 400);
}

TarnoVerbVornTabComponent::~TarnoVerbVornTabComponent()
{
    plane.reset();
}

void TarnoVerbVornTabComponent::paint(juce::Graphics& g)
{
    g.fillAll(tabBackground);
}

void TarnoVerbVornTabComponent::resized()
{
    if (plane != nullptr)
        plane->setBounds(32, 24, 350, 350);
}
