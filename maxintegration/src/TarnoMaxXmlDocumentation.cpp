/*
 * Writes an XML reference page for a live object by asking the object itself what it offers.
 * GenerateXmlDocumentation takes the class name, version and visible attributes from the object,
 * then the message names from its class through GetListOfMethods, and streams them to a file named
 * after the class. Text obtained from the object goes through Escape on its way out, while the
 * tags and fixed sentences are written as they stand. Nothing is reported when the page can't be
 * written: the function just returns.
 */
#include "maxintegration/TarnoMaxXmlDocumentation.h"

#include "maxintegration/TarnoMaxAttributes.h"

#include <cstring>
#include <fstream>

namespace {

// Registered texts should hold no reserved characters; escape any that do.
std::string Escape(std::string const& text)
{
    // The result is built in a second string, one input character at a time, so an ampersand that
    // comes from a replacement is not escaped again: a<b becomes a&lt;b and stays that way.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// The version is kept as the "label" property of the "externalversion" attribute, not as that
// attribute's value. A missing attribute, a failed read, an empty result or a first atom that is
// no symbol all end in "unknown version".
std::string VersionText(object* x)
{
    object* attribute = object_attr_get(x, gensym("externalversion"));
    if (!attribute) return "unknown version";
    long ac = 0;
    atom* av = nullptr;
    std::string text = "unknown version";
    // The count and the pointer go in as zero and null so that the host allocates the atoms, which
    // this function then has to free. The count and pointer are tested before the first atom is
    // looked at.
    if (object_attr_getvalueof(attribute, gensym("label"), &ac, &av) == MAX_ERR_NONE && ac >= 1 && av &&
        atom_gettype(&av[0]) == A_SYM) {
        text = atom_getsym(&av[0])->s_name;
    }
    // The text was copied into a std::string above, so it doesn't depend on these atoms.
    sysmem_freeptr(av);
    return text;
}

}  // namespace

// Without a class the caller's list stays as it was, as it does in the overload below when that
// gets a null class.
void GetListOfMethods(object* x, std::vector<std::string>& names)
{
    if (t_class* c = object_class(x)) GetListOfMethods(c, names);
}

// Collects the messages a patch may send, in the order of the class's message list. A name is
// dropped when it is empty, holds a bracket, is typed A_CANT, begins with "mouse" or stands in one
// of the two tables. The tables are compared by whole name, so "paint" is dropped but a longer
// name starting with it is not.
void GetListOfMethods(t_class* c, std::vector<std::string>& names)
{
    static char const* const excluded[] = {"classname", "generatexml", "dsp", "assist", "dumpout", "signal",
                                           "userconnect", "enable", "refchain", "signal_startprobe",
                                           "signal_probevalue", "signal_endprobe", "nsiginlets", "sendbox",
                                           "setvalueof", "getvalueof", "preset", "recallpreset", "dblclick",
                                           "inletinfo"};
    if (!c) return;
    names.resize(static_cast<size_t>(c->c_messcount));
    std::vector<std::string> kept;
    // Sent only by the host, a window or a test harness, never from a patch.
    static char const* const notTheUsers[] = {"snapshot", "keypress", "paint", "windowstate"};
    // The walk begins at 1, so the entry in slot 0 is never listed.
    for (long i = 1; i < c->c_messcount; ++i) {
        symbol* s = c->c_messlist[i].m_sym;
        std::string name = s ? s->s_name : "";
        if (name.empty() || name.find('(') != std::string::npos) continue;
        // A_CANT marks messages that the host does not let a patch send. The prefix test covers
        // mousedown, mouseup and the like without naming them, and a name shorter than five
        // characters simply doesn't match.
        if (c->c_messlist[i].m_type[0] == A_CANT || name.compare(0, 5, "mouse") == 0) continue;
        bool skip = false;
        for (char const* e : excluded) skip = skip || name == e;
        for (char const* e : notTheUsers) skip = skip || name == e;
        if (!skip) kept.push_back(name);
    }
    // The swap replaces whatever the caller's vector held; nothing is appended to it.
    names.swap(kept);
}

namespace tarnomax {

void GenerateXmlDocumentation(object* x)
{
    const std::string className = object_classname(x)->s_name;
    // The class name becomes a file name in the current directory only.
    if (className.empty() || className.find('/') != std::string::npos || className == "." || className == "..") return;
    // An earlier page for the same class is overwritten, not extended.
    std::ofstream out(className + ".ref.xml", std::ios::out | std::ios::trunc);
    if (!out) return;

    std::string description;
    GetAttributeLabel(object_attr_get(x, gensym("classdescription")), description, "");

    out << "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";
    out << "<?xml-stylesheet type=\"text/xsl\" href=\"vorn-reference.xsl\"?>\n";
    out << "<external>\n";
    out << "<name>" << Escape(className) << "</name>\n\n";
    out << "<version>" << Escape(VersionText(x)) << "</version>\n\n";
    out << "<copyright>Part of the vorn spatial-audio externals.</copyright>\n\n";
    out << "<brief>" << Escape(description) << "</brief>\n\n";

    // The names come sorted, so the page keeps its order whatever order the class registered its
    // attributes in.
    for (std::string const& name : GetSortedVisibleAttributes(x)) {
        object* a = object_attr_get(x, gensym(name.c_str()));
        // Declared inside the loop, so no text of one attribute can carry over to the next.
        std::string label, type, def, min, max, units, category, desc;
        std::vector<std::string> choices;
        GetAttributeLabel(a, label, "");
        GetAttributeType(a, type);
        GetAttributeDefaultValue(a, def, "");
        GetAttributeMinValue(a, min, "");
        GetAttributeMaxValue(a, max, "");
        GetAttributeUnits(a, units, "");
        GetAttributeEnumChoices(a, choices, "");
        GetAttributeCategory(a, category, "");
        GetAttributeDescription(a, desc, "");
        out << "<attribute>\n";
        out << "<name>" << Escape(name) << "</name>\n";
        out << "<brief>" << Escape(label) << "</brief>\n";
        out << "<type>" << Escape(type) << "</type>\n";
        out << "<default>" << Escape(def) << "</default>\n";
        out << "<min>" << Escape(min) << "</min>\n";
        out << "<max>" << Escape(max) << "</max>\n";
        out << "<units>" << Escape(units) << "</units>\n";
        out << "<enum>";
        // A space follows each choice, the last one too, so an empty choice shows up as two spaces
        // in a row.
        for (std::string const& choice : choices) out << Escape(choice) << ' ';
        out << "</enum>\n";
        out << "<category>" << Escape(category) << "</category>\n";
        out << "<description>" << Escape(desc) << "</description>\n";
        out << "</attribute>\n\n";
    }
    std::vector<std::string> methods;
    GetListOfMethods(x, methods);
    // Methods are listed by name alone, with no argument types or description.
    for (std::string const& m : methods) {
        out << "<method>\n<name>" << Escape(m) << "</name>\n</method>\n";
    }
    out << "\n</external>\n\n";
}

}  // namespace tarnomax
