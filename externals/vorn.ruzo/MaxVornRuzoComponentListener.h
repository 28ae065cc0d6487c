#pragma once
// The Max side of the operator panel: every report of the panel is read back
// from it, stored in the object record where the mirroring attribute lives,
// sent out of the outlets in the form the renderer takes (except a source's
// solo and the display-only options) and ends with the box notification.
// Main thread only, inside the panel's own notification.
#include "VornRuzoComponent.h"
#include "maxapi/MaxApi.h"

#include <array>

struct vorn_ruzo_t;

class MaxVornRuzoComponentListener : public juce::Component, public VornRuzoComponentListener {
public:
    explicit MaxVornRuzoComponentListener(vorn_ruzo_t* object);
    ~MaxVornRuzoComponentListener() override;

    void VornRuzoSourceChanged(unsigned int source) override;
    void VornRuzoSourceChanged(unsigned int source, SourceComponentParametersIndex index) override;
    void VornRuzoSourcePositionChanged(unsigned int source) override;
    void VornRuzoListenerPositionChanged(Vorn::CartesianVector& position) override;
    void VornRuzoListenerYawChanged(float degrees) override;
    void VornRuzoListenerPitchChanged(float degrees) override;
    void VornRuzoListenerRollChanged(float degrees) override;
    void VornRuzoSpeakersPositionsChanged() override;
    void VornRuzoRoomChanged(unsigned int room) override;
    void VornRuzoRoomChanged(unsigned int room, RoomComponentParametersIndex index) override;
    void VornRuzoOutputChannelChanged(unsigned int channel) override;
    void VornRuzoOutputChannelChanged(unsigned int channel, OutputComponentParametersIndex index) override;
    void VornRuzoOutputChannelChanged(unsigned int channel, OutputComponentParametersIndex index,
                                      unsigned int stage) override;
    void VornRuzoOptionsChanged(RuzoOptionsComponentParametersIndex index) override;
    void VornRuzoViewerOptionsChanged() override;
    void VornRuzoWClose() override;

    // While set, source reports are stored but leave no outlet (a change of
    // orientation mode moves the yaw, which is not the user's message).
    bool quiet = false;

private:
    enum class Out { sources, rooms, sourcePositions, speakers, channelsEq, channelsDelays, listener };
    void* outlet(Out which) const;
    // Stores one value of the source's record; false for the indices that
    // carry nothing of their own (the position parts).
    bool storeSource(unsigned int source, SourceComponentParameters const& p, SourceComponentParametersIndex index);
    void sendSource(unsigned int source, SourceComponentParametersIndex index);
    void storeRoom(unsigned int room, RoomComponentParameters const& p, RoomComponentParametersIndex index);
    void sendRoom(unsigned int room, RoomComponentParametersIndex index);
    void storeStage(unsigned int channel, unsigned int stage, BiquadComponentParameter const& p);
    void sendStage(unsigned int channel, unsigned int stage);
    void sendDelay(unsigned int channel);

    vorn_ruzo_t* object;
    bool enabled = true;
    // The angles last reported, sent or quiet: the scene view's glue writes
    // the record before the panel reports, so the record cannot tell a change.
    std::array<float, 64> reportedYaw, reportedAperture;
    // The largest position message: the format and 128 points of 3 values.
    std::array<t_atom, 1 + 128 * 3> atoms{};
};
