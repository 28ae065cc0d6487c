// Symbols, atoms, classes, message dispatch, inlets and outlets, the
// registry, the console and box text.
#include "maxapi/MaxApi.h"
#include "maxapi/MaxHost.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Instance memory of the class the fixture registers. Handlers append one line of text to the
// vector that calls points at, so a test sends messages through the host and compares that vector
// with what it expects. The t_object has to stay the first member, because host calls take a
// t_object pointer that the tests cast to and from probe_t.
struct probe_t {
    t_object ob;
    long inlet;        // proxy stuff location
    void* proxy;
    void* outlet;
    void* dumpout;
    // Borrowed, not owned: the vector belongs to the test and has to outlive the object, since
    // probe_free still writes "free" into it.
    std::vector<std::string>* calls;
};

t_class* probe_class = nullptr;

void Record(probe_t* x, const std::string& text) { x->calls->push_back(text); }

void probe_bang(probe_t* x) { Record(x, "bang"); }
// Asks proxy_getinlet for the inlet instead of reading the field, so 7 sent to the second inlet is
// logged as "int 7 in 1".
void probe_int(probe_t* x, t_atom_long n) { Record(x, "int " + std::to_string(n) + " in " + std::to_string(proxy_getinlet(&x->ob))); }
void probe_float(probe_t* x, double f) { Record(x, "float " + std::to_string(f)); }
void probe_name(probe_t* x, t_symbol* s) { Record(x, std::string("name ") + s->s_name); }
void probe_pair(probe_t* x, t_atom_long a, double b) { Record(x, "pair " + std::to_string(a) + " " + std::to_string(b)); }
void probe_opt(probe_t* x, t_atom_long a) { Record(x, "opt " + std::to_string(a)); }
// Serves both "list" and "anything", so the message name in s goes into the log. The text is built
// before the first atom is overwritten, otherwise the log would show 999 instead of what arrived.
void probe_list(probe_t* x, t_symbol* s, long ac, t_atom* av)
{
    Record(x, std::string(s->s_name) + " " + maxhost::AtomsToText(ac, av));
    if (ac > 0) atom_setlong(av, 999);  // handlers may write into argv
}
// Sends the message it receives straight back out under the same name. With the outlet wired to
// the object's own inlet this recurses, which the feedback loop test relies on.
void probe_echo(probe_t* x, t_symbol* s, long ac, t_atom* av)
{
    outlet_anything(x->outlet, s, static_cast<short>(ac), av);
}
// Takes a raw pointer, which no atom list can supply. That is why it is added as A_CANT and
// reached through object_method.
t_max_err probe_secret(probe_t* x, long* out) { *out = 42; Record(x, "secret"); return MAX_ERR_NONE; }
// s is the name the sender is registered under and msg is what happened to it, giving lines such
// as "notify bus1 changed". A null name is logged as "-".
t_max_err probe_notify(probe_t* x, t_symbol* s, t_symbol* msg, void*, void*)
{
    Record(x, std::string("notify ") + (s ? s->s_name : "-") + " " + msg->s_name);
    return MAX_ERR_NONE;
}

// Hands the log to the next object made, since a new routine receives nothing but a symbol and
// atoms. Set it before making an object. SetUp points it at the fixture's own vector each time, so
// a pointer to an earlier test's local vector is not carried over.
std::vector<std::string>* pendingCalls = nullptr;

void* probe_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<probe_t*>(object_alloc(probe_class));
    x->calls = pendingCalls;
    // Adds a second inlet numbered 1. The proxy writes that number into x->inlet when a message
    // comes through it.
    x->proxy = proxy_new(x, 1, &x->inlet);
    // Tests address outlets by index in the order they are made here: 0 is this one and 1 is the
    // dumpout. Swapping the two lines would break the cords and taps that use those numbers.
    x->outlet = outlet_new(x, nullptr);
    x->dumpout = outlet_new(x, nullptr);
    // object_obex_dumpout finds its outlet under this key, so without the entry dumped values go
    // nowhere.
    object_obex_store(x, gensym("dumpout"), static_cast<t_object*>(x->dumpout));
    // Box text "test.probe fail" takes this path. The error is posted while the object still
    // exists, then the half-made object is freed here and null tells the host that creation
    // failed. A first argument that is a number gives the empty symbol and does not match.
    if (argc > 0 && atom_getsym(argv) == gensym("fail")) {
        object_error(&x->ob, "refusing to be made");
        object_free(x);
        return nullptr;
    }
    return x;
}

void probe_free(probe_t* x) { if (x->calls) Record(x, "free"); }

class ObjectTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so all its tests share one class. Init comes before any class
    // or symbol is made, and the class is registered under "box" last, after its methods are in
    // place.
    static void SetUpTestSuite()
    {
        maxhost::Init();
        probe_class = class_new("test.probe", (method)probe_new, (method)probe_free, sizeof(probe_t), nullptr, A_GIMME, 0);
        class_addmethod(probe_class, (method)probe_bang, "bang", 0);
        class_addmethod(probe_class, (method)probe_int, "int", A_LONG, 0);
        class_addmethod(probe_class, (method)probe_float, "float", A_FLOAT, 0);
        class_addmethod(probe_class, (method)probe_name, "name", A_SYM, 0);
        class_addmethod(probe_class, (method)probe_pair, "pair", A_LONG, A_FLOAT, 0);
        // A_DEFLONG makes the argument optional: "opt" on its own reaches the handler with 0,
        // whereas the A_LONG of "pair" has to be present.
        class_addmethod(probe_class, (method)probe_opt, "opt", A_DEFLONG, 0);
        class_addmethod(probe_class, (method)probe_list, "list", A_GIMME, 0);
        class_addmethod(probe_class, (method)probe_list, "anything", A_GIMME, 0);
        // A_CANT keeps the method out of reach of messages typed in a patch, while object_method
        // can still call it by name.
        class_addmethod(probe_class, (method)probe_secret, "secret", A_CANT, 0);
        class_addmethod(probe_class, (method)probe_echo, "echo", A_GIMME, 0);
        class_addmethod(probe_class, (method)probe_notify, "notify", A_CANT, 0);
        ASSERT_EQ(class_register(gensym("box"), probe_class), MAX_ERR_NONE);
    }

    void SetUp() override
    {
        maxhost::ClearConsole();
        pendingCalls = &calls;
        std::string reason;
        x = reinterpret_cast<probe_t*>(maxhost::NewObjectFromText("test.probe", reason));
        ASSERT_NE(x, nullptr) << reason;
    }

    // Frees the object while calls is still alive, because the free routine appends to it. The
    // fixture's members are destroyed only after this returns.
    void TearDown() override
    {
        maxhost::FreeObject(&x->ob);
    }

    std::vector<std::string> calls;
    probe_t* x = nullptr;
};

TEST(Symbols, OnePerTextAndBindings)
{
    maxhost::Init();
    // The text is put together at run time, so it sits at a different address from the literal.
    // Equal results therefore show that symbols are matched by their characters and not by the
    // pointer passed in.
    EXPECT_EQ(gensym("abc"), gensym(std::string("ab").append("c").c_str()));
    EXPECT_NE(gensym("g0"), gensym("G0"));
    EXPECT_STREQ(gensym("")->s_name, "");
    t_symbol* s = gensym("binding.test");
    EXPECT_EQ(s->s_thing, nullptr);
    t_object dummy{};
    s->s_thing = &dummy;
    EXPECT_EQ(gensym("binding.test")->s_thing, &dummy);
    // Symbols outlive the test while dummy is on its stack, so the binding has to be cleared
    // before returning.
    s->s_thing = nullptr;
    EXPECT_EQ(common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), gensym("attr_modified"));
    EXPECT_EQ(common_symbols_gettable()->s_dumpout, gensym("dumpout"));
}

TEST(Atoms, GettersConvertBetweenNumbersAndRefuseOtherTypes)
{
    maxhost::Init();
    struct Case { t_atom atom; t_atom_long asLong; double asFloat; const char* asSym; };
    // Each row gives an atom and what the three getters return for it. 2.75 read as a long is cut
    // to 2, and floats far out of range stop at plus or minus 2 to the 62nd, which leaves room to
    // add or subtract without overflow. A symbol read as a number gives 0.
    const Case cases[] = {
        {maxhost::Long(-3), -3, -3.0, ""},
        {maxhost::Float(2.75), 2, 2.75, ""},
        // Beyond the range of a long: saturated inside it (an index minus
        // one must not overflow); not a number is no number.
        {maxhost::Float(-3e38), -(t_atom_long(1) << 62), -3e38, ""},
        {maxhost::Float(1e300), t_atom_long(1) << 62, 1e300, ""},
        {maxhost::Float(NAN), 0, NAN, ""},
        {maxhost::Sym("word"), 0, 0.0, "word"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(atom_getlong(&c.atom), c.asLong);
        // Not a number is unequal to itself, so this row needs its own check instead of a
        // comparison.
        if (std::isnan(c.asFloat))
            EXPECT_TRUE(std::isnan(atom_getfloat(&c.atom)));
        else
            EXPECT_DOUBLE_EQ(atom_getfloat(&c.atom), c.asFloat);
        // Atoms that hold no symbol give the empty symbol and not null, which is why callers can
        // read s_name without a check.
        EXPECT_STREQ(atom_getsym(&c.atom)->s_name, c.asSym);
    }
    EXPECT_EQ(atom_getlong(nullptr), 0);
    long ac = 0;
    t_atom* av = nullptr;
    char alloc = 0;
    // Starting from a null array asks for fresh memory. The flag comes back as 1 to say that the
    // caller now owns the array, hence the sysmem_freeptr below.
    ASSERT_EQ(atom_alloc_array(5, &ac, &av, &alloc), MAX_ERR_NONE);
    EXPECT_EQ(ac, 5);
    EXPECT_EQ(alloc, 1);
    sysmem_freeptr(av);
}

TEST_F(ObjectTest, MessagesReachHandlersWithTheirTypes)
{
    struct Case { const char* message; long inlet; const char* expected; };
    // Text that starts with a number has no message name of its own: "5" becomes int, "2.5"
    // becomes float and "1 2 3" becomes list. The handler that logs the line shows which way each
    // one went.
    const Case cases[] = {
        {"bang", 0, "bang"},
        {"5", 0, "int 5 in 0"},
        {"2.5", 0, "float 2.500000"},
        {"7", 1, "int 7 in 1"},
        {"int 3.9", 0, "int 3 in 0"},          // floats reach a long argument truncated
        {"name hello", 0, "name hello"},
        {"pair 2 0.5", 0, "pair 2 0.500000"},
        {"opt", 0, "opt 0"},                    // optional argument defaults to 0
        {"1 2 3", 0, "list 1 2 3"},
        {"whatever 1 a", 0, "whatever 1 a"},    // "anything" catches the rest
    };
    for (const Case& c : cases) {
        calls.clear();
        EXPECT_EQ(maxhost::SendMessageText(&x->ob, c.inlet, c.message), MAX_ERR_NONE) << c.message;
        // Exactly one call per message. This also guards the index below, which would read past an
        // empty vector.
        ASSERT_EQ(calls.size(), 1u) << c.message;
        EXPECT_EQ(calls[0], c.expected);
    }
    // Six messages went through inlet 0 after the "7", yet the field still holds 1. It tells which
    // proxy was used last, so handlers should ask proxy_getinlet for the current inlet, which
    // already answered 0 for "int 3.9".
    EXPECT_EQ(x->inlet, 1);  // the proxy wrote its number
}

TEST_F(ObjectTest, BadMessagesAreReportedAndChangeNothing)
{
    struct Case { const char* message; const char* text; };
    // "name 3" gives a number where a symbol is required, and "pair 1" lacks its second argument.
    // Both are turned down before the handler runs, so the log stays empty.
    const Case cases[] = {
        {"name 3", "bad arguments for message \"name\""},
        {"pair 1", "bad arguments for message \"pair\""},
        {"secret", "doesn't understand \"secret\""},  // A_CANT is not for patches
    };
    for (const Case& c : cases) {
        calls.clear();
        maxhost::ClearConsole();
        EXPECT_EQ(maxhost::SendMessageText(&x->ob, 0, c.message), MAX_ERR_GENERIC);
        EXPECT_TRUE(calls.empty());
        auto entries = maxhost::ConsoleEntriesFor(x);
        ASSERT_EQ(entries.size(), 1u) << c.message;
        EXPECT_EQ(entries[0].level, maxhost::Level::error);
        EXPECT_EQ(entries[0].text, c.text);
        // The printed line puts the class name in front, while the stored entry keeps the bare
        // text.
        EXPECT_EQ(maxhost::FormatConsoleLine(entries[0]), std::string("test.probe: ") + c.text);
    }
}

TEST_F(ObjectTest, ObjectMethodCallsCantMethodsDirectly)
{
    long value = 0;
    // object_method passes its arguments through as they are, with no type check, so the pointer
    // has to match what probe_secret expects.
    object_method(x, gensym("secret"), &value);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(object_method(x, gensym("nothing.here")), nullptr);
    EXPECT_EQ(object_classname(x), gensym("test.probe"));
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("test.probe")), probe_class);
    // "bang" was the first method added and sits at index 1, so code that walks this list cannot
    // take entry 0 for the first added method.
    EXPECT_EQ(probe_class->c_messlist[1].m_sym, gensym("bang"));  // registration order
}

TEST_F(ObjectTest, OutletsDeliverToCordsAndTaps)
{
    std::vector<std::string> otherCalls;
    // Gives the second object its own log, so what y receives is kept apart from what x records.
    pendingCalls = &otherCalls;
    std::string reason;
    auto* y = reinterpret_cast<probe_t*>(maxhost::NewObjectFromText("test.probe", reason));
    ASSERT_NE(y, nullptr);
    ASSERT_TRUE(maxhost::Connect(&x->ob, 0, &y->ob, 1, reason)) << reason;
    // A probe has two outlets and two inlets, so outlet 5 and inlet 9 do not exist and both cords
    // are refused.
    EXPECT_FALSE(maxhost::Connect(&x->ob, 5, &y->ob, 0, reason));
    EXPECT_FALSE(maxhost::Connect(&x->ob, 0, &y->ob, 9, reason));
    std::vector<std::string> tapped;
    maxhost::TapOutlet(&x->ob, 0, [&](t_symbol* s, long ac, const t_atom* av) {
        tapped.push_back(std::string(s->s_name) + " " + maxhost::AtomsToText(ac, av));
    });
    outlet_int(x->outlet, 4);
    t_atom list[2] = {maxhost::Long(1), maxhost::Sym("b")};
    outlet_list(x->outlet, nullptr, 2, list);
    outlet_bang(x->outlet);
    // The tap builds its text as name, space and atoms, so a bang without atoms ends in a space.
    // The log of y has plain "bang" because probe_bang writes that word alone. The list was sent
    // with a null symbol and still arrives named "list".
    EXPECT_EQ(tapped, (std::vector<std::string>{"int 4", "list 1 b", "bang "}));
    EXPECT_EQ(otherCalls, (std::vector<std::string>{"int 4 in 1", "list 1 b", "bang"}));
    // probe_list in y set its first atom to 999, and the sender's array still holds 1.
    EXPECT_EQ(list[0].a_w.w_long, 1);  // the handler wrote into a copy
    maxhost::FreeObject(&y->ob);
}

TEST_F(ObjectTest, DumpoutSendsThroughTheStoredOutletOrNowhere)
{
    std::vector<std::string> tapped;
    maxhost::TapOutlet(&x->ob, 1, [&](t_symbol* s, long ac, const t_atom* av) {
        tapped.push_back(std::string(s->s_name) + " " + maxhost::AtomsToText(ac, av));
    });
    t_atom a[2] = {maxhost::Long(5), maxhost::Sym("b")};
    object_obex_dumpout(x, gensym("value"), 2, a);
    EXPECT_EQ(tapped, (std::vector<std::string>{"value 5 b"}));
    // Storing null under the key takes the outlet away. The next dumpout is then dropped quietly:
    // the tap count stays at 1 and the console stays empty.
    object_obex_store(x, gensym("dumpout"), nullptr);
    object_obex_dumpout(x, gensym("value"), 2, a);
    EXPECT_EQ(tapped.size(), 1u);
    EXPECT_TRUE(maxhost::ConsoleEntriesFor(&x->ob).empty());
}

TEST_F(ObjectTest, FreedObjectLosesItsCordsBothWays)
{
    std::vector<std::string> otherCalls;
    pendingCalls = &otherCalls;
    std::string reason;
    std::vector<t_object*> gone;
    // Each of the 32 objects gets a cord from x and a cord back to x, so freeing it has to clear
    // records at both ends.
    for (int i = 0; i < 32; ++i) {
        gone.push_back(maxhost::NewObjectFromText("test.probe", reason));
        ASSERT_TRUE(maxhost::Connect(&x->ob, 0, gone.back(), 0, reason)) << reason;
        ASSERT_TRUE(maxhost::Connect(gone.back(), 0, &x->ob, 0, reason)) << reason;
    }
    for (t_object* g : gone) maxhost::FreeObject(g);
    // Freeing the objects logged "free" 32 times into this vector. Those lines must go, or the
    // check for silence below would fail on them.
    otherCalls.clear();
    // New objects, some at the freed addresses (many, so that the allocator
    // hands freed blocks back), receive nothing sent to the old ones.
    std::vector<t_object*> fresh;
    for (int i = 0; i < 32; ++i) fresh.push_back(maxhost::NewObjectFromText("test.probe", reason));
    outlet_bang(x->outlet);
    EXPECT_TRUE(otherCalls.empty());
    // The survivor's own cords still work, and a freed source leaves no
    // dangling record behind in it.
    ASSERT_TRUE(maxhost::Connect(&x->ob, 0, fresh[0], 0, reason)) << reason;
    outlet_bang(x->outlet);
    // A single bang, although 32 new objects share this log: only fresh[0] was connected.
    EXPECT_EQ(otherCalls, (std::vector<std::string>{"bang"}));
    for (t_object* f : fresh) maxhost::FreeObject(f);
    otherCalls.clear();
    outlet_bang(x->outlet);
    EXPECT_TRUE(otherCalls.empty());
}

TEST_F(ObjectTest, RegistryAttachNotifyAndFree)
{
    std::vector<std::string> otherCalls;
    pendingCalls = &otherCalls;
    std::string reason;
    auto* listener = reinterpret_cast<probe_t*>(maxhost::NewObjectFromText("test.probe", reason));
    t_symbol* ns = gensym("vornnamespace");
    // Attached before the name exists: notified once it registers.
    EXPECT_EQ(object_attach(ns, gensym("bus1"), listener), nullptr);
    EXPECT_EQ(object_register(ns, gensym("bus1"), x), x);
    EXPECT_EQ(object_findregistered(ns, gensym("bus1")), x);
    object_notify(x, gensym("changed"), nullptr);
    EXPECT_EQ(otherCalls, (std::vector<std::string>{"notify bus1 changed"}));
    // A second object cannot take the name.
    EXPECT_EQ(object_register(ns, gensym("bus1"), listener), nullptr);
    otherCalls.clear();
    EXPECT_EQ(object_unregister(x), MAX_ERR_NONE);
    // Unregistering tells the attached clients with a "free" message, even though x itself lives
    // on.
    EXPECT_EQ(otherCalls, (std::vector<std::string>{"notify bus1 free"}));
    EXPECT_EQ(object_findregistered(ns, gensym("bus1")), nullptr);
    // The listener's attachment by name outlasts the registration, so it can still be detached
    // after the name is gone.
    EXPECT_EQ(object_detach(ns, gensym("bus1"), listener), MAX_ERR_NONE);
    maxhost::FreeObject(&listener->ob);
}

TEST_F(ObjectTest, ConsoleKeepsObjectLevelAndText)
{
    object_post(&x->ob, "value %d", 3);
    object_warn(&x->ob, "careful");
    object_bug(&x->ob, "bug %s", "here");
    post("general %s", "post");
    error("general error");
    auto all = maxhost::ConsoleEntries();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].text, "value 3");
    EXPECT_EQ(all[1].level, maxhost::Level::warn);
    EXPECT_EQ(all[2].level, maxhost::Level::bug);
    EXPECT_EQ(all[3].object, nullptr);
    EXPECT_EQ(maxhost::FormatConsoleLine(all[3]), "general post");
    EXPECT_EQ(all[4].level, maxhost::Level::error);
    // Three of the five entries came from x. Those made with post and error belong to no object
    // and are left out here.
    EXPECT_EQ(maxhost::ConsoleEntriesFor(x).size(), 3u);
    // Texts that carry format characters are posted as they are.
    object_post(&x->ob, "%s", "100% %s %n");
    EXPECT_EQ(maxhost::ConsoleEntries().back().text, "100% %s %n");
}

TEST_F(ObjectTest, FeedbackLoopStopsWithAMessage)
{
    std::string reason;
    // Wires the object's first outlet to its own first inlet, so one "echo" leads to another until
    // the host cuts the recursion off.
    ASSERT_TRUE(maxhost::Connect(&x->ob, 0, &x->ob, 0, reason));
    EXPECT_EQ(maxhost::SendMessageText(&x->ob, 0, "echo 1"), MAX_ERR_NONE);
    auto entries = maxhost::ConsoleEntriesFor(x);
    // One entry and not one per nested level: the message that is cut off is reported once, and
    // the calls above it return normally, so the outermost send still gives MAX_ERR_NONE.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "stack overflow: message \"echo\" not delivered");
}

TEST_F(ObjectTest, FailingNewRoutineGivesNoObject)
{
    std::string reason;
    // Three separate refusals, each with its own reason: the new routine returned null, the class
    // is not registered, or the name holds characters that a class name may not have.
    EXPECT_EQ(maxhost::NewObjectFromText("test.probe fail", reason), nullptr);
    EXPECT_EQ(reason, "could not create test.probe");
    EXPECT_EQ(maxhost::NewObjectFromText("no.such.class", reason), nullptr);
    EXPECT_EQ(reason, "no such object: no.such.class");
    EXPECT_EQ(maxhost::NewObjectFromText("../etc/passwd", reason), nullptr);
    EXPECT_EQ(reason, "invalid class name \"../etc/passwd\"");
}

TEST(BoxText, TokensBecomeLongsFloatsAndSymbols)
{
    maxhost::Init();
    maxhost::BoxText box;
    std::string reason;
    ASSERT_TRUE(maxhost::ParseBoxText("vorn.pan~ @numspeakers 8 @gain -1.5 \"two words\" 1e3 - 3x 1.", box, reason));
    EXPECT_EQ(box.className, "vorn.pan~");
    // Types of the nine atoms after the class name. A quoted text is one symbol, "1e3" and "1."
    // are floats, and "-" and "3x" are symbols because they are not complete numbers.
    const short types[] = {A_SYM, A_LONG, A_SYM, A_FLOAT, A_SYM, A_FLOAT, A_SYM, A_SYM, A_FLOAT};
    ASSERT_EQ(box.atoms.size(), 9u);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(box.atoms[i].a_type, types[i]) << i;
    EXPECT_EQ(box.atoms[1].a_w.w_long, 8);
    EXPECT_STREQ(box.atoms[4].a_w.w_sym->s_name, "two words");
    // Blank text has no class name, an open quote never ends, and a first token that is a number
    // cannot name a class. All three return false.
    EXPECT_FALSE(maxhost::ParseBoxText("   ", box, reason));
    EXPECT_FALSE(maxhost::ParseBoxText("a \"open", box, reason));
    EXPECT_EQ(reason, "unterminated quote");
    EXPECT_FALSE(maxhost::ParseBoxText("12 a", box, reason));
}

// A client that only counts what it hears, so that notifying it allocates
// nothing of its own.
struct listener_t {
    t_object ob;
    // Atomic because one test sends the notifications from a second thread while this thread runs
    // on.
    std::atomic<long> heard;
    std::atomic<t_symbol*> lastName;
};

// Relaxed order is enough: the tests read the values on the notifying thread or after joining it,
// and nothing else is published through them.
t_max_err listener_notify(listener_t* x, t_symbol* s, t_symbol*, void*, void*)
{
    x->heard.fetch_add(1, std::memory_order_relaxed);
    x->lastName.store(s, std::memory_order_relaxed);
    return MAX_ERR_NONE;
}

// Its class has neither new nor free routine and is not registered for box text, so objects come
// straight from object_alloc through Make.
class NotifyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        maxhost::Init();
        listener_class = class_new("test.listener", nullptr, nullptr, sizeof(listener_t), nullptr, 0, 0);
        class_addmethod(listener_class, (method)listener_notify, "notify", A_CANT, 0);
    }

    // The fixture owns what this returns and frees it in TearDown. An object that a test frees
    // itself must not come from here, or it would be freed twice.
    listener_t* Make()
    {
        auto* x = static_cast<listener_t*>(object_alloc(listener_class));
        made.push_back(x);
        return x;
    }

    void TearDown() override
    {
        for (listener_t* x : made) object_free(x);
    }

    static t_class* listener_class;
    std::vector<listener_t*> made;
};

t_class* NotifyTest::listener_class = nullptr;

TEST_F(NotifyTest, ReachesManyClientsWithoutAllocating)
{
    t_symbol* ns = gensym("vornnamespace");
    t_symbol* name = gensym("bus.many");
    // The symbols are looked up before counting starts, so that making a new one cannot show up as
    // an allocation of object_notify.
    t_symbol* perform = gensym("perform");
    listener_t* sender = Make();
    ASSERT_EQ(object_register(ns, name, sender), sender);
    std::vector<listener_t*> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(Make());
        ASSERT_EQ(object_attach(ns, name, clients.back()), sender);
    }
    // A sender on the bus notifies from its perform routine.
    vorntest::AllocationScope scope;
    for (int k = 0; k < 3; ++k) object_notify(sender, perform, nullptr);
    EXPECT_EQ(scope.Count(), 0u);
    for (listener_t* c : clients) {
        EXPECT_EQ(c->heard.load(), 3);
        EXPECT_EQ(c->lastName.load(), name);
    }
}

// However a client joined a sender's list, freeing it takes it off that list
// (and only that client): an object made next, often at the freed address,
// hears nothing, the sender's other clients still do.
TEST_F(NotifyTest, AFreedClientLeavesEveryListItJoined)
{
    t_symbol* ns = gensym("vornnamespace");
    t_symbol* perform = gensym("perform");
    // The ways onto a sender's list: by name, by name before anyone registered it, by pointer, and
    // by name with the sender unregistered and registered again.
    enum Way { ByName, BeforeTheName, ByPointer, BackAfterRenaming };
    for (Way way : {ByName, BeforeTheName, ByPointer, BackAfterRenaming}) {
        SCOPED_TRACE(static_cast<int>(way));
        // Senders of earlier rounds stay registered until TearDown, so each round needs a name of
        // its own, from "bus.join0" to "bus.join3".
        t_symbol* name = gensym(("bus.join" + std::to_string(static_cast<int>(way))).c_str());
        listener_t* other = Make();
        listener_t* steady = Make();
        // Allocated directly and not through Make, because the client is freed in the middle of
        // the round.
        auto* client = static_cast<listener_t*>(object_alloc(listener_class));
        listener_t* sender = Make();
        if (way == BeforeTheName) object_attach(ns, name, client);
        ASSERT_EQ(object_register(ns, name, sender), sender);
        ASSERT_EQ(object_attach(ns, name, steady), sender);
        ASSERT_EQ(object_attach_byptr(client, other), MAX_ERR_NONE);  // in a second list too
        if (way == ByName || way == BackAfterRenaming) ASSERT_EQ(object_attach(ns, name, client), sender);
        if (way == ByPointer) ASSERT_EQ(object_attach_byptr(client, sender), MAX_ERR_NONE);
        if (way == BackAfterRenaming) {
            // The name goes away and comes back. Clients attached by name are told "free" and are
            // on the list again after the second register, without attaching anew.
            ASSERT_EQ(object_unregister(sender), MAX_ERR_NONE);
            ASSERT_EQ(object_register(ns, name, sender), sender);
        }
        const long told = way == BackAfterRenaming ? 1 : 0;  // the "free" of the unregistering
        object_notify(sender, perform, nullptr);
        EXPECT_EQ(client->heard.load(), told + 1);
        object_free(client);
        listener_t* next = Make();
        object_notify(sender, perform, nullptr);
        object_notify(other, perform, nullptr);
        EXPECT_EQ(next->heard.load(), 0);
        // steady hears both "perform" messages, plus the "free" in the renaming round: 2 in the
        // first three rounds and 3 in the last.
        EXPECT_EQ(steady->heard.load(), told + 2);
    }
}

TEST_F(NotifyTest, AnotherThreadNotifiesWhileClientsComeAndGo)
{
    t_symbol* ns = gensym("vornnamespace");
    t_symbol* perform = gensym("perform");
    listener_t* sender = Make();
    ASSERT_EQ(object_register(ns, gensym("bus.churn"), sender), sender);
    listener_t* steady = Make();
    ASSERT_EQ(object_attach_byptr(steady, sender), MAX_ERR_NONE);
    std::vector<listener_t*> churn;
    for (int i = 0; i < 8; ++i) churn.push_back(Make());

    constexpr long kNotifications = 3000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (long k = 0; k < kNotifications; ++k) object_notify(sender, perform, nullptr);
        done = true;
    });
    // Goes on until the other thread is done, and for at least 200 rounds even when that thread
    // finishes early.
    for (long round = 0; !done.load() || round < 200; ++round) {
        listener_t* c = churn[static_cast<size_t>(round) % churn.size()];
        // Attaches and detaches in groups of eight: rounds 0 to 7 attach each client, 8 to 15
        // detach them, 16 to 23 attach them again. Each client therefore alternates between the
        // two.
        if ((round / static_cast<long>(churn.size())) % 2 == 0) {
            object_attach_byptr(c, sender);
        } else {
            object_detach_byptr(c, sender);
        }
    }
    audio.join();
    // steady stays attached throughout, so it must hear all 3000. The others come and go and may
    // miss some, but more than 3000 would mean that one notification was delivered twice.
    EXPECT_EQ(steady->heard.load(), kNotifications);
    for (listener_t* c : churn) EXPECT_LE(c->heard.load(), kNotifications);
    // A client that went away hears nothing more.
    object_detach_byptr(steady, sender);
    object_notify(sender, perform, nullptr);
    EXPECT_EQ(steady->heard.load(), kNotifications);
}

}  // namespace
