/*
 * Builds the panel's pages and scene view and keeps both in step with the panel's records. A page
 * edit reaches a handler that reads the value into the record, updates the scene view or the
 * acoustical criteria where these depend on it, then tells the listeners. A drag in the scene view
 * runs the other way, from view to page and record. While edit-all is on, the indexed handlers
 * repeat the edit on the other sources, rooms or channels. Handlers index records and pages
 * directly, so these must be filled before callbacks run and outlive them.
 */
#include "VornRuzoComponent.h"

#include "VornPageHelpers.h"

#include "geometry/VornSphericalVector.h"

#include <cmath>

using VornGui::wrap360;

namespace {

// Degrees in one radian: dividing by it turns degrees into radians, multiplying goes back. 90 /
// 57.295776 is about 1.5708.
constexpr float radToDeg = 57.295776f;
constexpr float pi = 3.14159265358979f;

// The list holds plain ints, so enumerators convert when it is built and the index is compared by
// value. No match, or an empty list, gives false.
bool isOneOf(SourceComponentParametersIndex i, std::initializer_list<int> set)
{
    for (int v : set)
        if (static_cast<int>(i) == v)
            return true;
    return false;
}

}  // namespace

VornRuzoComponent* CreateVornRuzoComponent(unsigned int numSources, unsigned int numSpeakers, unsigned int numReverbs,
                                           unsigned int numInternals, unsigned int numCascades)
{
    return new VornRuzoComponent(numSources, numSpeakers, numReverbs, numInternals, numCascades);
}

// The order of the steps matters. The child components exist before setSize, each page pointer is
// stored before the panel starts listening to that page, and the scene view gets its source
// positions last, when the pages that have to follow them are in place.
VornRuzoComponent::VornRuzoComponent(unsigned int numSources_, unsigned int numSpeakers_, unsigned int numReverbs_,
                                     unsigned int numInternals_, unsigned int numCascades_)
    : numSources(numSources_),
      numSpeakers(numSpeakers_),
      numReverbs(numReverbs_),
      numInternals(numInternals_),
      numCascades(numCascades_),
      savedMuteStates(numSources_, false),
      sourcePages(numSources_, nullptr),
      sourceParameters(numSources_),
      speakerPositions(numSpeakers_),
      roomPages(numReverbs_, nullptr),
      roomParameters(numReverbs_),
      outputParameters(numSpeakers_, OutputComponentParameters(numCascades_)),
      opers(numSources_)
{
    tabs = std::make_unique<juce::TabbedComponent>(juce::TabbedButtonBar::TabsAtTop);
    addAndMakeVisible(tabs.get());
    tabs->setTabBarDepth(24);
    tabs->setCurrentTabIndex(-1);
    plane = std::make_unique<SpatialisationPlaneComponent>(numSources, numSpeakers, 400);
    addAndMakeVisible(plane.get());
    editAllLabel = std::make_unique<juce::Label>("new label", "all");
    editAllLabel->setFont(juce::Font(15.0f, juce::Font::plain));
    editAllLabel->setJustificationType(juce::Justification::centredLeft);
    editAllLabel->setEditable(false, false, false);
    editAllLabel->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    editAllLabel->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    addAndMakeVisible(editAllLabel.get());

    setLookAndFeel(&lookAndFeel);
    tooltipWindow.setColour(juce::TooltipWindow::backgroundColourId, juce::Colour(0xffbdbdbd));
    // The change of size runs resized() at once, which places tabs, plane and editAllLabel, so all
    // three must exist by now.
    setSize(1180, 440);
    setBufferedToImage(true);

    plane->addListener(this);
    plane->SetListenerCanMove(false);
    // The two extra names are for Output and Options. With 8 sources and 3 rooms there are 13
    // names: sources at 0-7, rooms at 8-10, Output at 11 and Options at 12.
    tabNames.resize(numSources + numReverbs + 2);

    for (unsigned int i = 0; i < numSources; ++i) {
        tabNames[i] = "S" + juce::String(i + 1);
        auto* page = new SourceComponent(i, numReverbs);
        sourcePages[i] = page;
        page->addListener(this);
        // Fills the record from the page's starting values, so the two agree before the first edit
        // is reported.
        page->GetSourceComponentParameters(sourceParameters[i]);
        // The last argument makes the tabs delete the page; the pointer kept in sourcePages must
        // not be deleted by the panel.
        tabs->addTab(tabNames[i], juce::Colours::lightgrey, page, true);
        opers[i] = std::make_unique<Vorn::Ruzo>();
    }
    for (unsigned int r = 0; r < numReverbs; ++r) {
        tabNames[numSources + r] = "R" + juce::String(r + 1);
        auto* page = new RoomComponent(r, numInternals);
        roomPages[r] = page;
        page->addListener(this);
        page->GetRoomComponentParameters(roomParameters[r]);
        tabs->addTab(tabNames[numSources + r], juce::Colours::lightgrey, page, true);
    }
    // Gives each record numCascades filter stages, so a stage index below numCascades is valid in
    // the single-stage handlers and getters.
    for (auto& record : outputParameters)
        record.filters.resize(numCascades);

    tabNames[numSources + numReverbs] = "Output";
    outputPage = new OutputComponent(numSpeakers, numCascades);
    tabs->addTab("Output", juce::Colours::lightgrey, outputPage, true);
    outputPage->addListener(this);
    for (unsigned int k = 0; k < numSpeakers; ++k)
        outputPage->GetOuputComponentParameters(k, outputParameters[k]);
    tabNames[numSources + numReverbs + 1] = "Options";
    optionsPage = new RuzoOptionsComponent();
    tabs->addTab("Options", juce::Colours::lightgrey, optionsPage, true);
    optionsPage->addListener(this);

    // Sources evenly on the unit circle, the first straight ahead, then clockwise.
    for (unsigned int i = 0; i < numSources; ++i) {
        // Turns a clockwise heading into an angle counted anticlockwise from the x axis. With four
        // sources the headings 0, 90, 180 and 270 give 90, 0, -90 and -180 degrees.
        float a = wrap360(270.0f - static_cast<float>(i) * 360.0f / static_cast<float>(numSources)) - 180.0f;
        a /= radToDeg;
        // Keeps the angle in the half-open range from -pi up to pi; pi itself would become -pi.
        if (a >= pi)
            a -= 2.0f * pi;
        if (a < -pi)
            a += 2.0f * pi;
        Vorn::CartesianVector position;
        position = Vorn::SphericalVector(a, 1.0f, 0.0f);
        // Forced: the scene view starts its sources on this very circle and
        // would skip an equal position, leaving the pages unplaced.
        plane->SetSourcePosition(i, position, true, true);
    }
    // Speakers start where the scene view has put them: the panel's copy and the output page are
    // filled from the view, not the other way round.
    for (unsigned int k = 0; k < numSpeakers; ++k) {
        plane->GetSpeakerPosition(k, speakerPositions[k]);
        outputPage->SetSpeakerPosition(k, speakerPositions[k]);
    }
    // The label was built with the text "all", but edit-all starts switched off, so the text is
    // cleared to match.
    editAllLabel->setText(juce::String(), juce::dontSendNotification);
    // Lets the panel itself take the focus, so keyPressed gets its keys even when no child
    // component has it.
    setWantsKeyboardFocus(true);
    setBroughtToFrontOnMouseClick(true);
}

// Callbacks are detached while the page pointers are still valid: tabs.reset() deletes the source,
// room, output and options pages, and those pointers dangle from then on. The look-and-feel is
// detached before the member it points to is destroyed.
VornRuzoComponent::~VornRuzoComponent()
{
    optionsPage->removeListener(this);
    forSourceAndRoomPages([this](auto& page) { page.removeListener(this); });
    outputPage->removeListener(this);
    plane->removeListener(this);
    opers.clear();
    tabs.reset();
    plane.reset();
    editAllLabel.reset();
    setLookAndFeel(nullptr);
}

// ---------------------------------------------------------------- layout, keys

void VornRuzoComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xffa4a4a4));
}

// Fixed places for the 1180 x 440 panel; the current size is not consulted. The tabs end at x =
// 768, the scene view spans 776 to 1176, and the label sits in the 24-pixel strip above the view's
// right end.
void VornRuzoComponent::resized()
{
    tabs->setBounds(8, 0, 760, 430);
    plane->setBounds(776, 24, 400, 400);
    editAllLabel->setBounds(1152, 0, 24, 24);
}

// In both branches setSize comes before plane->setBounds, because a changed size runs resized(),
// which puts the view back at (776, 24); the later call decides. With size 300 the view fills a
// 300 x 300 panel. The tabs are only hidden, so pages and values survive the switch.
void VornRuzoComponent::DisplayViewerOnly(bool viewerOnly, unsigned int size)
{
    if (viewerOnly) {
        tabs->setVisible(false);
        setSize(static_cast<int>(size), static_cast<int>(size));
        plane->setBounds(0, 0, static_cast<int>(size), static_cast<int>(size));
    } else {
        tabs->setVisible(true);
        setSize(1180, 440);
        plane->setBounds(776, 24, 400, 400);
    }
}

std::unique_ptr<juce::ComponentTraverser> VornRuzoComponent::createKeyboardFocusTraverser()
{
    return std::make_unique<VornGui::PanelFocusTraverser>();
}

// Returns true for a key it uses up and false for the rest, which can then go on to a parent
// component.
bool VornRuzoComponent::keyPressed(const juce::KeyPress& key)
{
    auto matches = [&](char c) {
        // A text character of 0 matches whatever character was typed, so key code and modifiers
        // decide. An extra modifier such as Shift makes the comparison fail.
        return key == juce::KeyPress(c, juce::ModifierKeys::ctrlModifier, 0) ||
               key == juce::KeyPress(c, juce::ModifierKeys::commandModifier, 0);
    };
    // Switches the mode and its label only. Values that differ between sources stay different
    // until an edit is copied.
    if (matches('a')) {
        editAll = !editAll;
        editAllLabel->setText(editAll ? "all" : "", juce::dontSendNotification);
        return true;
    }
    if (matches('w')) {
        tell([](VornRuzoComponentListener& l) { l.VornRuzoWClose(); });
        return true;
    }
    if (matches('p')) {
        // Asks the options page instead of setting the flag here. Its report comes back to
        // RuzoOptionsComponentChanged, which stores the flag this line negates and applies it to
        // the source and room pages.
        optionsPage->DisplayAcousticalCriteria(!optionsParameters.displayAcousticalCriteria, true);
        return true;
    }
    int const count = tabs->getNumTabs();
    bool const arrow = key == juce::KeyPress(juce::KeyPress::rightKey) || key == juce::KeyPress(juce::KeyPress::leftKey);
    // A page taken away under a held drag went on taking it, mapped from the
    // wrong place: a slider pulled left jumped up (presence 72 to 115).
    if (arrow && juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()) {
        // A held component inside the tabs blocks the tab change, and the key still counts as
        // used. A drag in the scene view, which is no child of the tabs, leaves the arrows
        // working.
        juce::Component* held = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
        if (held && tabs->isParentOf(held))
            return true;
    }
    if (count > 0 && key == juce::KeyPress(juce::KeyPress::rightKey)) {
        // The modulo wraps round from the last tab: with 13 tabs, index 12 goes to 0.
        tabs->setCurrentTabIndex((tabs->getCurrentTabIndex() + 1) % count);
        return true;
    }
    if (count > 0 && key == juce::KeyPress(juce::KeyPress::leftKey)) {
        int const current = tabs->getCurrentTabIndex();
        // From the first tab, or from no tab (-1), left goes to the last one: with 13 tabs, 0 goes
        // to 12.
        tabs->setCurrentTabIndex(current <= 0 ? count - 1 : current - 1);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- structure

void VornRuzoComponent::SetNumSpeakers(unsigned int n)
{
    // The count and both vectors change before the scene view is touched, because
    // speakerPositionsChanged indexes speakerPositions up to numSpeakers.
    numSpeakers = n;
    speakerPositions.resize(n);
    // Shrinking drops the records from n on. Growing keeps the old ones and adds records built for
    // numCascades stages.
    outputParameters.resize(n, OutputComponentParameters(numCascades));
    plane->SetNumSpeakers(n, true);
    outputPage->SetNumSpeakers(n);
    for (unsigned int k = 0; k < n; ++k) {
        plane->SetSpeakerPosition(k, speakerPositions[k], false, false);
        // Reads back what the view holds after the set, so the copy and the output page show the
        // view's value and not just the requested one.
        plane->GetSpeakerPosition(k, speakerPositions[k]);
        outputPage->SetSpeakerPosition(k, speakerPositions[k]);
    }
}

// Runs the page handlers as if every page had just reported. Sources come first and may compute
// their criteria with older room values; the room pass then refreshes those values and recomputes
// the sources sent to each room.
void VornRuzoComponent::ForceUpdate()
{
    for (unsigned int i = 0; i < numSources; ++i)
        SourceComponentChanged(i);
    for (unsigned int r = 0; r < numReverbs; ++r)
        RoomComponentChanged(r);
    for (unsigned int k = 0; k < numSpeakers; ++k)
        OutputComponentChanged(k);
    RuzoOptionsComponentChanged();
    for (unsigned int i = 0; i < numSources; ++i)
        tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourcePositionChanged(i); });
    tell([](VornRuzoComponentListener& l) { l.VornRuzoSpeakersPositionsChanged(); });
    tell([](VornRuzoComponentListener& l) { l.VornRuzoViewerOptionsChanged(); });
}

// Resets the pages only. The panel's records are not written here; they change through the reports
// the pages send.
void VornRuzoComponent::ResetToDefaults()
{
    for (auto* p : sourcePages)
        p->ResetToDefaults();
    for (auto* p : roomPages)
        p->ResetToDefaults(true);
    outputPage->ResetToDefaults();
    optionsPage->ResetToDefaults();
}

// The caller's array must have space for numSpeakers vectors.
void VornRuzoComponent::GetSpeakersPositions(Vorn::CartesianVector* positions) const
{
    for (unsigned int k = 0; k < numSpeakers; ++k)
        positions[k] = speakerPositions[k];
}

void VornRuzoComponent::GetRuzoOptionsComponentParameters(RuzoOptionsComponentParametersIndex i,
                                                          RuzoOptionsComponentParameters& p) const
{
    // Copies one field and leaves the rest of p as the caller had it, so a record can be filled
    // option by option.
    switch (i) {
    case SpeakersEqualizerIndex: p.speakersEqualizer = optionsParameters.speakersEqualizer; break;
    case SpeakersTimeAlignmentIndex: p.speakersTimeAlignment = optionsParameters.speakersTimeAlignment; break;
    case ShowInputOutputGainsIndex: p.showInputOutputGains = optionsParameters.showInputOutputGains; break;
    case DisplayAcousticalCriteriaIndex: p.displayAcousticalCriteria = optionsParameters.displayAcousticalCriteria; break;
    case MutedIndex: p.muted = optionsParameters.muted; break;
    case BypassedIndex: p.bypassed = optionsParameters.bypassed; break;
    case AutomaticSpeakersTimeAlignmentIndex:
        p.automaticSpeakersTimeAlignment = optionsParameters.automaticSpeakersTimeAlignment;
        break;
    default: break;
    }
}

void VornRuzoComponent::selectTab(const juce::String& name)
{
    // The shown name is the key, so tab names need to differ: indexOf returns the first match, and
    // -1 for a name that no tab shows.
    tabs->setCurrentTabIndex(tabs->getTabNames().indexOf(name));
}

void VornRuzoComponent::renameTab(unsigned int tab, const juce::String& name)
{
    // The old name is needed to find the tab, so the lookup must come before tabNames is
    // overwritten. If no tab shows that name, only the stored name changes.
    int const index = tabs->getTabNames().indexOf(tabNames[tab]);
    tabNames[tab] = name;
    if (index >= 0)
        tabs->setTabName(index, name);
}

// ---------------------------------------------------------------- setters with the scene view

void VornRuzoComponent::SetYaw(unsigned int s, float degrees, bool notify)
{
    // With notify, the page's report reaches sourceComponentChanged, which turns the source in the
    // scene view. Without it the view is set here, silently, so that both show the same angle.
    // SetAperture and SetRadius split the work the same way.
    sourcePages[s]->SetYaw(degrees, notify);
    if (!notify)
        plane->SetSourceYaw(s, degrees, false, false);
}

void VornRuzoComponent::SetAperture(unsigned int s, float degrees, bool notify)
{
    sourcePages[s]->SetAperture(degrees, notify);
    if (!notify)
        plane->SetSourceAperture(s, degrees, false, false);
}

void VornRuzoComponent::SetRadius(unsigned int s, float metres, bool notify)
{
    sourcePages[s]->SetRadius(metres, notify);
    if (!notify)
        plane->SetSourceRadius(s, metres, false, false);
}

void VornRuzoComponent::SetOmniParameters(unsigned int s, const Vorn::HLShelfParameters& p, bool notify)
{
    sourcePages[s]->SetOmniParameters(p, notify);
    sourcePages[s]->repaint();
}

void VornRuzoComponent::SetAxisParameters(unsigned int s, const Vorn::HLShelfParameters& p, bool notify)
{
    sourcePages[s]->SetAxisParameters(p, notify);
    sourcePages[s]->repaint();
}

// ---------------------------------------------------------------- sources

void VornRuzoComponent::updateAcousticalCriteria(unsigned int s)
{
    // Joins six factors of the source with three of its room, lets the source's own operator turn
    // them into criteria and shows these on its page. It has to run again when one of the nine
    // factors or the choice of room changes.
    auto const& p = sourceParameters[s];
    float reverberance = Vorn::VornDefaultParameters::DefaultFactRoomReverberance;
    float heaviness = Vorn::VornDefaultParameters::DefaultFactHeaviness;
    float liveness = Vorn::VornDefaultParameters::DefaultFactLiveness;
    // A source sent to no room (none to choose from) keeps the default room.
    if (p.reverb >= 0 && static_cast<unsigned int>(p.reverb) < numReverbs) {
        auto const& room = roomParameters[static_cast<size_t>(p.reverb)];
        reverberance = room.factReverberance;
        heaviness = room.factHeaviness;
        liveness = room.factLiveness;
    }
    // The nine values are matched by position: three of the source, then room presence, running
    // reverberance and envelopment, then the three of the room.
    opers[s]->SetPerceptualFactors(Vorn::PerceptualFactors(p.sourcePresence, p.sourceWarmth, p.sourceBrillance,
                                                           p.roomPresence, p.runningReverberance, p.envelopment,
                                                           reverberance, heaviness, liveness));
    Vorn::AcousticalCriteria criteria;
    opers[s]->GetAcousticalCriteria(criteria);
    sourcePages[s]->SetAcousticalCriteria(criteria);
}

// One room can serve several sources, and each of them needs new criteria when its factors change.
// A source with a negative reverb equals no room index and is passed over.
void VornRuzoComponent::updateCriteriaOfRoom(unsigned int room)
{
    for (unsigned int i = 0; i < numSources; ++i)
        if (sourceParameters[i].reverb == static_cast<int>(room))
            updateAcousticalCriteria(i);
}

// Solo on saves the mute states, then mutes the other sources and clears their solo; solo off puts
// the saved mutes back. With mutes off, on, off and source 0 soloed, they become off, on, on, and
// off, on, off again when the solo ends.
void VornRuzoComponent::updateMuteSoloStates(unsigned int source, bool solo)
{
    if (solo) {
        for (unsigned int i = 0; i < numSources; ++i)
            savedMuteStates[i] = sourceParameters[i].mute;
        for (unsigned int i = 0; i < numSources; ++i) {
            if (i == source)
                continue;
            sourceParameters[i].solo = false;
            sourceParameters[i].mute = true;
            // Silent, because the record is already written here and both callers report every
            // source afterwards.
            sourcePages[i]->SetMute(true, false);
            sourcePages[i]->SetSolo(false, false);
        }
    } else {
        for (unsigned int i = 0; i < numSources; ++i) {
            sourceParameters[i].mute = savedMuteStates[i];
            sourcePages[i]->SetMute(savedMuteStates[i], false);
        }
    }
}

void VornRuzoComponent::SourceComponentChanged(unsigned int source)
{
    // Taken before the page's values overwrite the record; after that a change of solo could no
    // longer be seen.
    bool const oldSolo = sourceParameters[source].solo;
    auto& record = sourceParameters[source];
    sourcePages[source]->GetSourceComponentParameters(record);
    sourcePages[source]->GetSourcePosition(record.position);
    updateAcousticalCriteria(source);
    // The view is updated without notification, otherwise the move would come back through
    // sourcePositionChanged to the page it started from.
    plane->SetSourcePosition(source, record.position, false, false);
    plane->SetSourceRadius(source, record.radius, false, false);
    plane->SetSourceAperture(source, record.aperture, false, false);
    plane->SetSourceYaw(source, record.yaw, false, false);
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourcePositionChanged(source); });
    if (record.solo == oldSolo) {
        tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourceChanged(source); });
        return;
    }
    // A change of solo alters the mutes of other sources too, so each source is reported and not
    // only this one.
    updateMuteSoloStates(source, record.solo);
    for (unsigned int i = 0; i < numSources; ++i)
        tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourceChanged(i); });
}

void VornRuzoComponent::SourceComponentChanged(unsigned int source, SourceComponentParametersIndex index)
{
    // The edited source is stored and reported before the copies, edit-all or not.
    sourceComponentChanged(source, index);
    // Copies that come back from a page (19 and 20 always report) are not
    // copied again: each value goes once from the edited source to the others.
    if (!editAll || copying || editAllHolds > 0)
        return;
    // What a page changed by itself (its reset, the presence its distance law
    // gave) belongs to that source alone.
    if (sourcePages[source]->IsOwnReport())
        return;
    // Page setters and listeners run inside the loop and can enter this method again. Such a call
    // still updates its own source, but the flag stops it from copying onward, which would bounce
    // edits between the sources.
    copying = true;
    for (unsigned int t = 0; t < numSources; ++t)
        if (t != source)
            sourceComponentChanged(source, t, index);
    copying = false;
}

void VornRuzoComponent::sourceComponentChanged(unsigned int source, SourceComponentParametersIndex index)
{
    auto& record = sourceParameters[source];
    auto* page = sourcePages[source];
    // Position is held as one vector, so a change of one coordinate fetches all of it and is
    // reported as a position change, without an index.
    if (isOneOf(index, {AzimuthIndex, DistanceIndex, ElevationIndex})) {
        page->GetSourcePosition(record.position);
        plane->SetSourcePosition(source, record.position, false, false);
        tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourcePositionChanged(source); });
        return;
    }
    // The scene view holds these three as well, so it has to follow. They take no part in the
    // acoustical criteria, which are left alone.
    if (isOneOf(index, {YawIndex, ApertureIndex, RadiusIndex})) {
        page->GetSourceComponentParameters(record, index);
        if (index == YawIndex)
            plane->SetSourceYaw(source, record.yaw, false, false);
        else if (index == ApertureIndex)
            plane->SetSourceAperture(source, record.aperture, false, false);
        else
            plane->SetSourceRadius(source, record.radius, false, false);
        tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourceChanged(source, index); });
        return;
    }
    if (index == SoloIndex) {
        bool const oldSolo = record.solo;
        page->GetSourceComponentParameters(record, index);
        // Solo is as before, so the other sources stay untouched and only this one's mute and solo
        // are reported.
        if (record.solo == oldSolo) {
            tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourceChanged(source, MuteIndex); });
            tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourceChanged(source, SoloIndex); });
            return;
        }
        // The mute and the solo of the other sources may both have changed, so both are reported
        // for each source: 8 reports with 4 sources.
        updateMuteSoloStates(source, record.solo);
        for (unsigned int i = 0; i < numSources; ++i) {
            tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourceChanged(i, MuteIndex); });
            tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourceChanged(i, SoloIndex); });
        }
        return;
    }
    // The remaining indices include the six source factors and the choice of room, all inputs of
    // the criteria. For the others the recomputation runs on unchanged inputs.
    page->GetSourceComponentParameters(record, index);
    updateAcousticalCriteria(source);
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourceChanged(source, index); });
}

// Copies one value of the edited source to source t: into its record, silently onto its page and,
// for placement values, into the scene view. The setters get notify false because the report for t
// is sent from here.
void VornRuzoComponent::sourceComponentChanged(unsigned int from, unsigned int t, SourceComponentParametersIndex index)
{
    auto& edited = sourceParameters[from];
    auto& record = sourceParameters[t];
    auto* page = sourcePages[t];
    auto told = [&]() { tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourceChanged(t, index); }); };

    if (isOneOf(index, {AzimuthIndex, DistanceIndex, ElevationIndex})) {
        sourcePages[from]->GetSourcePosition(edited.position);
        auto const& p = edited.position;
        // Distance from the origin: position (0, 4, 3) gives 5.
        float const r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        if (index == AzimuthIndex) {
            // The view takes this angle in radians, anticlockwise from +x. The page takes
            // clockwise degrees from straight ahead: a source on +x (angle 0) gives 270 - 180 =
            // 90, one on +y (90 degrees) gives 180 - 180 = 0.
            float const a = std::atan2(p.y, p.x);
            plane->SetSourceAzimuth(t, a, false);
            page->SetAzimuth(wrap360(270.0f - a * radToDeg) - 180.0f, false);
        } else if (index == DistanceIndex) {
            plane->SetSourceDistance(t, r, false);
            page->SetDistance(r, false);
        } else {
            // At the origin there is no direction and z / r would divide by zero, so elevation
            // falls back to 0. Position (0, 4, 3) gives asin(0.6), about 0.64 radians for the view
            // and 36.9 degrees for the page.
            float const e = r > 0.0f ? std::asin(p.z / r) : 0.0f;
            plane->SetSourceElevation(t, e, false);
            page->SetElevation(e * radToDeg, false);
        }
        // One coordinate was set, so the whole vector is read back from the target's page, which
        // combines it with the target's other two.
        page->GetSourcePosition(record.position);
        tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourcePositionChanged(t); });
        return;
    }
    // Solo belongs to one source at a time and is not spread. The edited source's mute and solo
    // are reported again and t keeps its own.
    if (index == SoloIndex) {
        sourcePages[from]->GetSourceComponentParameters(edited, index);
        tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourceChanged(from, MuteIndex); });
        tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourceChanged(from, SoloIndex); });
        return;
    }

    // The value goes straight from the edited page into the target's record; the cases below pass
    // it on from there.
    sourcePages[from]->GetSourceComponentParameters(record, index);
    switch (index) {
    case SourcePresenceIndex: page->SetSourcePresence(record.sourcePresence, false); break;
    case SourceWarmthIndex: page->SetSourceWarmth(record.sourceWarmth, false); break;
    case SourceBrillanceIndex: page->SetSourceBrillance(record.sourceBrillance, false); break;
    case RoomPresenceIndex: page->SetRoomPresence(record.roomPresence, false); break;
    case RunningReverberanceIndex: page->SetRunningReverberance(record.runningReverberance, false); break;
    case EnvelopmentIndex: page->SetEnvelopment(record.envelopment, false); break;
    case YawIndex:
        plane->SetSourceYaw(t, record.yaw, false, false);
        page->SetYaw(record.yaw, false);
        break;
    case ApertureIndex:
        plane->SetSourceAperture(t, record.aperture, false, false);
        page->SetAperture(record.aperture, false);
        break;
    case RadiusIndex:
        plane->SetSourceRadius(t, record.radius, false, false);
        page->SetRadius(record.radius, false);
        break;
    case PitchIndex: page->SetPitch(record.pitch, false); break;
    case EarlyWidthIndex: page->SetEarlyWidth(record.earlyWidth, false); break;
    case MuteIndex: page->SetMute(record.mute, false); break;
    case AirAbsorptionIndex: page->SetAirAbsorption(record.airAbsorption, false); break;
    case DopplerIndex: page->SetDoppler(record.doppler, false); break;
    case OmniParametersIndex: page->SetOmniParameters(record.omniParameters, false); break;
    case AxisParametersIndex: page->SetAxisParameters(record.axisParameters, false); break;
    // A negative number stands for no room. The setter takes an unsigned int, in which -1 would
    // become 4294967295, so it is not passed on.
    case ReverbIndex:
        if (record.reverb >= 0)
            page->SetSourceReverb(static_cast<unsigned int>(record.reverb), false);
        break;
    case DropModeIndex:
        // The record holds the mode as a number: 0 is linear, anything else logarithmic.
        page->SetDropMode(record.dropMode == 0 ? Vorn::Ruzo::Linear : Vorn::Ruzo::Logarithmic, false);
        break;
    case DropIndex: page->SetDrop(record.drop, false); break;
    case PanRevIndex: page->SetPanRev(record.panRev, false); break;
    case InputGainIndex: page->SetSourceInputGain(record.inputGain, false); break;
    case OutputGainIndex: page->SetSourceOutputGain(record.outputGain, false); break;
    default: break;
    }
    // A copied factor is shown like an edit of the source's own: as its
    // criteria while criteria are displayed, not as the bare factor.
    if (index <= EnvelopmentIndex)
        updateAcousticalCriteria(t);
    told();
}

// ---------------------------------------------------------------- rooms

void VornRuzoComponent::RoomComponentChanged(unsigned int room)
{
    // The record is refreshed first because updateCriteriaOfRoom computes from it; listeners are
    // told when both are done.
    roomPages[room]->GetRoomComponentParameters(roomParameters[room]);
    updateCriteriaOfRoom(room);
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoRoomChanged(room); });
}

void VornRuzoComponent::RoomComponentChanged(unsigned int room, RoomComponentParametersIndex index)
{
    roomPages[room]->GetRoomComponentParameters(roomParameters[room], index);
    updateCriteriaOfRoom(room);
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoRoomChanged(room, index); });
    if (!editAll || copying || editAllHolds > 0)
        return;
    // Same guard as for sources: a room report arriving during the loop is stored and told, but
    // not copied again.
    copying = true;
    for (unsigned int r = 0; r < numReverbs; ++r) {
        if (r == room)
            continue;
        roomPages[r]->SetRoomComponentParameter(roomParameters[room], index, false);
        // Read back from the page, so the record holds what room r ended up with. The criteria of
        // its sources are then computed from that.
        roomPages[r]->GetRoomComponentParameters(roomParameters[r], index);
        updateCriteriaOfRoom(r);
        tell([&](VornRuzoComponentListener& l) { l.VornRuzoRoomChanged(r, index); });
    }
    copying = false;
}

// ---------------------------------------------------------------- outputs

void VornRuzoComponent::OutputComponentChanged(unsigned int channel)
{
    outputPage->GetOuputComponentParameters(channel, outputParameters[channel]);
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoOutputChannelChanged(channel); });
}

void VornRuzoComponent::OutputComponentChanged(unsigned int channel, OutputComponentParametersIndex index)
{
    // Fetches the whole channel, since this form names no stage and so cannot tell which filter
    // stage an edit touched.
    outputPage->GetOuputComponentParameters(channel, outputParameters[channel]);
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoOutputChannelChanged(channel, index); });
    if (!editAll || copying || editAllHolds > 0)
        return;
    copying = true;
    for (unsigned int k = 0; k < numSpeakers; ++k) {
        if (k == channel)
            continue;
        // The value comes from the edited channel's record, refreshed above. The page applies the
        // one field to channel k silently, and the record of k is then read back from it.
        outputPage->SetOuputComponentParameters(k, outputParameters[channel], index, false);
        outputPage->GetOuputComponentParameters(k, outputParameters[k]);
        tell([&](VornRuzoComponentListener& l) { l.VornRuzoOutputChannelChanged(k, index); });
    }
    copying = false;
}

void VornRuzoComponent::OutputComponentChanged(unsigned int channel, OutputComponentParametersIndex index,
                                               unsigned int stage)
{
    // Only this stage is fetched and copied. An edit in stage 2 of channel 0, with 4 channels,
    // goes to stage 2 of channels 1, 2 and 3, and their other stages keep their values.
    outputPage->GetOuputComponentParameters(channel, outputParameters[channel], stage);
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoOutputChannelChanged(channel, index, stage); });
    if (!editAll || copying || editAllHolds > 0)
        return;
    copying = true;
    for (unsigned int k = 0; k < numSpeakers; ++k) {
        if (k == channel)
            continue;
        outputPage->SetOuputComponentParameters(k, outputParameters[channel], index, stage, false);
        outputPage->GetOuputComponentParameters(k, outputParameters[k], stage);
        tell([&](VornRuzoComponentListener& l) { l.VornRuzoOutputChannelChanged(k, index); });
    }
    copying = false;
}

// ---------------------------------------------------------------- options

void VornRuzoComponent::RuzoOptionsComponentChanged()
{
    // Lists the options that have a lasting state. Adding a reset index here would make a plain
    // refresh such as ForceUpdate reset the pages.
    for (auto i : {SpeakersEqualizerIndex, SpeakersTimeAlignmentIndex, ShowInputOutputGainsIndex,
                   DisplayAcousticalCriteriaIndex, MutedIndex, BypassedIndex, AutomaticSpeakersTimeAlignmentIndex})
        RuzoOptionsComponentChanged(i);
}

void VornRuzoComponent::RuzoOptionsComponentChanged(RuzoOptionsComponentParametersIndex index)
{
    // Must come before the switch: the cases read the new value through o, which refers to this
    // record.
    optionsPage->GetParameters(index, optionsParameters);
    auto const& o = optionsParameters;
    switch (index) {
    case SpeakersEqualizerIndex:
        forSpeakers([&](unsigned int k) { outputPage->EnableSpeakersEqualizer(k, o.speakersEqualizer); });
        break;
    case SpeakersTimeAlignmentIndex:
        forSpeakers([&](unsigned int k) { outputPage->EnableSpeakersTimeAlignment(k, o.speakersTimeAlignment); });
        break;
    case ShowInputOutputGainsIndex:
        forSourceAndRoomPages([&](auto& page) { page.ShowInputOutputGains(o.showInputOutputGains); });
        break;
    case DisplayAcousticalCriteriaIndex:
        forSourceAndRoomPages([&](auto& page) { page.DisplayAcousticalCriteria(o.displayAcousticalCriteria); });
        break;
    case ResetAllSourcesIndex:
        for (auto* p : sourcePages)
            p->ResetToDefaults();
        break;
    case ResetAllReverbsIndex:
        for (auto* p : roomPages)
            p->ResetToDefaults(true);
        break;
    case ResetOutputIndex: outputPage->ResetToDefaults(); break;
    // Covers the options page too, so reports of single options may reach the listeners before the
    // report of this index.
    case ResetAllIndex: ResetToDefaults(); break;
    case AutomaticSpeakersTimeAlignmentIndex:
        outputPage->EnableAutomaticSpeakersTimeAlignment(o.automaticSpeakersTimeAlignment);
        break;
    // Muted and bypassed end up here: they are stored and reported but change no page, so acting
    // on them is up to the listeners.
    default: break;
    }
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoOptionsChanged(index); });
}

// ---------------------------------------------------------------- scene view

void VornRuzoComponent::sourcePositionChanged(SpatialisationPlaneComponent*, unsigned int source,
                                              Vorn::CartesianVector& position)
{
    if (source >= numSources)
        return;
    // The page takes the position first and the record is read back from it, so the two agree when
    // the listeners are told.
    sourcePages[source]->SetSourcePosition(position);
    sourcePages[source]->GetSourcePosition(sourceParameters[source].position);
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourcePositionChanged(source); });
}

void VornRuzoComponent::speakerPositionsChanged(SpatialisationPlaneComponent*, Vorn::CartesianVector* positions)
{
    if (positions == nullptr)
        return;
    // The array must hold numSpeakers vectors. The view already shows them, so only the copy and
    // the output page follow.
    for (unsigned int k = 0; k < numSpeakers; ++k) {
        speakerPositions[k] = positions[k];
        outputPage->SetSpeakerPosition(k, positions[k]);
    }
    tell([](VornRuzoComponentListener& l) { l.VornRuzoSpeakersPositionsChanged(); });
}

// An angle dragged in the scene view: onto the source's page, into its
// parameters, then reported.
void VornRuzoComponent::relaySourceAngle(unsigned int source, float degrees, void (SourceComponent::*show)(float, bool),
                                         float SourceComponentParameters::*stored, SourceComponentParametersIndex index)
{
    if (source >= numSources)
        return;
    (sourcePages[source]->*show)(degrees, true);
    // What the scene view changes, it changes for that source only.
    sourcePages[source]->KeepToThisSource(index);
    // Written here so that a listener called next reads the new angle through GetSourceParameters,
    // whether or not the page has reported by then.
    sourceParameters[source].*stored = degrees;
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoSourceChanged(source, index); });
}

void VornRuzoComponent::sourceYawChanged(SpatialisationPlaneComponent*, unsigned int source, float degrees)
{
    // A "wfs" view reports in [0, 360); the page holds the same angle in [-180, 180].
    if (degrees > 180.0f)
        degrees -= 360.0f;
    // A reported 270 is passed on as -90; 180 stays 180, as only larger angles are shifted.
    relaySourceAngle(source, degrees, &SourceComponent::SetYaw, &SourceComponentParameters::yaw, YawIndex);
}

void VornRuzoComponent::sourceApertureChanged(SpatialisationPlaneComponent*, unsigned int source, float degrees)
{
    relaySourceAngle(source, degrees, &SourceComponent::SetAperture, &SourceComponentParameters::aperture, ApertureIndex);
}

void VornRuzoComponent::sourceRadiusChanged(SpatialisationPlaneComponent*, unsigned int source, float metres)
{
    if (source >= numSources)
        return;
    // Unlike the angles, the radius is neither stored nor told here: the page is set with notify
    // on, and its report runs sourceComponentChanged, which does both.
    sourcePages[source]->SetRadius(metres, true);
    sourcePages[source]->KeepToThisSource(RadiusIndex);
}

void VornRuzoComponent::sourceNameChanged(SpatialisationPlaneComponent*, unsigned int source, juce::String& name)
{
    // Renames the tab only; the panel's listeners are not told.
    if (source < numSources)
        setSourceTabName(source, name);
}

void VornRuzoComponent::listenerPositionChanged(SpatialisationPlaneComponent*, Vorn::CartesianVector& p)
{
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoListenerPositionChanged(p); });
}

void VornRuzoComponent::listenerYawChanged(SpatialisationPlaneComponent*, float v)
{
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoListenerYawChanged(v); });
}

void VornRuzoComponent::listenerPitchChanged(SpatialisationPlaneComponent*, float v)
{
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoListenerPitchChanged(v); });
}

void VornRuzoComponent::listenerRollChanged(SpatialisationPlaneComponent*, float v)
{
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoListenerRollChanged(v); });
}

void VornRuzoComponent::listenerRollPitchYawChanged(SpatialisationPlaneComponent*, float roll, float pitch, float yaw)
{
    // One combined rotation becomes three reports, roll first and yaw last, so after the first two
    // a listener has seen only part of the new rotation.
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoListenerRollChanged(roll); });
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoListenerPitchChanged(pitch); });
    tell([&](VornRuzoComponentListener& l) { l.VornRuzoListenerYawChanged(yaw); });
}

void VornRuzoComponent::SpatialisationPlaneOptionsChanged(SpatialisationPlaneComponent*)
{
    tell([](VornRuzoComponentListener& l) { l.VornRuzoViewerOptionsChanged(); });
}
