#pragma once
// Interactive magnitude response of the three-band shelving filter: the
// three band gains and the two corners are edited by dragging five handles or
// with the wheel; the global gain only through the setters. The stored record
// is kept as given (unclamped); the curve is that of the designer, which
// clamps its own copy. Message thread only.
#include "Vorn4LookAndFeel.h"
#include "VornListenerSet.h"
#include "filters/VornBiquadFrequencyResponse.h"

class HLShelfFrequencyResponseComponent;

class HLShelfFrequencyResponseComponentListener {
public:
    virtual ~HLShelfFrequencyResponseComponentListener() {}
    // Read the new values with GetParameters.
    virtual void hlshelfStateChanged(HLShelfFrequencyResponseComponent*) = 0;
    virtual void HLShelfWClose() = 0;
};

class HLShelfFrequencyResponseComponent : public juce::Component {
public:
    static constexpr float minGaindB = -30.0f;
    static constexpr float maxGaindB = 30.0f;
    static constexpr float minFreq = 20.0f;
    static constexpr float maxFreq = 20000.0f;

    explicit HLShelfFrequencyResponseComponent(const juce::String& name);
    ~HLShelfFrequencyResponseComponent() override;

    void SetParameters(const Vorn::HLShelfParameters& p, bool notify, bool force);
    void GetParameters(Vorn::HLShelfParameters& p) const { p = values; }
    void SetGainGlobaldB(float);
    void SetGainLowdB(float);
    void SetGainMeddB(float);
    void SetGainHighdB(float);
    void SetFreqLow(float);
    void SetFreqHigh(float);
    void ResetToDefaults(bool force);
    // The rate the curve is plotted at (Hz): the filter's. Nobody is notified.
    void SetSamplerate(float rate);
    void addListener(HLShelfFrequencyResponseComponentListener* l) { listeners.add(l); }
    void removeListener(HLShelfFrequencyResponseComponentListener* l) { listeners.remove(l); }
    void notifyWClose();

    int GetSelectedHandle() const { return selectedHandle; }
    Vorn::BiquadFrequencyResponse const& GetDesigner() const { return designer; }
    // Plot mapping and handle positions, in pixels of this component.
    float FrequencyToX(float f) const;
    float GainToY(float dB) const;
    juce::Point<float> GainHandlePosition(int band) const;  // band 0 low, 1 mid, 2 high
    int HandleTolerance() const;
    // Designer magnitude plus its global gain (dB).
    float CurvedB(float f) const;

    // The editing behind the mouse overrides; usable without events.
    void pressAt(float mx, float my);
    void dragTo(float mx, float my);
    void wheel(float dy);

    void paint(juce::Graphics&) override;
    void resized() override {}
    void mouseMove(const juce::MouseEvent&) override {}
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override {}
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseWheelMove(const juce::MouseEvent&, float incrementX, float incrementY);

    // Handles are drawn while the mouse is over the curve or dragging; tests
    // and snapshots may force them on.
    void setHandlesShownForSnapshot(bool b) { handlesForced = b; repaint(); }

private:
    void drawdBGraduations(juce::Graphics&);
    void drawLogFreqGraduations(juce::Graphics&);
    void drawAmplitudeFrequencyResponse(juce::Graphics&);
    void applyToDesignerAndNotify();
    void notifyState();

    Vorn4LookAndFeel lookAndFeel;
    Vorn::BiquadFrequencyResponse designer;
    Vorn::HLShelfParameters values;
    int selectedHandle = -1;
    VornGui::ListenerSet<HLShelfFrequencyResponseComponentListener> listeners;
    juce::Path curvePath;
    bool handlesForced = false;
    bool pointerInside = false;  // between enter (or a press) and exit
};
