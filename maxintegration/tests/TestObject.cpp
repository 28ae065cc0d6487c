/*
 * Builds the three host classes that the integration tests create objects from, and the helpers
 * that read back what those objects post and send. RegisterClasses prepares the host and the
 * shared symbols, then describes each class: its messages, its attributes and their properties.
 * The constructors use the class pointers it stores, so it has to run before an object is made,
 * and New sees to that. Several properties are deliberately unusual, and the expected texts and
 * counts in the tests depend on them.
 */
#include "TestObject.h"

#include <cstddef>

namespace itest {

namespace {

// Set at registration and kept for the life of the process; obj_class also tells whether
// registration has been done.
t_class* obj_class = nullptr;
t_class* ab_class = nullptr;
t_class* empty_class = nullptr;

struct ab_t {
    t_object ob;
    float a[3];
    long a_count;
    t_symbol* b;
    void* dumpout;
};

struct empty_t {
    t_object ob;
    t_symbol* classdescription;
    t_symbol* externalversion;
};

void* obj_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<obj_t*>(object_alloc(obj_class));
    // The array attribute takes its current length from this field, so it is set to the full 3
    // items here.
    x->a_count = 3;
    x->b = gensym("x");
    x->shelf_count = 6;
    x->mode = gensym("a");
    // These two start away from their registered default of 0, which makes a reset visible.
    x->locked = 5;
    x->hidden = 1;
    atom_setlong(&x->odd, 0);
    // Comes after the starting values, so attributes saved in the dictionary override them.
    if (t_dictionary* d = object_dictionaryarg(argc, argv)) attr_dictionary_process(x, d);
    z_dsp_setup(&x->head.header, 1);
    outlet_new(x, "signal");
    x->dumpout = outlet_new(x, nullptr);
    // Stored under this name for the library to find; an object without it answers "dump" with "no
    // dump outlet".
    object_obex_store(x, gensym("dumpout"), static_cast<t_object*>(x->dumpout));
    return x;
}

// A signal object has to be taken out of the host's signal processing when freed; the other two
// classes need no free function.
void obj_free(obj_t* x) { z_dsp_free(&x->head.header); }

void* ab_new(t_symbol*, long, t_atom*)
{
    auto* x = static_cast<ab_t*>(object_alloc(ab_class));
    x->a_count = 3;
    x->b = gensym("x");
    x->dumpout = outlet_new(x, nullptr);
    object_obex_store(x, gensym("dumpout"), static_cast<t_object*>(x->dumpout));
    return x;
}

void* empty_new(t_symbol*, long, t_atom*)
{
    return object_alloc(empty_class);
}

// Stands in for every message the test class adds, since the tests look at names and argument
// types and not at an effect.
void speaker(t_object*) {}

// The text is split into atoms, so "1. 2. 3." becomes three values of the given type.
void Prop(t_class* c, const char* attr, const char* prop, const char* type, const char* text)
{
    class_attr_addattr_parse(c, attr, prop, gensym(type), 0, text);
}

// Passes the text as one ready symbol, so a label with spaces such as "shelf values" is not split
// into words.
void Label(t_class* c, const char* attr, const char* prop, const char* text)
{
    class_attr_addattr_format(c, attr, prop, gensym("symbol"), 0, "s", gensym(text));
}

// The description and version are carried by the attributes' labels, not their values. A null
// version leaves that label out, which is the "unknown version" case. The offsets are passed in
// because the classes keep these fields at different places.
void ClassInfo(t_class* c, long descriptionOffset, long versionOffset, const char* version)
{
    const long opaque = ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER;
    class_addattr(c, attr_offset_new("classdescription", gensym("symbol"), opaque, nullptr, nullptr, descriptionOffset));
    Label(c, "classdescription", "label", "library test object");
    Prop(c, "classdescription", "invisible", "long", "1");
    class_addattr(c, attr_offset_new("externalversion", gensym("symbol"), opaque, nullptr, nullptr, versionOffset));
    if (version) Label(c, "externalversion", "label", version);
    Prop(c, "externalversion", "invisible", "long", "1");
}

}  // namespace

void RegisterClasses()
{
    maxhost::Init();
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    // The initialising calls above run every time, but the classes are registered once a process.
    if (obj_class) return;
    t_symbol* lng = gensym("long");
    t_symbol* f32 = gensym("float32");
    t_symbol* sym = gensym("symbol");

    t_class* c = class_new("vorntest.obj", (method)obj_new, (method)obj_free, sizeof(obj_t), nullptr, A_GIMME, 0);
    // Makes the host hand the constructor a dictionary, which obj_new looks for among its
    // arguments.
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    tarnomax::class_addstandardmessages(c, true, true);
    class_addmethod(c, (method)speaker, "speaker", 0);
    class_addmethod(c, (method)speaker, "loudspeaker", 0);
    // These three must stay out of the generated message list, unlike the two above.
    class_addmethod(c, (method)speaker, "dsp", A_CANT, 0);
    class_addmethod(c, (method)speaker, "assist", A_CANT, 0);
    class_addmethod(c, (method)speaker, "(mouse)", 0);
    // Sent by the host or a window, never by a patch: left out of the reference.
    class_addmethod(c, (method)speaker, "snapshot", A_GIMME, 0);
    class_addmethod(c, (method)speaker, "mousedown", A_GIMME, 0);
    class_addmethod(c, (method)speaker, "keypress", A_LONG, 0);
    class_addmethod(c, (method)speaker, "paint", A_CANT, 0);
    class_addmethod(c, (method)speaker, "notify", A_CANT, 0);
    ClassInfo(c, offsetof(obj_t, head.classdescription), offsetof(obj_t, head.externalversion), "4.2.6 (Build Nov 15 2010)");
    class_addattr(c, attr_offset_new("mute", lng, 0, nullptr, nullptr, offsetof(obj_t, head.mute)));
    Prop(c, "mute", "default", "long", "0");
    class_addattr(c, attr_offset_new("bypass", lng, 0, nullptr, nullptr, offsetof(obj_t, head.bypass)));
    Prop(c, "bypass", "default", "long", "0");
    class_addattr(c, attr_offset_array_new("a", f32, 3, 0, nullptr, nullptr, offsetof(obj_t, a_count), offsetof(obj_t, a)));
    Prop(c, "a", "default", "float32", "1. 2. 3.");
    class_addattr(c, attr_offset_new("b", sym, 0, nullptr, nullptr, offsetof(obj_t, b)));
    Prop(c, "b", "default", "symbol", "x");
    class_addattr(c, attr_offset_array_new("shelf", f32, 6, 0, nullptr, nullptr, offsetof(obj_t, shelf_count),
                                           offsetof(obj_t, shelf)));
    // Six values, of which the reference page shows the first, as 0.00.
    Prop(c, "shelf", "default", "float32", "0. 1.7 0. -3.8 177. 5657.");
    Label(c, "shelf", "label", "shelf values");
    Label(c, "shelf", "units", "dB");
    Label(c, "shelf", "category", "filter");
    Label(c, "shelf", "description", "global, low, mid, high gains and corners");
    Prop(c, "shelf", "minvalue", "float32", "-60.000000");
    Prop(c, "shelf", "maxvalue", "float32", "20000.000000");
    class_addattr(c, attr_offset_new("locked", lng, 0, nullptr, nullptr, offsetof(obj_t, locked)));
    Prop(c, "locked", "default", "long", "0");
    // Keeps the value through "reset", even when the attribute is named in the message.
    Prop(c, "locked", "dontreset", "long", "1");
    class_addattr(c, attr_offset_new("hidden", lng, 0, nullptr, nullptr, offsetof(obj_t, hidden)));
    Prop(c, "hidden", "invisible", "long", "1");
    Prop(c, "hidden", "default", "long", "0");
    class_addattr(c, attr_offset_new("floatinv", lng, 0, nullptr, nullptr, offsetof(obj_t, floatinv)));
    // A float where the other hidden attributes have a long: it does not hide the attribute from
    // "postattributes".
    Prop(c, "floatinv", "invisible", "float32", "1.");
    class_addattr(c, attr_offset_new("nodefault", lng, 0, nullptr, nullptr, offsetof(obj_t, nodefault)));
    class_addattr(c, attr_offset_new("mode", sym, 0, nullptr, nullptr, offsetof(obj_t, mode)));
    // The middle item is parsed as a number, not a symbol, and the reference page shows a gap in
    // its place.
    Prop(c, "mode", "enumvals", "symbol", "a 1 c");
    Prop(c, "mode", "default", "symbol", "a");
    // Adds the host's signal methods, and has to be done before the class is registered.
    class_dspinit(c);
    class_register(gensym("box"), c);
    obj_class = c;

    c = class_new("vorntest.ab", (method)ab_new, nullptr, sizeof(ab_t), nullptr, A_GIMME, 0);
    tarnomax::class_addstandardmessages(c, false, false);
    class_addattr(c, attr_offset_array_new("a", f32, 3, 0, nullptr, nullptr, offsetof(ab_t, a_count), offsetof(ab_t, a)));
    class_addattr(c, attr_offset_new("b", sym, 0, nullptr, nullptr, offsetof(ab_t, b)));
    class_register(gensym("box"), c);
    ab_class = c;

    c = class_new("vorntest.empty", (method)empty_new, nullptr, sizeof(empty_t), nullptr, A_GIMME, 0);
    tarnomax::class_addstandardmessages(c, false, true);
    ClassInfo(c, offsetof(empty_t, classdescription), offsetof(empty_t, externalversion), nullptr);
    class_register(gensym("box"), c);
    empty_class = c;
}

// Registers the classes first, so tests without a fixture can start here.
t_object* New(const std::string& boxText)
{
    RegisterClasses();
    std::string reason;
    return maxhost::NewObjectFromText(boxText, reason);
}

std::vector<std::string> Texts(const void* x)
{
    std::vector<std::string> texts;
    for (auto& e : maxhost::ConsoleEntriesFor(x)) texts.push_back(e.text);
    return texts;
}

void Clear() { maxhost::ClearConsole(); }

// The callback keeps a pointer to this Capture, which must therefore stay in place for as long as
// the outlet can send.
void Capture::Attach(t_object* x, long outlet)
{
    maxhost::TapOutlet(x, outlet, [this](t_symbol* s, long ac, const t_atom* av) {
        std::string text = maxhost::AtomsToText(ac, av);
        // The space is added only when atoms follow, so a bare selector has no trailing blank.
        messages.push_back(std::string(s->s_name) + (text.empty() ? "" : " ") + text);
        atoms.emplace_back(av, av + ac);
    });
}

}  // namespace itest
