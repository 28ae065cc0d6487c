/*
 * Carries each message and attribute write from Max to the reverberator panel, and builds and
 * frees the object around that panel. A public handler moves to the main thread, where a worker
 * checks the atoms; sound parameters then go through tarnoverb_control_defer_msg to a second
 * worker that calls the panel's setter, while sources and speakers go to the scene view by
 * ViewerHandOver. Shelf filters travel in the record's working sets and not in the atoms. The
 * panel's reports, flushed by Settle, bring the accepted values back through the listener. Counts
 * can change only until creation is finished.
 */
#include "TarnoVerbControlObject.h"

#include "MaxTarnoVerbListener.h"
#include "TarnoVerbComponent.h"
#include "controlpanel/ControlPanelToolkit.h"
#include "controlpanel/PanelObject.h"
#include "controlpanel/ShelfValues.h"
#include "maxintegration/TarnoMax.h"
#include "maxintegration/TarnoMaxShelf.h"
#include "room/VornDefaultParameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

// Null until the class is registered at load time; tarnoverb_control_new allocates from it.
t_class* tarnoverb_control_class = nullptr;

namespace {

using Defaults = Vorn::VornDefaultParameters;

// Equal to the upper limits of the numsources and numspeakers attributes. The speaker limit also
// sizes the stack array in AllSpeakersToView, so raising a limit means changing the attribute
// table as well.
constexpr long kMaxSources = 64;
constexpr long kMaxSpeakers = 64;

// The Max header sits inside the view part v; this gives the t_object pointer that the Max calls
// want.
t_object* Obj(tarnoverb_control_t* x)
{
    return &x->v.header;
}

// Accepts integers and floats. A null atom counts as no number, so callers can test argv with this
// alone.
bool IsNumber(t_atom const* a)
{
    return a && (atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT);
}

// Posts an error together with the offending atoms. A missing list or a negative count becomes 0,
// because a negative long cast to unsigned would turn into a huge length.
void Refuse(tarnoverb_control_t* x, long argc, t_atom* argv, char const* text)
{
    tarnomax::post_error_message(Obj(x), argc > 0 && argv ? static_cast<unsigned long>(argc) : 0, argv, text);
}

// Must list the same constants in the same order as the default text of the shelf attributes.
Vorn::HLShelfParameters DefaultShelf()
{
    return Vorn::HLShelfParameters(Defaults::HLShelfDefaultGain, Defaults::HLShelfDefaultGainLow,
                                   Defaults::HLShelfDefaultGainMed, Defaults::HLShelfDefaultGainHigh,
                                   Defaults::HLShelfDefaultFreqLow, Defaults::HLShelfDefaultFreqHigh);
}

// The slider reports of the panel arrive through the toolkit's message loop;
// delivering them here keeps a message's echo inside the message.
void Settle()
{
    controlpanel::DispatchToolkitMessages();
}

using controlpanel::OnMain;

// ---- main-thread workers --------------------------------------------------------

typedef void (TarnoVerbComponent::*ValueSetter)(float);
// Setters are passed as template arguments and not as data, so each worker becomes an ordinary
// function whose address fits the deferral table.
typedef void (TarnoVerbComponent::*FlagSetter)(bool);

// Exactly one number, else the error text with the atoms.
template <ValueSetter set>
void ValueWorker(tarnoverb_control_t* x, short argc, t_atom* argv, char const* error)
{
    // Without a panel there is nothing to set; the write is dropped without an error.
    if (!x->component)
        return;
    // The count is tested before the atom is read, and IsNumber also covers a null list. Two
    // numbers are refused, not cut down to the first.
    if (argc != 1 || !IsNumber(argv)) {
        Refuse(x, argc, argv, error);
        return;
    }
    (x->component->*set)(static_cast<float>(atom_getfloat(argv)));
    // Lets the panel's reports reach the record and the outlet before this worker returns.
    Settle();
}

// At least one atom, the first an integer.
template <FlagSetter set>
void FlagWorker(tarnoverb_control_t* x, short argc, t_atom* argv, char const* error)
{
    if (!x->component)
        return;
    // Stricter on type and looser on count than ValueWorker: 1 is accepted, the float 1. is
    // refused, and atoms after the first are ignored. Any nonzero integer switches the flag on, so
    // 2 works like 1.
    if (argc < 1 || !argv || atom_gettype(argv) != A_LONG) {
        Refuse(x, argc, argv, error);
        return;
    }
    (x->component->*set)(atom_getlong(argv) != 0);
    Settle();
}

// Generates a function with the signature the deferral table stores, with the setter and its error
// text fixed at compile time. Both macros are undefined after their last use.
#define TARNOVERB_VALUE_WORKER(name, setter, error)                                   \
    void name(tarnoverb_control_t* x, t_symbol*, short argc, t_atom* argv)            \
    {                                                                                 \
        ValueWorker<&TarnoVerbComponent::setter>(x, argc, argv, error);               \
    }
#define TARNOVERB_FLAG_WORKER(name, setter, error)                                    \
    void name(tarnoverb_control_t* x, t_symbol*, short argc, t_atom* argv)            \
    {                                                                                 \
        FlagWorker<&TarnoVerbComponent::setter>(x, argc, argv, error);                \
    }

// None of these workers writes the attribute fields in the record. The value goes to the panel,
// and what the panel reports back is what gets stored, so a value the panel adjusts is recorded as
// adjusted.
TARNOVERB_VALUE_WORKER(update_tr0_deferred, SetDecayTime, "invalid tr0 parameters")
TARNOVERB_VALUE_WORKER(update_trl_deferred, SetDecayTimeLow, "invalid trl parameters")
TARNOVERB_VALUE_WORKER(update_trm_deferred, SetDecayTimeMed, "invalid trm parameters")
TARNOVERB_VALUE_WORKER(update_trh_deferred, SetDecayTimeHigh, "invalid trh parameters")
TARNOVERB_VALUE_WORKER(update_gain_deferred, SetReverbGain, "invalid gain parameters")
TARNOVERB_VALUE_WORKER(update_freqLow_deferred, SetFreqLow, "invalid fl parameters")
TARNOVERB_VALUE_WORKER(update_freqHigh_deferred, SetFreqHigh, "invalid fh parameters")
TARNOVERB_VALUE_WORKER(update_reverbstart_deferred, SetReverbStart, "invalid reverbstart parameters")
TARNOVERB_VALUE_WORKER(update_modaldensity_deferred, SetModalDensity, "invalid modaldensity parameters")
TARNOVERB_FLAG_WORKER(update_roomairabsorption_deferred, SetAir, "invalid roomairabsorption parameters")
TARNOVERB_VALUE_WORKER(update_roomairabsorptionfrequency_deferred, SetAirFreq,
                       "invalid roomairabsorptionfrequency parameters")
TARNOVERB_FLAG_WORKER(update_infinite_deferred, SetInfinite, "invalid infinite parameters")
TARNOVERB_VALUE_WORKER(update_earlystart_deferred, SetEarlyMin, "invalid earlystart parameters")
TARNOVERB_VALUE_WORKER(update_earlyend_deferred, SetEarlyMax, "invalid earlyend parameters")
TARNOVERB_VALUE_WORKER(update_earlydistr_deferred, SetEarlyDistr, "invalid earlydistr parameters")
TARNOVERB_VALUE_WORKER(update_earlywidth_deferred, SetEarlyWidth, "invalid earlywidth parameters")
TARNOVERB_VALUE_WORKER(update_earlyshape_deferred, SetEarlyShape, "invalid earlyshape parameters")
TARNOVERB_VALUE_WORKER(update_clusterstart_deferred, SetClusterMin, "invalid clusterstart parameters")
TARNOVERB_VALUE_WORKER(update_clusterend_deferred, SetClusterMax, "invalid clusterend parameters")
TARNOVERB_VALUE_WORKER(update_clusterdistr_deferred, SetClusterDistr, "invalid clusterdistr parameters")
TARNOVERB_VALUE_WORKER(update_roomsize_deferred, SetRoomSize, "invalid room size parameters")

#undef TARNOVERB_VALUE_WORKER
#undef TARNOVERB_FLAG_WORKER

void update_early_deferred(tarnoverb_control_t* x, t_symbol*, short, t_atom*)
{
    // The atoms are ignored: the handler has already parsed them into early_shelf. If two early
    // messages are parsed before their workers run, both workers therefore send the values of the
    // second.
    if (!x->component)
        return;
    // Copies the working set into the six floats behind the attribute, so that a read of the
    // attribute matches what the panel is about to get.
    controlpanel::StoreShelf(x->early, x->early_shelf);
    x->component->SetEarlyParameters(x->early_shelf, true);
    Settle();
}

void update_cluster_deferred(tarnoverb_control_t* x, t_symbol*, short, t_atom*)
{
    if (!x->component)
        return;
    // Same scheme as update_early_deferred, with the cluster working set.
    controlpanel::StoreShelf(x->cluster, x->cluster_shelf);
    x->component->SetClusterParameters(x->cluster_shelf, true);
    Settle();
}

void update_direct_deferred(tarnoverb_control_t* x, t_symbol*, short, t_atom*)
{
    if (!x->component)
        return;
    // The record is written first, then the panel, then the box is told, so whoever reacts to the
    // notification reads the new values.
    controlpanel::StoreShelf(x->direct, x->direct_shelf);
    x->component->SetDirectParameters(x->direct_shelf, true);
    // Flushed before the box is notified, so the panel's own reports have reached the record by
    // then.
    Settle();
    Viewer_NotifyBox(&x->v);
}

void update_room_deferred(tarnoverb_control_t* x, t_symbol*, short, t_atom*)
{
    if (!x->component)
        return;
    // Same steps as for the direct filter, including the box notification at the end.
    controlpanel::StoreShelf(x->room, x->room_shelf);
    x->component->SetRoomParameters(x->room_shelf, true);
    Settle();
    Viewer_NotifyBox(&x->v);
}

}  // namespace

void tarnoverb_control_reset_deferred(tarnoverb_control_t* x, t_symbol*, short, t_atom*)
{
    if (!x->component)
        return;
    // The record is not touched here. The working sets and attributes follow from the reports that
    // the reset sets off.
    x->component->ResetToDefaults();
    Settle();
}

void tarnoverb_control_bang_deferred(tarnoverb_control_t* x, t_symbol*, short, t_atom*)
{
    if (!x->component)
        return;
    // Pending slider reports first, so the full report is the last word.
    Settle();
    // Sends the panel's whole state again, without changing a value.
    x->component->ForceUpdate();
}

// ---- the deferral table -----------------------------------------------------------

void tarnoverb_control_defer_msg(tarnoverb_control_t* x, t_symbol* selector, long argc, t_atom* argv)
{
    // The one signature shared by all workers. The selector argument is there for Max's deferral
    // call, and the workers leave it unnamed.
    typedef void (*Worker)(tarnoverb_control_t*, t_symbol*, short, t_atom*);
    struct Entry {
        char const* selector;
        Worker worker;
    };
    // Maps a parameter name to its worker. Selectors are attribute names, not the short keys of
    // the messages: "reverb start" arrives here as reverb_start. A new scalar parameter needs an
    // entry here, in the deferred list of attr_set_main and in the known list of
    // tarnoverb_control_attr_set.
    static const Entry table[] = {
        {"tr0", update_tr0_deferred},
        {"trl", update_trl_deferred},
        {"trm", update_trm_deferred},
        {"trh", update_trh_deferred},
        {"gain", update_gain_deferred},
        {"fl", update_freqLow_deferred},
        {"fh", update_freqHigh_deferred},
        {"reverb_start", update_reverbstart_deferred},
        {"modaldensity", update_modaldensity_deferred},
        {"roomairabsorption", update_roomairabsorption_deferred},
        {"roomairrolloff", update_roomairabsorptionfrequency_deferred},
        {"infinite", update_infinite_deferred},
        {"early_start", update_earlystart_deferred},
        {"early_end", update_earlyend_deferred},
        {"early_distr", update_earlydistr_deferred},
        {"early_width", update_earlywidth_deferred},
        {"early_shape", update_earlyshape_deferred},
        {"early", update_early_deferred},
        {"cluster_start", update_clusterstart_deferred},
        {"cluster_end", update_clusterend_deferred},
        {"cluster_distr", update_clusterdistr_deferred},
        {"cluster", update_cluster_deferred},
        {"direct", update_direct_deferred},
        {"room", update_room_deferred},
        {"reset", tarnoverb_control_reset_deferred},
        {"bang", tarnoverb_control_bang_deferred},
        {"roomsize", update_roomsize_deferred},
    };
    for (Entry const& e : table) {
        // gensym returns the same pointer for the same text, so comparing pointers compares names.
        if (selector == gensym(e.selector)) {
            // A count without a list, or a negative one, is passed on as 0, which a worker that
            // needs a value then refuses. The worker may run after this function has returned, so
            // callers must not count on the panel having changed yet.
            defer_medium(x, (method)e.worker, nullptr, static_cast<short>(argc > 0 && argv ? argc : 0), argv);
            return;
        }
    }
    // Callers pass names from their own fixed lists, so getting here means that a list and the
    // table disagree. That is reported as a bug and not as a user error.
    object_bug(Obj(x), "unknown tarnoverb_control_defer_msg %s", selector ? selector->s_name : "");
}

// ---- attribute setter -----------------------------------------------------------

namespace {

// Called directly from attr_set_main, which is already on the main thread.
void retitle_deferred(tarnoverb_control_t* x, t_symbol*, short, t_atom*)
{
    tarnomax::SetNativeRootWindowTitle(&x->window, x->windowtitle);
}

// A count that decides what the panel is built for: free until creation,
// then only the same value is accepted.
template <class Field>
void SetCount(tarnoverb_control_t* x, Field& field, t_atom* argv, char const* refusal)
{
    // The field types differ, so the comparison below is made in long.
    const long value = static_cast<long>(atom_getlong(argv));
    // Before creation the value is stored as it comes; the caller clamps it right afterwards.
    if (!x->created) {
        field = static_cast<Field>(value);
        return;
    }
    // Equal values pass in silence because tarnoverb_control_new processes the box dictionary
    // again after setting created. For a panel built with 6 sources, writing 6 does nothing, while
    // writing 8 posts the refusal and leaves 6 in place.
    if (value != static_cast<long>(field))
        object_error(Obj(x), "%s", refusal);
}

// The six values of an attribute write go into the working set, so box
// arguments and preset recalls reach the panel with their own values.
bool TakeShelfAttribute(tarnoverb_control_t* x, Vorn::HLShelfParameters& shelf, long argc, t_atom* argv,
                        char const* refusal)
{
    // Parsed into a copy, so a refused list leaves the working set as it was.
    Vorn::HLShelfParameters parsed = shelf;
    // An attribute has exactly six values; the shorter forms belong to the messages of the same
    // name.
    if (argc != 6 || !atoms2hlshelf(parsed, static_cast<int>(argc), argv)) {
        Refuse(x, argc, argv, refusal);
        return false;
    }
    shelf = parsed;
    return true;
}

// Second half of the attribute setter, on the main thread. Counts and the title are handled on the
// spot, shelves are parsed into their working set, and the remaining names go to the deferral
// table unchanged.
void attr_set_main(tarnoverb_control_t* x, t_symbol* name, long argc, t_atom* argv)
{
    if (name == gensym("numsources")) {
        SetCount(x, x->v.numsources, argv, "could not dynamically change number of sources");
        if (!x->created) {
            // Clamped before the derived count below is computed and before the panel is built
            // from it.
            x->v.numsources = std::clamp<long>(x->v.numsources, 1, kMaxSources);
            // Three floats, x, y and z, for each source: 6 sources give 18 values. Both numbers
            // have to change together.
            x->v.numSourcesPositionValues = 3 * x->v.numsources;
            Viewer_NotifyBox(&x->v);
        }
    } else if (name == gensym("numspeakers")) {
        SetCount(x, x->v.numspeakers, argv, "could not dynamically change number of speakers");
        if (!x->created) {
            x->v.numspeakers = std::clamp<long>(x->v.numspeakers, 1, kMaxSpeakers);
            // The same rule of three values per item as for the sources.
            x->v.numSpeakersPositionValues = 3 * x->v.numspeakers;
            Viewer_NotifyBox(&x->v);
        }
    } else if (name == gensym("numinternals")) {
        SetCount(x, x->numinternals, argv, "could not dynamically change number of internal channels");
        // The limits repeat those of the numinternals attribute.
        if (!x->created)
            x->numinternals = std::clamp<t_int32>(x->numinternals, 2, 16);
    } else if (name == gensym("windowtitle")) {
        // Only the type of the first atom matters; a number is refused and the old title stays.
        if (atom_gettype(argv) != A_SYM) {
            Refuse(x, argc, argv, "invalid windowtitle parameters");
            return;
        }
        // Kept in the record as well as applied, because tarnoverb_control_dblclick passes it
        // again when it opens the window.
        x->windowtitle = atom_getsym(argv);
        retitle_deferred(x, nullptr, 0, nullptr);
    } else if (name == gensym("direct")) {
        // The parse has to come first: the deferred worker takes its values from direct_shelf and
        // not from these atoms.
        if (TakeShelfAttribute(x, x->direct_shelf, argc, argv, "unknown direct parameters"))
            tarnoverb_control_defer_msg(x, name, argc, argv);
    } else if (name == gensym("room")) {
        if (TakeShelfAttribute(x, x->room_shelf, argc, argv, "unknown room parameters"))
            tarnoverb_control_defer_msg(x, name, argc, argv);
    } else if (name == gensym("early")) {
        if (TakeShelfAttribute(x, x->early_shelf, argc, argv, "unknown early parameters"))
            tarnoverb_control_defer_msg(x, name, argc, argv);
    } else if (name == gensym("cluster")) {
        if (TakeShelfAttribute(x, x->cluster_shelf, argc, argv, "unknown cluster parameters"))
            tarnoverb_control_defer_msg(x, name, argc, argv);
    } else {
        // Number and flag parameters. Their count and type are checked by ValueWorker or
        // FlagWorker, not here.
        static char const* const deferred[] = {
            "gain", "tr0", "trl", "trm", "trh", "fl", "fh", "early_start", "early_end", "early_distr",
            "early_shape", "early_width", "cluster_start", "cluster_end", "cluster_distr", "reverb_start",
            "modaldensity", "roomairabsorption", "roomairrolloff", "infinite"};
        for (char const* d : deferred) {
            if (name == gensym(d)) {
                tarnoverb_control_defer_msg(x, name, argc, argv);
                return;
            }
        }
        object_error(Obj(x), "unknown attribute %s", name ? name->s_name : "");
    }
}

}  // namespace

// Installed as the setter of every attribute in the panel's table. The name is checked before the
// move to the main thread, while an error code can still be returned. After that the result is
// MAX_ERR_NONE, and a refused value shows up as a posted error.
t_max_err tarnoverb_control_attr_set(tarnoverb_control_t* x, t_object* attr, long argc, t_atom* argv)
{
    // An empty write is ignored and is no error.
    if (argc <= 0 || !argv)
        return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    // Must hold each name that attr_set_main handles: the counts, the title, the four shelves and
    // the names in its deferred list.
    static char const* const known[] = {
        "numsources", "numspeakers", "numinternals", "windowtitle", "direct", "room", "early", "cluster",
        "gain", "tr0", "trl", "trm", "trh", "fl", "fh", "early_start", "early_end", "early_distr", "early_shape",
        "early_width", "cluster_start", "cluster_end", "cluster_distr", "reverb_start", "modaldensity",
        "roomairabsorption", "roomairrolloff", "infinite"};
    bool isKnown = false;
    for (char const* k : known)
        isKnown = isKnown || name == gensym(k);
    if (!isKnown) {
        object_error(Obj(x), "unknown attribute %s", name ? name->s_name : "");
        return MAX_ERR_GENERIC;
    }
    OnMain<attr_set_main>(x, name, argc, argv);
    return MAX_ERR_NONE;
}

// ---- message handlers ---------------------------------------------------------------

namespace {

void roomsize_main(tarnoverb_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    // Takes a float and no integer: 10. is accepted, 10 is refused. Extra atoms pass this test,
    // but ValueWorker wants exactly one, so "10. 20." is refused there.
    if (argc < 1 || !argv || atom_gettype(argv) != A_FLOAT) {
        Refuse(x, argc, argv, "unknown roomsize parameters");
        return;
    }
    tarnoverb_control_defer_msg(x, gensym("roomsize"), argc, argv);
}

// Recognises the "key number" form. The count is tested first, so argv + 1 is read only when it
// exists.
bool KeyAndNumber(long argc, t_atom* argv)
{
    return argc >= 2 && argv && atom_gettype(argv) == A_SYM && IsNumber(argv + 1);
}

// Translates a key into a parameter name and sends on its number. For example "reverb tr0 2.5"
// becomes tr0 with the one atom 2.5, which reaches SetDecayTime.
void reverb_main(tarnoverb_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (!KeyAndNumber(argc, argv)) {
        Refuse(x, argc, argv, "unknown reverb parameters");
        return;
    }
    struct Key {
        char const* key;
        char const* parameter;
    };
    // Only some keys differ from the parameter names: start, air and airfreq. The right-hand names
    // must exist in the deferral table.
    static const Key keys[] = {
        {"start", "reverb_start"}, {"gain", "gain"}, {"tr0", "tr0"}, {"trl", "trl"}, {"trm", "trm"},
        {"trh", "trh"}, {"fl", "fl"}, {"fh", "fh"}, {"modaldensity", "modaldensity"}, {"infinite", "infinite"},
        {"air", "roomairabsorption"}, {"airfreq", "roomairrolloff"}};
    t_symbol* key = atom_getsym(argv);
    for (Key const& k : keys) {
        if (key == gensym(k.key)) {
            // Passes one atom whatever follows it, which is what ValueWorker demands. For infinite
            // and air the number must still be an integer, since FlagWorker checks that.
            tarnoverb_control_defer_msg(x, gensym(k.parameter), 1, argv + 1);
            return;
        }
    }
    Refuse(x, argc, argv, "unknown reverb parameters");
}

// Pairs the word used in an early or cluster message with a selector of the deferral table.
struct Key {
    char const* key;
    char const* parameter;
};

// A keyed single timing value, else a shelf form parsed into the working set.
template <size_t N>
void TimingOrShelf(tarnoverb_control_t* x, long argc, t_atom* argv, Key const (&keys)[N],
                   Vorn::HLShelfParameters& shelf, char const* selector, char const* refusal)
{
    // A key that isn't in the list is no error yet: the loop ends and the whole list is offered to
    // the shelf parser, so keyed shelf forms get through as well. "early end 0.08" stops here and
    // becomes early_end with 0.08.
    if (KeyAndNumber(argc, argv)) {
        t_symbol* key = atom_getsym(argv);
        for (Key const& k : keys) {
            if (key == gensym(k.key)) {
                tarnoverb_control_defer_msg(x, gensym(k.parameter), 1, argv + 1);
                return;
            }
        }
    }
    // The parser works directly on the working set, so it starts from the filter's current values.
    if (argc < 1 || !argv || !atoms2hlshelf(shelf, static_cast<int>(argc), argv)) {
        Refuse(x, argc, argv, refusal);
        return;
    }
    // The selector starts the worker; the values it uses are those just parsed into the shelf.
    tarnoverb_control_defer_msg(x, gensym(selector), argc, argv);
}

void early_main(tarnoverb_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    static const Key keys[] = {{"start", "early_start"},
                               {"end", "early_end"},
                               {"distr", "early_distr"},
                               {"width", "early_width"},
                               {"shape", "early_shape"}};
    TimingOrShelf(x, argc, argv, keys, x->early_shelf, "early", "unknown early parameters");
}

void cluster_main(tarnoverb_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    // Width and shape exist here but not for the cluster, where those words would go on to the
    // shelf parser.
    static const Key keys[] = {{"start", "cluster_start"}, {"end", "cluster_end"}, {"distr", "cluster_distr"}};
    TimingOrShelf(x, argc, argv, keys, x->cluster_shelf, "cluster", "unknown cluster parameters");
}

// For the two filters without timing keys; otherwise it ends the same way as TimingOrShelf.
void ShelfMessage(tarnoverb_control_t* x, long argc, t_atom* argv, Vorn::HLShelfParameters& shelf,
                  char const* selector, char const* refusal)
{
    if (argc < 1 || !argv || !atoms2hlshelf(shelf, static_cast<int>(argc), argv)) {
        Refuse(x, argc, argv, refusal);
        return;
    }
    tarnoverb_control_defer_msg(x, gensym(selector), argc, argv);
}

void direct_main(tarnoverb_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    ShelfMessage(x, argc, argv, x->direct_shelf, "direct", "unknown direct parameters");
}

void room_main(tarnoverb_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    ShelfMessage(x, argc, argv, x->room_shelf, "room", "unknown room parameters");
}

// The view's appliers work on the view part of the record, hence &x->v and not x.
void HandOver(tarnoverb_control_t* x, ViewerApplier applier, long argc, t_atom* argv)
{
    ViewerHandOver(&x->v, applier, argc, argv);
}

// Handles "index key value" for a single property and gives everything else to the position
// reader. Sources are numbered from 1 in messages and from 0 in the arrays and in the view.
void source_main(tarnoverb_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    // A symbol in first place reads as 0 and is refused below, as is an empty message.
    const long index = argc > 0 && argv ? static_cast<long>(atom_getlong(argv)) : 0;
    const long n = std::min<long>(x->v.numsources, kMaxSources);
    // Past this test argv is known to be non-null, since without a list the index would be 0.
    if (index < 1 || index > n) {
        object_error(Obj(x), "invalid source index %ld", static_cast<long>(index));
        return;
    }
    const long i = index - 1;
    // Six atoms fit the longest form, the position; the first is the zero-based index in all of
    // them.
    t_atom av[6];
    atom_setlong(av, i);
    if (argc == 3 && atom_gettype(argv + 1) == A_SYM) {
        t_symbol* key = atom_getsym(argv + 1);
        t_atom* value = argv + 2;
        const bool symbol = atom_gettype(value) == A_SYM;
        // The value's type is part of the match, so a number after orientationmode falls through
        // to the position reader. The symbol is stored in the record and then sent to the view;
        // color and name work the same way.
        if (symbol && key == gensym("orientationmode")) {
            x->v.orientationmode[i] = atom_getsym(value);
            atom_setsym(av + 1, atom_getsym(value));
            HandOver(x, Viewer_Set_SourceOrientationMode_deferred, 2, av);
            return;
        }
        if (symbol && key == gensym("color")) {
            x->v.sourcecolor[i] = atom_getsym(value);
            atom_setsym(av + 1, atom_getsym(value));
            HandOver(x, Viewer_Set_SourceColor_deferred, 2, av);
            return;
        }
        if (symbol && key == gensym("name")) {
            x->v.name[i] = atom_getsym(value);
            atom_setsym(av + 1, atom_getsym(value));
            HandOver(x, Viewer_Set_SourceName_deferred, 2, av);
            return;
        }
        // These two share one atom layout and differ only in the applier. Unlike the symbol
        // properties, the number is not written to the record here.
        if (IsNumber(value) && (key == gensym("aperture") || key == gensym("radius"))) {
            atom_setfloat(av + 1, atom_getfloat(value));
            atom_setlong(av + 2, 1);
            atom_setlong(av + 3, 0);
            HandOver(x, key == gensym("aperture") ? Viewer_Set_SourceAperture_deferred : Viewer_Set_SourceRadius_deferred,
                     4, av);
            return;
        }
        // An angle past the float range goes on to the position reader, which refuses it.
        if (IsNumber(value) && key == gensym("yaw") && std::isfinite(static_cast<float>(atom_getfloat(value)))) {
            atom_setfloat(av + 1, atom_getfloat(value));
            atom_setlong(av + 2, 1);
            HandOver(x, Viewer_Set_SourceYaw_deferred, 3, av);
            return;
        }
    }
    // Starts from the stored position, so a coordinate the reader does not write keeps its value.
    // Source 2 has i = 1 and uses slots 3, 4 and 5.
    tarnomax::Point3 p{x->v.sourcespositions[3 * i], x->v.sourcespositions[3 * i + 1], x->v.sourcespositions[3 * i + 2]};
    unsigned int parsed = 0;
    // parsed is looked at only after the reader has succeeded, and it is checked against the count
    // before it is used as an index.
    if (!get_source_coordinates_from_atoms(Obj(x), static_cast<unsigned>(n), static_cast<unsigned long>(argc), argv,
                                           parsed, p) ||
        parsed >= static_cast<unsigned>(n)) {
        Refuse(x, argc, argv, "unknown source message");
        return;
    }
    atom_setlong(av, static_cast<long>(parsed));
    // The new position is handed to the view and not stored here.
    atom_setfloat(av + 1, p.x);
    atom_setfloat(av + 2, p.y);
    atom_setfloat(av + 3, p.z);
    atom_setlong(av + 4, 1);
    atom_setlong(av + 5, 0);
    HandOver(x, Viewer_Set_SoucesPositions_deferred, 6, av);
}

// Sends the whole speaker set from the record, so callers must write their change there first.
// With 6 speakers the list has 18 coordinates and a final 1, 19 atoms in all.
void AllSpeakersToView(tarnoverb_control_t* x)
{
    const long m = std::min<long>(x->v.numspeakers, kMaxSpeakers);
    if (m <= 0)
        return;
    // Sized for the largest set, 3 * 64 + 1 = 193 atoms; m is capped above so that the loop stays
    // inside.
    t_atom av[3 * kMaxSpeakers + 1];
    for (long k = 0; k < 3 * m; ++k)
        atom_setfloat(av + k, x->v.speakerspositions[k]);
    atom_setlong(av + 3 * m, 1);
    HandOver(x, Viewer_Set_SpeakersPositions_deferred, 3 * m + 1, av);
}

void speaker_main(tarnoverb_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    const long m = std::min<long>(x->v.numspeakers, kMaxSpeakers);
    // The name form is recognised first, so that "name" never reaches the coordinate reader. It
    // needs an integer index.
    if (argc >= 3 && argv && atom_gettype(argv) == A_LONG && atom_gettype(argv + 1) == A_SYM &&
        atom_getsym(argv + 1) == gensym("name")) {
        const long index = static_cast<long>(atom_getlong(argv));
        if (index < 1 || index > m) {
            object_error(Obj(x), "invalid speaker index %ld", static_cast<long>(index));
            return;
        }
        // Without a view there is nothing to rename, and the message ends without an error.
        if (!x->v.planeComponent)
            return;
        if (atom_gettype(argv + 2) != A_SYM) {
            Refuse(x, argc, argv, "invalid speaker message");
            return;
        }
        t_atom av[2];
        // Numbered from 1 in the message, from 0 in the view.
        atom_setlong(av, index - 1);
        atom_setsym(av + 1, atom_getsym(argv + 2));
        HandOver(x, Viewer_Set_SpeakerName_deferred, 2, av);
        return;
    }
    if (m <= 0)
        return;
    // Starts from the origin and not from the stored position as in source_main, so a coordinate
    // the reader leaves alone becomes 0.
    tarnomax::Point3 p{0.f, 0.f, 0.f};
    // Without a leading index the parser names no speaker; nothing moves then.
    unsigned int index = static_cast<unsigned>(m);
    if (!get_speaker_coordinates_from_atoms(Obj(x), static_cast<unsigned>(m), static_cast<unsigned long>(argc), argv,
                                            p, index))
        return;
    // m is one past the last valid index. With 6 speakers an index still at 6 means that the
    // reader named none, and the message is refused before the array is touched.
    if (index >= static_cast<unsigned>(m)) {
        Refuse(x, argc, argv, "invalid speaker message");
        return;
    }
    // Stored before the call below, which reads this array.
    x->v.speakerspositions[3 * index] = p.x;
    x->v.speakerspositions[3 * index + 1] = p.y;
    x->v.speakerspositions[3 * index + 2] = p.z;
    AllSpeakersToView(x);
}

void speakers_main(tarnoverb_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    const long m = std::min<long>(x->v.numspeakers, kMaxSpeakers);
    if (m <= 0)
        return;
    // A working copy filled with the current positions. If the reader fails, the record and the
    // view keep their old state.
    std::vector<tarnomax::Point3> points(static_cast<size_t>(m));
    for (long k = 0; k < m; ++k)
        points[static_cast<size_t>(k)] = {x->v.speakerspositions[3 * k], x->v.speakerspositions[3 * k + 1],
                                          x->v.speakerspositions[3 * k + 2]};
    if (!get_speakers_coordinates_from_atoms(Obj(x), static_cast<unsigned>(m), static_cast<unsigned long>(argc), argv,
                                             points.data()))
        return;
    // Reached only after the whole list has been read, so the set is replaced in one go.
    for (long k = 0; k < m; ++k) {
        x->v.speakerspositions[3 * k] = points[static_cast<size_t>(k)].x;
        x->v.speakerspositions[3 * k + 1] = points[static_cast<size_t>(k)].y;
        x->v.speakerspositions[3 * k + 2] = points[static_cast<size_t>(k)].z;
    }
    AllSpeakersToView(x);
}

}  // namespace

void tarnoverb_control_roomsize(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    // This handler and the ones after it only move to the main thread; parsing and errors belong
    // to the matching _main function.
    OnMain<roomsize_main>(x, s, argc, argv);
}

void tarnoverb_control_reverb(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    OnMain<reverb_main>(x, s, argc, argv);
}

void tarnoverb_control_early(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    OnMain<early_main>(x, s, argc, argv);
}

void tarnoverb_control_cluster(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    OnMain<cluster_main>(x, s, argc, argv);
}

void tarnoverb_control_direct(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    OnMain<direct_main>(x, s, argc, argv);
}

void tarnoverb_control_room(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    OnMain<room_main>(x, s, argc, argv);
}

void tarnoverb_control_source(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    OnMain<source_main>(x, s, argc, argv);
}

void tarnoverb_control_speaker(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    OnMain<speaker_main>(x, s, argc, argv);
}

void tarnoverb_control_speakers(tarnoverb_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    OnMain<speakers_main>(x, s, argc, argv);
}

void tarnoverb_control_bang(tarnoverb_control_t* x)
{
    // No atoms to check, so bang and reset skip the main-thread parser and go straight to the
    // deferral table.
    tarnoverb_control_defer_msg(x, gensym("bang"), 0, nullptr);
}

void tarnoverb_control_reset(tarnoverb_control_t* x)
{
    tarnoverb_control_defer_msg(x, gensym("reset"), 0, nullptr);
}

void tarnoverb_control_assist(tarnoverb_control_t*, void*, long kind, long index, char* text)
{
    if (!text)
        return;
    // For any other kind the text is left untouched. The size 256 is the room taken for granted in
    // the caller's buffer.
    if (kind == ASSIST_INLET)
        std::snprintf(text, 256, "inlet");
    else if (kind == ASSIST_OUTLET)
        std::snprintf(text, 256, "%s", index == 0 ? "outlet" : "dumpout");
}

// Serves both the open message and a double click on the box.
void tarnoverb_control_dblclick(tarnoverb_control_t* x)
{
    // The window pointer is passed by address, so the toolkit call can keep the window it opens in
    // the record.
    if (x->component)
        tarnomax::OpenWindowWithJuceComponent(Obj(x), &x->window, x->component, x->windowtitle);
}

void tarnoverb_control_wclose(tarnoverb_control_t* x)
{
    // Takes the same window slot as the opening call; the component itself stays alive for the
    // next opening.
    if (x->component)
        tarnomax::CloseWindowWithJuceComponent(Obj(x), &x->window, x->component);
}

// ---- inspection -------------------------------------------------------------------

long tarnoverb_control_panelstate(tarnoverb_control_t* x, long what, long index, float* out, long capacity)
{
    // Reads the panel itself and not the record, so a host can compare the two. The result is the
    // number of floats written, and 0 means nothing was written: no panel, no buffer, too little
    // room, or a bad index or request.
    TarnoVerbComponent* p = x->component;
    if (!p || !out)
        return 0;
    switch (what) {
    case 0: {
        if (capacity < 20)
            return 0;
        // The order is the contract with the caller: seven reverb values, five early, three
        // cluster, then start, density, the two flags as 1 or 0, and the rolloff. Append and don't
        // reorder.
        const float values[20] = {p->GetReverbGain(),   p->GetDecayTime(),     p->GetDecayTimeLow(),
                                  p->GetDecayTimeMed(), p->GetDecayTimeHigh(), p->GetFreqLow(),
                                  p->GetFreqHigh(),     p->GetEarlyMin(),      p->GetEarlyMax(),
                                  p->GetEarlyDistr(),   p->GetEarlyShape(),    p->GetEarlyWidth(),
                                  p->GetClusterMin(),   p->GetClusterMax(),    p->GetClusterDistr(),
                                  p->GetReverbStart(),  p->GetModalDensity(),  p->GetAirAbsorption() ? 1.f : 0.f,
                                  p->GetInfinite() ? 1.f : 0.f, p->GetAirRollOff()};
        std::copy(values, values + 20, out);
        return 20;
    }
    case 1: {
        if (capacity < 24)
            return 0;
        Vorn::HLShelfParameters s[4];
        p->GetDirectParameters(s[0]);
        p->GetRoomParameters(s[1]);
        p->GetEarlyParameters(s[2]);
        p->GetClusterParameters(s[3]);
        // Six floats per filter: direct at 0, room at 6, early at 12 and cluster at 18, 24 in all.
        for (int k = 0; k < 4; ++k)
            controlpanel::StoreShelf(out + 6 * k, s[k]);
        return 24;
    }
    case 2: {
        // The index counts from 0 here, unlike in the source message.
        if (capacity < 3 || index < 0 || index >= x->v.numsources)
            return 0;
        Vorn::CartesianVector c(0.f, 0.f, 0.f);
        p->GetSourcePosition(static_cast<unsigned>(index), c);
        out[0] = c.x;
        out[1] = c.y;
        out[2] = c.z;
        return 3;
    }
    case 3: {
        const long m = x->v.numspeakers;
        // Needs room for the whole set, 18 floats for 6 speakers; a smaller buffer gets nothing,
        // not a part.
        if (m <= 0 || capacity < 3 * m)
            return 0;
        std::vector<Vorn::CartesianVector> c(static_cast<size_t>(m));
        p->GetSpeakersPositions(c.data());
        for (long k = 0; k < m; ++k) {
            out[3 * k] = c[static_cast<size_t>(k)].x;
            out[3 * k + 1] = c[static_cast<size_t>(k)].y;
            out[3 * k + 2] = c[static_cast<size_t>(k)].z;
        }
        return 3 * m;
    }
    default:
        return 0;
    }
}

// ---- life cycle ---------------------------------------------------------------------

void* tarnoverb_control_new(t_symbol*, long argc, t_atom* argv)
{
    // Builds the object in a fixed order: defaults, box arguments, panel, listener, outlets, first
    // report. The panel's size is fixed when it is made, so the counts must be known before that.
    auto* x = static_cast<tarnoverb_control_t*>(object_alloc(tarnoverb_control_class));
    if (!x)
        return nullptr;
    // While a box is being made, Max keeps it in the s_thing of this symbol, so it has to be
    // fetched now.
    x->v.box = gensym("#B")->s_thing;
    // Leaves the counts open to the box arguments; see SetCount.
    x->created = 0;
    // The pointers are cleared before anything can fail, because object_free on a half-built
    // object leads to tarnoverb_control_free, which reads them.
    x->v.planeComponent = nullptr;
    x->window = nullptr;
    x->component = nullptr;
    x->listener = nullptr;
    x->outlet = nullptr;
    x->direct_shelf = x->room_shelf = x->early_shelf = x->cluster_shelf = DefaultShelf();
    // The registered defaults, so a box without counts gets the panel the
    // inspector promises.
    InitializeViewerDefaults(&x->v);
    // These numbers repeat the default texts in the attribute table, and the position counts
    // follow as three values per item.
    x->v.numsources = 6;
    x->v.numspeakers = 6;
    x->v.numSourcesPositionValues = 3 * x->v.numsources;
    x->v.numSpeakersPositionValues = 3 * x->v.numspeakers;
    x->numinternals = 8;
    x->windowtitle = gensym("TarnoVerb Control");
    // Copies the default working sets into the attribute arrays, so both views of each filter
    // agree from the start.
    controlpanel::StoreShelf(x->direct, x->direct_shelf);
    controlpanel::StoreShelf(x->room, x->room_shelf);
    controlpanel::StoreShelf(x->early, x->early_shelf);
    controlpanel::StoreShelf(x->cluster, x->cluster_shelf);

    // Comes before the panel is made, since the counts it brings in are read just below.
    t_dictionary* d = controlpanel::ApplyBoxDictionary(Obj(x), argc, argv);
    if (!d)
        return nullptr;

    // An exception must not pass into Max, which called this function through a C interface; it
    // becomes a posted error and a null panel.
    try {
        x->component = createTarnoVerbComponent(static_cast<unsigned>(x->v.numsources),
                                                static_cast<unsigned>(x->v.numspeakers),
                                                static_cast<unsigned>(x->numinternals));
    } catch (std::exception const& e) {
        object_error(Obj(x), "couldnt create object : %s", e.what());
        x->component = nullptr;
    }
    if (!x->component) {
        object_error(Obj(x), "couldnt create object");
        object_free(x);
        return nullptr;
    }
    // created is still 0 in this pass, so the counts are stored again, clamped as before, from the
    // same dictionary the panel was sized with.
    attr_dictionary_process(x, d);

    // The plane is borrowed from the panel and must not be deleted separately.
    x->v.planeComponent = x->component->GetPlane();
    if (!x->v.planeComponent) {
        object_error(Obj(x), "couldnt create object");
        object_free(x);
        return nullptr;
    }
    try {
        x->listener = new MaxTarnoVerbListener(x);
    } catch (std::exception const&) {
        x->listener = nullptr;
    }
    if (!x->listener) {
        object_error(Obj(x), "couldnt create object");
        object_free(x);
        return nullptr;
    }
    // From here on the counts are frozen, which is why the pass below may repeat them but not
    // change them.
    x->created = 1;
    attr_dictionary_process(x, d);

    t_atom off;
    atom_setlong(&off, 0);
    object_attr_setvalueof(x, gensym("showaperture"), 1, &off);

    // This host numbers outlets in creation order: the left outlet first.
    x->outlet = outlet_new(x, nullptr);
    // Made second, so it is the right one. Storing it under dumpout lets Max find it for attribute
    // queries.
    void* dumpout = outlet_new(x, nullptr);
    object_obex_store(x, gensym("dumpout"), static_cast<t_object*>(dumpout));

    // Added only once the outlet exists, because the listener's reports are sent out of it.
    x->component->addListener(x->listener);
    InitializeVornViewer(&x->v);
    // Same order as in bang: flush what is pending, then report everything, so the full state
    // comes last.
    Settle();
    x->component->ForceUpdate();
    return x;
}

void tarnoverb_control_free(tarnoverb_control_t* x)
{
    if (!x)
        return;
    // The view is the panel's own and goes with it.
    x->v.planeComponent = nullptr;
    // Also reached from the failure paths of tarnoverb_control_new, where the listener, the window
    // or even the panel may still be null.
    controlpanel::FreePanel(x->window, x->component, x->listener);
}
