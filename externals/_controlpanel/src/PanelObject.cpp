/*
 * Holds the part of the panel objects' shared code that does not depend on the record type:
 * building and registering the class, its attribute properties, and handling creation and message
 * arguments. NewPanelClass comes first because it makes the class the attribute helpers add to,
 * and RegisterPanelClass closes the definition. SymbolValue and ApplyBoxDictionary work on single
 * objects instead, and both answer null after posting an error.
 */
#include "controlpanel/PanelObject.h"
#include "maxintegration/TarnoMaxAttributes.h"

namespace controlpanel {

void AssistText(long kind, long index, char* text)
{
    // An unlisted kind or outlet index leaves the caller's text as it was.
    if (kind == ASSIST_INLET)
        std::snprintf(text, 256, "inlet");
    else if (kind == ASSIST_OUTLET && index == 0)
        std::snprintf(text, 256, "outlet");
    else if (kind == ASSIST_OUTLET && index == 1)
        std::snprintf(text, 256, "dumpout");
}

t_symbol* SymbolValue(t_object* o, t_atom* argv, char const* error)
{
    // No atom count is passed, so a caller with an empty list must hand in null or check its count
    // first.
    if (!argv || atom_gettype(argv) != A_SYM || !atom_getsym(argv)) {
        object_error(o, "%s", error);
        return nullptr;
    }
    return atom_getsym(argv);
}

t_dictionary* ApplyBoxDictionary(t_object* o, long argc, t_atom* argv)
{
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) {
        object_error(o, "couldnt process dictionnary");
        // Freeing runs the class's free routine, so the fields that routine reads must be set
        // before this call, and the caller must not touch the object after a null answer.
        object_free(o);
        return nullptr;
    }
    tarnomax::ApplyBoxAttributes(o, d);
    return d;
}

t_class* NewPanelClass(char const* name, method newRoutine, method freeRoutine, long size)
{
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    InitialiseToolkitOnce();
    t_class* c = class_new(name, newRoutine, freeRoutine, size, nullptr, A_GIMME, 0);
    // Has Max hand the new routine a dictionary, which ApplyBoxDictionary then takes out of the
    // arguments.
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    tarnomax::class_addstandardmessages(c, false, true);
    return c;
}

void RegisterPanelClass(t_class* c)
{
    class_dspinit(c);
    class_register(gensym("box"), c);
}

void AddSymbolProperty(t_class* c, char const* attr, char const* prop, char const* text)
{
    // The text goes in as one symbol, so its spaces do not split it into several atoms as parsing
    // would.
    class_attr_addattr_format(c, attr, prop, gensym("symbol"), 0, "s", gensym(text));
}

void AddProperty(t_class* c, char const* attr, char const* prop, t_symbol* type, char const* text)
{
    class_attr_addattr_parse(c, attr, prop, type, 0, text);
}

std::string FloatText(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

void AddDocumentationAttributes(t_class* c, long classdescriptionOffset, long externalversionOffset,
                                char const* description)
{
    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    const long opaque = ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER;
    class_addattr(c, attr_offset_new("classdescription", sym, opaque, nullptr, nullptr, classdescriptionOffset));
    // The description is carried by the label property; the record field at the offset is not
    // written here.
    AddSymbolProperty(c, "classdescription", "label", description);
    AddProperty(c, "classdescription", "invisible", lng, "1");
    AddSymbolProperty(c, "classdescription", "category", "documentation");
    class_addattr(c, attr_offset_new("externalversion", sym, opaque, nullptr, nullptr, externalversionOffset));
    char version[64];
    std::snprintf(version, sizeof version, "%d.%d.%d (Build %s)", 4, 2, 6, "Nov 15 2010");
    AddSymbolProperty(c, "externalversion", "label", version);
    AddProperty(c, "externalversion", "invisible", lng, "1");
    AddSymbolProperty(c, "externalversion", "category", "documentation");
}

}  // namespace controlpanel
