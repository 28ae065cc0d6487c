#include "UtilityShared.h"

#include "maxintegration/TarnoMax.h"

#include <cmath>
#include <cstdio>

namespace vornutility {

void AddProperty(t_class* c, const char* attr, const char* prop, t_symbol* type, const char* text)
{
    class_attr_addattr_parse(c, attr, prop, type, 0, text);
}

void AddText(t_class* c, const char* attr, const char* prop, const char* text)
{
    class_attr_addattr_format(c, attr, prop, gensym("symbol"), 0, "s", gensym(text));
}

namespace {
char const* VersionText()
{
    static char version[64] = {0};
    if (!version[0]) std::snprintf(version, sizeof version, "%d.%d.%d (Build %s)", 4, 2, 6, "Nov 15 2010");
    return version;
}
}  // namespace

void AddClassInfoAttributes(t_class* c, long descriptionOffset, long versionOffset, const char* description)
{
    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    const long opaque = ATTR_SET_OPAQUE | ATTR_SET_OPAQUE_USER;
    class_addattr(c, attr_offset_new("classdescription", sym, opaque, nullptr, nullptr, descriptionOffset));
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
    if (box) object_notify(box, common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), nullptr);
}

namespace {
void Apply(t_object* x, t_dictionary* d, std::initializer_list<const char*> order, bool defaults)
{
    long named = 0;
    for (const char* name : order) named += dictionary_hasentry(d, gensym(name)) ? 1 : 0;
    if (named != dictionary_getentrycount(d)) {
        // Keys of no attribute: the host reports them; defaults still apply.
        for (const char* name : order) {
            if (defaults && !dictionary_hasentry(d, gensym(name))) tarnomax::ResetAttributeToDefault(x, name, true, false);
        }
        attr_dictionary_process(x, d);
        return;
    }
    t_dictionary* ordered = dictionary_new();
    for (const char* name : order) {
        t_symbol* key = gensym(name);
        if (dictionary_hasentry(d, key)) {
            long ac = 0;
            t_atom* av = nullptr;
            dictionary_getatoms(d, key, &ac, &av);
            dictionary_appendatoms(ordered, key, ac, av);
            attr_dictionary_process(x, ordered);
            object_free(ordered);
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
    for (long i = 0; i < argc; ++i) {
        const long type = atom_gettype(&argv[i]);
        if (type != A_LONG && type != A_FLOAT) {
            object_error(x, "bad value for attribute %s", attribute->s_name);
            return false;
        }
    }
    return true;
}

float PowerDbToGain(float dB)
{
    return std::pow(10.f, 0.1f * dB);
}

}  // namespace vornutility
