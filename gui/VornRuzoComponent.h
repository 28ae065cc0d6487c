/*
 * Declares the panel as a hub between the calling program, the pages with the scene view, and the
 * registered listeners. Setters pass a value to a page, and the page's report comes back through
 * the overridden event methods, which store it, apply it elsewhere and tell the listeners. Getters
 * for sources, rooms, outputs, options and speakers read the stored copies, so they show a change
 * once it has been reported. The all-sources setters loop over the one-source setters. Add a
 * listener before calling ForceUpdate, which reports the whole state.
 */
#pragma once
// The perceptual operator's editor panel (1180 x 440): a tab per source, a
// tab per room, "Output" and "Options", beside the scene view. Keeps a copy
// of every page's values, applies the mute/solo rule between sources,
// computes each source's acoustical criteria with its own Vorn::Ruzo, can
// copy one edit to every source, room or channel (edit-all, Control-A) and
// reports every change to its listeners, synchronously. Indices are 0-based
// and unchecked. Message thread only.
#include "OutputComponent.h"
#include "RoomComponent.h"
#include "RuzoOptionsComponent.h"
#include "SourceComponent.h"
#include "SpatialisationPlaneComponent.h"

#include <algorithm>
#include <memory>
#include <vector>

// Receives the panel's reports. For values the panel stores, the copy is written before the call,
// so a listener can read the new value with the matching getter. Calls arrive inside the edit that
// caused them, so a slow listener holds up the interface.
class VornRuzoComponentListener {
public:
    virtual ~VornRuzoComponentListener() {}
    // Several fields of the source may have changed at once; read the whole record with
    // GetSourceParameters.
    virtual void VornRuzoSourceChanged(unsigned int source) = 0;
    // One field changed. A change of solo arrives as a MuteIndex report and a SoloIndex report for
    // each source in turn, since it changes the mutes of the others.
    virtual void VornRuzoSourceChanged(unsigned int source, SourceComponentParametersIndex index) = 0;
    // Azimuth, distance and elevation are reported here and not as an index of
    // VornRuzoSourceChanged. GetSourcePosition gives the new vector.
    virtual void VornRuzoSourcePositionChanged(unsigned int source) = 0;
    // The panel stores no listener position or angles, so the value passed in these four calls is
    // the one to keep.
    virtual void VornRuzoListenerPositionChanged(Vorn::CartesianVector& position) = 0;
    virtual void VornRuzoListenerYawChanged(float yaw) = 0;
    virtual void VornRuzoListenerPitchChanged(float pitch) = 0;
    virtual void VornRuzoListenerRollChanged(float roll) = 0;
    // Carries no data; GetSpeakersPositions returns the new places of all speakers.
    virtual void VornRuzoSpeakersPositionsChanged() = 0;
    virtual void VornRuzoRoomChanged(unsigned int room) = 0;
    virtual void VornRuzoRoomChanged(unsigned int room, RoomComponentParametersIndex index) = 0;
    virtual void VornRuzoOutputChannelChanged(unsigned int channel) = 0;
    // One field of the channel changed and no stage is named, so a listener that needs filter
    // values has to look at all stages of the channel.
    virtual void VornRuzoOutputChannelChanged(unsigned int channel, OutputComponentParametersIndex index) = 0;
    virtual void VornRuzoOutputChannelChanged(unsigned int channel, OutputComponentParametersIndex index,
                                              unsigned int stage) = 0;
    // The index can also be a reset request. The pages have then already been told to reset, and
    // no value belongs to the index.
    virtual void VornRuzoOptionsChanged(RuzoOptionsComponentParametersIndex index) = 0;
    // Carries no data; GetViewerOptions reads the options from the scene view. ForceUpdate sends
    // it too.
    virtual void VornRuzoViewerOptionsChanged() = 0;
    // Control-W or Command-W was pressed. The panel closes nothing itself, so the window's owner
    // has to act.
    virtual void VornRuzoWClose() = 0;
};

// Listens to its own pages and scene view through five interfaces. The event methods are therefore
// public, though they are meant for those children and for ForceUpdate, not as a way to set
// values.
class VornRuzoComponent : public juce::Component,
                          public SourceComponentListener,
                          public SpatialisationPlaneListener,
                          public RoomComponentListener,
                          public OutputComponentListener,
                          public RuzoOptionsComponentListener {
public:
    VornRuzoComponent(unsigned int numSources, unsigned int numSpeakers, unsigned int numReverbs,
                      unsigned int numInternals, unsigned int numCascades);
    ~VornRuzoComponent() override;

    // The panel does not own its listeners; each must be removed before it is destroyed.
    void addListener(VornRuzoComponentListener* l) { listeners.add(l); }
    void removeListener(VornRuzoComponentListener* l) { listeners.remove(l); }

    // Owned by the panel and valid for as long as the panel lives.
    SpatialisationPlaneComponent* GetPlane() const { return plane.get(); }
    // The size is the side of the square view in pixels; it is ignored when viewerOnly is false,
    // which restores the full panel.
    void DisplayViewerOnly(bool viewerOnly, unsigned int size);
    // No listener is told; call ForceUpdate afterwards.
    void SetNumSpeakers(unsigned int n);
    // Reads every page again and reports everything, which also brings the records up to date
    // after setters called with notify false.
    void ForceUpdate();
    void ResetToDefaults();

    // One source; notify is handed to the page (mute and solo always notify).
    void SetSourcePresence(unsigned int s, float v, bool notify) { sourcePages[s]->SetSourcePresence(v, notify); }
    // The page stores the value. The panel's record follows from the page's report, so with notify
    // false GetSourceWarmth's counterpart here, GetSourceParameters, may lag until ForceUpdate.
    void SetSourceWarmth(unsigned int s, float v, bool notify) { sourcePages[s]->SetSourceWarmth(v, notify); }
    void SetSourceBrillance(unsigned int s, float v, bool notify) { sourcePages[s]->SetSourceBrillance(v, notify); }
    void SetRoomPresence(unsigned int s, float v, bool notify) { sourcePages[s]->SetRoomPresence(v, notify); }
    void SetRunningReverberance(unsigned int s, float v, bool notify) { sourcePages[s]->SetRunningReverberance(v, notify); }
    void SetEnvelopment(unsigned int s, float v, bool notify) { sourcePages[s]->SetEnvelopment(v, notify); }
    void SetDrop(unsigned int s, float v, bool notify) { sourcePages[s]->SetDrop(v, notify); }
    void SetPanRev(unsigned int s, float v, bool notify) { sourcePages[s]->SetPanRev(v, notify); }
    void SetSourceInputGain(unsigned int s, float v, bool notify) { sourcePages[s]->SetSourceInputGain(v, notify); }
    void SetSourceOutputGain(unsigned int s, float v, bool notify) { sourcePages[s]->SetSourceOutputGain(v, notify); }
    void SetEarlyWidth(unsigned int s, float v, bool notify) { sourcePages[s]->SetEarlyWidth(v, notify); }
    void SetPitch(unsigned int s, float v, bool notify) { sourcePages[s]->SetPitch(v, notify); }
    void SetAzimuth(unsigned int s, float v, bool notify) { sourcePages[s]->SetAzimuth(v, notify); }
    void SetDistance(unsigned int s, float v, bool notify) { sourcePages[s]->SetDistance(v, notify); }
    // These three have bodies of their own because the scene view holds the same values and must
    // be set directly when no report is asked for.
    void SetYaw(unsigned int s, float degrees, bool notify);
    void SetAperture(unsigned int s, float degrees, bool notify);
    void SetRadius(unsigned int s, float metres, bool notify);
    // The third argument is ignored: the page's report is what stores the state and, for solo,
    // runs the mute and solo rule over the other sources, so it cannot be left out.
    void SetSourceMute(unsigned int s, bool on, bool) { sourcePages[s]->SetMute(on, true); }
    void SetSourceSolo(unsigned int s, bool on, bool) { sourcePages[s]->SetSolo(on, true); }
    void SetSourceAirAbsorption(unsigned int s, bool on, bool notify) { sourcePages[s]->SetAirAbsorption(on, notify); }
    void SetDoppler(unsigned int s, bool on, bool notify) { sourcePages[s]->SetDoppler(on, notify); }
    void SetDropMode(unsigned int s, Vorn::Ruzo::DropModel m, bool notify) { sourcePages[s]->SetDropMode(m, notify); }
    void SetDropMode(unsigned int s, const char* name, bool notify) { sourcePages[s]->SetDropMode(name, notify); }
    // The room number is unsigned and 0-based, so "no room" cannot be asked for here.
    void SetSourceRoomId(unsigned int s, unsigned int room, bool notify) { sourcePages[s]->SetSourceReverb(room, notify); }
    void SetOmniParameters(unsigned int s, const Vorn::HLShelfParameters& p, bool notify);
    void SetAxisParameters(unsigned int s, const Vorn::HLShelfParameters& p, bool notify);

    // Every source in turn, from source 0. The all-sources distance always
    // notifies.
    void SetSourcePresence(float v, bool notify) { forSources([&](unsigned int s) { SetSourcePresence(s, v, notify); }); }
    // Goes through the one-source form, so whatever that form does besides setting the page also
    // happens for each source.
    void SetSourceWarmth(float v, bool notify) { forSources([&](unsigned int s) { SetSourceWarmth(s, v, notify); }); }
    void SetSourceBrillance(float v, bool notify) { forSources([&](unsigned int s) { SetSourceBrillance(s, v, notify); }); }
    void SetRoomPresence(float v, bool notify) { forSources([&](unsigned int s) { SetRoomPresence(s, v, notify); }); }
    void SetRunningReverberance(float v, bool notify)
    {
        forSources([&](unsigned int s) { SetRunningReverberance(s, v, notify); });
    }
    void SetEnvelopment(float v, bool notify) { forSources([&](unsigned int s) { SetEnvelopment(s, v, notify); }); }
    void SetDrop(float v, bool notify) { forSources([&](unsigned int s) { SetDrop(s, v, notify); }); }
    void SetPanRev(float v, bool notify) { forSources([&](unsigned int s) { SetPanRev(s, v, notify); }); }
    void SetSourceInputGain(float v, bool notify) { forSources([&](unsigned int s) { SetSourceInputGain(s, v, notify); }); }
    void SetSourceOutputGain(float v, bool notify) { forSources([&](unsigned int s) { SetSourceOutputGain(s, v, notify); }); }
    void SetEarlyWidth(float v, bool notify) { forSources([&](unsigned int s) { SetEarlyWidth(s, v, notify); }); }
    void SetPitch(float v, bool notify) { forSources([&](unsigned int s) { SetPitch(s, v, notify); }); }
    void SetAzimuth(float v, bool notify) { forSources([&](unsigned int s) { SetAzimuth(s, v, notify); }); }
    void SetDistance(float v, bool) { forSources([&](unsigned int s) { SetDistance(s, v, true); }); }
    void SetYaw(float v, bool notify) { forSources([&](unsigned int s) { SetYaw(s, v, notify); }); }
    void SetAperture(float v, bool notify) { forSources([&](unsigned int s) { SetAperture(s, v, notify); }); }
    void SetRadius(float v, bool notify) { forSources([&](unsigned int s) { SetRadius(s, v, notify); }); }
    void SetSourceMute(bool on, bool notify) { forSources([&](unsigned int s) { SetSourceMute(s, on, notify); }); }
    // Another name for the all-sources SetSourceMute.
    void MuteAllSources(bool on, bool notify) { SetSourceMute(on, notify); }
    void SetSourceSolo(bool on, bool notify) { forSources([&](unsigned int s) { SetSourceSolo(s, on, notify); }); }
    void SetSourceAirAbsorption(bool on, bool notify)
    {
        forSources([&](unsigned int s) { SetSourceAirAbsorption(s, on, notify); });
    }
    void SetDoppler(bool on, bool notify) { forSources([&](unsigned int s) { SetDoppler(s, on, notify); }); }
    void SetDropMode(Vorn::Ruzo::DropModel m, bool notify) { forSources([&](unsigned int s) { SetDropMode(s, m, notify); }); }
    void SetDropMode(const char* name, bool notify) { forSources([&](unsigned int s) { SetDropMode(s, name, notify); }); }
    void SetSourceRoomId(unsigned int room, bool notify)
    {
        forSources([&](unsigned int s) { SetSourceRoomId(s, room, notify); });
    }
    void SetOmniParameters(const Vorn::HLShelfParameters& p, bool notify)
    {
        forSources([&](unsigned int s) { SetOmniParameters(s, p, notify); });
    }
    void SetAxisParameters(const Vorn::HLShelfParameters& p, bool notify)
    {
        forSources([&](unsigned int s) { SetAxisParameters(s, p, notify); });
    }

    // One room.
    void SetReverberance(unsigned int r, float v, bool notify) { roomPages[r]->SetReverberance(v, notify); }
    // A reported change of reverberance, heaviness or liveness also changes the acoustical
    // criteria of each source sent to room r, which the room handler recomputes.
    void SetHeaviness(unsigned int r, float v, bool notify) { roomPages[r]->SetHeaviness(v, notify); }
    void SetLiveness(unsigned int r, float v, bool notify) { roomPages[r]->SetLiveness(v, notify); }
    void SetRoomSize(unsigned int r, float v, bool notify) { roomPages[r]->SetRoomSize(v, notify); }
    void SetRoomOutputGain(unsigned int r, float v, bool notify) { roomPages[r]->SetRoomOutputGain(v, notify); }
    void SetRoomInputGain(unsigned int r, float v, bool notify) { roomPages[r]->SetRoomInputGain(v, notify); }
    void SetReverbFreqHigh(unsigned int r, float v, bool notify) { roomPages[r]->SetReverbFreqHigh(v, notify); }
    void SetReverbFreqLow(unsigned int r, float v, bool notify) { roomPages[r]->SetReverbFreqLow(v, notify); }
    void SetModalDensity(unsigned int r, float v, bool notify) { roomPages[r]->SetModalDensity(v, notify); }
    void SetReverbStart(unsigned int r, float v, bool notify) { roomPages[r]->SetReverbStart(v, notify); }
    void SetClusterDistr(unsigned int r, float v, bool notify) { roomPages[r]->SetClusterDistr(v, notify); }
    void SetClusterMax(unsigned int r, float v, bool notify) { roomPages[r]->SetClusterMax(v, notify); }
    void SetClusterMin(unsigned int r, float v, bool notify) { roomPages[r]->SetClusterMin(v, notify); }
    void SetEarlyShape(unsigned int r, float v, bool notify) { roomPages[r]->SetEarlyShape(v, notify); }
    void SetEarlyDistr(unsigned int r, float v, bool notify) { roomPages[r]->SetEarlyDistr(v, notify); }
    void SetEarlyMax(unsigned int r, float v, bool notify) { roomPages[r]->SetEarlyMax(v, notify); }
    void SetEarlyMin(unsigned int r, float v, bool notify) { roomPages[r]->SetEarlyMin(v, notify); }
    void SetRoomAirAbsorptionRolloffFrequency(unsigned int r, float v, bool notify)
    {
        roomPages[r]->SetAirAbsorptionRolloffFrequency(v, notify);
    }
    void SetInfinite(unsigned int r, bool on, bool notify) { roomPages[r]->SetInfinite(on, notify); }
    void SetRoomAirAbsorption(unsigned int r, bool on, bool notify) { roomPages[r]->SetAirAbsorption(on, notify); }
    void SetRoomActive(unsigned int r, bool on, bool notify) { roomPages[r]->SetActive(on, notify); }

    // Output channels.
    void SetOutputFilterType(unsigned int c, unsigned int stage, Vorn::BiquadFilterType t, bool notify)
    {
        outputPage->SetFilterType(c, stage, t, notify);
    }
    // The channel must be below numSpeakers and the stage below numCascades.
    void SetOutputFilterdBGain(unsigned int c, unsigned int stage, float v, bool notify) { outputPage->SetdBGain(c, stage, v, notify); }
    void SetOutputFilterQ(unsigned int c, unsigned int stage, float v, bool notify) { outputPage->SetQ(c, stage, v, notify); }
    void SetOutputFilterFreq(unsigned int c, unsigned int stage, float v, bool notify) { outputPage->SetFreq(c, stage, v, notify); }
    // One delay for the whole channel, in milliseconds; it has no stage.
    void SetOutputFilterDelay(unsigned int c, float ms, bool notify) { outputPage->SetDelay(c, ms, notify); }
    void SetOutputFilterParameters(unsigned int c, const std::vector<BiquadComponentParameter>& stages, bool notify)
    {
        outputPage->SetParameters(c, stages, notify);
    }

    // Options: always notify, so the panel applies them.
    void EnableSpeakersEqualizer(bool on) { optionsPage->EnableSpeakersEqualizer(on, true); }
    // The page's report makes the panel store the flag and apply it to every channel of the output
    // page.
    void EnableSpeakersTimeAlignment(bool on) { optionsPage->EnableSpeakersTimeAlignment(on, true); }
    void EnableAutomaticSpeakersTimeAlignment(bool on) { optionsPage->EnableAutomaticSpeakersTimeAlignment(on, true); }
    void ShowInputOutputGains(bool on) { optionsPage->ShowInputOutputGains(on, true); }
    void DisplayAcousticalCriteria(bool on) { optionsPage->DisplayAcousticalCriteria(on, true); }
    void MuteVorn(bool on) { optionsPage->MuteVorn(on, true); }
    void BypassVorn(bool on) { optionsPage->BypassVorn(on, true); }

    // Getters read the panel's copies.
    void GetSourceParameters(unsigned int s, SourceComponentParameters& p) const { p = sourceParameters[s]; }
    // The position alone, for use from VornRuzoSourcePositionChanged.
    void GetSourcePosition(unsigned int s, Vorn::CartesianVector& p) const { p = sourceParameters[s].position; }
    void GetRoomParameters(unsigned int r, RoomComponentParameters& p) const { p = roomParameters[r]; }
    void GetOuputComponentParameters(unsigned int c, OutputComponentParameters& p) const { p = outputParameters[c]; }
    // Only that stage, into the record's element of that stage (which must exist).
    void GetOuputComponentParameters(unsigned int c, OutputComponentParameters& p, unsigned int stage) const
    {
        // The caller has to size p.filters to more than stage elements first; the other stages and
        // fields of p are left alone.
        p.filters[stage] = outputParameters[c].filters[stage];
    }
    void GetOuputComponentParameters(unsigned int c, unsigned int stage, float& frequency, float& q, float& gain,
                                     Vorn::BiquadFilterType& type) const
    {
        // Hands out one stage as separate values, so no record has to be prepared by the caller.
        auto const& f = outputParameters[c].filters[stage];
        frequency = f.freq;
        q = f.Q;
        gain = f.dBGain;
        type = f.filterType;
    }
    void GetSpeakersPositions(Vorn::CartesianVector* positions) const;
    // Only the option of index 0-3 and 8-10; reset requests copy nothing.
    void GetRuzoOptionsComponentParameters(RuzoOptionsComponentParametersIndex i, RuzoOptionsComponentParameters& p) const;
    // Copies the whole option record, unlike the indexed form, which leaves the other fields of p
    // unchanged.
    void GetRuzoOptionsComponentParameters(RuzoOptionsComponentParameters& p) const { p = optionsParameters; }
    // Asks the scene view itself, as the panel keeps no copy of these options.
    void GetViewerOptions(SpatialisationPlane::Options& o) const { plane->GetOptions(o); }

    // Selects through the stored name, so it still finds the tab after setSourceTabName has
    // changed it.
    void SetCurrentSourceTab(unsigned int s) { selectTab(tabNames[s]); }
    void SetCurrentRoomTab(unsigned int r) { selectTab(tabNames[numSources + r]); }
    void SetCurrentOutputTab() { selectTab(tabNames[numSources + numReverbs]); }
    void SetCurrentOptionsTab() { selectTab(tabNames[numSources + numReverbs + 1]); }
    void setSourceTabName(unsigned int s, const juce::String& name) { renameTab(s, name); }
    // Room tabs follow the source tabs, hence the offset: with 8 sources, room 1 is tab name 9.
    void setRoomTabName(unsigned int r, const juce::String& name) { renameTab(numSources + r, name); }

    void paint(juce::Graphics&) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress&) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // Page events.
    void SourceComponentChanged(unsigned int source) override;
    // The indexed forms are the ones that copy an edit in edit-all mode; the forms without an
    // index refresh and report a whole record and copy nothing.
    void SourceComponentChanged(unsigned int source, SourceComponentParametersIndex index) override;
    void RoomComponentChanged(unsigned int room) override;
    void RoomComponentChanged(unsigned int room, RoomComponentParametersIndex index) override;
    void OutputComponentChanged(unsigned int channel) override;
    void OutputComponentChanged(unsigned int channel, OutputComponentParametersIndex index) override;
    void OutputComponentChanged(unsigned int channel, OutputComponentParametersIndex index, unsigned int stage) override;
    void RuzoOptionsComponentChanged() override;
    void RuzoOptionsComponentChanged(RuzoOptionsComponentParametersIndex index) override;

    // Scene-view events.
    void sourcePositionChanged(SpatialisationPlaneComponent*, unsigned int source, Vorn::CartesianVector& p) override;
    void speakerPositionsChanged(SpatialisationPlaneComponent*, Vorn::CartesianVector* positions) override;
    // Events with an empty body end here: nothing is stored and the panel's listeners are not
    // told.
    void speakersDelaysChanged(SpatialisationPlaneComponent*, const std::vector<float>&) override {}
    void sourceApertureChanged(SpatialisationPlaneComponent*, unsigned int source, float degrees) override;
    void sourceYawChanged(SpatialisationPlaneComponent*, unsigned int source, float degrees) override;
    void sourceNameChanged(SpatialisationPlaneComponent*, unsigned int source, juce::String& name) override;
    void sourceRadiusChanged(SpatialisationPlaneComponent*, unsigned int source, float metres) override;
    void imageSourcePositionChanged(SpatialisationPlaneComponent*, unsigned int, Vorn::CartesianVector&) override {}
    void listenerPositionChanged(SpatialisationPlaneComponent*, Vorn::CartesianVector& p) override;
    void listenerYawChanged(SpatialisationPlaneComponent*, float degrees) override;
    void listenerPitchChanged(SpatialisationPlaneComponent*, float degrees) override;
    void listenerRollChanged(SpatialisationPlaneComponent*, float degrees) override;
    void listenerRollPitchYawChanged(SpatialisationPlaneComponent*, float roll, float pitch, float yaw) override;
    void SpatialisationPlaneWClose(SpatialisationPlaneComponent*) override {}
    void SpatialisationPlaneOptionsChanged(SpatialisationPlaneComponent*) override;
    void sourceAreasChanged(SpatialisationPlaneComponent*, unsigned int, std::vector<unsigned int>&) override {}
    void speakerAreasChanged(SpatialisationPlaneComponent*, unsigned int, std::vector<unsigned int>&) override {}
    void listenerAreasChanged(SpatialisationPlaneComponent*, std::vector<unsigned int>&) override {}

    // While held, edit-all mode copies nothing: for values that name every
    // source, room or channel on their own (an array attribute, a restored
    // state). Holds nest; each hold is released once.
    void HoldEditAll(bool hold) { editAllHolds = hold ? editAllHolds + 1 : std::max(0, editAllHolds - 1); }

    // Inspection, for the tests.
    bool IsEditAll() const { return editAll; }
    // These accessors return the live components, not copies. The references are valid only while
    // the panel exists.
    juce::TabbedComponent& GetTabs() const { return *tabs; }
    SourceComponent& GetSourcePage(unsigned int s) const { return *sourcePages[s]; }
    RoomComponent& GetRoomPage(unsigned int r) const { return *roomPages[r]; }
    OutputComponent& GetOutputPage() const { return *outputPage; }
    RuzoOptionsComponent& GetOptionsPage() const { return *optionsPage; }
    juce::Label& GetEditAllLabel() const { return *editAllLabel; }

private:
    // Runs in rising order, and numSources never changes after construction, so a call cannot
    // shift the range under the loop.
    template <typename F>
    void forSources(F&& f)
    {
        for (unsigned int s = 0; s < numSources; ++s)
            f(s);
    }
    template <typename F>
    void forSpeakers(F&& f)
    {
        for (unsigned int k = 0; k < numSpeakers; ++k)
            f(k);
    }
    // Source pages first, then room pages.
    template <typename F>
    void forSourceAndRoomPages(F&& f)
    {
        for (auto* p : sourcePages)
            f(*p);
        for (auto* p : roomPages)
            f(*p);
    }
    // The one way out to the listeners. It returns after they have been called, so what follows a
    // tell runs after their reactions.
    template <typename F>
    void tell(F&& f)
    {
        // Passed as an lvalue and not forwarded, because the same callable may be run for several
        // listeners and must not be moved from.
        listeners.call(f);
    }
    // The lower-case pair does the work behind the indexed event method: this one stores and
    // reports the edited source, the next copies one of its values to another source. Neither
    // looks at the edit-all state.
    void sourceComponentChanged(unsigned int source, SourceComponentParametersIndex index);
    void sourceComponentChanged(unsigned int from, unsigned int to, SourceComponentParametersIndex index);
    // The setter, the field and the index must name the same quantity; the compiler cannot check
    // that yaw is not paired with ApertureIndex.
    void relaySourceAngle(unsigned int source, float degrees, void (SourceComponent::*show)(float, bool),
                          float SourceComponentParameters::*stored, SourceComponentParametersIndex index);
    // Expects the source's own record to hold the new solo state already, and leaves reporting to
    // the caller.
    void updateMuteSoloStates(unsigned int source, bool solo);
    void updateAcousticalCriteria(unsigned int source);
    void updateCriteriaOfRoom(unsigned int room);
    void selectTab(const juce::String& name);
    void renameTab(unsigned int tab, const juce::String& name);

    // Declared before the component members, so it is destroyed after them and stays valid while
    // they are.
    Vorn4LookAndFeel lookAndFeel;
    // With no parent the tips appear in a desktop window of their own; 700 is the delay in
    // milliseconds.
    juce::TooltipWindow tooltipWindow{nullptr, 700};
    // Only numSpeakers changes after construction, in SetNumSpeakers. The others fix the length of
    // the vectors below and the layout of tabNames.
    unsigned int numSources, numSpeakers, numReverbs, numInternals, numCascades;
    // Mute states as they were when a solo was switched on, one per source, put back when it is
    // switched off. All false until then.
    std::vector<bool> savedMuteStates;
    std::vector<SourceComponent*> sourcePages;  // owned by the tabs
    // Parallel to sourcePages: element s belongs to page s. The same holds for the room vectors.
    std::vector<SourceComponentParameters> sourceParameters;
    std::vector<Vorn::CartesianVector> speakerPositions;
    std::vector<RoomComponent*> roomPages;  // owned by the tabs
    std::vector<RoomComponentParameters> roomParameters;
    OutputComponent* outputPage = nullptr;  // owned by the tabs
    std::vector<OutputComponentParameters> outputParameters;
    // One operator per source, used here to turn perceptual factors into criteria. Each keeps its
    // own factors, so sources do not disturb each other.
    std::vector<std::unique_ptr<Vorn::Ruzo>> opers;
    RuzoOptionsComponent* optionsPage = nullptr;  // owned by the tabs
    // Also the state that the Control-P shortcut negates, so it must follow the options page.
    RuzoOptionsComponentParameters optionsParameters;
    // Toggled by Control-A; the label shows "all" while it is true.
    bool editAll = false;
    // Set while copy steps run, so edits the copies send back are not copied again.
    bool copying = false;
    // Copying is off while this is above 0. Two holds and one release leave 1, so it stays off; a
    // release too many stops at 0.
    int editAllHolds = 0;
    VornGui::ListenerSet<VornRuzoComponentListener> listeners;
    // Current names in tab order: sources, rooms, Output, Options. They are the key for finding a
    // tab, so a rename must go through renameTab, which changes the stored and the shown name
    // together.
    std::vector<juce::String> tabNames;
    // Owns every page; the plain page pointers above are invalid once it is reset.
    std::unique_ptr<juce::TabbedComponent> tabs;
    std::unique_ptr<SpatialisationPlaneComponent> plane;
    std::unique_ptr<juce::Label> editAllLabel;
};

// The caller owns the panel.
VornRuzoComponent* CreateVornRuzoComponent(unsigned int numSources, unsigned int numSpeakers, unsigned int numReverbs,
                                           unsigned int numInternals, unsigned int numCascades);
