#pragma once
// The Max side of the reverberator panel: each report of the panel is read
// back through the panel's getters, stored in the object record, sent out of
// the left outlet in the form tarnoverb~ (and this object) takes, and
// announced to the box. Called inside the panel's notifications, on the
// thread that changed the panel (the main thread here).
#include "TarnoVerbComponent.h"

struct tarnoverb_control_t;

class MaxTarnoVerbListener : public juce::Component, public TarnoVerbComponentListener {
public:
    explicit MaxTarnoVerbListener(tarnoverb_control_t* record) : record(record) {}
    ~MaxTarnoVerbListener() override {}

    void TarnoVerbSourcePositionChanged(unsigned int source) override;
    void TarnoVerbSpeakersPositionsChanged() override;
    void TarnoVerbReverbChanged(TimeStructureParametersIndex index) override;
    void TarnoVerbFiltersChanged(TarnoVerbFiltersParametersIndex index) override;
    void TarnoVerbViewerOptionsChanged() override;
    void TarnoVerbWClose() override;

private:
    tarnoverb_control_t* record;
};
