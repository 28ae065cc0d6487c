/*
 * Relays between one cascade editor per tab and the panel's listeners. A setter passes its value
 * to the channel's editor; when that editor reports, a callback copies the value into the cache
 * and then informs the listeners. Getters read the cache and leave the editors alone. Indices that
 * come from outside are range-checked before they reach the cache or the editor array.
 */
#include "EqualizerComponent.h"

#include "VornPageHelpers.h"

EqualizerComponent* createEqualizerComponent(unsigned int numChannels, unsigned int numCascades)
{
    return new EqualizerComponent(numChannels, numCascades);
}

EqualizerComponent::EqualizerComponent(unsigned int channels, unsigned int cascades)
    : numChannels(channels), numCascades(cascades)
{
    // Both arrays get their full size before an editor exists, because the callbacks index them.
    // The cache holds one row of stages per channel: with 2 channels and 4 stages it has 8
    // entries, and stage 1 of channel 1 is entry 1 * 4 + 1 = 5.
    editors.assign(numChannels, nullptr);
    cache.assign(static_cast<size_t>(numChannels) * numCascades, BiquadComponentParameter());

    tabs = new juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop);
    addAndMakeVisible(tabs);
    tabs->setTabBarDepth(26);
    tabs->setCurrentTabIndex(-1);

    setSize(330, 385);
    setLookAndFeel(&lookAndFeel);

    for (unsigned int c = 0; c < numChannels; ++c) {
        auto* editor = new BiquadCascadeComponent(numCascades, c);
        editors[c] = editor;
        editor->addListener(this);
        // The final true hands the editor to the tabbed panel, which deletes it; the pointer kept
        // in editors is only borrowed. The listener is registered before the reset below, so the
        // defaults reported there reach the cache.
        tabs->addTab("Channel" + juce::String(c + 1), juce::Colours::lightgrey, editor, true);
    }
    // No listener yet: this only fills the copy.
    for (auto* editor : editors)
        editor->ResetToDefaults();

    setWantsKeyboardFocus(true);
    setBroughtToFrontOnMouseClick(true);
}

EqualizerComponent::~EqualizerComponent()
{
    // The editors die with the tabs, so this object must leave their listener lists first. The
    // look and feel is a member, so the component lets go of it before it is destroyed.
    for (auto* editor : editors)
        editor->removeListener(this);
    delete tabs;
    tabs = nullptr;
    setLookAndFeel(nullptr);
}

void EqualizerComponent::GetParameters(unsigned int stage, unsigned int channel, BiquadComponentParameter& out) const
{
    if (valid(stage, channel))
        out = cache[entry(stage, channel)];
}

// Writes the one field picked by index and leaves the others in out as the caller had them. An
// unknown index changes nothing.
void EqualizerComponent::GetParameter(unsigned int stage, unsigned int channel, BiquadComponentParameterIndex index,
                                      BiquadComponentParameter& out) const
{
    if (!valid(stage, channel))
        return;
    auto const& p = cache[entry(stage, channel)];
    switch (index) {
        case FreqIndex: out.freq = p.freq; break;
        case QIndex: out.Q = p.Q; break;
        case dBGainIndex: out.dBGain = p.dBGain; break;
        case FilterTypeIndex: out.filterType = p.filterType; break;
        default: break;
    }
}

float EqualizerComponent::GetFreq(unsigned int stage, unsigned int channel) const
{
    return valid(stage, channel) ? cache[entry(stage, channel)].freq : 0.0f;
}

float EqualizerComponent::GetQ(unsigned int stage, unsigned int channel) const
{
    return valid(stage, channel) ? cache[entry(stage, channel)].Q : 0.0f;
}

float EqualizerComponent::GetdBGain(unsigned int stage, unsigned int channel) const
{
    return valid(stage, channel) ? cache[entry(stage, channel)].dBGain : 0.0f;
}

Vorn::BiquadFilterType EqualizerComponent::GetFilterType(unsigned int stage, unsigned int channel) const
{
    return valid(stage, channel) ? cache[entry(stage, channel)].filterType : Vorn::BiquadNull;
}

void EqualizerComponent::SetParameters(unsigned int stage, unsigned int channel, BiquadComponentParameter const& p,
                                       bool notify)
{
    if (valid(stage, channel))
        editors[channel]->SetParameters(stage, p, notify);
}

void EqualizerComponent::SetParameter(unsigned int stage, unsigned int channel, BiquadComponentParameter const& p,
                                      BiquadComponentParameterIndex index, bool notify)
{
    if (valid(stage, channel))
        editors[channel]->SetParameter(stage, p, index, notify);
}

// Channel comes first here and stage second, the reverse of SetParameters and valid(). Both are
// unsigned int, so swapped arguments compile without complaint.
void EqualizerComponent::SetFreq(unsigned int channel, unsigned int stage, float hz, bool notify)
{
    if (valid(stage, channel))
        editors[channel]->SetFreq(stage, hz, notify);
}

void EqualizerComponent::SetQ(unsigned int channel, unsigned int stage, float q, bool notify)
{
    if (valid(stage, channel))
        editors[channel]->SetQ(stage, q, notify);
}

void EqualizerComponent::SetdBGain(unsigned int channel, unsigned int stage, float dB, bool notify)
{
    if (valid(stage, channel))
        editors[channel]->SetdBGain(stage, dB, notify);
}

void EqualizerComponent::SetFilterType(unsigned int channel, unsigned int stage, Vorn::BiquadFilterType type,
                                       bool notify)
{
    if (valid(stage, channel))
        editors[channel]->SetFilterType(stage, type, notify);
}

void EqualizerComponent::ResetToDefaults()
{
    for (auto* editor : editors)
        editor->ResetToDefaults();
}

void EqualizerComponent::SetSamplerate(float rate)
{
    // Written as a negation so that NaN is turned away along with zero and negative rates.
    if (!(rate > 0))
        return;
    for (auto* editor : editors)
        editor->GetPlot().SetSamplerate(rate);
}

void EqualizerComponent::ForceUpdate()
{
    for (unsigned int c = 0; c < numChannels; ++c)
        for (unsigned int k = 0; k < numCascades; ++k)
            listeners.call([&](EqualizerComponentListener& l) { l.EqualizerComponentChanged(k, c); });
}

void EqualizerComponent::BiquadCascadeComponentChanged(unsigned int stage, unsigned int channel)
{
    if (!valid(stage, channel))
        return;
    // The cache is refreshed before the listeners run, so a listener that calls a getter from its
    // callback reads the new value.
    editors[channel]->GetParameters(stage, cache[entry(stage, channel)]);
    listeners.call([&](EqualizerComponentListener& l) { l.EqualizerComponentChanged(stage, channel); });
}

void EqualizerComponent::BiquadCascadeComponentChanged(unsigned int stage, unsigned int channel,
                                                       BiquadComponentParameterIndex index)
{
    if (!valid(stage, channel))
        return;
    editors[channel]->GetParameter(stage, index, cache[entry(stage, channel)]);
    listeners.call([&](EqualizerComponentListener& l) { l.EqualizerComponentChanged(stage, channel, index); });
}

void EqualizerComponent::BiquadCascadeComponentApplyToAll(unsigned int channel)
{
    if (channel >= numChannels)
        return;
    // The source row is read from its editor first, then written to the other channels with notify
    // on, so that their own reports update their cache rows and reach the listeners. With 3
    // channels and 4 stages that is 8 SetParameters calls. The source channel is skipped.
    for (unsigned int k = 0; k < numCascades; ++k)
        editors[channel]->GetParameters(k, cache[entry(k, channel)]);
    for (unsigned int i = 0; i < numChannels; ++i) {
        if (i == channel)
            continue;
        for (unsigned int k = 0; k < numCascades; ++k)
            editors[i]->SetParameters(k, cache[entry(k, channel)], true);
    }
}

std::unique_ptr<juce::ComponentTraverser> EqualizerComponent::createKeyboardFocusTraverser()
{
    return std::make_unique<VornGui::PanelFocusTraverser>();
}

bool EqualizerComponent::keyPressed(juce::KeyPress const& key)
{
    // The flags are compared for equality, so Ctrl+Shift+W does not count. The key is reported as
    // unhandled even after a match, which lets it travel on to the parent components.
    const int mods = key.getModifiers().getRawFlags();
    // 8 is the command key's flag where the toolkit has one apart from control.
    const bool ctrlOnly = mods == juce::ModifierKeys::ctrlModifier;
    const bool cmdOnly = mods == 8;
    const int code = key.getKeyCode();
    if ((code == 'W' || code == 'w') && (ctrlOnly || cmdOnly))
        listeners.call([](EqualizerComponentListener& l) { l.EqualizerWClose(); });
    return false;
}

void EqualizerComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xffdbdbdb));
}

void EqualizerComponent::resized()
{
    if (tabs != nullptr)
        tabs->setBounds(0, 0, 328, 385);
}
