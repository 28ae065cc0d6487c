/*
 * Holds the time-structure values as a plain record, an index to name one of them, and the tab
 * that lets a user edit them. A value enters through a setter or a moved control and ends up in
 * that control. The change then goes out to the registered listeners as an index only. A listener
 * answers by asking the tab for that one field, so it reads the state at delivery time, not a
 * value stored with the event. Record, index enum and count describe the same twenty slots and
 * have to change together.
 */
#pragma once
// First tab of the reverberator's control panel: the late reverberation's
// gain and decay times, the crossovers, the early/cluster/reverb timing, the
// modal density, air absorption, the infinite switch and a room size that
// derives the timing from a volume. The values live in the controls (no
// copy); each setter clamps and couples against what the other sliders hold
// at that moment. Message thread only.
#include "ImpulseResponseComponent.h"
#include "VornJuce.h"
#include "VornListenerSet.h"
#include "room/VornDefaultParameters.h"

#include <cstdint>
#include <memory>

// The twenty time-structure values, in the order of their index. A
// default-constructed record holds the defaults.
struct TimeStructureParameters {
    float reverbGain = Vorn::VornDefaultParameters::DefaultReverbGain;                    // dB
    float decayTime = Vorn::VornDefaultParameters::DefaultDecayTime;                      // s
    float decayTimeLow = Vorn::VornDefaultParameters::DefaultRelativeDecayLow;            // factor
    float decayTimeMed = Vorn::VornDefaultParameters::DefaultRelativeDecayMedium;         // factor
    float decayTimeHigh = Vorn::VornDefaultParameters::DefaultRelativeDecayHigh;          // factor
    float freqLow = Vorn::VornDefaultParameters::DefaultReverbCrossoverFrequencyLow;      // Hz
    float freqHigh = Vorn::VornDefaultParameters::DefaultReverbCrossoverFrequencyHigh;    // Hz
    float earlyMin = Vorn::VornDefaultParameters::DefaultEarlyStart;                      // ms
    float earlyMax = Vorn::VornDefaultParameters::DefaultEarlyEnd;                        // ms
    float earlyDistr = Vorn::VornDefaultParameters::DefaultEarlyDistr;
    float earlyShape = Vorn::VornDefaultParameters::DefaultEarlyShape;
    float earlyWidth = Vorn::VornDefaultParameters::DefaultEarlyWidth;                    // degrees
    float clusterMin = Vorn::VornDefaultParameters::DefaultClusterStart;                  // ms
    float clusterMax = Vorn::VornDefaultParameters::DefaultClusterEnd;                    // ms
    float clusterDistr = Vorn::VornDefaultParameters::DefaultClusterDistr;
    float reverbStart = Vorn::VornDefaultParameters::DefaultReverbStart;                  // ms
    float modalDensity = Vorn::VornDefaultParameters::DefaultReverbModalDensity;
    // The two switches are integers amid floats, so the record can't be walked as a float array.
    // Slots 0 to 16 and 19 are floats, 17 and 18 are not: an int32_t 1 read as float bits is about
    // 1.4e-45, not 1.0.
    int32_t air = Vorn::VornDefaultParameters::DefaultReverbAirAbsorption ? 1 : 0;        // 0 or 1
    int32_t infinite = Vorn::VornDefaultParameters::DefaultReverbInfinite ? 1 : 0;        // 0 or 1
    float airFreq = Vorn::VornDefaultParameters::DefaultAirRolloffFrequency;              // Hz
};

// Unscoped, so the names land in the global scope and need their long prefix. With no fixed
// underlying type and a largest value of 19, the enum can represent only 0 to 31. Check a raw
// integer against TimeStructureNumParameters before casting it, not after.
enum TimeStructureParametersIndex {
    TimeStructureReverbGain = 0,
    TimeStructureDecayTime = 1,
    TimeStructureDecayTimeLow = 2,
    TimeStructureDecayTimeMed = 3,
    TimeStructureDecayTimeHigh = 4,
    TimeStructureFreqLow = 5,
    TimeStructureFreqHigh = 6,
    TimeStructureEarlyMin = 7,
    TimeStructureEarlyMax = 8,
    TimeStructureEarlyDistr = 9,
    TimeStructureEarlyShape = 10,
    TimeStructureEarlyWidth = 11,
    TimeStructureClusterMin = 12,
    TimeStructureClusterMax = 13,
    TimeStructureClusterDistr = 14,
    TimeStructureReverbStart = 15,
    TimeStructureModalDensity = 16,
    TimeStructureAir = 17,
    TimeStructureInfinite = 18,
    TimeStructureAirFreq = 19
};

// One past the last index, 19 + 1. It is written by hand, so a new enumerator doesn't raise it.
constexpr unsigned int TimeStructureNumParameters = 20;

// Copies field `index` of `from` into `to`; an index above 19 copies nothing.
void CopyTimeStructureField(TimeStructureParameters const& from, TimeStructureParameters& to,
                            TimeStructureParametersIndex index);

// Needed because the listener interface names the tab before the tab is defined; a pointer to an
// incomplete type is enough there.
class TarnoVerbTimeStructureTabComponent;

// Both overloads are pure, so an implementer has to define the two of them. The tab arrives as
// const: a callback can use the getters on it but not the setters.
class TarnoVerbTimeStructureListener {
public:
    virtual ~TarnoVerbTimeStructureListener() {}
    // Never called by the tab.
    virtual void TimeStructureChanged(const TarnoVerbTimeStructureTabComponent* tab) = 0;
    // Value `index` changed; read it with GetTimeStructureParameters(record, index).
    virtual void TimeStructureChanged(const TarnoVerbTimeStructureTabComponent* tab,
                                      TimeStructureParametersIndex index) = 0;
};

class TarnoVerbTimeStructureTabComponent : public juce::Component,
                                           public juce::Slider::Listener,
                                           public juce::Button::Listener {
public:
    TarnoVerbTimeStructureTabComponent(juce::String const& name, unsigned int numInternals);
    ~TarnoVerbTimeStructureTabComponent() override;

    // Value setters: clamp, set the slider (with notify, the slider reports a
    // real change later, from the message loop), write the value label, and
    // update the echogram where it draws the value.
    void SetReverbGain(float value, bool notify);
    void SetDecayTime(float value, bool notify);
    void SetDecayTimeLow(float value, bool notify);
    void SetDecayTimeMed(float value, bool notify);
    void SetDecayTimeHigh(float value, bool notify);
    // Limits come from the sliders as they stand, so the same setter calls in another order can
    // end in different values. Read a value back if the exact result matters.
    void SetFreqLow(float value, bool notify);
    void SetFreqHigh(float value, bool notify);
    void SetEarlyMin(float value, bool notify);
    void SetEarlyMax(float value, bool notify);
    void SetEarlyDistr(float value, bool notify);
    void SetEarlyShape(float value, bool notify);
    void SetEarlyWidth(float value, bool notify);
    void SetClusterMin(float value, bool notify);
    void SetClusterMax(float value, bool notify);
    void SetClusterDistr(float value, bool notify);
    void SetReverbStart(float value, bool notify);
    void SetModalDensity(float value, bool notify);
    void SetAirFreq(float value, bool notify);
    // Toggles report a real change at once.
    void SetAir(bool on, bool notify);
    // Toggle and slider reports can arrive out of call order. After SetReverbGain(x, true) and
    // then SetInfinite(true, true), the listener hears of the switch first and of the gain once
    // the message loop runs, though the gain slider already holds its new value.
    void SetInfinite(bool on, bool notify);
    // Derives the eight timing values from a volume (m^3, clamped to 10 .. 15000).
    void SetRoomSize(float volume, bool notify);

    // Takes its own copy of the record. Clamping and coupling still apply, so a later
    // GetTimeStructureParameters may return other numbers than were passed in. Listeners get
    // separate index reports, not one for the whole record.
    void SetTimeStructureParameters(TimeStructureParameters parameters, bool notify);
    void ResetToDefaults();
    void GetTimeStructureParameters(TimeStructureParameters& parameters) const;
    // When a fresh record is passed in, rely only on the field that index names; the rest started
    // out as defaults, not as the tab's state.
    void GetTimeStructureParameters(TimeStructureParameters& parameters, TimeStructureParametersIndex index) const;
    // In m^3. Room size has neither a record field nor an index, so saving the record doesn't save
    // it.
    float GetRoomSize() const;
    unsigned int GetNumInternals() const { return numInternals; }

    void addListener(TarnoVerbTimeStructureListener* listener) { listeners.add(listener); }
    void removeListener(TarnoVerbTimeStructureListener* listener) { listeners.remove(listener); }

    // Serves user moves as well as setter calls made with notify, which arrive here later from the
    // message loop.
    void sliderValueChanged(juce::Slider* slider) override;
    // A ToggleButton has already flipped when this runs, so its toggle state is the new one.
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    // JUCE calls this from inside setSize, so the children it lays out must exist before the tab
    // gets its first size.
    void resized() override;
    void mouseMove(const juce::MouseEvent&) override {}
    void mouseEnter(const juce::MouseEvent&) override {}
    void mouseExit(const juce::MouseEvent&) override {}
    void mouseDown(const juce::MouseEvent&) override {}
    void mouseDrag(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent&) override {}
    void mouseDoubleClick(const juce::MouseEvent&) override {}
    // The JUCE default hands wheel moves on to the parent. This empty body stops them at the tab,
    // so a scrolling parent doesn't move when the wheel turns over the background.
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    void mouseWheelMove(const juce::MouseEvent&, float, float) {}

private:
    void followEarlyWithCluster();
    void announce(TimeStructureParametersIndex index);

    unsigned int numInternals;
    // Declared ahead of the controls and therefore destroyed after them, as members go in reverse
    // order.
    VornGui::ListenerSet<TarnoVerbTimeStructureListener> listeners;

public:
    // The children, in creation, stacking and layout order; owned by the tab.
    std::unique_ptr<juce::GroupComponent> optionsGroup;
    // Frames precede the controls they surround because JUCE paints later children on top and
    // offers them the mouse first.
    std::unique_ptr<juce::GroupComponent> frequenciesGroup;
    std::unique_ptr<juce::GroupComponent> decayTimesGroup;
    std::unique_ptr<ImpulseResponseComponent> impulseResponse;
    std::unique_ptr<juce::Label> globalLabel;
    std::unique_ptr<juce::Label> lowLabel;
    std::unique_ptr<juce::Label> medLabel;
    std::unique_ptr<juce::Label> highLabel;
    std::unique_ptr<juce::Label> freqLowLabel;
    std::unique_ptr<juce::Label> freqHighLabel;
    // Setting a slider from outside without notification runs neither the setter nor
    // sliderValueChanged, so its label and the echogram keep the old value.
    std::unique_ptr<juce::Slider> decayTimeSlider;
    std::unique_ptr<juce::Slider> decayTimeLowSlider;
    std::unique_ptr<juce::Slider> decayTimeMedSlider;
    std::unique_ptr<juce::Slider> decayTimeHighSlider;
    std::unique_ptr<juce::Slider> freqLowSlider;
    std::unique_ptr<juce::Slider> freqHighSlider;
    std::unique_ptr<juce::TextButton> resetButton;
    std::unique_ptr<juce::ToggleButton> airButton;
    std::unique_ptr<juce::ToggleButton> infiniteButton;
    std::unique_ptr<juce::Label> airFreqLabel;
    std::unique_ptr<juce::Label> decayTimeValueLabel;
    std::unique_ptr<juce::Label> decayTimeLowValueLabel;
    std::unique_ptr<juce::Label> decayTimeMedValueLabel;
    std::unique_ptr<juce::Label> decayTimeHighValueLabel;
    // Stacked above everything listed before it, so bounds reaching over those controls could
    // cover them.
    std::unique_ptr<juce::GroupComponent> timeStructureGroup;
    std::unique_ptr<juce::Slider> earlyMinSlider;
    std::unique_ptr<juce::Slider> earlyMaxSlider;
    std::unique_ptr<juce::Slider> earlyDistrSlider;
    std::unique_ptr<juce::Slider> earlyShapeSlider;
    std::unique_ptr<juce::Slider> earlyWidthSlider;
    std::unique_ptr<juce::Slider> clusterMinSlider;
    std::unique_ptr<juce::Slider> clusterMaxSlider;
    std::unique_ptr<juce::Slider> clusterDistrSlider;
    std::unique_ptr<juce::Slider> reverbStartSlider;
    std::unique_ptr<juce::Slider> modalDensitySlider;
    std::unique_ptr<juce::Label> earlyMinLabel;
    std::unique_ptr<juce::Label> earlyMaxLabel;
    std::unique_ptr<juce::Label> earlyDistrLabel;
    std::unique_ptr<juce::Label> earlyShapeLabel;
    std::unique_ptr<juce::Label> earlyWidthLabel;
    std::unique_ptr<juce::Label> clusterMinLabel;
    std::unique_ptr<juce::Label> clusterMaxLabel;
    std::unique_ptr<juce::Label> clusterDistrLabel;
    std::unique_ptr<juce::Label> reverbStartLabel;
    std::unique_ptr<juce::Label> modalDensityLabel;
    std::unique_ptr<juce::Label> earlyMinValueLabel;
    std::unique_ptr<juce::Label> earlyMaxValueLabel;
    std::unique_ptr<juce::Label> earlyDistrValueLabel;
    std::unique_ptr<juce::Label> earlyShapeValueLabel;
    std::unique_ptr<juce::Label> earlyWidthValueLabel;
    std::unique_ptr<juce::Label> clusterMinValueLabel;
    std::unique_ptr<juce::Label> clusterMaxValueLabel;
    std::unique_ptr<juce::Label> clusterDistrValueLabel;
    std::unique_ptr<juce::Label> reverbStartValueLabel;
    std::unique_ptr<juce::Label> modalDensityValueLabel;
    std::unique_ptr<juce::Label> freqLowValueLabel;
    std::unique_ptr<juce::Label> freqHighValueLabel;
    std::unique_ptr<juce::Label> airAbsorptionLabel;
    std::unique_ptr<juce::Label> infiniteLabel;
    std::unique_ptr<juce::Slider> airFreqSlider;
    std::unique_ptr<juce::Label> airFreqValueLabel;
    // Child order isn't index order: this slider has index 0 yet follows airFreqSlider with index
    // 19. Match controls by pointer, not by position.
    std::unique_ptr<juce::Slider> reverbGainSlider;
    std::unique_ptr<juce::Label> reverbGainLabel;
    std::unique_ptr<juce::Label> reverbGainValueLabel;
    std::unique_ptr<juce::Slider> roomSizeSlider;
    std::unique_ptr<juce::Label> roomSizeValueLabel;
    std::unique_ptr<juce::Label> roomSizeLabel;
};
