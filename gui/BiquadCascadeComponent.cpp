/*
 * Joins one channel's stage editors to a response plot and passes their edits on to listeners. A
 * setter moves a control in the stage editor; the editor's notification then comes back to
 * BiquadComponentChanged, which refreshes the local copy, the plot and the listeners in that
 * order. Getters read the copy, not the editors, so a new value shows up there only after its
 * notification has arrived. The callbacks index the copy directly, so it needs one entry per stage
 * before the first notification.
 */
#include "BiquadCascadeComponent.h"

BiquadCascadeComponent::BiquadCascadeComponent(unsigned int n, unsigned int channel_)
    : numStages(n), channel(channel_)
{
    tabs = std::make_unique<juce::TabbedComponent>(juce::TabbedButtonBar::TabsAtTop);
    tabs->setTabBarDepth(26);
    tabs->setCurrentTabIndex(-1);
    addAndMakeVisible(tabs.get());
    plot = std::make_unique<BiquadFrequencyResponseComponent>(n);
    addAndMakeVisible(plot.get());
    resetButton = std::make_unique<juce::TextButton>("reset this channel");
    addAndMakeVisible(resetButton.get());
    applyButton = std::make_unique<juce::TextButton>("apply to all channels");
    addAndMakeVisible(applyButton.get());
    viewList = std::make_unique<juce::ComboBox>("view");
    viewList->setEditableText(false);
    viewList->setJustificationType(juce::Justification::centredLeft);
    viewList->setTextWhenNothingSelected(juce::String());
    viewList->setTextWhenNoChoicesAvailable("(no choices)");
    viewList->addItem("amplitude", 1);
    viewList->addItem("phase", 2);
    addAndMakeVisible(viewList.get());

    resetButton->addListener(this);
    applyButton->addListener(this);
    viewList->addListener(this);
    // setSize runs resized() at once, which dereferences the plot, the buttons, the list and the
    // tabs, so all of them must exist by now.
    setSize(330, 355);
    setLookAndFeel(&lookAndFeel);
    copy.assign(n, BiquadComponentParameter());
    for (unsigned int i = 0; i < n; ++i) {
        auto* editor = new BiquadComponent(i, channel);
        stageEditors.push_back(editor);
        editor->addListener(this);
        // The last argument makes the tab panel delete the editor together with its tab.
        tabs->addTab("Filter" + juce::String(i + 1), juce::Colours::lightgrey, editor, true);
    }
    // The editors already reset themselves while being constructed, but before addListener above,
    // so this second reset is the one that brings their defaults into copy and the plot.
    ResetToDefaults();
    setWantsKeyboardFocus(true);
    setBroughtToFrontOnMouseClick(true);
}

BiquadCascadeComponent::~BiquadCascadeComponent()
{
    // Detach while the editors still exist: tabs.reset() deletes them and leaves the pointers in
    // stageEditors dangling.
    for (auto* e : stageEditors)
        e->removeListener(this);
    tabs.reset();
    plot.reset();
    resetButton.reset();
    applyButton.reset();
    viewList.reset();
    // JUCE wants no component to refer to a look-and-feel that is being destroyed, and this member
    // goes before the Component base does.
    setLookAndFeel(nullptr);
}

void BiquadCascadeComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xffdbdbdb));
}

void BiquadCascadeComponent::resized()
{
    plot->setBounds(0, 0, 328, 192);
    resetButton->setBounds(8, 197, 88, 18);
    viewList->setBounds(104, 197, 104, 18);
    applyButton->setBounds(216, 197, 112, 18);
    // The 130 pixels include the 26 of the tab bar, which leaves about 104 for an editor laid out
    // 100 high.
    tabs->setBounds(0, 221, 328, 130);
}

// With notify false the knob moves but no notification follows, so copy, plot and listeners stay
// at the earlier frequency.
void BiquadCascadeComponent::SetFreq(unsigned int stage, float hz, bool notify)
{
    if (stage < numStages)
        stageEditors[stage]->SetFreq(hz, notify);
}

void BiquadCascadeComponent::SetQ(unsigned int stage, float q, bool notify)
{
    if (stage < numStages)
        stageEditors[stage]->SetQ(q, notify);
}

void BiquadCascadeComponent::SetdBGain(unsigned int stage, float dB, bool notify)
{
    if (stage < numStages)
        stageEditors[stage]->SetdBGain(dB, notify);
}

void BiquadCascadeComponent::SetFilterType(unsigned int stage, Vorn::BiquadFilterType type, bool notify)
{
    if (stage < numStages)
        stageEditors[stage]->SetFilterType(type, notify);
}

void BiquadCascadeComponent::SetParameter(unsigned int stage, BiquadComponentParameter const& p,
                                          BiquadComponentParameterIndex which, bool notify)
{
    if (stage < numStages)
        stageEditors[stage]->SetParameter(p, which, notify);
}

void BiquadCascadeComponent::SetParameters(unsigned int stage, BiquadComponentParameter const& p, bool notify)
{
    if (stage < numStages)
        stageEditors[stage]->SetParameters(p, notify);
}

void BiquadCascadeComponent::GetParameters(unsigned int stage, BiquadComponentParameter& p) const
{
    if (stage < numStages)
        p = copy[stage];
}

// Writes just the field chosen by which; the other fields of p stay as the caller left them, and
// so does all of p when the stage is out of range.
void BiquadCascadeComponent::GetParameter(unsigned int stage, BiquadComponentParameterIndex which,
                                          BiquadComponentParameter& p) const
{
    if (stage >= numStages)
        return;
    auto const& c = copy[stage];
    switch (which) {
        case FreqIndex: p.freq = c.freq; break;
        case QIndex: p.Q = c.Q; break;
        case dBGainIndex: p.dBGain = c.dBGain; break;
        case FilterTypeIndex: p.filterType = c.filterType; break;
        default: break;
    }
}

void BiquadCascadeComponent::ResetToDefaults()
{
    // Switch the plot directly, because the list announces its change later, and not at all if it
    // already shows this entry.
    plot->DrawAmplitude(true);
    viewList->setText("amplitude", juce::sendNotificationAsync);
    for (auto* e : stageEditors)
        e->ResetToDefaults(true);
}

void BiquadCascadeComponent::BiquadComponentChanged(unsigned int stage, BiquadComponentParameterIndex which)
{
    if (stage >= numStages)
        return;
    // Store first: a listener that calls GetParameter from its callback must find the new value in
    // copy.
    stageEditors[stage]->GetParameter(which, copy[stage]);
    plot->SetParameters(stage, copy[stage], which);
    listeners.call([&](BiquadCascadeComponentListener& l) { l.BiquadCascadeComponentChanged(stage, channel, which); });
}

void BiquadCascadeComponent::BiquadComponentChanged(unsigned int stage)
{
    if (stage >= numStages)
        return;
    stageEditors[stage]->GetParameters(copy[stage]);
    plot->SetParameters(stage, copy[stage]);
    listeners.call([&](BiquadCascadeComponentListener& l) { l.BiquadCascadeComponentChanged(stage, channel); });
}

void BiquadCascadeComponent::buttonClicked(juce::Button* b)
{
    if (b == resetButton.get())
        ResetToDefaults();
    else if (b == applyButton.get())
        listeners.call([this](BiquadCascadeComponentListener& l) { l.BiquadCascadeComponentApplyToAll(channel); });
}

void BiquadCascadeComponent::comboBoxChanged(juce::ComboBox* c)
{
    if (c != viewList.get())
        return;
    // The comparison relies on the exact item text given in the constructor; any other text
    // selects the amplitude view.
    if (viewList->getText() == "phase")
        plot->DrawPhase(true);
    else
        plot->DrawAmplitude(true);
}
