#pragma once
// The bridge from the scene view back to its vorn.viewer: each change is
// stored in the record, sent out of its outlet in the object's "format" and
// announced to the box. Called on the thread that changed the view (the
// main thread for mouse edits and queued appliers).
#include "SpatialisationPlaneComponent.h"
#include "VornViewer.h"

class MaxSpatialisationPlaneComponentListener : public juce::Component, public SpatialisationPlaneListener {
public:
    explicit MaxSpatialisationPlaneComponentListener(vorn_viewer_t* viewer) : viewer(viewer) {}

    void sourcePositionChanged(SpatialisationPlaneComponent*, unsigned int i, Vorn::CartesianVector& p) override;
    void speakerPositionsChanged(SpatialisationPlaneComponent*, Vorn::CartesianVector* p) override;
    void speakersDelaysChanged(SpatialisationPlaneComponent*, const std::vector<float>&) override {}
    void sourceApertureChanged(SpatialisationPlaneComponent*, unsigned int i, float a) override;
    void sourceYawChanged(SpatialisationPlaneComponent*, unsigned int i, float y) override;
    void sourceNameChanged(SpatialisationPlaneComponent*, unsigned int, juce::String&) override {}
    void sourceRadiusChanged(SpatialisationPlaneComponent*, unsigned int i, float r) override;
    void imageSourcePositionChanged(SpatialisationPlaneComponent*, unsigned int i, Vorn::CartesianVector& p) override;
    void listenerPositionChanged(SpatialisationPlaneComponent*, Vorn::CartesianVector& p) override;
    void listenerYawChanged(SpatialisationPlaneComponent*, float y) override;
    void listenerPitchChanged(SpatialisationPlaneComponent*, float p) override;
    void listenerRollChanged(SpatialisationPlaneComponent*, float r) override;
    void listenerRollPitchYawChanged(SpatialisationPlaneComponent*, float roll, float pitch, float yaw) override;
    void SpatialisationPlaneWClose(SpatialisationPlaneComponent*) override;
    void SpatialisationPlaneOptionsChanged(SpatialisationPlaneComponent*) override;
    void sourceAreasChanged(SpatialisationPlaneComponent*, unsigned int i, std::vector<unsigned int>& flags) override;
    void speakerAreasChanged(SpatialisationPlaneComponent*, unsigned int i, std::vector<unsigned int>& flags) override;
    void listenerAreasChanged(SpatialisationPlaneComponent*, std::vector<unsigned int>& flags) override;

private:
    vorn_viewer_t* viewer;
};
