/*
 * Prints reference text for externals from what their classes register, in two forms: a one-line
 * list of every class that loads, or a full page for one object. For a page, the box text is
 * parsed, its class loaded and an object made from it, whose attributes, messages, inlets and
 * outlets are then printed in that order. If the object cannot be made, the page falls back to the
 * class's own attributes and leaves out the inlets and outlets. Message arguments come from the
 * registered types, or from a hand-written table where the type says no more than "any atoms". The
 * search path has to be set before a class is loaded, and console entries are collected and
 * cleared around the making of the object.
 */
#include "VornHostDescribe.h"

#include "maxapi/MaxHost.h"
#include "maxintegration/TarnoMaxAttributes.h"
#include "maxintegration/TarnoMaxXmlDocumentation.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vornhost {
namespace {

// Every atom of a property of an attribute record, as text.
std::string Property(t_object* attribute, const char* name)
{
    // Both start empty and are filled by the call below, which hands over an array that this
    // function then has to free.
    long ac = 0;
    t_atom* av = nullptr;
    std::string text;
    // A null attribute or a property that does not exist gives an empty string, which callers take
    // as "nothing to print".
    if (attribute && object_attr_getvalueof(attribute, gensym(name), &ac, &av) == MAX_ERR_NONE) {
        // A long run of one value (a default per channel) is shown once, with its count.
        bool same = ac > 4;
        // Values are compared as text, so numbers that print alike count as equal. Up to four
        // values are written out in full even when equal; eight equal values v become "v (x 8)".
        // The loop stops at the first value that differs.
        for (long i = 1; same && i < ac; ++i) same = maxhost::AtomsToText(1, av + i) == maxhost::AtomsToText(1, av);
        text = same ? maxhost::AtomsToText(1, av) + " (x " + std::to_string(ac) + ")" : maxhost::AtomsToText(ac, av);
    }
    sysmem_freeptr(av);
    return text;
}

// A class carries its description and version as the labels of attributes of those names, so it is
// the "label" property that is read and not the attribute's value.
std::string ClassLabel(t_class* c, const char* attribute)
{
    return Property(class_attr_get(c, gensym(attribute)), "label");
}

// What the messages that read their own arguments take ("" for any class):
// the message table says only "any atoms" for them.
struct MessageForm {
    // The empty string marks an entry for any class; an entry with a class name takes precedence
    // over it.
    const char* className;
    const char* message;
    const char* form;
};
// Forms several classes share.
#define kListenerForm "yaw|pitch|roll <degrees> | rpy <roll> <pitch> <yaw> | [format] <coordinates>"
// These are macros and not constants because some table entries join them to a literal in front,
// which works on string literals alone.
#define kViewerSourceForm "<index> yaw|aperture|radius <value> | <index> name|color|orientationmode <symbol> | <index> [format] <coordinates>"
#define kSpeakerNameForm "<number> name <symbol> | <number> [format] <coordinates>"
#define kViewerSetForm "source|speaker|speakers|listener <the arguments of that message>: applied without an echo"
// What a shelf message takes (gains in dB, corners in Hz).
#define kShelfForms "<G0> <Gl> <Gm> <Gh> <fl> <fh> | gains <G0> <Gl> <Gm> <Gh> | freqs <fl> <fh> | G0|Gl|Gm|Gh|fl|fh <value> | g0|gl|gm|gh <linear gain>"
// Read by FormOf for messages registered with A_GIMME. The text is only printed, so a change in
// what an object accepts has to be copied here by hand. A class entry may stand before or after
// the general one for the same message.
const MessageForm kForms[] = {
    {"", "postattributes", "[attribute]"},
    {"", "dump", "[attribute]"},
    {"", "reset", "[attribute]"},
    {"", "source", "<index> [format] <coordinates>"},
    {"", "loudspeakers", "[format] <coordinates of every loudspeaker>"},
    {"", "speakers", "[format] <coordinates of every loudspeaker>"},
    {"", "loudspeaker", "<number> [format] <coordinates>"},
    {"", "speaker", "<number> [format] <coordinates>"},
    {"", "listener", "yaw <degrees> | [format] <coordinates>"},
    {"", "corners", "<four numbers>"},
    {"", "delay", "<channel> <ms>"},
    {"", "channel", "<channel> cascade <stage> freq|gain|Q|type <value>"},
    {"", "list", "<G0> <Gl> <Gm> <Gh> (dB) <fl> <fh> (Hz)"},
    {"", "params", kShelfForms},
    {"", "gains", "<G0> <Gl> <Gm> <Gh> (dB)"},
    {"", "g0", "<linear power factor, above 0>"},
    {"", "gl", "<linear power factor, above 0>"},
    {"", "gm", "<linear power factor, above 0>"},
    {"", "gh", "<linear power factor, above 0>"},
    {"", "freqs", "<fl> <fh> (Hz)"},
    {"vorn.reverb~", "freq", "<fl> <fh> (Hz)"},
    {"vorn.reverb~", "times", "<tr0> <trl> <trm> <trh>"},
    {"vorn.delgen", "minmax", "<min> <max> <distribution 0.1..0.9>"},
    {"vorn.delgen", "minsum", "<min> <sum> <distribution 0.1..0.9>"},
    {"vorn.rtconv~", "fir", "<slot> <buffer> [channel] | <slot> clear | <slot> roundmode truncate|zeropad | <slot> normalization <0|1>"},
    {"vorn.pan~", "source", "<index> spread <0..100> | <index> spreadxyz <x> <y> <z> | <index> mute <0|1> | <index> [format] <coordinates>"},
    {"vorn.vorn~", "source",
     "<index> <key> <value> | <index> early width <degrees> | <index> omni|axis <shelf values> | <index> [format] <coordinates>;"
     " keys pres warmth bril prer revp env yaw pitch aperture mute air doppler reverb dropmode drop pan_rev"
     " sourceinputgain sourceoutputgain radius"},
    {"vorn.vorn~", "room",
     "<index> <key> <value> | <index> cluster start|end|distr <value> | <index> early start|end|distr|shape <value> |"
     " <index> reverb start|modaldensity|fl|fh <value>; keys reverberance heaviness liveness air airfreq infinite active"
     " roominputgain roomoutputgain"},
    {"vorn.vorn~", "info", "[source|room <index>]"},
    {"vorn.vorn~", "channel", "<channel> delay <ms> | <channel> cascade <stage> freq|gain|Q|type <value>"},
    // The scene-view messages every viewer host shares (angles in degrees).
    {"vorn.viewer", "listener", kListenerForm},
    {"vorn.viewer.embedded", "listener", kListenerForm},
    {"vorn.ruzo", "listener", kListenerForm},
    {"tarnoverb~.control", "listener", kListenerForm},
    {"vorn.rel2abs", "listener", kListenerForm},
    {"vorn.abs2rel", "listener", kListenerForm},
    {"", "rotate", "<source, 0 for all> <yaw> <pitch> <roll>"},
    {"", "hidesource", "[source]"},
    {"", "showsource", "[source]"},
    {"", "hidespeaker", "[loudspeaker]"},
    {"", "showspeaker", "[loudspeaker]"},
    {"", "areas",
     "<area> clear | <area> color <red> <green> <blue> <alpha> | <area> name <symbol> | <area> [format] <coordinates of up to 64 points>"},
    {"tarnoverb~", "reverb", "<key> <value>; keys start airfreq tr0 trl trm trh fl fh modaldensity gain infinite air"},
    {"tarnoverb~", "clear", "no arguments"},
    {"vorn.hrtf.infos", "source", "1 [format] <coordinates> (its one source)"},
    {"vorn.converter", "source", "[index] [format] <coordinates> (no index: 1)"},
    {"vorn.converter", "speaker", "[number] [format] <coordinates> (no number: 1)"},
    {"vorn.converter", "loudspeaker", "[number] [format] <coordinates> (no number: 1)"},
    {"vorn.distance", "source", "[index] [format] <coordinates>"},
    {"vorn.pan", "source", "<index> spread <0..100> | <index> spreadxyz <x> <y> <z> | <index> [format] <coordinates>"},
    {"vorn.rel2abs", "source", "<index> yaw <degrees> | <index> [format] <coordinates>"},
    {"vorn.abs2rel", "source", "<index> yaw <degrees> | <index> [format] <coordinates>"},
    // The scene view's own source properties and loudspeaker names.
    {"vorn.viewer", "source", kViewerSourceForm},
    {"vorn.viewer.embedded", "source", kViewerSourceForm},
    {"tarnoverb~.control", "source", kViewerSourceForm},
    {"vorn.viewer", "speaker", kSpeakerNameForm},
    {"vorn.viewer", "loudspeaker", kSpeakerNameForm},
    {"vorn.viewer.embedded", "speaker", kSpeakerNameForm},
    {"vorn.viewer.embedded", "loudspeaker", kSpeakerNameForm},
    {"tarnoverb~.control", "speaker", kSpeakerNameForm},
    {"tarnoverb~.control", "loudspeaker", kSpeakerNameForm},
    {"vorn.ruzo", "speaker", kSpeakerNameForm},
    {"vorn.ruzo", "loudspeaker", kSpeakerNameForm},
    {"vorn.viewer", "set", kViewerSetForm},
    {"vorn.viewer.embedded", "set", kViewerSetForm},
    {"tarnoverb~.control", "direct", kShelfForms},
    {"tarnoverb~.control", "room", kShelfForms},
    {"tarnoverb~.control", "early", "start|end|distr|width|shape <value> | " kShelfForms},
    {"tarnoverb~.control", "cluster", "start|end|distr <value> | " kShelfForms},
    {"tarnoverb~.control", "reverb", "<key> <value>; keys start airfreq tr0 trl trm trh fl fh modaldensity gain infinite air"},
    {"tarnoverb~.control", "roomsize", "<cubic metres, a float>"},
    {"vorn.ruzo", "source",
     "<index> <key> <value> | <index> early width <degrees> | <index> omni|axis <shelf values> |"
     " <index> name|color|orientationmode|dropmode <symbol> | <index> [format] <coordinates>;"
     " keys pres warmth bril prer revp env yaw pitch aperture mute solo air doppler reverb drop pan_rev"
     " sourceinputgain sourceoutputgain radius"},
    {"vorn.ruzo", "room",
     "<index> <key> <value> | <index> cluster start|end|distr <value> | <index> early start|end|distr|shape <value> |"
     " <index> reverb start|modaldensity|fl|fh <value>; keys reverberance heaviness liveness size air airfreq infinite"
     " active roominputgain roomoutputgain"},
    {"vorn.ruzo", "channel", "<channel> delay <ms> | <channel> cascade <stage> freq|gain|Q|type <value>"},
    {"vorn.ruzo", "set", "source|room|channel|speakers|speaker <the arguments of that message>: changed without output"},
    {"vorn.ruzo", "open", "[output | options | source <index> | room <index>]"},
};

// Looks for the entry of this very class and remembers the general one in passing. "source" for
// vorn.pan~ first meets the general entry, keeps it, goes on and returns the vorn.pan~ text with
// its spread forms; a class with no entry of its own gets the general text. Null means that the
// table does not know the message, and the caller falls back to ArgumentForm.
const char* FormOf(const std::string& className, const std::string& message)
{
    const char* generic = nullptr;
    for (const MessageForm& f : kForms) {
        if (message != f.message) continue;
        // An exact match ends the search at once, so of two entries for the same class and message
        // the earlier one wins.
        if (className == f.className) return f.form;
        if (!*f.className) generic = f.form;
    }
    return generic;
}

// Spells out the registered argument types in order, with square brackets around those that have a
// default. A_LONG, A_DEFFLOAT, A_NOTHING becomes "int [float]".
std::string ArgumentForm(const t_messlist& m)
{
    std::string form;
    for (char type : m.m_type) {
        const char* word = nullptr;
        switch (type) {
        // This break leaves the switch with word still null; the test after the switch is what
        // ends the loop. A type that is not listed prints "?" and the loop goes on.
        case A_NOTHING: break;
        case A_LONG: word = "int"; break;
        case A_FLOAT: word = "float"; break;
        case A_SYM: word = "symbol"; break;
        case A_DEFLONG: word = "[int]"; break;
        case A_DEFFLOAT: word = "[float]"; break;
        case A_DEFSYM: word = "[symbol]"; break;
        case A_GIMME: word = "any atoms"; break;
        default: word = "?"; break;
        }
        if (!word) break;
        if (!form.empty()) form += ' ';
        form += word;
    }
    return form.empty() ? "no arguments" : form;
}

// Prints one line with type, range, units, default and label, then up to two indented lines with
// the choices and the description. Each part is left out when its property is empty, so an
// attribute with few properties gives a short line without stray separators.
void PrintAttribute(t_object* a, const std::string& name)
{
    std::string type;
    tarnomax::GetAttributeType(a, type);
    std::printf("  %s (%s", name.c_str(), type.c_str());
    const std::string min = Property(a, "minvalue"), max = Property(a, "maxvalue");
    // One bound is enough to print the range, and the side that is missing stays blank: a maximum
    // of 12 alone shows nothing before the "..".
    if (!min.empty() || !max.empty()) std::printf(", %s .. %s", min.empty() ? "" : min.c_str(), max.empty() ? "" : max.c_str());
    const std::string units = Property(a, "units");
    if (!units.empty()) std::printf(", %s", units.c_str());
    const std::string def = Property(a, "default");
    if (!def.empty()) std::printf(", default %s", def.c_str());
    std::printf(")");
    const std::string label = Property(a, "label");
    if (!label.empty()) std::printf(": %s", label.c_str());
    std::printf("\n");
    const std::string choices = Property(a, "enumvals");
    if (!choices.empty()) std::printf("      one of: %s\n", choices.c_str());
    const std::string description = Property(a, "description");
    // A description that merely repeats the label is not printed twice.
    if (!description.empty() && description != label) std::printf("      %s\n", description.c_str());
}

// Lists count inlets (kind 1) or outlets (kind 2), numbered from 0, with the text that the
// object's own assist method writes for each.
void PrintAssist(t_object* x, long kind, long count)
{
    method assist = object_getmethod(x, gensym("assist"));
    for (long i = 0; i < count; ++i) {
        // Cleared on every pass, so an object without an assist method, or one that writes nothing
        // for this index, prints the bare number and not the text of the previous one.
        char text[512] = "";
        if (assist) {
            using assist_t = void (*)(void*, void*, long, long, char*);
            // The method is stored under a general function type and has to be cast back to its
            // real arguments: the object, its box, the kind, the index and the buffer to write
            // into.
            reinterpret_cast<assist_t>(reinterpret_cast<void (*)()>(assist))(x, maxhost::BoxOf(x), kind, i, text);
        }
        // Only outlets are marked as signals; inlets are listed without that mark.
        const bool signal = kind == 2 ? maxhost::IsSignalOutlet(x, i) : false;
        std::printf("  %ld%s%s%s\n", i, signal ? " (signal)" : "", text[0] ? ": " : "", text);
    }
}

}  // namespace

// Collects candidate names from the files in the folders, then loads each class for its
// description. Returns 1 when no folder holds an external, otherwise 0, even if some of them
// failed to load.
int DescribeAll(const std::vector<std::string>& externalsPath)
{
    maxhost::SetExternalsSearchPath(externalsPath);
    std::vector<std::string> names;
    for (const std::string& folder : externalsPath) {
        DIR* d = opendir(folder.c_str());
        // A folder that cannot be opened is passed over, so one bad entry does not hide the
        // externals of the others.
        if (!d) continue;
        while (const dirent* e = readdir(d)) {
            const std::string file = e->d_name;
            // The name of the class is the file name without ".so". Asking for more than three
            // characters keeps out a file called just ".so", which would give an empty name.
            if (file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0) names.push_back(file.substr(0, file.size() - 3));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    // unique removes only neighbours that are equal, so it relies on the sort above. An external
    // found in two folders is then listed once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.empty()) {
        std::fprintf(stderr, "vornhost: no externals in");
        for (const std::string& folder : externalsPath) std::fprintf(stderr, " %s", folder.c_str());
        std::fprintf(stderr, "\n");
        return 1;
    }
    // The column is as wide as the longest name found, counting those that may fail to load below.
    size_t width = 0;
    for (const std::string& n : names) width = std::max(width, n.size());
    for (const std::string& n : names) {
        std::string reason;
        t_class* c = maxhost::FindOrLoadClass(n, reason);
        // A file that yields no class is left out of the list without a message; the reason is
        // dropped.
        if (!c) continue;
        std::string line = ClassLabel(c, "classdescription");
        // Line breaks in a description would spoil the layout of one line per class.
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::printf("%-*s  %s\n", static_cast<int>(width), n.c_str(), line.c_str());
    }
    return 0;
}

// Returns 2 when the box text cannot be parsed and 1 when the class is not found. An object that
// cannot be made still gives a page and 0, since the class itself can be described.
int DescribeClass(const std::string& boxText, const std::vector<std::string>& externalsPath)
{
    maxhost::SetExternalsSearchPath(externalsPath);
    maxhost::BoxText box;
    std::string reason;
    if (!maxhost::ParseBoxText(boxText, box, reason)) {
        std::fprintf(stderr, "vornhost: %s\n", reason.c_str());
        return 2;
    }
    t_class* c = maxhost::FindOrLoadClass(box.className, reason);
    if (!c) {
        // A guess at the name already ends the line.
        if (!reason.empty() && reason.back() == ')') {
            std::fprintf(stderr, "vornhost: %s\n", reason.c_str());
        } else {
            std::fprintf(stderr, "vornhost: %s (vornhost --describe lists the classes)\n", reason.c_str());
        }
        return 1;
    }
    // Objects speak while they are made; that is not the reference.
    maxhost::SetConsoleListener(nullptr);
    // May be null, and every later use of x is guarded for that. The object lives until the end of
    // the page because its attributes and its inlets and outlets are read from it.
    t_object* x = maxhost::NewObject(box, reason);
    // Copied before the console is cleared, since these lines are printed further down as the
    // reason for a failure or as warnings.
    std::vector<maxhost::ConsoleEntry> said = maxhost::ConsoleEntries();
    maxhost::ClearConsole();

    std::printf("%s: %s\n", box.className.c_str(), ClassLabel(c, "classdescription").c_str());
    const std::string version = ClassLabel(c, "externalversion");
    if (!version.empty()) std::printf("version %s\n", version.c_str());
    if (!x) {
        std::printf("(%s cannot be made as written", boxText.c_str());
        const char* separator = ": ";
        for (const maxhost::ConsoleEntry& e : said) {
            // With nothing left to make, everything the object said is shown, plain posts
            // included, as any of it may explain the failure. The first entry follows ": " and the
            // later ones "; ".
            std::printf("%s%s", separator, e.text.c_str());
            separator = "; ";
        }
        std::printf(". The class's attributes follow.)\n");
    } else {
        // A misspelt attribute or value leaves a made object at its defaults:
        // what it warned of says the reference is not of the object asked for.
        const char* separator = ": ";
        for (const maxhost::ConsoleEntry& e : said) {
            if (e.level == maxhost::Level::post) continue;
            // The separator also serves as the flag for "nothing printed yet": while it starts
            // with ':' the parenthesis still has to be opened, and after the loop a ';' means that
            // it has to be closed. Two warnings a and b give "(... was made with warnings: a; b)",
            // and plain posts alone print nothing.
            if (*separator == ':') std::printf("(%s was made with warnings", boxText.c_str());
            std::printf("%s%s", separator, e.text.c_str());
            separator = "; ";
        }
        if (*separator == ';') std::printf(")\n");
    }

    std::printf("\nattributes:\n");
    if (x) {
        // Read from the object and not from the class, so the page reflects the arguments given in
        // the box text.
        for (const std::string& name : tarnomax::GetSortedVisibleAttributes(x)) {
            PrintAttribute(object_attr_get(x, gensym(name.c_str())), name);
        }
    } else {
        std::vector<std::pair<std::string, t_object*>> attrs;
        for (t_object* a : maxhost::ClassAttributes(c)) {
            const std::string name = attr_getname(a)->s_name;
            // Applies the visibility filter by hand, as there is no object to ask. The description
            // and version are skipped because they already stand at the top of the page.
            if (!tarnomax::IsAttributeInvisible(a) && !tarnomax::IsAppareanceAttribute(a) && name != "classdescription" &&
                name != "externalversion") {
                attrs.emplace_back(name, a);
            }
        }
        // Pairs sort by their first member, so the attributes come out in order of name.
        std::sort(attrs.begin(), attrs.end());
        for (auto& a : attrs) PrintAttribute(a.second, a.first);
    }

    std::printf("\nmessages:\n");
    std::vector<std::string> methods;
    GetListOfMethods(c, methods);
    for (const std::string& name : methods) {
        for (long i = 1; i < c->c_messcount; ++i) {
            // Goes back from the name to its entry in the message table, which holds the argument
            // types. Entries without a symbol are passed over, and the break below keeps a name
            // that is registered twice from being printed twice.
            if (c->c_messlist[i].m_sym && name == c->c_messlist[i].m_sym->s_name) {
                // The hand-written forms are consulted only for A_GIMME; a message with typed
                // arguments is described by its types, even if the table has an entry of that
                // name.
                const char* form = c->c_messlist[i].m_type[0] == A_GIMME ? FormOf(box.className, name) : nullptr;
                std::printf("  %s: %s\n", name.c_str(), form ? form : ArgumentForm(c->c_messlist[i]).c_str());
                break;
            }
        }
    }
    // The number of inlets and outlets and their texts belong to a made object, so without one
    // both sections are missing.
    if (x) {
        std::printf("\ninlets:\n");
        PrintAssist(x, 1, maxhost::NumInlets(x));
        std::printf("\noutlets:\n");
        PrintAssist(x, 2, maxhost::NumOutlets(x));
        maxhost::FreeObject(x);
    }
    // Drops whatever was said while the page was put together and the object freed, so it does not
    // linger in the console's entries.
    maxhost::ClearConsole();
    return 0;
}

}  // namespace vornhost
