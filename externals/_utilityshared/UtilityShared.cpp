/*
 * Gives Max classes a common way to declare attributes, fill them from the box's arguments and vet
 * incoming values. At class setup the bus and class-information helpers register attributes and
 * describe them through AddProperty and AddText. At creation ApplyBoxArguments fetches the
 * dictionary and hands it to Apply, which works through the caller's list of names and falls back
 * on declared defaults. At run time SetBusAttribute checks a value before storing it, then tells
 * the box through NotifyBox.
 */
#include "UtilityShared.h"

#include "maxintegration/TarnoMax.h"
#include "maxintegration/TarnoMaxAttributes.h"

#include <cmath>
#include <cstdio>

namespace vornutility {

void AddProperty(t_class* c, const char* attr, const char* prop, t_symbol* type, const char* text)
{
    class_attr_addattr_parse(c, attr, prop, type, 0, text);
}

// The text travels as one symbol through the "s" format, so a label with spaces is not split into
// several atoms.
void AddText(t_class* c, const char* attr, const char* prop, const char* text)
{
    class_attr_addattr_format(c, attr, prop, gensym("symbol"), 0, "s", gensym(text));
}

namespace {
// Formatted on the first call and kept in the static buffer, whose zero first byte marks it as not
// yet built.
char const* VersionText()
{
    static char version[64] = {0};
    if (!version[0]) std::snprintf(version, sizeof version, "%d.%d.%d (Build %s)", 4, 2, 6, "Nov 15 2010");
    return version;
}
}  // namespace

t_dictionary* BoxDictionary(t_object* x, long argc, t_atom* argv)
{
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) object_error(x, "couldnt process dictionnary");
    return d;
}

bool ApplyBoxArguments(t_object* x, long argc, t_atom* argv, std::initializer_list<const char*> order)
{
    t_dictionary* d = BoxDictionary(x, argc, argv);
    if (!d) return false;
    ApplyDictionary(x, d, order);
    return true;
}

// One setter serves all three attributes and tells them apart by name. Each is registered with
// class_addattr before its properties, because those are attached by looking the attribute up by
// name in the class.
void AddBusAttributes(t_class* c, const char* count, const char* countLabel, long maxCount, method setter,
                      long countOffset, long nameOffset, long gainOffset)
{
    t_symbol* lng = gensym("long");
    t_symbol* f32 = gensym("float32");
    t_object* a = attr_offset_new(count, lng, 0, nullptr, setter, countOffset);
    attr_addfilter_clip(a, 0, maxCount, 1, 1);
    class_addattr(c, a);
    AddText(c, count, "label", countLabel);
    AddProperty(c, count, "default", lng, "1");
    AddProperty(c, count, "minvalue", lng, "0.000000");
    char text[32];
    // The property is parsed from text, so the limit is printed first: 64 becomes "64.000000".
    std::snprintf(text, sizeof text, "%f", static_cast<double>(maxCount));
    AddProperty(c, count, "maxvalue", lng, text);
    class_addattr(c, attr_offset_new("name", gensym("symbol"), 0, nullptr, setter, nameOffset));
    AddText(c, "name", "label", "name");
    AddProperty(c, "name", "default", gensym("symbol"), "none");
    a = attr_offset_new("gain", f32, 0, nullptr, setter, gainOffset);
    attr_addfilter_clip(a, -60, 10, 1, 1);
    class_addattr(c, a);
    AddText(c, "gain", "label", "gain (power dB)");
    AddProperty(c, "gain", "default", f32, "0.000000");
    AddProperty(c, "gain", "minvalue", f32, "-60.000000");
    AddProperty(c, "gain", "maxvalue", f32, "10.000000");
}

t_max_err SetBusAttribute(t_object* x, t_object* attr, long argc, t_atom* argv, BusAttributeFields const& f)
{
    // A message without values is accepted and changes nothing.
    if (argc < 1 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    // Symbols are interned, so equal names are equal pointers and no string comparison is needed.
    if (name == f.countName) {
        if (!CheckNumbers(x, name, 1, argv)) return MAX_ERR_GENERIC;
        if (f.created) {
            // A recall sends the unchanged count back: taken silently.
            if (atom_getlong(argv) == *f.count) return MAX_ERR_NONE;
            object_error(x, "%s", f.frozenText);
            return MAX_ERR_GENERIC;
        }
        *f.count = static_cast<t_int32>(atom_getlong(argv));
    } else if (name == _tarnomax_common_symbols->s_name) {
        if (atom_gettype(argv) != A_SYM) {
            object_error(x, "bad value for attribute %s", name->s_name);
            return MAX_ERR_GENERIC;
        }
        *f.name = atom_getsym(argv);
    } else if (name == _tarnomax_common_symbols->s_gain) {
        if (!CheckNumbers(x, name, 1, argv)) return MAX_ERR_GENERIC;
        auto gain = static_cast<float>(atom_getfloat(argv));  // clang's __atomic_store takes no const source
        // Perform may read the gain while a message thread writes it. Relaxed order is enough,
        // since no other data is published along with it.
        __atomic_store(f.gain, &gain, __ATOMIC_RELAXED);
    } else {
        object_error(x, "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    // Reached only after a value has been stored; refusals and an unchanged count have returned by
    // now.
    NotifyBox(f.box);
    return MAX_ERR_NONE;
}

void AddClassInfoAttributes(t_class* c, long descriptionOffset, long versionOffset, const char* description)
{
    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    // Both flags close the attribute to setting, so SetClassInfo writes the record fields
    // directly.
    const long opaque = ATTR_SET_OPAQUE | ATTR_SET_OPAQUE_USER;
    class_addattr(c, attr_offset_new("classdescription", sym, opaque, nullptr, nullptr, descriptionOffset));
    // The label carries the description itself, not the attribute's name; the version below is
    // treated the same way.
    AddText(c, "classdescription", "label", description);
    AddProperty(c, "classdescription", "category", sym, "documentation");
    AddProperty(c, "classdescription", "invisible", lng, "1");
    class_addattr(c, attr_offset_new("externalversion", sym, opaque, nullptr, nullptr, versionOffset));
    AddText(c, "externalversion", "label", VersionText());
    AddProperty(c, "externalversion", "category", sym, "documentation");
    AddProperty(c, "externalversion", "invisible", lng, "1");
}

void SetClassInfo(t_symbol** description, t_symbol** version, const char* text)
{
    *description = gensym(text);
    *version = gensym(VersionText());
}

void NotifyBox(t_object* box)
{
    // An object may have no box, in which case there is nobody to notify.
    if (box) object_notify(box, common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), nullptr);
}

namespace {
// Takes one of two routes. If the list names every key of the dictionary, attributes are applied
// one at a time in list order; if a key is left over, the host processes the whole dictionary in
// its own order.
void Apply(t_object* x, t_dictionary* d, std::initializer_list<const char*> order, bool defaults)
{
    // Counts list names present in the dictionary. With the keys "numchannels" and "foo" and a
    // list naming just the first, 1 differs from 2 and the host route is taken. A name listed
    // twice would count twice and upset this comparison.
    long named = 0;
    for (const char* name : order) named += dictionary_hasentry(d, gensym(name)) ? 1 : 0;
    if (named != dictionary_getentrycount(d)) {
        // Keys of no attribute: the host reports them; defaults still apply.
        for (const char* name : order) {
            if (defaults && !dictionary_hasentry(d, gensym(name))) tarnomax::ResetAttributeToDefault(x, name, true, false);
        }
        if (defaults)
            tarnomax::ApplyBoxAttributes(x, d);
        else
            attr_dictionary_process(x, d);
        return;
    }
    // Holds a single key at a time, so the order of processing is the list's and not the
    // dictionary's.
    t_dictionary* ordered = dictionary_new();
    for (const char* name : order) {
        t_symbol* key = gensym(name);
        if (defaults && dictionary_hasentry(d, key)) {
            // Refused values leave the dictionary: the second pass says nothing more of them.
            tarnomax::ApplyBoxAttribute(x, d, key);
        } else if (dictionary_hasentry(d, key)) {
            long ac = 0;
            t_atom* av = nullptr;
            dictionary_getatoms(d, key, &ac, &av);
            dictionary_appendatoms(ordered, key, ac, av);
            attr_dictionary_process(x, ordered);
            object_free(ordered);
            // Starting again from an empty dictionary keeps the key just applied from being
            // applied again with the next one.
            ordered = dictionary_new();
        } else if (defaults) {
            tarnomax::ResetAttributeToDefault(x, name, true, false);
        }
    }
    object_free(ordered);
}
}  // namespace

void ApplyDictionary(t_object* x, t_dictionary* d, std::initializer_list<const char*> order)
{
    Apply(x, d, order, true);
}

void ApplyBoxValues(t_object* x, t_dictionary* d, std::initializer_list<const char*> order)
{
    Apply(x, d, order, false);
}

bool CheckNumbers(t_object* x, t_symbol* attribute, long argc, t_atom* argv)
{
    // Stops at the first bad atom, so one message is posted however many are wrong; an empty list
    // passes.
    for (long i = 0; i < argc; ++i) {
        const long type = atom_gettype(&argv[i]);
        // A number past the float range arrives as inf and would reach the outputs.
        if ((type != A_LONG && type != A_FLOAT) || !std::isfinite(static_cast<float>(atom_getfloat(&argv[i])))) {
            object_error(x, "bad value for attribute %s", attribute->s_name);
            return false;
        }
    }
    return true;
}

float PowerDbToGain(float dB)
{
    // For power the factor is 0.1: 0 dB gives 1, 10 dB gives 10 and -60 dB gives 0.000001.
    return std::pow(10.f, 0.1f * dB);
}

}  // namespace vornutility
