/*
 * Saves an object's visible attributes as one flat list of atoms and restores them from it, for
 * pattrstorage and for the preset object. The list holds no names or lengths: reading and writing
 * both walk GetSortedVisibleAttributes and rely on the same order and sizes. Writing funnels
 * through SetValueOfKeepingUnchanged, which cuts the list into one slice per attribute and can set
 * some attributes last or leave equal ones alone. tarnomax_preset stores the same list behind a
 * header that leads back to tarnomax_recallpreset.
 */
#include "maxintegration/TarnoMaxPresets.h"

#include "maxintegration/TarnoMaxAttributes.h"
#include "maxintegration/TarnoMaxCommonSymbols.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarnomax {

namespace {

// The flat state, built in growable storage.
long CollectFlatState(object* x, std::vector<atom>& state, long& expected)
{
    // The order of these names is the layout of the state, as restoring cuts the list by the same
    // sorted names.
    std::vector<std::string> names = GetSortedVisibleAttributes(x);
    expected = GetNumberOfAtomsToStoreTheseAttributes(x, names);
    state.clear();
    for (std::string const& name : names) {
        long ac = 0;
        atom* av = nullptr;
        t_max_err err = object_attr_getvalueof(x, gensym(name.c_str()), &ac, &av);
        // An attribute that cannot be read adds no atoms and the loop goes on. The total then
        // falls short of expected, which tarnomax_getvalueof reports.
        if (err != MAX_ERR_NONE) {
            object_bug(x, "tarnomax_getvalueof : %s in object_attr_getvalueof (%s)", GetMaxErrorName(err), name.c_str());
        } else if (ac < 0 || !av) {
            object_bug(x, "tarnomax_getvalueof : error in object_attr_getvalueof %s (tmpac=%ld)", name.c_str(), ac);
        } else {
            for (long i = 0; i < ac; ++i) {
                atom a = av[i];
                switch (atom_gettype(&a)) {
                // Narrowed to float here and again on restore, so a value keeps the same precision
                // through both.
                case A_FLOAT: atom_setfloat(&a, static_cast<float>(atom_getfloat(&a))); state.push_back(a); break;
                case A_LONG:
                case A_SYM: state.push_back(a); break;
                default: object_bug(x, "tarnomax_getvalueof : unknown atom type"); break;
                }
            }
        }
        sysmem_freeptr(av);
    }
    // Never more than the expected total, even when a value grew meanwhile.
    if (static_cast<long>(state.size()) > expected) state.resize(static_cast<size_t>(std::max<long>(expected, 0)));
    return static_cast<long>(state.size());
}

}  // namespace

// Tells whether the attribute already holds these values. Numbers are compared as floats whatever
// their atom type, so the long 1 equals the float 1.0; a symbol equals just the same symbol,
// compared by pointer because Max keeps one symbol per text. A different length or a failed read
// counts as different.
bool AttributeReads(object* x, symbol* name, long count, atom const* values)
{
    long ac = 0;
    atom* av = nullptr;
    if (!name || object_attr_getvalueof(x, name, &ac, &av) != MAX_ERR_NONE) return false;
    bool same = ac == count && (count == 0 || values);
    for (long i = 0; same && i < ac; ++i) {
        atom const* g = &values[i];
        if (atom_gettype(&av[i]) == A_SYM || atom_gettype(g) == A_SYM)
            same = atom_gettype(&av[i]) == atom_gettype(g) && atom_getsym(&av[i]) == atom_getsym(g);
        else
            same = static_cast<float>(atom_getfloat(&av[i])) == static_cast<float>(atom_getfloat(g));
    }
    sysmem_freeptr(av);
    return same;
}

// Serves two ways of calling. With a positive count and a pointer, the caller's memory is filled
// up to that count; otherwise a block is allocated that the caller must free. Every path returns
// MAX_ERR_NONE, so the result has to be judged by count.
t_max_err tarnomax_getvalueof(object* x, long* count, atom** values)
{
    if (!count || !values) {
        object_bug(x, "tarnomax_getvalueof : there is a problem");
        return MAX_ERR_NONE;
    }
    std::vector<atom> state;
    long expected = 0;
    const long stored = CollectFlatState(x, state, expected);
    if (stored != expected) {
        object_error(x, "%d atoms allocated but %d atoms stored by the pattrstorage", static_cast<int>(expected),
                     static_cast<int>(stored));
    }
    if (*count > 0 && *values) {
        object_warn(x, "tarnomax_getvalueof : memory passed in");
        const long capacity = *count;
        // With room for 10 atoms and 14 stored, 10 are copied, the error names both numbers and
        // count ends as 10.
        const long written = std::min(capacity, stored);
        if (written < stored) {
            object_error(x, "tarnomax_getvalueof : memory passed in holds %ld atoms, %ld needed", capacity, stored);
        }
        std::copy(state.begin(), state.begin() + written, *values);
        *count = written;
        return MAX_ERR_NONE;
    }
    *values = static_cast<atom*>(sysmem_newptr(static_cast<long>(sizeof(atom)) * std::max<long>(stored, 1)));
    // Room for at least one atom is requested even when nothing is stored, so null here means that
    // the allocation failed.
    if (!*values) {
        *count = 0;
        return MAX_ERR_NONE;
    }
    std::copy(state.begin(), state.end(), *values);
    *count = stored;
    return MAX_ERR_NONE;
}

t_max_err tarnomax_setvalueof(object* x, long count, atom* values)
{
    return SetValueOfSettingLast(x, count, values, {});
}

// Attributes named in last are set after all others, in the order of last, for values that depend
// on others being in place.
t_max_err SetValueOfSettingLast(object* x, long count, atom* values, std::vector<std::string> const& last)
{
    return SetValueOfKeepingUnchanged(x, count, values, last, {});
}

// Restores a flat state in two passes. The first cuts a slice for each attribute in sorted order
// and sets it at once, unless its name is in last; the second sets the held slices. With names a,
// b, c and last = {a}, the order of setting is b, c, a, although a's atoms come first. Names in
// keep are skipped when they already read as the stored value, so their setters do not run.
t_max_err SetValueOfKeepingUnchanged(object* x, long count, atom* values, std::vector<std::string> const& last,
                                     std::vector<std::string> const& keep)
{
    if (count <= 0 || !values) return MAX_ERR_NONE;
    std::vector<std::string> names = GetSortedVisibleAttributes(x);
    const long expected = GetNumberOfAtomsToStoreTheseAttributes(x, names);
    // Checked before anything is set: a state of another length would shift values into the wrong
    // attributes.
    if (count != expected) {
        object_error(x, "setvalueof error (received %d atoms. %d atoms were expected)", static_cast<int>(count),
                     static_cast<int>(expected));
        return MAX_ERR_GENERIC;
    }
    // Position of the next unread atom, shared by all slices.
    long p = 0;
    std::set<std::string> refused;  // once each, also when set again
    std::map<std::string, std::vector<atom>> postponed;
    auto set = [&](std::string const& name, std::vector<atom>& slice) {
        if (std::find(keep.begin(), keep.end(), name) != keep.end() &&
            AttributeReads(x, gensym(name.c_str()), static_cast<long>(slice.size()), slice.data()))
            return;
        t_max_err err = object_attr_setvalueof(x, gensym(name.c_str()), static_cast<long>(slice.size()), slice.data());
        if (err != MAX_ERR_NONE) {
            object_error(x, "%s in object_attr_setvalueof %s", GetMaxErrorName(err), name.c_str());
            refused.insert(name);
        }
    };
    for (std::string const& name : names) {
        // Counted afresh: an attribute set earlier may change a later length.
        const long n = GetNumberOfAtomsNeededToStoreAttribute(x, name);
        if (n == 0) continue;
        std::vector<atom> slice(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) {
            // Can still happen after the check above, when an attribute set in this loop made a
            // later one longer. Attributes set so far keep their new values, and the postponed
            // ones are not set.
            if (p >= count) {
                object_error(x, "error reading atoms in tarnomax_setvalueof");
                return MAX_ERR_GENERIC;
            }
            switch (atom_gettype(&values[p])) {
            case A_LONG: atom_setlong(&slice[i], atom_getlong(&values[p])); ++p; break;
            case A_FLOAT: atom_setfloat(&slice[i], static_cast<float>(atom_getfloat(&values[p]))); ++p; break;
            case A_SYM: atom_setsym(&slice[i], atom_getsym(&values[p])); ++p; break;
            default:
                // The position does not move past it; the slot gets a 0.
                object_warn(x, "unknown atom type in tarnomax_setvalueof");
                atom_setlong(&slice[i], 0);
                break;
            }
        }
        // The slice was cut in its turn even if it is set later, so p already stands at the next
        // attribute's atoms.
        if (std::find(last.begin(), last.end(), name) != last.end())
            postponed[name] = std::move(slice);
        else
            set(name, slice);
    }
    // A name listed twice in last is set twice from the same slice, which set leaves intact.
    for (std::string const& name : last) {
        auto const it = postponed.find(name);
        if (it != postponed.end()) set(name, it->second);
    }
    // A refused attribute is never reported as restored.
    if (!refused.empty()) {
        object_error(x, "%d of %d attributes refused by the pattrstorage restore", static_cast<int>(refused.size()),
                     static_cast<int>(names.size()));
        return MAX_ERR_GENERIC;
    }
    object_post(x, "%d attributes (%d atoms) restored from the pattrstorage", static_cast<int>(names.size()),
                static_cast<int>(p));
    return MAX_ERR_NONE;
}

// Stores a message made of the object, its class name, "recallpreset" as selector and then the
// flat state. Recalling the preset sends that message back to the object.
void tarnomax_preset(object* x)
{
    if (!_tarnomax_common_symbols) tarnomax_common_symbols_init();
    atom header[3];
    atom_setobj(&header[0], x);
    atom_setsym(&header[1], object_classname(x));
    atom_setsym(&header[2], _tarnomax_common_symbols->s_recallpreset);
    long count = 0;
    atom* values = nullptr;
    // count is 0 and values null on entry, so the state comes in a new block, freed at the end of
    // this function.
    tarnomax_getvalueof(x, &count, &values);
    if (count <= 0) object_error(x, "error in tarnomax_preset");
    // The preset object binds its collecting binbuf to this symbol while it stores; with nothing
    // bound, there is nowhere to write.
    if (object* collector = gensym("_preset")->s_thing) {
        binbuf_insert(collector, nullptr, 3, header);
        if (count > 0) {
            // binbuf_append takes a short count, and a larger one would not survive the cast.
            if (count > 32767) {
                object_error(x, "preset of %ld atoms is too long", count);
            } else {
                binbuf_append(collector, nullptr, static_cast<short>(count), values);
            }
        }
    }
    sysmem_freeptr(values);
}

t_max_err tarnomax_recallpreset(object* x, symbol*, short count, atom* values)
{
    return tarnomax_setvalueof(x, count, values);
}

// Has the object, symbol, short count and atoms signature that Max's defer functions call. The
// error code is dropped, as a deferred call has nobody to return it to.
void object_attr_setvalueof_deferred(object* x, symbol* attributeName, short count, atom* values)
{
    object_attr_setvalueof(x, attributeName, count, values);
}

}  // namespace tarnomax
