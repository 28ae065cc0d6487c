// Control panel of the room reverberator: time structure, shelf filters and scene view in three tabs.
#pragma once
// The panel keeps a copy of the twenty time-structure values, refreshed only
// by the time-structure tab's reports, and answers its getters from it; the
// filter values and positions are read from the editors. Every edit becomes
// one call on TarnoVerbComponentListener, which carries no value: the
// listener reads it back through the getters. Message thread only.
#include "HLShelfComponent.h"
#include "SpatialisationPlaneComponent.h"
#include "TarnoVerbTabComponents.h"
#include "TarnoVerbTimeStructureTabComponent.h"
#include "Vorn4LookAndFeel.h"
#include "VornListenerSet.h"
#include "filters/VornHLShelf.h"
#include "geometry/VornCartesianVector.h"

class TarnoVerbComponentListener {
public:
    virtual ~TarnoVerbComponentListener() = 0;
    virtual void TarnoVerbSourcePositionChanged(unsigned int source) = 0;
    virtual void TarnoVerbSpeakersPositionsChanged() = 0;
    virtual void TarnoVerbReverbChanged(TimeStructureParametersIndex index) = 0;
    virtual void TarnoVerbFiltersChanged(TarnoVerbFiltersParametersIndex index) = 0;
    virtual void TarnoVerbViewerOptionsChanged() = 0;
    virtual void TarnoVerbWClose() = 0;
};

inline TarnoVerbComponentListener::~TarnoVerbComponentListener() {}

class TarnoVerbComponent : public juce::Component,
                           public TarnoVerbTimeStructureListener,
                           public SpatialisationPlaneListener,
                           public HLShelfFrequencyResponseComponentListener {
public:
    TarnoVerbComponent(unsigned int numsources, unsigned int numspeakers, unsigned int numinternals);
    ~TarnoVerbComponent() override;

    void addListener(TarnoVerbComponentListener* listener) { listeners.add(listener); }
    void removeListener(TarnoVerbComponentListener* listener) { listeners.remove(listener); }

    // Reports every value to every listener: sources, filters, the twenty
    // time-structure indices, speakers, viewer options.
    void ForceUpdate();
    void ResetToDefaults();

    // Time structure, with notification on; the copy follows the tab's reports.
    void SetReverbGain(float value);
    void SetDecayTime(float value);
    void SetDecayTimeLow(float value);
    void SetDecayTimeMed(float value);
    void SetDecayTimeHigh(float value);
    void SetFreqLow(float value);
    void SetFreqHigh(float value);
    void SetEarlyMin(float value);
    void SetEarlyMax(float value);
    void SetEarlyDistr(float value);
    void SetEarlyShape(float value);
    void SetEarlyWidth(float value);
    void SetClusterMin(float value);
    void SetClusterMax(float value);
    void SetClusterDistr(float value);
    void SetReverbStart(float value);
    void SetModalDensity(float value);
    void SetAirFreq(float value);
    void SetAir(bool on);
    void SetInfinite(bool on);
    void SetRoomSize(float volume);
    void SetTimeStructureParameters(TimeStructureParameters parameters, bool notify);

    // Shelf filters (force is always off).
    void SetDirectParameters(Vorn::HLShelfParameters const& values, bool notify);
    void SetRoomParameters(Vorn::HLShelfParameters const& values, bool notify);
    void SetEarlyParameters(Vorn::HLShelfParameters const& values, bool notify);
    void SetClusterParameters(Vorn::HLShelfParameters const& values, bool notify);
    void SetFiltersParameters(Vorn::HLShelfParameters const& direct, Vorn::HLShelfParameters const& room,
                              Vorn::HLShelfParameters const& early, Vorn::HLShelfParameters const& cluster,
                              bool notify);

    // From the copy of the time structure.
    float GetReverbGain() const { return timeStructure.reverbGain; }
    float GetDecayTime() const { return timeStructure.decayTime; }
    float GetDecayTimeLow() const { return timeStructure.decayTimeLow; }
    float GetDecayTimeMed() const { return timeStructure.decayTimeMed; }
    float GetDecayTimeHigh() const { return timeStructure.decayTimeHigh; }
    float GetFreqLow() const { return timeStructure.freqLow; }
    float GetFreqHigh() const { return timeStructure.freqHigh; }
    float GetEarlyMin() const { return timeStructure.earlyMin; }
    float GetEarlyMax() const { return timeStructure.earlyMax; }
    float GetEarlyDistr() const { return timeStructure.earlyDistr; }
    float GetEarlyShape() const { return timeStructure.earlyShape; }
    float GetEarlyWidth() const { return timeStructure.earlyWidth; }
    float GetClusterMin() const { return timeStructure.clusterMin; }
    float GetClusterMax() const { return timeStructure.clusterMax; }
    float GetClusterDistr() const { return timeStructure.clusterDistr; }
    float GetReverbStart() const { return timeStructure.reverbStart; }
    float GetModalDensity() const { return timeStructure.modalDensity; }
    float GetAirRollOff() const { return timeStructure.airFreq; }
    bool GetAirAbsorption() const { return timeStructure.air != 0; }
    bool GetInfinite() const { return timeStructure.infinite != 0; }
    void GetTimeStructureParameters(TimeStructureParameters& out) const { out = timeStructure; }
    // An index above 19 leaves `out` unchanged.
    void GetTimeStructureParameters(TimeStructureParameters& out, TimeStructureParametersIndex index) const;

    // From the editors and the scene view.
    void GetDirectParameters(Vorn::HLShelfParameters& out) const;
    void GetRoomParameters(Vorn::HLShelfParameters& out) const;
    void GetEarlyParameters(Vorn::HLShelfParameters& out) const;
    void GetClusterParameters(Vorn::HLShelfParameters& out) const;
    // A source index at or above the source count leaves `position` unchanged.
    void GetSourcePosition(unsigned int source, Vorn::CartesianVector& position) const;
    // `positions` holds one entry per speaker; null copies nothing.
    void GetSpeakersPositions(Vorn::CartesianVector* positions) const;
    void GetViewerOptions(SpatialisationPlane::Options& options) const;
    SpatialisationPlaneComponent* GetPlane() const { return plane; }

    unsigned int GetNumSources() const { return numsources; }
    unsigned int GetNumSpeakers() const { return numspeakers; }
    unsigned int GetNumInternals() const { return numinternals; }
    TarnoVerbTimeStructureTabComponent* GetTimeStructureTab() const { return timeStructureTab; }
    TarnoVerbFiltersTabComponent* GetFiltersTab() const { return filtersTab; }
    TarnoVerbVornTabComponent* GetVornTab() const { return vornTab; }
    HLShelfComponent* GetShelf(TarnoVerbFiltersParametersIndex index) const;
    juce::TabbedComponent* GetTabs() const { return tabs; }

    void paint(juce::Graphics& g) override;
    bool keyPressed(juce::KeyPress const& key) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void resized() override;

    // TarnoVerbTimeStructureListener
    void TimeStructureChanged(const TarnoVerbTimeStructureTabComponent* tab) override;
    void TimeStructureChanged(const TarnoVerbTimeStructureTabComponent* tab,
                              TimeStructureParametersIndex index) override;

    // SpatialisationPlaneListener
    void sourcePositionChanged(SpatialisationPlaneComponent*, unsigned int source, Vorn::CartesianVector&) override;
    void speakerPositionsChanged(SpatialisationPlaneComponent*, Vorn::CartesianVector*) override;
    void speakersDelaysChanged(SpatialisationPlaneComponent*, const std::vector<float>&) override {}
    void sourceApertureChanged(SpatialisationPlaneComponent*, unsigned int, float) override {}
    void sourceYawChanged(SpatialisationPlaneComponent*, unsigned int, float) override {}
    void sourceNameChanged(SpatialisationPlaneComponent*, unsigned int, juce::String&) override {}
    void sourceRadiusChanged(SpatialisationPlaneComponent*, unsigned int, float) override {}
    void imageSourcePositionChanged(SpatialisationPlaneComponent*, unsigned int, Vorn::CartesianVector&) override {}
    void listenerPositionChanged(SpatialisationPlaneComponent*, Vorn::CartesianVector&) override {}
    void listenerYawChanged(SpatialisationPlaneComponent*, float) override {}
    void listenerPitchChanged(SpatialisationPlaneComponent*, float) override {}
    void listenerRollChanged(SpatialisationPlaneComponent*, float) override {}
    void listenerRollPitchYawChanged(SpatialisationPlaneComponent*, float, float, float) override {}
    void SpatialisationPlaneWClose(SpatialisationPlaneComponent*) override {}
    void SpatialisationPlaneOptionsChanged(SpatialisationPlaneComponent*) override;
    void sourceAreasChanged(SpatialisationPlaneComponent*, unsigned int, std::vector<unsigned int>&) override {}
    void speakerAreasChanged(SpatialisationPlaneComponent*, unsigned int, std::vector<unsigned int>&) override {}
    void listenerAreasChanged(SpatialisationPlaneComponent*, std::vector<unsigned int>&) override {}

    // HLShelfFrequencyResponseComponentListener
    void hlshelfStateChanged(HLShelfFrequencyResponseComponent* curve) override;
    void HLShelfWClose() override {}

private:
    Vorn4LookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow{nullptr, 700};
    unsigned int numsources;
    unsigned int numspeakers;
    unsigned int numinternals;
    TarnoVerbTimeStructureTabComponent* timeStructureTab = nullptr;  // owned by the tabbed panel
    TarnoVerbVornTabComponent* vornTab = nullptr;                     // owned by the tabbed panel
    TarnoVerbFiltersTabComponent* filtersTab = nullptr;               // owned by the tabbed panel
    SpatialisationPlaneComponent* plane = nullptr;                    // owned by vornTab
    HLShelfComponent* directShelf = nullptr;                          // the four owned by filtersTab
    HLShelfComponent* roomShelf = nullptr;
    HLShelfComponent* earlyShelf = nullptr;
    HLShelfComponent* clusterShelf = nullptr;
    HLShelfFrequencyResponseComponent* directCurve = nullptr;         // each owned by its editor
    HLShelfFrequencyResponseComponent* roomCurve = nullptr;
    HLShelfFrequencyResponseComponent* earlyCurve = nullptr;
    HLShelfFrequencyResponseComponent* clusterCurve = nullptr;
    TimeStructureParameters timeStructure;
    VornGui::ListenerSet<TarnoVerbComponentListener> listeners;
    juce::TabbedComponent* tabs = nullptr;  // owned
};

// The caller owns the result and deletes it through the virtual destructor.
TarnoVerbComponent* createTarnoVerbComponent(unsigned int numsources, unsigned int numspeakers,
                                             unsigned int numinternals);
