// A box set up, its state taken by pattr and by a preset, then given to a
// fresh box of the same text (the patcher loaded again) and back to itself:
// every attribute must read back the same and the sound be the same.
#include "TestKit.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace testkit;

namespace {

using State = std::map<std::string, std::string>;

// Takes the state of a box that was set up by messages, gives it to the same or another box, and
// compares attributes, stored atoms, drawn picture and rendered sound. The pattr and preset routes
// both reduce a state to a flat list of atoms, so one list can be sent either way. Rows() is the
// table shared by the three tests: a full round trip, a damaged or foreign state, and a recall
// during playback. Each row begins with Reset(), so boxes from the row before are gone, while the
// buffers made by Buffers() are created once and stay for later tests.
std::string Join(std::vector<std::string> const& v)
{
    std::string s;
    for (auto const& t : v) s += (s.empty() ? "" : " ") + t;
    return s;
}

// Reads the attributes that are not marked invisible into a map sorted by name. An attribute of
// several atoms becomes one string, so the atoms 1 and 0.5 are kept as "1 0.5".
State Attributes(t_object* x)
{
    State state;
    long n = 0;
    t_symbol** names = nullptr;
    object_attr_getnames(x, &n, &names);
    for (long i = 0; i < n; ++i)
        if (Property(x, names[i]->s_name, "invisible") != "1")
            state[names[i]->s_name] = Join(Texts(x, names[i]->s_name));
    // The caller owns the array of names but not the symbols in it; the map already holds copies
    // of their strings.
    sysmem_freeptr(names);
    return state;
}

// The attributes whose values differ, "name: a | b".
std::vector<std::string> Differences(State const& a, State const& b)
{
    // Walks the names of the first state, so the reference state goes first. The full values are
    // compared; the cut to 120 characters only keeps the failure text short.
    std::vector<std::string> out;
    for (auto const& [name, value] : a) {
        auto it = b.find(name);
        const std::string other = it == b.end() ? "<missing>" : it->second;
        if (other != value) out.push_back(name + ": " + value.substr(0, 120) + " | " + other.substr(0, 120));
    }
    return out;
}

// The object allocates the atoms and the caller frees them, so they are copied into the vector
// before the release.
std::vector<t_atom> ValueOf(t_object* x)
{
    long ac = 0;
    t_atom* av = nullptr;
    object_method(x, gensym("getvalueof"), &ac, &av);
    std::vector<t_atom> v(av, av + ac);
    sysmem_freeptr(av);
    return v;
}

// The list is taken by value because the call needs atoms it may write to, and the caller reuses
// its own list for other boxes. Draining the main queue lets deferred work finish before the
// caller looks at the console or the attributes.
void SetValueOf(t_object* x, std::vector<t_atom> v)
{
    object_method(x, gensym("setvalueof"), static_cast<long>(v.size()), v.data());
    maxhost::PumpMainThread();
}

// The preset message's arguments after the object, class and selector.
std::vector<t_atom> PresetOf(t_object* x)
{
    t_binbuf* b = maxhost::StorePreset({x});
    long ac = 0;
    t_atom* av = nullptr;
    binbuf_getatoms(b, &ac, &av);
    std::vector<t_atom> v;
    // Index 3 is the first atom after the object, class and selector. The loop ends at the first
    // semicolon, so only one message is taken and the separator is not part of the state.
    for (long i = 3; i < ac && av[i].a_type != A_SEMI; ++i) v.push_back(av[i]);
    // The atoms belong to the binbuf, so it is freed only after they have been copied.
    object_free(b);
    return v;
}

void RecallPresetInto(t_object* x, std::vector<t_atom> v)
{
    object_method_typed(x, gensym("recallpreset"), static_cast<long>(v.size()), v.data(), nullptr);
    maxhost::PumpMainThread();
}

// What a viewer draws (empty for the other classes).
std::vector<uint32_t> Picture(t_object* x)
{
    // Room for 1700 x 1700 pixels; the object gets this capacity and reports the real size in w
    // and h. For a class that takes neither branch both stay 0, the result is empty, and two such
    // pictures compare equal.
    std::vector<uint32_t> pixels(1700 * 1700);
    long w = 0, h = 0;
    // Changes still waiting in the main queue must reach the view before it is painted.
    maxhost::PumpMainThread();
    if (object_getmethod(x, gensym("viewersnapshot")))
        object_method(x, gensym("viewersnapshot"), static_cast<long>(pixels.size()), pixels.data(), &w, &h);
    else if (std::string(object_classname(x)->s_name) == "vorn.viewer.embedded")
        object_method(x, gensym("paint"), static_cast<long>(pixels.size()), pixels.data(), &w, &h);  // its box
    pixels.resize(static_cast<size_t>(w * h));
    return pixels;
}

std::string Text(std::vector<t_atom> const& v) { return maxhost::AtomsToText(static_cast<long>(v.size()), v.data()); }

// One box text, the messages that set it up, and how it is compared. The defaults let a row stop
// after its messages, which leaves outs at 0 and so skips the sound.
struct Row {
    std::string box;
    std::vector<std::string> moves;
    long ins = 0, outs = 0;  // a signal chain to compare when outs > 0
    std::string with = "";   // a box the row's box needs beside it
    std::set<std::string> outputs = {};  // attributes that are results, no state
    bool freshSounds = true;  // false: what the state cannot hold changes the sound
    // A recall while playing loads the responses again: a fade between equal ones.
    float reloadTolerance = 0.f;
};

// The box text a saved patcher gives back: the typed text with what the box
// wrote into its dictionary at save time ("jsave") as attribute arguments.
std::string SavedBoxText(t_object* x, std::string const& typed)
{
    if (!object_getmethod(x, gensym("jsave"))) return typed;
    t_dictionary* d = dictionary_new();
    object_method(x, gensym("jsave"), d);
    long n = 0;
    t_symbol** keys = nullptr;
    dictionary_getkeys(d, &n, &keys);
    // Keeps the class name alone, since the arguments come from the dictionary: "vorn.delgen
    // @numdelays 4" is cut to "vorn.delgen" before the saved attributes are added. A text without
    // a space is kept whole.
    std::string text = typed.substr(0, typed.find(' '));
    for (long i = 0; i < n; ++i) {
        long ac = 0;
        t_atom* av = nullptr;
        dictionary_getatoms(d, keys[i], &ac, &av);
        // These atoms are still owned by the dictionary, so only the key list and the dictionary
        // itself are released below.
        text += std::string(" @") + keys[i]->s_name + " " + maxhost::AtomsToText(ac, av);
    }
    dictionary_freekeys(d, n, keys);
    object_free(d);
    return text;
}

class RecallSweep : public ObjectTest {
protected:
    // The messages go out in the row's order, which matters where a result depends on which source
    // was moved last. Returns null when the box was not made, so callers check before using it.
    t_object* Made(Row const& row)
    {
        t_object* x = Created(row.box);
        if (!x) return nullptr;
        for (auto const& m : row.moves) Send(x, m);
        maxhost::PumpMainThread();
        return x;
    }
    // Each object through its own player of the same noise, rendered at once.
    std::vector<Signals> Render(std::vector<t_object*> const& xs, long ins, long outs, long blocks)
    {
        Signals input(static_cast<size_t>(ins));
        // The seed depends on the channel alone: channels differ from each other, but a later call
        // with the same length gives the same input again. The length of blocks * 64 matches the
        // vector size used at the start.
        for (long c = 0; c < ins; ++c) input[static_cast<size_t>(c)] = Noise(blocks * 64, 11 + static_cast<unsigned>(c));
        std::vector<Recorder*> recs;
        for (t_object* x : xs) {
            Player* p = NewPlayer(input);
            Recorder* r = NewRecorder(outs, blocks * 64);
            ConnectPlayer(p, x, ins);
            ConnectRecorder(x, r, outs);
            recs.push_back(r);
        }
        std::vector<Signals> out;
        // An empty result tells the caller that the chain did not start; its check on the number
        // of recordings then fails.
        if (!Start(44100, 64)) return out;
        engine.Run(blocks);
        engine.Stop();
        for (Recorder* r : recs) out.push_back(*r->recorded);
        return out;
    }
};

std::vector<Row> const& Rows()
{
    // Built once and returned by reference, so a row keeps its index for the whole process. The
    // first row, for example, makes a two-channel box, sends three messages and compares two
    // inputs and two outputs.
    static const std::vector<Row> rows = {
        {"vorn.delay~ @numchannels 2 @maxlength 500", {"delay 1 20", "delay 2 310", "interpolationmode lagrange3"}, 2,
         2},
        {"vorn.pan~ @numinputs 2 @numoutputs 4", {"source 1 aed 30 10 2", "source 2 xyz -1 0.5 0",
                                                  "speakers aed 45 0 1 135 0 1 -135 0 1 -45 0 1"},
         2, 4},
        {"vorn.pan~ @type binaural @numoutputs 2", {"source 1 aed 60 10 1.5"}, 1, 2},
        {"vorn.pan~ @type hoa2d @numinputs 1 @numoutputs 5", {"source 1 aed 60 0 1"}, 1, 5},
        {"vorn.eq~ @numchannels 2 @numcascades 2", {"type LowPass PeakingEQ Notch HighPass", "freq 500 2000 3000 100",
                                                     "gain 0 6 0 0", "channel 2 cascade 1 Q 3"},
         2, 2},
        {"vorn.vorn~ @numsources 2 @numspeakers 4", {"source 1 aed 0 0 4", "source 2 xyz 1 1 0", "room 1 rev 90"}, 2,
         4},
        {"vorn.vorn~ @numsources 1 @numspeakers 2 @panning binaural", {"source 1 aed 40 0 3", "source 1 pres 70"}, 1, 2},
        {"vorn.delgen", {"minmax 5 10 0.3"}},
        {"vorn.delgen @numdelays 4", {"minsum 5 40 0.7"}},
        {"vorn.fact2crit", {"crit -10 0 0 -24 1.5 -12.1 3 1 0.5"}},
        {"tarnoverb~ @numsources 2 @numspeakers 4 @numinternals 8",
         {"reverb tr0 3", "source 1 xyz 1 2 0", "reverb gain -3", "early_start 25",
          "speakers aed 45 0 1 135 0 1 -135 0 1 -45 0 1"},
         2, 4},
        // The early pair follows the source placed last, source 1 here, which
        // the state cannot tell: a fresh box places the moved ones in order.
        {"tarnoverb~ @numsources 3 @numspeakers 4 @numinternals 8", {"source 3 xyz 0 -2 0", "source 1 xyz -1 2 0"}, 3, 4, "", {}, false},
        {"tarnoverb~.control @numsources 2 @numspeakers 4",
         {"source 1 xyz 1 2 0", "zoom 2", "direct gains -3 0 0 0", "reverb tr0 3", "early start 25", "source 2 name two"}},
        {"vorn.abs2rel @numsources 2", {"listener xyz 1 0 0", "listener yaw 30", "source 1 xyz 2 2 0", "format xyz"}},
        {"vorn.rel2abs @numsources 2", {"listener xyz 1 0 0", "listener yaw 30", "source 1 xyz 2 2 0", "format aed"}},
        {"vorn.air~ @distance 20 @rolloff 5000", {"distance 30"}, 1, 1},
        {"vorn.ambisonictransform~ @order 2 @type 2d", {"yaw 45", "weights 1 0.5 0.25"}, 5, 5},
        {"vorn.cluster~ @numchannels 4", {"delay 1 20", "delay 3 35"}, 4, 4},
        {"vorn.converter", {"format xyz"}},
        {"vorn.decoder~ @type hoa2d @numinputs 5 @numoutputs 6", {"speakers aed 0 0 1 60 0 1 120 0 1 180 0 1 -120 0 1 -60 0 1"},
         5, 6},
        {"vorn.decoder~ @numinputs 2 @numoutputs 2", {}, 2, 2},
        {"vorn.distance", {"soundspeed 343", "source 1 xyz 1 2 3"}, 0, 0, "", {"angle", "delay", "distance"}},
        {"vorn.doppler~ @delay 100", {"delay 120"}, 1, 1},
        {"vorn.early~ @numchannels 4", {"delay 1 10", "delay 4 33"}, 1, 4},
        {"vorn.eq~.control @numchannels 2 @numcascades 2",
         {"type LowPass PeakingEQ Notch HighPass", "channel 1 cascade 2 freq 300", "windowtitle myeq"}},
        {"vorn.hlshelf~ @numchannels 2", {"params -3 2 0 -4 300 5000"}, 2, 2},
        {"vorn.hlshelf~.control", {"params -3 2 0 -4 300 5000", "name foo"}},
        {"vorn.hrtf.infos @hrtffile kemar", {"source 1 xyz 1 1 0", "headradius 0.09"}},
        {"vorn.pan @numinputs 2 @numoutputs 4", {"source 1 aed 30 0 1", "source 2 aed -100 0 1"}},
        {"vorn.plus~ @numchannels 2 @offset 0.5", {"0.25"}, 2, 2},
        {"vorn.times~ @numchannels 2 @gain 0.5", {"0.25"}, 2, 2},
        {"vorn.send~ @name recallbus @numinputs 2 @gain -3", {"gain -4"}},
        {"vorn.receive~ @name recallbus @numoutputs 2 @gain -6", {"gain -5"}, 0, 0, "vorn.send~ @name recallbus @numinputs 2"},
        {"vorn.reverb~ @numchannels 4", {"times 3 0.5 1.5 0.7", "freqs 300 5000", "gain -6"}, 4, 4},
        {"vorn.rms~ @numchannels 2 @timeconstant 0.5", {}},
        {"vorn.ruzo @numsources 2 @numspeakers 4",
         {"source 1 pres 80", "source 1 aed 30 0 3", "room 1 reverberance 80", "sourcemute 0 1", "zoom 2"}},
        {"vorn.shuffle~ @numchannels 4", {}, 4, 4},
        {"vorn.source~ @numinputs 1 @distance 10", {"face -3 0 2 -6 300 5000", "filter 1", "delay 50"}, 1, 1},
        {"vorn.viewer @numsources 2 @numspeakers 4",
         {"gridlines 4", "aperturecolor 1 1 1 0.5", "source 1 xyz 1 1 0", "speakers aed 45 0 1 135 0 1 -135 0 1 -45 0 1", "zoom 2", "source 2 name two"}},
        {"vorn.viewer.embedded @numsources 2 @numspeakers 4",
         {"gridlines 4", "aperturecolor 1 1 1 0.5", "source 1 xyz 1 1 0", "speakers aed 45 0 1 135 0 1 -135 0 1 -45 0 1", "zoom 2", "source 2 name two"}},
        {"vorn.viewer @numsources 3 @numspeakers 4",
         {"gridlines 4", "aperturecolor 1 1 1 0.5", "numareas 2", "showareas 1", "listener xyz 1 1 0", "listener yaw 30", "source 3 aed 100 20 2", "source 3 yaw 45",
          "source 2 color red", "gridmode square", "viewpoint front", "format xyz", "rotate 1 30 0 0",
          "sourceseditable 0", "backgroundimagescale 2"}},
        // A source added by "numsources" is named by its number, as the view shows it.
        {"vorn.viewer.embedded @numsources 2 @numspeakers 4",
         {"gridlines 4", "aperturecolor 1 1 1 0.5", "numsources 3", "source 3 xyz 0.5 -0.3 0", "zoom 1.5"}},
        {"vorn.ruzo @numsources 3 @numspeakers 4 @numreverbs 2",
         {"reverbid 1 2 1", "source 3 pres 70", "source 1 aed -30 0 2", "room 2 reverberance 20", "sourcesolo 0 1 0",
          "channel 2 delay 3", "channel 1 cascade 1 freq 300", "speakerseq 1", "source 1 name lead", "listener yaw 20",
          "source 2 omni -3 0 0 0 250 5000"}},
        {"tarnoverb~.control @numsources 3 @numspeakers 4",
         {"source 3 aed 100 0 2", "room gains -3 -1 0 0", "early width 40", "cluster distr 0.3", "reverb infinite 1",
          "roomsize 300.5"}},
        {"vorn.rtconv~ @numfir 2", {"fir 1 recall_ir1", "fir 2 recall_ir2"}, 1, 2, "", {}, true, 1e-6f},
        // The state names the buffers, not their channels: a fresh box reads
        // the first; a recall into the box itself keeps the second.
        {"vorn.rtconv~ @numfir 2", {"fir 1 recall_ir1", "fir 2 recall_ir2 2"}, 1, 2, "", {}, false, 1e-6f},
    };
    return rows;
}

// Makes the two named buffers that the vorn.rtconv~ rows refer to. The flag makes repeated calls
// harmless, so each test calls this first and can run alone or in any order.
void Buffers()
{
    static bool made = false;
    if (made) return;
    made = true;
    const std::vector<float> n = Noise(700, 5);
    t_buffer* one = maxhost::NewBuffer("recall_ir1", 300, 1, 44100);
    t_buffer* two = maxhost::NewBuffer("recall_ir2", 700, 2, 44100);
    // One channel of 300 frames that decays by a factor of e every 50 frames, so frame 50 is
    // scaled by about 0.37.
    for (long k = 0; k < 300; ++k) one->b_samples[k] = n[k] * std::exp(-k / 50.f);
    // Two interleaved channels of 700 frames, hence 1400 samples: k / 2 is the frame and k % 2 the
    // channel. The first channel is scaled by -0.25 and the second by 0.5, so reading the other
    // channel gives a different sound.
    for (long k = 0; k < 1400; ++k) two->b_samples[k] = n[k / 2] * (k % 2 ? 0.5f : -0.25f);
}

TEST_F(RecallSweep, AStateGivenToAFreshBoxReadsAndSoundsTheSame)
{
    Buffers();
    for (Row const& row : Rows()) {
        // Frees the boxes of the previous row, so names registered by them cannot meet those of
        // this row.
        Reset();
        if (!row.with.empty()) Created(row.with);
        maxhost::ClearConsole();
        t_object* a = Made(row);
        if (!a) continue;
        // A set-up message that was refused would leave less state to test, so the row's own
        // messages must leave no errors.
        EXPECT_TRUE(Errors(a).empty()) << row.box << " set-up: " << Join(Errors(a));
        // The attributes, both stored forms, the saved text and the picture are all taken before
        // the first recall, so they describe the box as the messages left it.
        const State stored = Attributes(a);
        const std::vector<t_atom> value = ValueOf(a);
        const std::vector<t_atom> preset = PresetOf(a);
        // Both routes must store the same atoms in the same order.
        EXPECT_EQ(Text(value), Text(preset)) << row.box;
        const std::string saved = SavedBoxText(a, row.box);
        const std::vector<uint32_t> drawn = Picture(a);
        // Back into itself at once, then into a fresh box (pattr, preset).
        const bool render = row.outs > 0;
        std::vector<t_object*> made = {a};
        for (int way = 0; way < 3; ++way) {
            // Way 0 recalls into the box that was stored, way 1 uses pattr on a fresh box, and way
            // 2 uses the preset on another fresh box. Fresh boxes come from the saved text, as
            // after loading the patcher again.
            t_object* x = way == 0 ? a : Created(saved);
            if (!x) continue;
            // Cleared after the creation, so only lines caused by the recall are counted.
            maxhost::ClearConsole();
            if (way == 2)
                RecallPresetInto(x, preset);
            else
                SetValueOf(x, value);
            const char* how = way == 0 ? " (itself)" : way == 1 ? " (pattr)" : " (preset)";
            EXPECT_TRUE(Errors(x).empty()) << row.box << how << ": " << Join(Errors(x));
            State now = Attributes(x);
            // Results are computed from inputs that a fresh box has not had, so their stored
            // values are copied over and cannot show as differences. For vorn.distance these are
            // angle, delay and distance. Each name must be an attribute that was read, because
            // at() throws otherwise.
            for (auto const& name : row.outputs) now[name] = stored.at(name);
            EXPECT_EQ(Differences(stored, now), std::vector<std::string>{}) << row.box << how;
            EXPECT_EQ(Text(ValueOf(x)), Text(value)) << row.box << how;
            // Compared inside EXPECT_TRUE so that a failure does not print the pixels.
            EXPECT_TRUE(Picture(x) == drawn) << row.box << how << ": another picture";
            if (way == 0) {
                // Without a sound to compare, the first box is freed before a fresh one is made.
                // With one it stays, because it is rendered together with the others below.
                if (!render) Free(a);
                continue;
            }
            // Where the state cannot hold everything that shapes the sound, fresh boxes are
            // checked on attributes and picture only, and just the recall into the box itself is
            // rendered.
            if (render && row.freshSounds)
                made.push_back(x);
            else
                Free(x);  // a box registered under a name: one at a time
        }
        if (!render) continue;
        // The reference goes to the front, so index 0 is the box never recalled, 1 the box
        // recalled into itself, 2 the pattr box and 3 the preset box. The labels in the failure
        // text rely on this order.
        made.insert(made.begin(), Made(row));  // never stored nor recalled
        // 200 vectors of 64 make 12800 frames. All boxes run in one pass on equal input, and the
        // tolerance is exactly zero.
        const auto out = Render(made, row.ins, row.outs, 200);
        ASSERT_EQ(out.size(), made.size());
        for (size_t k = 1; k < out.size(); ++k)
            for (long ch = 0; ch < row.outs; ++ch)
                EXPECT_EQ(MaxAbsDifference(out[0][ch], out[k][ch]), 0.f)
                    << row.box << (k == 1 ? " (itself)" : k == 2 ? " (pattr)" : " (preset)") << " channel " << ch;
    }
}

}  // namespace

namespace {

// A stored state cut short, or taken from a box of another class, given to
// a fresh box: a console error, and the box as it was.
TEST_F(RecallSweep, AStateCutShortOrFromAnotherClassIsRefusedAndChangesNothing)
{
    Buffers();
    std::vector<std::vector<t_atom>> values;  // each row's state, set up
    for (Row const& row : Rows()) {
        Reset();
        if (!row.with.empty()) Created(row.with);
        t_object* a = Made(row);
        // A box that was not made still adds an empty entry, which keeps values[i] in step with
        // Rows()[i].
        values.push_back(a ? ValueOf(a) : std::vector<t_atom>{});
    }
    for (size_t i = 0; i < Rows().size(); ++i) {
        Row const& row = Rows()[i];
        std::vector<t_atom> const& v = values[i];
        // Cutting one atom from a shorter state would leave nothing to send.
        if (v.size() < 2) continue;
        std::vector<std::pair<std::string, std::vector<t_atom>>> damaged = {
            {"cut short", std::vector<t_atom>(v.begin(), v.end() - 1)}};
        // The foreign state is the next row's, and the last row wraps round to the first.
        const size_t j = (i + 1) % Rows().size();
        // Neighbouring rows can be of the same class, such as the two vorn.rtconv~ rows, and a
        // state of equal length might then be a valid one. Only a different length is tried.
        if (values[j].size() != v.size()) damaged.push_back({"from " + Rows()[j].box, values[j]});
        for (auto const& [what, w] : damaged) {
            for (bool viaPreset : {false, true}) {
                // Each damaged state and each route gets a new box, so one attempt cannot affect
                // the next.
                Reset();
                if (!row.with.empty()) Created(row.with);
                t_object* x = Created(row.box);
                if (!x) break;
                // The box has had none of the row's messages here, so a state applied in part
                // would show against its initial values.
                const State before = Attributes(x);
                maxhost::ClearConsole();
                if (viaPreset)
                    RecallPresetInto(x, w);
                else
                    SetValueOf(x, w);
                EXPECT_FALSE(Errors(x).empty()) << row.box << ": " << what;
                EXPECT_EQ(Differences(before, Attributes(x)), std::vector<std::string>{}) << row.box << ": " << what;
            }
        }
    }
}

}  // namespace
namespace {

// While the sound plays, the state just stored recalled at once (pattr, then
// preset): the sound goes on exactly as that of a box left alone.
TEST_F(RecallSweep, ARecallWhilePlayingOfTheStateJustStoredChangesNothing)
{
    Buffers();
    // The recall comes after 100 vectors, or 6400 frames, and the remaining 200 vectors leave
    // 12800 frames in which a disturbance can show.
    const long blocks = 300, at = 100;
    for (Row const& row : Rows()) {
        if (row.outs == 0) continue;
        Reset();
        // Set up with the same messages and fed the same noise, but never recalled: it gives the
        // sound that the other box must match.
        t_object* twin = Made(row);
        t_object* a = Made(row);
        if (!twin || !a) continue;
        Signals input(static_cast<size_t>(row.ins));
        for (long c = 0; c < row.ins; ++c) input[static_cast<size_t>(c)] = Noise(blocks * 64, 11 + static_cast<unsigned>(c));
        std::vector<Recorder*> recs;
        // The order fixes the recordings: recs[0] is the twin and recs[1] the recalled box.
        for (t_object* x : {twin, a}) {
            Player* p = NewPlayer(input);
            Recorder* r = NewRecorder(row.outs, blocks * 64);
            ConnectPlayer(p, x, row.ins);
            ConnectRecorder(x, r, row.outs);
            recs.push_back(r);
        }
        ASSERT_TRUE(Start(44100, 64));
        engine.Run(at);
        maxhost::ClearConsole();
        // The state is read from the playing box and given straight back, so it asks for nothing
        // new. The preset is stored only after this recall, so it also carries whatever the first
        // one left.
        SetValueOf(a, ValueOf(a));
        RecallPresetInto(a, PresetOf(a));
        EXPECT_TRUE(Errors(a).empty()) << row.box << ": " << Join(Errors(a));
        engine.Run(blocks - at);
        engine.Stop();
        // The tolerance is 0 except for the two vorn.rtconv~ rows, which allow 1e-6 for the fade
        // between equal responses.
        for (long ch = 0; ch < row.outs; ++ch)
            EXPECT_LE(MaxAbsDifference(Channel(recs[0], ch), Channel(recs[1], ch)), row.reloadTolerance)
                << row.box << " channel " << ch;
    }
}

}  // namespace
