/*
 * Builds the options page from three titled groups of switches, buttons and one choice box, and
 * reports each edit to its listeners as a bare index. The controls themselves hold the state:
 * setters write into them, and GetParameters reads them back. A toggle that changes, by mouse or
 * by a notifying setter, passes through buttonClicked, which turns the control into an index for
 * notify. The choice box reports later through comboBoxChanged, and the code that sets it also
 * calls notify directly. Reset buttons only pass a request on, except the one for this page, which
 * runs ResetToDefaults here.
 */
#include "RuzoOptionsComponent.h"

namespace {

std::unique_ptr<juce::Label> makeLabel(const char* text)
{
    auto label = std::make_unique<juce::Label>(juce::String(), text);
    label->setFont(juce::Font(12.0f, juce::Font::plain));
    label->setJustificationType(juce::Justification::centredLeft);
    label->setEditable(false, false, false);
    label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    return label;
}

// Synchronous, so the button's listeners have run by the time the setter returns. The choice box
// does not use this helper, because its own message is posted.
juce::NotificationType toggleNotification(bool notify)
{
    return notify ? juce::sendNotificationSync : juce::dontSendNotification;
}

}  // namespace

RuzoOptionsComponent::RuzoOptionsComponent()
{
    // The pointer form of addAndMakeVisible takes no ownership; the unique_ptr members keep the
    // controls alive.
    auto add = [this](juce::Component& c) { addAndMakeVisible(&c); };
    resetGroup = std::make_unique<juce::GroupComponent>(juce::String(), "Reset");
    dspGroup = std::make_unique<juce::GroupComponent>(juce::String(), "DSP options");
    displayGroup = std::make_unique<juce::GroupComponent>(juce::String(), "Display options");
    // Groups go in before the controls so that they lie behind them; children added later are
    // drawn on top.
    add(*resetGroup);
    add(*dspGroup);
    add(*displayGroup);

    // The caption is a separate label, so clicking the text does not flip the switch. Toggles have
    // no name, and buttonClicked tells them apart by pointer.
    auto makeToggle = [this]() {
        auto t = std::make_unique<juce::ToggleButton>(juce::String());
        t->addListener(this);
        return t;
    };
    // With blackText false the button keeps the text colour of the look and feel.
    auto makeButton = [this](const char* text, bool blackText) {
        auto b = std::make_unique<juce::TextButton>(text);
        if (blackText)
            b->setColour(juce::TextButton::textColourOffId, juce::Colours::black);
        b->addListener(this);
        return b;
    };

    equalizerToggle = makeToggle();
    add(*equalizerToggle);
    equalizerLabel = makeLabel("Speakers equalization");
    add(*equalizerLabel);
    alignmentToggle = makeToggle();
    add(*alignmentToggle);
    alignmentLabel = makeLabel("Speakers time alignment");
    add(*alignmentLabel);
    gainsToggle = makeToggle();
    add(*gainsToggle);
    gainsLabel = makeLabel("Display in/out gains");
    add(*gainsLabel);
    resetSourcesButton = makeButton("Reset all sources", true);
    add(*resetSourcesButton);
    resetReverbsButton = makeButton("Reset all reverbs", true);
    add(*resetReverbsButton);
    resetAllButton = makeButton("Reset all ", true);
    add(*resetAllButton);

    displaySelector = std::make_unique<juce::ComboBox>();
    displaySelector->setEditableText(false);
    displaySelector->setJustificationType(juce::Justification::centredLeft);
    displaySelector->setTextWhenNothingSelected(juce::String());
    displaySelector->setTextWhenNoChoicesAvailable("(no choices)");
    // The ids matter elsewhere: DisplayAcousticalCriteria selects 1 or 2, and GetParameters
    // compares with 1. They start at 1 because a ComboBox uses 0 for no selection.
    displaySelector->addItem("perceptual factors", 1);
    displaySelector->addItem("acoustical criteria", 2);
    displaySelector->addListener(this);
    add(*displaySelector);

    resetOutputButton = makeButton("Reset output tab", true);
    add(*resetOutputButton);
    resetOptionsButton = makeButton("Reset options tab", false);
    add(*resetOptionsButton);
    muteToggle = makeToggle();
    add(*muteToggle);
    muteLabel = makeLabel("Mute Vorn");
    add(*muteLabel);
    bypassToggle = makeToggle();
    add(*bypassToggle);
    bypassLabel = makeLabel("Bypass Vorn");
    add(*bypassLabel);
    automaticToggle = makeToggle();
    automaticToggle->setTooltip("computes speakers delays based on their positions");
    add(*automaticToggle);
    automaticLabel = makeLabel("Automatic speakers time alignment");
    add(*automaticLabel);

    setLookAndFeel(&lookAndFeel);
    // Calls resized() straight away, which dereferences every child, so all controls must exist by
    // now.
    setSize(730, 390);
    // Posted rather than immediate: comboBoxChanged runs from the message loop, so a listener
    // added right after construction still hears of the initial choice.
    displaySelector->setSelectedId(1, juce::sendNotificationAsync);
    notify(DisplayAcousticalCriteriaIndex);
}

RuzoOptionsComponent::~RuzoOptionsComponent()
{
    // The component holds only a non-owning reference to lookAndFeel, so it lets go before that
    // object is destroyed.
    setLookAndFeel(nullptr);
}

// Sends no value: a listener asks for it with GetParameters. The control must therefore hold its
// new state before this is called.
void RuzoOptionsComponent::notify(RuzoOptionsComponentParametersIndex index)
{
    listeners.call([&](RuzoOptionsComponentListener& l) { l.RuzoOptionsComponentChanged(index); });
}

// An index without a toggle, such as DisplayAcousticalCriteriaIndex, falls to the default and
// yields automaticToggle, so pass toggle indices only.
juce::ToggleButton& RuzoOptionsComponent::GetToggle(RuzoOptionsComponentParametersIndex index) const
{
    switch (index) {
    case SpeakersEqualizerIndex: return *equalizerToggle;
    case SpeakersTimeAlignmentIndex: return *alignmentToggle;
    case ShowInputOutputGainsIndex: return *gainsToggle;
    case MutedIndex: return *muteToggle;
    case BypassedIndex: return *bypassToggle;
    default: return *automaticToggle;
    }
}

// Any index not listed yields resetAllButton. resetOptionsButton cannot be reached from here, as
// it has no index of its own.
juce::TextButton& RuzoOptionsComponent::GetButton(RuzoOptionsComponentParametersIndex index) const
{
    switch (index) {
    case ResetAllSourcesIndex: return *resetSourcesButton;
    case ResetAllReverbsIndex: return *resetReverbsButton;
    case ResetOutputIndex: return *resetOutputButton;
    default: return *resetAllButton;
    }
}

// Like the other toggle setters, it reports through the button: with notify set, a changed state
// runs buttonClicked, which calls notify with the matching index. Setting the state it already has
// sends nothing, so switching on twice reports once.
void RuzoOptionsComponent::EnableSpeakersEqualizer(bool on, bool notify)
{
    equalizerToggle->setToggleState(on, toggleNotification(notify));
}

void RuzoOptionsComponent::EnableSpeakersTimeAlignment(bool on, bool notify)
{
    alignmentToggle->setToggleState(on, toggleNotification(notify));
}

void RuzoOptionsComponent::EnableAutomaticSpeakersTimeAlignment(bool on, bool notify)
{
    automaticToggle->setToggleState(on, toggleNotification(notify));
}

void RuzoOptionsComponent::ShowInputOutputGains(bool on, bool notify)
{
    gainsToggle->setToggleState(on, toggleNotification(notify));
}

void RuzoOptionsComponent::MuteVorn(bool on, bool notify)
{
    muteToggle->setToggleState(on, toggleNotification(notify));
}

void RuzoOptionsComponent::BypassVorn(bool on, bool notify)
{
    bypassToggle->setToggleState(on, toggleNotification(notify));
}

void RuzoOptionsComponent::DisplayAcousticalCriteria(bool display, bool notify)
{
    // The flag governs only the box's own posted message, which is sent when the selection
    // changes. Going from id 1 to 2 with notify true reaches listeners twice: at once from the
    // call below, then again from comboBoxChanged.
    displaySelector->setSelectedId(display ? 2 : 1, notify ? juce::sendNotificationAsync : juce::dontSendNotification);
    // Needs this-> because the parameter hides the method of the same name.
    this->notify(DisplayAcousticalCriteriaIndex);
}

// Toggles report one by one, and only those that were on. A listener that reads the whole page on
// the first report still sees old values for the later ones: when the equalizer reports,
// muteToggle has not been cleared yet.
void RuzoOptionsComponent::ResetToDefaults()
{
    equalizerToggle->setToggleState(false, juce::sendNotificationSync);
    alignmentToggle->setToggleState(false, juce::sendNotificationSync);
    automaticToggle->setToggleState(false, juce::sendNotificationSync);
    gainsToggle->setToggleState(false, juce::sendNotificationSync);
    displaySelector->setSelectedId(1, juce::sendNotificationAsync);
    notify(DisplayAcousticalCriteriaIndex);
    muteToggle->setToggleState(false, juce::sendNotificationSync);
    bypassToggle->setToggleState(false, juce::sendNotificationSync);
}

void RuzoOptionsComponent::GetParameters(RuzoOptionsComponentParameters& out) const
{
    // Relies on AutomaticSpeakersTimeAlignmentIndex being the last index that has a value; one
    // placed after it would not be copied.
    for (int i = 0; i <= AutomaticSpeakersTimeAlignmentIndex; ++i)
        GetParameters(static_cast<RuzoOptionsComponentParametersIndex>(i), out);
}

// Writes just the field of that index and leaves the rest of out as it was, so a caller can
// refresh one entry of a record it keeps.
void RuzoOptionsComponent::GetParameters(RuzoOptionsComponentParametersIndex index,
                                         RuzoOptionsComponentParameters& out) const
{
    switch (index) {
    case SpeakersEqualizerIndex: out.speakersEqualizer = equalizerToggle->getToggleState(); break;
    case SpeakersTimeAlignmentIndex: out.speakersTimeAlignment = alignmentToggle->getToggleState(); break;
    case ShowInputOutputGainsIndex: out.showInputOutputGains = gainsToggle->getToggleState(); break;
    // Id 1 gives false and id 2 gives true.
    case DisplayAcousticalCriteriaIndex: out.displayAcousticalCriteria = displaySelector->getSelectedId() != 1; break;
    case MutedIndex: out.muted = muteToggle->getToggleState(); break;
    case BypassedIndex: out.bypassed = bypassToggle->getToggleState(); break;
    case AutomaticSpeakersTimeAlignmentIndex:
        out.automaticSpeakersTimeAlignment = automaticToggle->getToggleState();
        break;
    default: break;  // reset requests have no value
    }
}

// Leaves the muted and bypassed fields unapplied; those two switches are set through MuteVorn and
// BypassVorn. With notify set, listeners are called between the steps and can read a half-applied
// page.
void RuzoOptionsComponent::SetParameters(RuzoOptionsComponentParameters values, bool notify)
{
    EnableSpeakersEqualizer(values.speakersEqualizer, notify);
    EnableSpeakersTimeAlignment(values.speakersTimeAlignment, notify);
    ShowInputOutputGains(values.showInputOutputGains, notify);
    DisplayAcousticalCriteria(values.displayAcousticalCriteria, notify);
    EnableAutomaticSpeakersTimeAlignment(values.automaticSpeakersTimeAlignment, notify);
}

// Indices outside these five, including MutedIndex, BypassedIndex and the reset requests, change
// nothing and report nothing.
void RuzoOptionsComponent::SetParameters(RuzoOptionsComponentParametersIndex index,
                                         RuzoOptionsComponentParameters values, bool notify)
{
    switch (index) {
    case SpeakersEqualizerIndex: EnableSpeakersEqualizer(values.speakersEqualizer, notify); break;
    case SpeakersTimeAlignmentIndex: EnableSpeakersTimeAlignment(values.speakersTimeAlignment, notify); break;
    case ShowInputOutputGainsIndex: ShowInputOutputGains(values.showInputOutputGains, notify); break;
    case DisplayAcousticalCriteriaIndex: DisplayAcousticalCriteria(values.displayAcousticalCriteria, notify); break;
    case AutomaticSpeakersTimeAlignmentIndex:
        EnableAutomaticSpeakersTimeAlignment(values.automaticSpeakersTimeAlignment, notify);
        break;
    default: break;
    }
}

void RuzoOptionsComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xffdbdbdb));
}

void RuzoOptionsComponent::resized()
{
    // Fixed pixel positions for the 730 x 390 page; nothing scales. Rows are 24 apart and a
    // caption starts 24 right of its toggle (64 to 88), leaving a 4 pixel gap after the 20 pixel
    // box. The longest caption ends at 88 + 184 = 272, just inside the group's right edge at 48 +
    // 232 = 280.
    resetGroup->setBounds(328, 176, 288, 168);
    dspGroup->setBounds(48, 152, 232, 192);
    displayGroup->setBounds(48, 40, 232, 96);
    equalizerToggle->setBounds(64, 184, 20, 20);
    equalizerLabel->setBounds(88, 184, 120, 20);
    alignmentToggle->setBounds(64, 208, 20, 20);
    alignmentLabel->setBounds(88, 208, 128, 20);
    gainsToggle->setBounds(64, 64, 20, 20);
    gainsLabel->setBounds(88, 64, 120, 20);
    resetSourcesButton->setBounds(344, 216, 120, 20);
    resetReverbsButton->setBounds(472, 216, 120, 20);
    resetAllButton->setBounds(344, 280, 120, 20);
    displaySelector->setBounds(64, 96, 136, 16);
    resetOutputButton->setBounds(344, 248, 120, 20);
    resetOptionsButton->setBounds(472, 248, 120, 20);
    muteToggle->setBounds(64, 280, 20, 20);
    muteLabel->setBounds(88, 280, 128, 20);
    bypassToggle->setBounds(64, 304, 20, 20);
    bypassLabel->setBounds(88, 304, 128, 20);
    automaticToggle->setBounds(64, 232, 20, 20);
    automaticLabel->setBounds(88, 232, 184, 20);
}

void RuzoOptionsComponent::buttonClicked(juce::Button* b)
{
    if (b == nullptr)
        return;
    // Handled before the table because it acts on this page directly and has no index to send.
    if (b == resetOptionsButton.get()) {
        ResetToDefaults();
        return;
    }
    struct Map {
        juce::Button* button;
        RuzoOptionsComponentParametersIndex index;
    } const map[] = {
        {equalizerToggle.get(), SpeakersEqualizerIndex},   {alignmentToggle.get(), SpeakersTimeAlignmentIndex},
        {gainsToggle.get(), ShowInputOutputGainsIndex},    {resetSourcesButton.get(), ResetAllSourcesIndex},
        {resetReverbsButton.get(), ResetAllReverbsIndex},  {resetOutputButton.get(), ResetOutputIndex},
        {resetAllButton.get(), ResetAllIndex},             {muteToggle.get(), MutedIndex},
        {bypassToggle.get(), BypassedIndex},               {automaticToggle.get(), AutomaticSpeakersTimeAlignmentIndex},
    };
    // A button missing from the table is ignored silently, so a new control needs a row here to be
    // reported.
    for (auto const& m : map)
        if (m.button == b) {
            notify(m.index);
            return;
        }
}

// Runs for the user's choice and for posted selections alike. Changes made before the message loop
// runs merge into one call, and listeners then read the final selection.
void RuzoOptionsComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box != nullptr && box == displaySelector.get())
        notify(DisplayAcousticalCriteriaIndex);
}
