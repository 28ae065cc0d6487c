/*
 * Works on a Max object's attributes through the host's attribute calls: it lists and filters
 * their names, reads their properties as text, applies values saved with a box, resets defaults,
 * and prints or dumps current values. GetSortedVisibleAttributes supplies the name list behind
 * stored state, full resets and full dumps, so its filter and order decide where each value sits
 * in a flat list. Values are read live from the object each time and nothing is cached here except
 * the shared symbol table. Reads go through a small owning holder that frees the host's array when
 * it leaves scope.
 */
#include "maxintegration/TarnoMaxAttributes.h"

#include "maxintegration/TarnoMaxCommonSymbols.h"
#include "maxintegration/TarnoMaxPost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Creates the symbol table on first use, so the functions below work whether or not a class has
// already set it up.
t_tarnomax_common_symbols_table* Syms()
{
    if (!_tarnomax_common_symbols) tarnomax_common_symbols_init();
    return _tarnomax_common_symbols;
}

// A value read with object_attr_getvalueof, released on scope exit.
struct Value {
    // A zero count with a null pointer asks the host to allocate the array, which is why the
    // destructor has to free it. Copying is disabled because two holders would free the same
    // array.
    long ac = 0;
    atom* av = nullptr;
    t_max_err err = MAX_ERR_GENERIC;
    Value(void* x, symbol* s) { err = object_attr_getvalueof(x, s, &ac, &av); }
    ~Value() { sysmem_freeptr(av); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
};

const long kOpaqueFlags = ATTR_GET_OPAQUE | ATTR_SET_OPAQUE | ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER;
const long kMaxListAtoms = 32767;  // outlets take a 16-bit count

// Copies one atom onto the list, narrowing floats to single precision, so a double 0.1 goes out as
// about 0.100000001. For a type other than long, float or symbol it returns false and leaves the
// list as it was.
bool AppendValueAtom(std::vector<atom>& list, atom const& a)
{
    switch (atom_gettype(&a)) {
    case A_LONG:
    case A_SYM: list.push_back(a); return true;
    case A_FLOAT: {
        atom f;
        atom_setfloat(&f, static_cast<float>(atom_getfloat(&a)));
        list.push_back(f);
        return true;
    }
    default: return false;
    }
}

}  // namespace

namespace tarnomax {

char const* GetMaxErrorName(t_max_err err)
{
    switch (err) {
    case MAX_ERR_NONE: return "MAX_ERR_NONE";
    case MAX_ERR_GENERIC: return "MAX_ERR_GENERIC";
    case MAX_ERR_INVALID_PTR: return "MAX_ERR_INVALID_PTR";
    case MAX_ERR_DUPLICATE: return "MAX_ERR_DUPLICATE";
    case MAX_ERR_OUT_OF_MEM: return "MAX_ERR_OUT_OF_MEM";
    default: return "unknown MAX_ERR";
    }
}

// The names are cleared before the host is asked, so a failed query leaves an empty list and not
// the caller's old one. Unsorted names keep the order in which the host reports them.
void GetListOfAttributes(object* x, std::vector<std::string>& names, bool sorted)
{
    names.clear();
    long count = 0;
    symbol** list = nullptr;
    if (object_attr_getnames(x, &count, &list) != MAX_ERR_NONE) {
        sysmem_freeptr(list);
        return;
    }
    if (sorted) symbolarray_sort(count, list);
    // A negative count becomes size 0 here, and the loop below then does not run.
    names.resize(static_cast<size_t>(std::max<long>(count, 0)));
    for (long i = 0; i < count; ++i) names[i] = list[i]->s_name;
    // Only the array is released; the symbols in it belong to the host's symbol table.
    sysmem_freeptr(list);
}

// Keeps the names whose values can form a state, in the order given. An attribute goes if it is
// invisible, has one of the four opaque flags, belongs to the box's appearance, or currently
// yields no atoms.
void RemoveInvisibleAndOpaqueAttributes(object* x, std::vector<std::string>& names)
{
    std::vector<std::string> kept;
    for (std::string const& name : names) {
        object* attribute = object_attr_get(x, gensym(name.c_str()));
        if (!attribute) continue;
        if (IsAttributeInvisible(attribute)) continue;
        if (attr_getflags(attribute) & kOpaqueFlags) continue;
        if (IsAppareanceAttribute(attribute)) continue;
        // This reads the live value, so an attribute that is empty now, or fails to read, drops
        // out of the list and those after it move forward in a flat state.
        if (GetNumberOfAtomsNeededToStoreAttribute(x, name) < 1) continue;
        kept.push_back(name);
    }
    names.swap(kept);
}

// Sorting by name makes the order independent of how the class registered its attributes. Code
// that stores or locates values by position relies on this.
std::vector<std::string> GetSortedVisibleAttributes(object* x)
{
    std::vector<std::string> names;
    GetListOfAttributes(x, names, true);
    RemoveInvisibleAndOpaqueAttributes(x, names);
    return names;
}

long GetNumberOfAttributes(object* x)
{
    std::vector<std::string> names;
    GetListOfAttributes(x, names, false);
    return static_cast<long>(names.size());
}

// Tests invisibility alone, so the result can exceed the size of GetSortedVisibleAttributes, which
// also drops opaque, appearance and empty attributes.
long GetNumberOfVisibleAttributes(object* x)
{
    std::vector<std::string> names;
    GetListOfAttributes(x, names, false);
    long count = 0;
    for (std::string const& name : names) count += !IsAttributeInvisible(x, name);
    return count;
}

// Fetches the whole value just to count its atoms. Zero means either an empty value or a failed
// read; only the failure is reported.
long GetNumberOfAtomsNeededToStoreAttribute(object* x, std::string const& name)
{
    Value v(x, gensym(name.c_str()));
    if (v.err != MAX_ERR_NONE) {
        object_bug(x, "GetNumberOfAtomsNeededToStoreAttribute : %s in object_attr_getvalueof (%s)",
                   GetMaxErrorName(v.err), name.c_str());
        return 0;
    }
    if (v.ac < 0) {
        object_bug(x, "GetNumberOfAtomsNeededToStoreAttribute : error in object_attr_getvalueof %s (ac=%ld)",
                   name.c_str(), v.ac);
        return 0;
    }
    return v.ac;
}

// Counts value atoms only. A caller that also sends names or separators adds room for them itself,
// as DumpAllAttributes does.
long GetNumberOfAtomsToStoreTheseAttributes(object* x, std::vector<std::string> const& names)
{
    long total = 0;
    for (std::string const& name : names) total += GetNumberOfAtomsNeededToStoreAttribute(x, name);
    return total;
}

// Finds where an attribute's values lie in a flat state of count atoms by adding up the current
// sizes of those sorted before it. With sizes a=1, b=3, c=2 and count 5, c starts at 4 and gets
// min(2, 5-4) = 1 atom, so a shortened state still gives a partial value. With count 4 it gets 0
// and the result is false, although first and atoms have been written. For an unknown name both
// stay untouched.
bool FindStoredAttribute(object* x, std::string const& name, long count, long& first, long& atoms)
{
    long p = 0;
    for (std::string const& each : GetSortedVisibleAttributes(x)) {
        const long n = GetNumberOfAtomsNeededToStoreAttribute(x, each);
        if (each == name) {
            first = p;
            atoms = std::min(n, count - p);
            return atoms > 0;
        }
        p += n;
    }
    return false;
}

bool IsAttributeInvisible(object* attribute)
{
    if (!attribute) return false;
    Value v(attribute, Syms()->s_invisible);
    // A generic error is taken to mean that the attribute has no such property, which is the
    // ordinary visible case, so it is not posted.
    if (v.err == MAX_ERR_GENERIC || (v.err == MAX_ERR_NONE && v.ac == 0)) return false;
    if (v.err != MAX_ERR_NONE) {
        post("IsAttributeInvisible : %s in object_attr_getvalueof", GetMaxErrorName(v.err));
        return false;
    }
    // Only the long value 1 hides an attribute; 0, 2 or a value of another type leaves it visible.
    if (atom_gettype(&v.av[0]) == A_LONG) return atom_getlong(&v.av[0]) == 1;
    post("error attribute invisible not typed long ??");
    return false;
}

bool IsAttributeInvisible(object* x, std::string const& name)
{
    return IsAttributeInvisible(GetAttributeByName(x, name));
}

// Compares whole names, case included, with a fixed list of attributes about the box's look and
// place in the patcher, which are not part of the object's own state.
bool IsAppareanceAttribute(object* attribute)
{
    static char const* const names[] = {"annotation", "hidden", "hint", "ignoreclick", "patching_rect",
                                        "patching_position", "patching_size", "presentation",
                                        "presentation_position", "presentation_rect", "presentation_size",
                                        "varname", "background"};
    symbol* name = attribute ? attr_getname(attribute) : nullptr;
    if (!name) return false;
    for (char const* n : names) {
        if (std::strcmp(n, name->s_name) == 0) return true;
    }
    return false;
}

object* GetAttributeByName(object* x, std::string const& name)
{
    return object_attr_get(x, gensym(name.c_str()));
}

std::string GetAttributeName(object* attribute)
{
    symbol* name = attribute ? attr_getname(attribute) : nullptr;
    return name ? name->s_name : "";
}

void GetAttributeType(object* attribute, std::string& text)
{
    symbol* type = attribute ? attr_gettype(attribute) : nullptr;
    text = type ? type->s_name : "";
}

// These getters differ only in the property they ask for. GetAttributeValueOf does the conversion
// and puts the fallback into text when the property is missing, empty or of an unhandled type.
void GetAttributeDescription(object* a, std::string& text, std::string const& fallback) { GetAttributeValueOf(a, Syms()->s_description, text, fallback); }
void GetAttributeCategory(object* a, std::string& text, std::string const& fallback) { GetAttributeValueOf(a, Syms()->s_category, text, fallback); }
void GetAttributeUnits(object* a, std::string& text, std::string const& fallback) { GetAttributeValueOf(a, Syms()->s_units, text, fallback); }
void GetAttributeLabel(object* a, std::string& text, std::string const& fallback) { GetAttributeValueOf(a, Syms()->s_label, text, fallback); }
void GetAttributeMinValue(object* a, std::string& text, std::string const& fallback) { GetAttributeValueOf(a, Syms()->s_minvalue, text, fallback); }
void GetAttributeMaxValue(object* a, std::string& text, std::string const& fallback) { GetAttributeValueOf(a, Syms()->s_maxvalue, text, fallback); }
void GetAttributeDefaultValue(object* a, std::string& text, std::string const& fallback) { GetAttributeValueOf(a, Syms()->s_default, text, fallback); }

void GetAttributeDefaultValue(object* x, std::string const& name, std::string& text, std::string const& fallback)
{
    object* attribute = GetAttributeByName(x, name);
    if (!attribute) {
        text = fallback;
        return;
    }
    GetAttributeDefaultValue(attribute, text, fallback);
}

// The result has at least one entry: the fallback alone when the list is missing or empty,
// otherwise one entry per atom.
void GetAttributeEnumChoices(object* attribute, std::vector<std::string>& choices, std::string const& fallback)
{
    choices.clear();
    Value v(attribute, Syms()->s_enumvals);
    if (v.err != MAX_ERR_NONE) {
        post("GetAttributeEnumChoices : %s in object_attr_getvalueof", GetMaxErrorName(v.err));
        choices.push_back(fallback);
        return;
    }
    if (v.ac <= 0) {
        choices.push_back(fallback);
        return;
    }
    for (long i = 0; i < v.ac; ++i) {
        if (atom_gettype(&v.av[i]) == A_SYM) {
            choices.push_back(atom_getsym(&v.av[i])->s_name);
        } else {
            post("enumvals attribute with an atom that is not a symbol ??");
            // An empty entry holds the place of the bad atom, so index i in choices still matches
            // enum value i.
            choices.emplace_back();
        }
    }
}

// Sets one attribute from the dictionary. True means it was set or the dictionary has no such
// entry; false means it was refused. A refused entry is deleted from d, so later processing of d
// does not meet it again, while an accepted one stays.
bool ApplyBoxAttribute(object* x, t_dictionary* d, symbol* name)
{
    long ac = 0;
    t_atom* av = nullptr;
    if (dictionary_getatoms(d, name, &ac, &av) != MAX_ERR_NONE) return true;
    const std::vector<t_atom> values(av, av + ac);  // the dictionary's atoms go with the entry
    if (!object_attr_usercanset(x, name)) {
        // The host's own words for an unknown or read-only attribute.
        t_dictionary* one = dictionary_new();
        // The one-entry dictionary limits the host's processing, and its message, to this
        // attribute; the other entries of d are not applied here.
        dictionary_appendatoms(one, name, ac, const_cast<t_atom*>(values.data()));
        attr_dictionary_process(x, one);
        object_free(one);
        dictionary_deleteentry(d, name);
        return false;
    }
    if (object_attr_setvalueof(x, name, ac, const_cast<t_atom*>(values.data())) != MAX_ERR_NONE) {
        dictionary_deleteentry(d, name);
        return false;
    }
    return true;
}

void ApplyBoxAttributes(object* x, t_dictionary* d)
{
    long count = 0;
    t_symbol** keys = nullptr;
    if (dictionary_getkeys(d, &count, &keys) != MAX_ERR_NONE) return;
    // ApplyBoxAttribute may delete entries from d during this loop. The loop walks the key array
    // fetched beforehand, which is released afterwards.
    for (long i = 0; i < count; ++i) ApplyBoxAttribute(x, d, keys[i]);
    dictionary_freekeys(d, count, keys);
}

// Applies the names in the order given, which lets a caller set a value before others that depend
// on it. Names absent from d are skipped.
void ApplyBoxAttributes(object* x, t_dictionary* d, std::initializer_list<char const*> names)
{
    for (char const* name : names) ApplyBoxAttribute(x, d, gensym(name));
}

// Returns true only when a default exists and the object accepted it. An attribute whose dontreset
// property is the long 1 is left alone unless force is set; any other value of that property does
// not block the reset.
bool ResetAttributeToDefault(object* x, std::string const& name, bool force, bool warn)
{
    object* attribute = GetAttributeByName(x, name);
    if (!attribute) {
        object_error(x, "no attribute %s", name.c_str());
        return false;
    }
    {
        Value dontreset(attribute, Syms()->s_dontreset);
        if (dontreset.err == MAX_ERR_NONE && dontreset.ac > 0) {
            if (atom_gettype(&dontreset.av[0]) == A_LONG) {
                if (atom_getlong(&dontreset.av[0]) == 1 && !force) return false;
            } else {
                post("bug ? AttributeCanBeReset");
            }
        } else if (dontreset.err != MAX_ERR_NONE && dontreset.err != MAX_ERR_GENERIC) {
            post("AttributeCanBeReset : %s in object_attr_getvalueof", GetMaxErrorName(dontreset.err));
        }
    }
    Value def(attribute, Syms()->s_default);
    if (def.err != MAX_ERR_NONE && def.err != MAX_ERR_GENERIC) {
        object_bug(x, "ResetAttributeToDefault : %s in object_attr_getvalueof default %s", GetMaxErrorName(def.err),
                   name.c_str());
        return false;
    }
    if (def.err == MAX_ERR_NONE && def.ac > 0) {
        // All atoms of the default are passed on, so list attributes are restored whole, and
        // through the attribute's setter.
        return object_attr_setvalueof(x, gensym(name.c_str()), def.ac, def.av) == MAX_ERR_NONE;
    }
    if (warn) object_warn(x, "attribute %s doesnt have a default value", name.c_str());
    return false;
}

void ResetAllAttributesToDefault(object* x)
{
    // Neither forced nor warned: protected attributes keep their values, and those without a
    // default are passed over silently. The name list is built once, before the first setter runs.
    for (std::string const& name : GetSortedVisibleAttributes(x)) ResetAttributeToDefault(x, name, false, false);
}

// Sends the attribute's name followed by its values as one list. The name is checked against the
// full list, so invisible and opaque attributes can be dumped too when asked for by name. An empty
// value sends nothing.
void DumpAttribute(object* x, std::string const& name, void* outlet)
{
    if (!outlet) {
        object_error(x, "no dump outlet");
        return;
    }
    std::vector<std::string> all;
    GetListOfAttributes(x, all, true);
    if (std::find(all.begin(), all.end(), name) == all.end()) {
        object_error(x, "no attribute %s", name.c_str());
        return;
    }
    symbol* s = gensym(name.c_str());
    Value v(x, s);
    if (v.err != MAX_ERR_NONE) {
        object_bug(x, "DumpAttribute : %s in object_attr_getvalueof (%s)", GetMaxErrorName(v.err), name.c_str());
        return;
    }
    if (v.ac <= 0) return;
    // The list grows as it is built, so a value that changed length since it
    // was counted can never overrun it.
    std::vector<atom> list;
    atom head;
    atom_setsym(&head, s);
    list.push_back(head);
    for (long i = 0; i < v.ac; ++i) {
        if (!AppendValueAtom(list, v.av[i])) object_warn(x, "unknown atom type in tarnomax_dumpattributes");
    }
    // Reads the value again to count it, plus one atom for the name: three floats give 4. A
    // difference, from a skipped atom or a value that changed in between, is reported but does not
    // stop the list from being sent.
    const long expected = GetNumberOfAtomsNeededToStoreAttribute(x, name) + 1;
    const long built = static_cast<long>(list.size());
    if (built != expected) object_error(x, "%d atoms allocated but %d atoms dumped", static_cast<int>(expected), static_cast<int>(built));
    // The count is cast to short below, where 32768 would turn negative.
    if (built > kMaxListAtoms) {
        object_error(x, "dump of %s too long (%ld atoms)", name.c_str(), built);
        return;
    }
    outlet_list(outlet, nullptr, static_cast<short>(built), list.data());
}

void DumpAttribute(object* x, symbol* name, void* outlet)
{
    DumpAttribute(x, std::string(name ? name->s_name : ""), outlet);
}

// Sends the visible attributes as one list, each as name, values and separator, including a
// separator after the last one. Each attribute thus adds two atoms to its values: sizes 1 and 3
// give 4 + 2 * 2 = 8.
void DumpAllAttributes(object* x, void* outlet)
{
    if (!outlet) {
        object_error(x, "no dump outlet");
        return;
    }
    std::vector<std::string> names = GetSortedVisibleAttributes(x);
    const long expected = GetNumberOfAtomsToStoreTheseAttributes(x, names) + 2 * static_cast<long>(names.size());
    std::vector<atom> list;
    atom separator;
    atom_setsym(&separator, Syms()->s_comma);
    for (std::string const& name : names) {
        symbol* s = gensym(name.c_str());
        Value v(x, s);
        if (v.err != MAX_ERR_NONE) {
            object_bug(x, "DumpAllAttributes : %s in object_attr_getvalueof (%s)", GetMaxErrorName(v.err), name.c_str());
            // One unreadable attribute is left out and the rest still go out; the count check
            // below then reports the difference.
            continue;
        }
        if (v.ac <= 0) continue;
        atom head;
        atom_setsym(&head, s);
        list.push_back(head);
        for (long i = 0; i < v.ac; ++i) {
            if (!AppendValueAtom(list, v.av[i])) object_warn(x, "unknown atom type in tarnomax_dumpattributes");
        }
        list.push_back(separator);
    }
    const long built = static_cast<long>(list.size());
    if (built != expected) object_error(x, "%d atoms allocated but %d atoms dumped", static_cast<int>(expected), static_cast<int>(built));
    if (built > kMaxListAtoms) {
        object_error(x, "dump too long (%ld atoms)", built);
        return;
    }
    outlet_list(outlet, nullptr, static_cast<short>(built), list.empty() ? nullptr : list.data());
}

void PostValueOfAttribute(object* x, std::string const& name)
{
    symbol* s = gensym(name.c_str());
    // Looking the attribute up first gives a mistyped name a plain error, and keeps the bug report
    // below for reads that fail on an existing attribute.
    if (!object_attr_get(x, s)) {
        object_error(x, "no attribute %s", name.c_str());
        return;
    }
    Value v(x, s);
    if (v.err != MAX_ERR_NONE) {
        object_bug(x, "PostValueOfAttribute : %s in object_attr_getvalueof (%s)", GetMaxErrorName(v.err), name.c_str());
        return;
    }
    if (v.ac <= 0) return;
    post_message(x, static_cast<unsigned long>(v.ac), v.av, name.c_str());
}

}  // namespace tarnomax

void GetAttributeValueOf(object* attribute, symbol* property, std::string& text, std::string const& fallback)
{
    const char* propertyName = property ? property->s_name : "";
    Value v(attribute, property);
    if (v.err != MAX_ERR_NONE) {
        post("GetAttributeValueOf : %s in object_attr_getvalueof (%s %s)", tarnomax::GetMaxErrorName(v.err),
             propertyName, tarnomax::GetAttributeName(attribute).c_str());
        text = fallback;
        return;
    }
    if (v.ac <= 0) {
        text = fallback;
        return;
    }
    // Large enough for the longest finite float below: single precision has at most 39 digits
    // before the point, so with sign, point, two decimals and terminator it needs 44 characters.
    // Without the cast to float, a double could need over 300.
    char buffer[64];
    switch (atom_gettype(&v.av[0])) {
    case A_LONG:
        std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(atom_getlong(&v.av[0])));
        text = buffer;
        break;
    case A_FLOAT:
        std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(static_cast<float>(atom_getfloat(&v.av[0]))));
        text = buffer;
        break;
    case A_SYM: text = atom_getsym(&v.av[0])->s_name; break;
    default:
        post("GetAttributeValueOf : %s (%s): unhandled atom type ?", tarnomax::GetAttributeName(attribute).c_str(),
             propertyName);
        text = fallback;
        break;
    }
}
