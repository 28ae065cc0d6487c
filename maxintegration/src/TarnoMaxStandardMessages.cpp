/*
 * Implements the messages that the library's Max classes have in common, such as posting, dumping
 * and resetting attributes, and registers them on a class. postattributes, dump and reset share
 * one pattern: no argument means all attributes, one symbol means that attribute, and anything
 * else is answered with an error that repeats the arguments. Output goes to the Max window, or to
 * the outlet that getdumpoutlet finds.
 */
#include "maxintegration/TarnoMaxStandardMessages.h"

#include "maxintegration/TarnoMaxAttributes.h"
#include "maxintegration/TarnoMaxPost.h"
#include "maxintegration/TarnoMaxPresets.h"
#include "maxintegration/TarnoMaxXmlDocumentation.h"
#include "maxintegration/TarnoMaxCommonSymbols.h"

#include <vector>

namespace tarnomax {

namespace {

bool OneSymbol(long argc, atom* argv)
{
    return argc == 1 && argv && atom_gettype(&argv[0]) == A_SYM;
}

}  // namespace

void generatexml(object* x)
{
    GenerateXmlDocumentation(x);
}

// The version text is read from the "label" of the externalversion attribute, not from its value.
// A missing attribute is an error, while an unreadable label just posts "unknown version".
void postversion(object* x)
{
    object* attribute = object_attr_get(x, gensym("externalversion"));
    if (!attribute) {
        object_error(x, "Couldnt get external version");
        return;
    }
    long ac = 0;
    atom* av = nullptr;
    t_max_err err = object_attr_getvalueof(attribute, gensym("label"), &ac, &av);
    if (err == MAX_ERR_NONE && ac >= 1 && av && atom_gettype(&av[0]) == A_SYM) {
        object_post(x, "Version %s", atom_getsym(&av[0])->s_name);
    } else {
        object_post(x, "unknown version");
    }
    sysmem_freeptr(av);
}

void PostValueOfAllAttributes(object* x)
{
    std::vector<std::string> names = GetSortedVisibleAttributes(x);
    object_post(x, "found %d attributes", static_cast<int>(names.size()));
    for (std::string const& name : names) PostValueOfAttribute(x, name);
}

void postattributes(object* x, symbol*, long argc, atom* argv)
{
    if (argc == 0) {
        PostValueOfAllAttributes(x);
    } else if (OneSymbol(argc, argv)) {
        PostValueOfAttribute(x, atom_getsym(&argv[0])->s_name);
    } else {
        post_error_message(x, static_cast<unsigned long>(argc), argv, "invalid postattributes message");
    }
}

// Looks the outlet up in the object's obex under "dumpout". The error is posted here, so callers
// simply stop on null.
void* getdumpoutlet(object* x)
{
    object* outlet = nullptr;
    if (object_obex_lookup(x, gensym("dumpout"), &outlet) != MAX_ERR_NONE || !outlet) {
        object_error(x, "no dump outlet");
        return nullptr;
    }
    return outlet;
}

void dump(object* x, symbol*, long argc, atom* argv)
{
    void* outlet = getdumpoutlet(x);
    if (!outlet) return;
    if (argc == 0) {
        DumpAllAttributes(x, outlet);
    } else if (OneSymbol(argc, argv)) {
        DumpAttribute(x, atom_getsym(&argv[0]), outlet);
    } else {
        post_error_message(x, static_cast<unsigned long>(argc), argv, "invalid dump message");
    }
}

void reset(object* x, symbol*, long argc, atom* argv)
{
    if (argc == 0) {
        ResetAllAttributesToDefault(x);
    } else if (OneSymbol(argc, argv)) {
        ResetAttributeToDefault(x, atom_getsym(&argv[0])->s_name, false, true);
    } else {
        post_error_message(x, static_cast<unsigned long>(argc), argv, "invalid reset message");
    }
}

// Resets everything from C++ code, by the same path as a "reset" message without arguments.
void reset_attributes(object* x)
{
    reset(x, nullptr, 0, nullptr);
}

void postdspstatus(_TarnoMspObject* x)
{
    object* o = &x->header.z_ob;
    // The flags are read atomically because other threads may change them. Relaxed order is
    // enough, since the values are just printed and guard no other data.
    const bool disabled = __atomic_load_n(&x->header.z_disabled, __ATOMIC_RELAXED) != 0;
    // Tested before bypass, so an object that is both muted and bypassed is reported as muted.
    if (__atomic_load_n(&x->mute, __ATOMIC_RELAXED) == 1 || disabled) {
        object_post(o, "dsp processing is muted");
    } else if (__atomic_load_n(&x->bypass, __ATOMIC_RELAXED) == 1) {
        object_post(o, "dsp processing is bypassed");
    } else {
        object_post(o, "dsp processing is enabled");
    }
}

// Sends the values as one message led by selector. More than 32767 values are dropped silently,
// because the outlet's count is a short.
void dump_float_array(object* x, symbol* selector, unsigned int count, float const* values)
{
    void* outlet = getdumpoutlet(x);
    if (!outlet || count > 32767) return;
    std::vector<atom> atoms(count);
    for (unsigned int i = 0; i < count; ++i) atom_setfloat(&atoms[i], values[i]);
    outlet_anything(outlet, selector, static_cast<short>(count), atoms.data());
}

// Call once per class while it is being set up. withPostdspstatus is only for classes whose
// objects begin with _TarnoMspObject, since postdspstatus reads its argument as one. With
// libraryReset false, "reset" is not registered here, which leaves that name to the class.
void class_addstandardmessages(t_class* c, bool withPostdspstatus, bool libraryReset)
{
    class_addmethod(c, (method)generatexml, "generatexml", 0);
    class_addmethod(c, (method)postversion, "version", 0);
    class_addmethod(c, (method)postattributes, "postattributes", A_GIMME, 0);
    // A_CANT keeps a message from being typed in a patcher. These two take raw pointers, which
    // only Max itself or other C code can supply.
    class_addmethod(c, (method)tarnomax_getvalueof, "getvalueof", A_CANT, 0);
    class_addmethod(c, (method)tarnomax_setvalueof, "setvalueof", A_CANT, 0);
    class_addmethod(c, (method)tarnomax_preset, "preset", 0);
    class_addmethod(c, (method)tarnomax_recallpreset, "recallpreset", A_GIMME, 0);
    class_addmethod(c, (method)dump, "dump", A_GIMME, 0);
    if (withPostdspstatus) class_addmethod(c, (method)postdspstatus, "postdspstatus", 0);
    if (libraryReset) class_addmethod(c, (method)reset, "reset", A_GIMME, 0);
}

}  // namespace tarnomax
