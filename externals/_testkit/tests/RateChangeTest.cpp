// Signal objects started again, at the same or another sample rate and vector size.
#include "TestKit.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace testkit;

namespace {

class RateChange : public ObjectTest {
protected:
    struct Take {
        Signals out;
        std::vector<std::string> messages;  // of a class without signal outlets
    };

    // noise -> x -> recorder, started at each (rate, vector) in turn; the
    // recording of the last start.
    Take Render(std::string const& box, std::string const& atStart, std::vector<std::pair<double, long>> const& runs,
                double seconds)
    {
        Take take;
        // Made before any start, as a patch opened with the audio off: a box
        // made at another rate holds its delays one rounding apart.
        maxhost::SetAudioSettings(44100, 64);
        t_object* x = Created(box);
        if (!x) return take;
        long ins = 0, outs = 0;
        for (long i = 0; i < maxhost::NumInlets(x); ++i) ins = i + 1;
        for (long o = 0; o < maxhost::NumOutlets(x); ++o) outs += maxhost::IsSignalOutlet(x, o);
        const long frames = static_cast<long>(runs.back().first * seconds);
        t_object* gen = Created("testkit.noise~ " + std::to_string(ins));
        Recorder* r = outs ? NewRecorder(outs, frames, -99.f) : nullptr;
        std::vector<std::string>* log = outs ? nullptr : &Tap(x, 0);
        for (long i = 0; i < ins; ++i) Connect(gen, i, x, i);
        if (r) ConnectRecorder(x, r);
        for (auto const& run : runs) {
            if (!atStart.empty()) Send(x, atStart);
            if (!Start(run.first, run.second)) return take;
            engine.Run(static_cast<long>(std::ceil(run.first * seconds / run.second)));
            engine.Stop();
        }
        for (long c = 0; c < outs; ++c) take.out.push_back(Channel(r, c));
        if (log) {
            Send(x, "bang");
            take.messages = *log;
        }
        return take;
    }
};

TEST_F(RateChange, AfterARestartAnObjectRendersAsAFreshOneAtTheNewRate)
{
    struct Row {
        std::string box;
        std::string atStart;  // sent before every start
        double fromMs;        // compared from there on
    };
    const std::vector<Row> rows = {
        {"vorn.delay~ @numchannels 2 @delays 7.5 13 @interpolationtime 20", "", 0},
        {"vorn.doppler~ @delay 12.5", "", 0},
        {"vorn.eq~ @numchannels 2 @freq 3000 @gain 9", "", 0},
        {"vorn.hlshelf~ @numchannels 2 @G0 -6 @Gl 6 @Gh -12 @fl 300 @fh 3000", "", 40},  // a new one fades in
        {"vorn.air~ @rolloff 3000 @distance 20", "", 0},
        {"vorn.source~ @distance 20 @delay 15 @rolloff 6000", "", 0},
        {"vorn.shuffle~ @numchannels 4", "", 0},
        {"vorn.early~ @numchannels 4 @delays 3 5 7 9", "", 0},
        {"vorn.rms~ @timeconstant 50", "clear", 0},  // its meters keep their levels
        {"vorn.plus~ @numchannels 2 @offset 0.5", "", 0},
        {"vorn.times~ @numchannels 2 @gain 0.5", "", 0},
        {"vorn.pan~ @numinputs 2 @numoutputs 4", "", 0},
        {"vorn.pan~ @type binaural @numoutputs 2", "", 40},  // a new one fades its filters in
        {"vorn.decoder~ @type transaural @numinputs 2 @numoutputs 2", "", 0},
        {"vorn.decoder~ @type bformat @numinputs 4 @numoutputs 4", "", 0},
        {"vorn.ambisonictransform~ @order 1", "", 0},
        {"vorn.rtconv~", "", 0},
        {"vorn.cluster~ @numchannels 4 @delays 11 17 23 31", "", 0},  // allpass reads: a rounding rings on
        {"vorn.reverb~ @numchannels 4", "", 0},
    };
    // The first restart keeps the rate and vector size: what a restart leaves
    // behind shows there without a rate change to blame.
    const std::vector<std::pair<double, long>> rates = {
        {44100, 64}, {44100, 64}, {96000, 256}, {22050, 1}, {48000, 128}};
    for (auto const& row : rows) {
        for (size_t k = 1; k < rates.size(); ++k) {
            const std::vector<std::pair<double, long>> path(rates.begin(), rates.begin() + k + 1);
            const Take used = Render(row.box, row.atStart, path, 0.25);
            Reset();
            const Take fresh = Render(row.box, row.atStart, {rates[k]}, 0.25);
            Reset();
            const std::string where = row.box + " at " + std::to_string(rates[k].first) + "/" +
                                      std::to_string(rates[k].second);
            ASSERT_EQ(used.out.size(), fresh.out.size()) << where;
            EXPECT_EQ(used.messages, fresh.messages) << where;
            for (size_t c = 0; c < used.out.size(); ++c) {
                long nans = 0, first = -1;
                float worst = 0;
                for (size_t i = static_cast<size_t>(row.fromMs * 0.001 * rates[k].first); i < used.out[c].size(); ++i) {
                    nans += !std::isfinite(used.out[c][i]);
                    const float d = std::fabs(used.out[c][i] - fresh.out[c][i]);
                    if (d > 0 && first < 0) first = static_cast<long>(i);
                    worst = std::max(worst, d);
                }
                EXPECT_EQ(nans, 0) << where << " out " << c;
                EXPECT_EQ(worst, 0.f) << where << " out " << c << " first differs at " << first << " rms fresh "
                                      << Rms(fresh.out[c]) << " used " << Rms(used.out[c])
                                      << " second half fresh " << Rms(fresh.out[c], fresh.out[c].size() / 2)
                                      << " used " << Rms(used.out[c], used.out[c].size() / 2);
            }
        }
    }
}

}  // namespace
