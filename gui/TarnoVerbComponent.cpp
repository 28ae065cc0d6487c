/*
 * Builds a three-tab panel and relays between its controls and outside listeners. Edits arrive as
 * callbacks from the time structure tab, the shelf curves and the scene view; each is matched to
 * its sender and passed on as a bare notification or an index, and listeners then fetch values
 * through the getters. Setters run the other way, handing values to the child controls. Time
 * structure values are answered from a cached copy, while filter values and positions are read
 * from the child components. The tab container owns the pages, so the other child pointers are
 * borrowed and are valid only while it exists.
 */
#include "TarnoVerbComponent.h"

#include "VornPageHelpers.h"

TarnoVerbComponent* createTarnoVerbComponent(unsigned int numsources, unsigned int numspeakers,
                                             unsigned int numinternals)
{
    // The caller receives ownership of the new panel and must delete it or pass it to an owner
    // that will.
    return new TarnoVerbComponent(numsources, numspeakers, numinternals);
}

TarnoVerbComponent::TarnoVerbComponent(unsigned int sources, unsigned int speakers, unsigned int internals)
    : numsources(sources), numspeakers(speakers), numinternals(internals)
{
    // Created before setSize, because that call triggers resized, which places the tabs only if
    // they exist.
    tabs = new juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop);
    addAndMakeVisible(tabs);
    tabs->setTabBarDepth(30);
    // An index of -1 means no tab is selected; the pages are added only further down.
    tabs->setCurrentTabIndex(-1);

    // JUCE does not copy the look-and-feel object, so it has to outlive its use here; the
    // destructor detaches it.
    setLookAndFeel(&lookAndFeel);
    setSize(930, 440);

    timeStructureTab = new TarnoVerbTimeStructureTabComponent("TarnoVerbTimeStructure", numinternals);
    timeStructureTab->addListener(this);

    filtersTab = new TarnoVerbFiltersTabComponent("TarnoVerbFilters");
    // Borrowed pointers: the filters tab keeps the shelves in smart pointers, and each shelf does
    // the same with its curve.
    directShelf = filtersTab->directShelf.get();
    roomShelf = filtersTab->roomShelf.get();
    earlyShelf = filtersTab->earlyShelf.get();
    clusterShelf = filtersTab->clusterShelf.get();
    for (auto* shelf : {directShelf, roomShelf, earlyShelf, clusterShelf})
        shelf->addListener(this);
    // Shelf callbacks identify themselves by curve, so these pointers serve both to recognise the
    // sender and to read values back.
    directCurve = directShelf->responseCurve.get();
    roomCurve = roomShelf->responseCurve.get();
    earlyCurve = earlyShelf->responseCurve.get();
    clusterCurve = clusterShelf->responseCurve.get();

    vornTab = new TarnoVerbVornTabComponent(numsources, numspeakers);
    plane = vornTab->plane.get();
    plane->addListener(this);

    // The final true makes the tab container delete the page, so the pages must not be deleted
    // separately.
    tabs->addTab("Time Structure", juce::Colours::lightgrey, timeStructureTab, true);
    tabs->addTab("filters", juce::Colours::lightgrey, filtersTab, true);
    tabs->addTab("Vorn", juce::Colours::lightgrey, vornTab, true);

    // Fills the whole cache first; later callbacks refresh it by index.
    timeStructureTab->GetTimeStructureParameters(timeStructure);
    // Reaches only the plane's listeners: this panel has none yet.
    plane->ShowAperture(false);
    // Has to follow creation of the filters and time structure tabs, as it dereferences the
    // shelves and the time structure tab without null checks.
    ResetToDefaults();

    setWantsKeyboardFocus(true);
    setBroughtToFrontOnMouseClick(true);
}

TarnoVerbComponent::~TarnoVerbComponent()
{
    // Listeners are removed while the children still exist; after the tabs are deleted these
    // pointers would refer to destroyed objects.
    if (timeStructureTab != nullptr)
        timeStructureTab->removeListener(this);
    if (plane != nullptr)
        plane->removeListener(this);
    for (auto* shelf : {directShelf, roomShelf, earlyShelf, clusterShelf})
        if (shelf != nullptr)
            shelf->removeListener(this);
    // Also destroys the three pages, and with them the shelves, curves and scene view. The
    // pointers are cleared next so that none is left dangling.
    delete tabs;
    tabs = nullptr;
    timeStructureTab = nullptr;
    filtersTab = nullptr;
    vornTab = nullptr;
    plane = nullptr;
    directShelf = roomShelf = earlyShelf = clusterShelf = nullptr;
    directCurve = roomCurve = earlyCurve = clusterCurve = nullptr;
    // Detaches the look-and-feel before the component base is destroyed, as JUCE requires.
    setLookAndFeel(nullptr);
}

// Replays every change notification without altering a value, so a listener can load the full
// state. With 2 sources it sends indices 0 and 1, then the four filters, each time structure
// parameter, the speakers and the viewer options.
void TarnoVerbComponent::ForceUpdate()
{
    for (unsigned int s = 0; s < numsources; ++s)
        listeners.call([s](TarnoVerbComponentListener& l) { l.TarnoVerbSourcePositionChanged(s); });
    for (auto index : {FiltersDirect, FiltersRoom, FiltersEarly, FiltersCluster})
        listeners.call([index](TarnoVerbComponentListener& l) { l.TarnoVerbFiltersChanged(index); });
    for (unsigned int i = 0; i < TimeStructureNumParameters; ++i) {
        // The cast relies on the parameter enumerators running from 0 without gaps up to
        // TimeStructureNumParameters.
        const auto index = static_cast<TimeStructureParametersIndex>(i);
        listeners.call([index](TarnoVerbComponentListener& l) { l.TarnoVerbReverbChanged(index); });
    }
    listeners.call([](TarnoVerbComponentListener& l) { l.TarnoVerbSpeakersPositionsChanged(); });
    listeners.call([](TarnoVerbComponentListener& l) { l.TarnoVerbViewerOptionsChanged(); });
}

// Covers the filters and the time structure only; source and speaker positions and viewer options
// are left as they are.
void TarnoVerbComponent::ResetToDefaults()
{
    for (auto* shelf : {directShelf, roomShelf, earlyShelf, clusterShelf})
        shelf->ResetToDefaults();
    timeStructureTab->ResetToDefaults();
}

// None of these single-value setters writes the cached timeStructure; it follows when the tab
// calls back into TimeStructureChanged.
void TarnoVerbComponent::SetReverbGain(float v) { timeStructureTab->SetReverbGain(v, true); }
void TarnoVerbComponent::SetDecayTime(float v) { timeStructureTab->SetDecayTime(v, true); }
void TarnoVerbComponent::SetDecayTimeLow(float v) { timeStructureTab->SetDecayTimeLow(v, true); }
void TarnoVerbComponent::SetDecayTimeMed(float v) { timeStructureTab->SetDecayTimeMed(v, true); }
void TarnoVerbComponent::SetDecayTimeHigh(float v) { timeStructureTab->SetDecayTimeHigh(v, true); }
void TarnoVerbComponent::SetFreqLow(float v) { timeStructureTab->SetFreqLow(v, true); }
void TarnoVerbComponent::SetFreqHigh(float v) { timeStructureTab->SetFreqHigh(v, true); }
void TarnoVerbComponent::SetEarlyMin(float v) { timeStructureTab->SetEarlyMin(v, true); }
void TarnoVerbComponent::SetEarlyMax(float v) { timeStructureTab->SetEarlyMax(v, true); }
void TarnoVerbComponent::SetEarlyDistr(float v) { timeStructureTab->SetEarlyDistr(v, true); }
void TarnoVerbComponent::SetEarlyShape(float v) { timeStructureTab->SetEarlyShape(v, true); }
void TarnoVerbComponent::SetEarlyWidth(float v) { timeStructureTab->SetEarlyWidth(v, true); }
void TarnoVerbComponent::SetClusterMin(float v) { timeStructureTab->SetClusterMin(v, true); }
void TarnoVerbComponent::SetClusterMax(float v) { timeStructureTab->SetClusterMax(v, true); }
void TarnoVerbComponent::SetClusterDistr(float v) { timeStructureTab->SetClusterDistr(v, true); }
void TarnoVerbComponent::SetReverbStart(float v) { timeStructureTab->SetReverbStart(v, true); }
void TarnoVerbComponent::SetModalDensity(float v) { timeStructureTab->SetModalDensity(v, true); }
void TarnoVerbComponent::SetAirFreq(float v) { timeStructureTab->SetAirFreq(v, true); }
void TarnoVerbComponent::SetAir(bool on) { timeStructureTab->SetAir(on, true); }
void TarnoVerbComponent::SetInfinite(bool on) { timeStructureTab->SetInfinite(on, true); }
void TarnoVerbComponent::SetRoomSize(float volume) { timeStructureTab->SetRoomSize(volume, true); }

void TarnoVerbComponent::SetTimeStructureParameters(TimeStructureParameters parameters, bool notify)
{
    timeStructureTab->SetTimeStructureParameters(parameters, notify);
}

void TarnoVerbComponent::SetDirectParameters(Vorn::HLShelfParameters const& values, bool notify)
{
    directShelf->SetParameters(values, notify, false);
}

void TarnoVerbComponent::SetRoomParameters(Vorn::HLShelfParameters const& values, bool notify)
{
    roomShelf->SetParameters(values, notify, false);
}

void TarnoVerbComponent::SetEarlyParameters(Vorn::HLShelfParameters const& values, bool notify)
{
    earlyShelf->SetParameters(values, notify, false);
}

void TarnoVerbComponent::SetClusterParameters(Vorn::HLShelfParameters const& values, bool notify)
{
    clusterShelf->SetParameters(values, notify, false);
}

void TarnoVerbComponent::SetFiltersParameters(Vorn::HLShelfParameters const& direct,
                                              Vorn::HLShelfParameters const& room,
                                              Vorn::HLShelfParameters const& early,
                                              Vorn::HLShelfParameters const& cluster, bool notify)
{
    // The groups are applied one after another, not as a unit, so between these calls the panel
    // holds a mix of new and old filters.
    SetDirectParameters(direct, notify);
    SetRoomParameters(room, notify);
    SetEarlyParameters(early, notify);
    SetClusterParameters(cluster, notify);
}

void TarnoVerbComponent::GetTimeStructureParameters(TimeStructureParameters& out,
                                                    TimeStructureParametersIndex index) const
{
    // Answers from the cache, without asking the tab.
    CopyTimeStructureField(timeStructure, out, index);
}

void TarnoVerbComponent::GetDirectParameters(Vorn::HLShelfParameters& out) const
{
    directCurve->GetParameters(out);
}

void TarnoVerbComponent::GetRoomParameters(Vorn::HLShelfParameters& out) const
{
    roomCurve->GetParameters(out);
}

void TarnoVerbComponent::GetEarlyParameters(Vorn::HLShelfParameters& out) const
{
    earlyCurve->GetParameters(out);
}

void TarnoVerbComponent::GetClusterParameters(Vorn::HLShelfParameters& out) const
{
    clusterCurve->GetParameters(out);
}

// An index out of range leaves position untouched: with 2 sources, index 2 writes nothing, so
// callers should initialise it.
void TarnoVerbComponent::GetSourcePosition(unsigned int source, Vorn::CartesianVector& position) const
{
    // The scene view does not check the index.
    if (source < numsources)
        plane->GetSourcePosition(source, position);
}

// The array must have room for numspeakers entries; 4 speakers fill positions 0 to 3. A null
// pointer is ignored.
void TarnoVerbComponent::GetSpeakersPositions(Vorn::CartesianVector* positions) const
{
    if (positions == nullptr)
        return;
    for (unsigned int i = 0; i < numspeakers; ++i)
        plane->GetSpeakerPosition(i, positions[i]);
}

void TarnoVerbComponent::GetViewerOptions(SpatialisationPlane::Options& options) const
{
    plane->GetOptions(options);
}

// Returns null for an unknown index. The shelf stays owned by the filters tab, so callers must
// neither delete it nor keep it beyond the panel's life.
HLShelfComponent* TarnoVerbComponent::GetShelf(TarnoVerbFiltersParametersIndex index) const
{
    switch (index) {
        case FiltersDirect: return directShelf;
        case FiltersRoom: return roomShelf;
        case FiltersEarly: return earlyShelf;
        case FiltersCluster: return clusterShelf;
        default: return nullptr;
    }
}

// Without an index there is nothing to forward; the overload below does the work.
void TarnoVerbComponent::TimeStructureChanged(const TarnoVerbTimeStructureTabComponent*) {}

void TarnoVerbComponent::TimeStructureChanged(const TarnoVerbTimeStructureTabComponent* tab,
                                              TimeStructureParametersIndex index)
{
    // The explicit null test matters because a null sender would otherwise match a null
    // timeStructureTab.
    if (tab == nullptr || tab != timeStructureTab)
        return;
    // Refresh the cache before notifying: a listener that calls GetTimeStructureParameters from
    // its callback would otherwise get the old value.
    tab->GetTimeStructureParameters(timeStructure, index);
    listeners.call([index](TarnoVerbComponentListener& l) { l.TarnoVerbReverbChanged(index); });
}

void TarnoVerbComponent::sourcePositionChanged(SpatialisationPlaneComponent* p, unsigned int source,
                                               Vorn::CartesianVector&)
{
    if (p == nullptr || p != plane)
        return;
    // The position argument is dropped; listeners receive the index and read the position from the
    // scene view through GetSourcePosition.
    listeners.call([source](TarnoVerbComponentListener& l) { l.TarnoVerbSourcePositionChanged(source); });
}

void TarnoVerbComponent::speakerPositionsChanged(SpatialisationPlaneComponent* p, Vorn::CartesianVector*)
{
    if (p == nullptr || p != plane)
        return;
    listeners.call([](TarnoVerbComponentListener& l) { l.TarnoVerbSpeakersPositionsChanged(); });
}

void TarnoVerbComponent::SpatialisationPlaneOptionsChanged(SpatialisationPlaneComponent* p)
{
    if (p == nullptr || p != plane)
        return;
    listeners.call([](TarnoVerbComponentListener& l) { l.TarnoVerbViewerOptionsChanged(); });
}

// Translates the curve into its filter index, the counterpart of GetShelf: a change in earlyCurve
// is announced as FiltersEarly, for which GetShelf returns earlyShelf. Curves that are not one of
// the four are ignored.
void TarnoVerbComponent::hlshelfStateChanged(HLShelfFrequencyResponseComponent* curve)
{
    if (curve == nullptr)
        return;
    TarnoVerbFiltersParametersIndex index;
    if (curve == directCurve)
        index = FiltersDirect;
    else if (curve == roomCurve)
        index = FiltersRoom;
    else if (curve == earlyCurve)
        index = FiltersEarly;
    else if (curve == clusterCurve)
        index = FiltersCluster;
    else
        return;
    listeners.call([index](TarnoVerbComponentListener& l) { l.TarnoVerbFiltersChanged(index); });
}

// JUCE asks for this when moving keyboard focus; the caller owns the returned traverser.
std::unique_ptr<juce::ComponentTraverser> TarnoVerbComponent::createKeyboardFocusTraverser()
{
    return std::make_unique<VornGui::PanelFocusTraverser>();
}

bool TarnoVerbComponent::keyPressed(juce::KeyPress const& key)
{
    // The raw flags are compared for equality, so an extra modifier such as Shift stops the
    // shortcut from matching.
    const int mods = key.getModifiers().getRawFlags();
    // 8 is the command key's flag where the toolkit has one apart from control.
    const bool ctrlOnly = mods == juce::ModifierKeys::ctrlModifier;
    const bool cmdOnly = mods == 8;
    const int code = key.getKeyCode();
    if ((code == 'W' || code == 'w') && (ctrlOnly || cmdOnly))
        listeners.call([](TarnoVerbComponentListener& l) { l.TarnoVerbWClose(); });
    // The key is reported as unhandled even after a match, so JUCE goes on offering it to parent
    // components.
    return false;
}

void TarnoVerbComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xffa4a4a4));
}

void TarnoVerbComponent::resized()
{
    // The bounds are fixed for the 930 by 440 size set in the constructor: 5 + 920 leaves 5 pixels
    // on the right, and 6 + 430 leaves 4 below. Change both places together.
    if (tabs != nullptr)
        tabs->setBounds(5, 6, 920, 430);
}
