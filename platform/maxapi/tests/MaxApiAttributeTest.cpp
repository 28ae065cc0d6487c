// Attributes: offsets and arrays, clip filters on every path, custom
// accessors, instance attributes, properties, opaque flags, box dictionaries.
#include "maxapi/MaxApi.h"
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// Attribute storage is found by byte offset, so each field's type has to match the type symbol it
// is registered with: t_int32 goes with the long type, float with float32. The object header comes
// first, which is what lets the tests cast between this struct and the host's object pointer.
struct attrs_t {
    t_object ob;
    t_int32 count;
    float gain;
    t_symbol* mode;
    float values[4];
    long values_count;
    double custom;
    long setterCalls;
    t_int32 secret;
    float extra;
    float spread;
    std::vector<std::string>* order;
};

t_class* attrs_class = nullptr;
// Names of the attributes whose setters ran, in call order. Only the count and gain setters write
// here, and the list is global, so it outlives each object and has to be emptied between tests.
std::vector<std::string> applied;

// A custom setter replaces the plain store at the offset, so it must write the field itself. The
// clip filter has already run by then: "@count 99" arrives here as 16. The call counter lets a
// test tell a refused value from one that was set and happened to read 0.
t_max_err attrs_set_count(attrs_t* x, t_object* attr, long ac, t_atom* av)
{
    if (ac > 0) x->count = static_cast<t_int32>(atom_getlong(av));
    ++x->setterCalls;
    applied.push_back(attr_getname(attr)->s_name);
    return MAX_ERR_NONE;
}

t_max_err attrs_set_gain(attrs_t* x, t_object* attr, long ac, t_atom* av)
{
    if (ac > 0) x->gain = static_cast<float>(atom_getfloat(av));
    applied.push_back(attr_getname(attr)->s_name);
    return MAX_ERR_NONE;
}

// A getter that reports five atoms, more than some callers can take.
t_max_err attrs_get_custom(attrs_t* x, t_object*, long* ac, t_atom** av)
{
    char alloc;
    atom_alloc_array(5, ac, av, &alloc);
    // Reports custom, custom + 1 and so on up to custom + 4, so each atom shows its position: with
    // custom at 1.0 the third atom is 3.0.
    for (long i = 0; i < 5; ++i) atom_setfloat(*av + i, x->custom + i);
    return MAX_ERR_NONE;
}

t_max_err attrs_set_custom(attrs_t* x, t_object*, long ac, t_atom* av)
{
    // The doubling proves that this setter ran rather than a direct store: 4.0 sent in leaves 8.0
    // in the field.
    if (ac > 0) x->custom = atom_getfloat(av) * 2;
    return MAX_ERR_NONE;
}

void* attrs_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<attrs_t*>(object_alloc(attrs_class));
    // Applies the @ arguments from the box text through the same setters and filters as later
    // changes. Any default the constructor might set has to come before this line, or it would
    // overwrite what the user typed. No field is set here, so tests that expect 0 depend on
    // object_alloc returning cleared memory.
    if (t_dictionary* d = object_dictionaryarg(argc, argv)) attr_dictionary_process(x, d);
    return x;
}

// ASSERT_EQ returns from the function it stands in, so a failure here ends only this helper; the
// suite setup carries on with the next attribute.
void AddAttr(t_object* attr) { ASSERT_EQ(class_addattr(attrs_class, attr), MAX_ERR_NONE); }

class AttributeTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so all tests share one registered class. The order of the
    // AddAttr calls is the order in which names are listed, and two tests depend on it: adding or
    // moving an attribute here changes the expected list and the count of eight.
    static void SetUpTestSuite()
    {
        maxhost::Init();
        t_common_symbols_table* cs = common_symbols_gettable();
        attrs_class = class_new("test.attrs", (method)attrs_new, nullptr, sizeof(attrs_t), nullptr, A_GIMME, 0);
        // Makes the constructor receive a dictionary, which is where object_dictionaryarg finds
        // the @ arguments.
        attrs_class->c_flags |= CLASS_FLAG_NEWDICTIONARY;
        t_object* a = attr_offset_new("count", cs->s_long, 0, nullptr, (method)attrs_set_count, offsetof(attrs_t, count));
        // The last two arguments switch on the lower and the upper limit, so count is held to 1
        // through 16 at both ends.
        attr_addfilter_clip(a, 1, 16, 1, 1);
        AddAttr(a);
        a = attr_offset_new("gain", cs->s_float32, 0, nullptr, (method)attrs_set_gain, offsetof(attrs_t, gain));
        attr_addfilter_clip(a, -60, 10, 1, 1);
        AddAttr(a);
        AddAttr(attr_offset_new("mode", cs->s_symbol, 0, nullptr, nullptr, offsetof(attrs_t, mode)));
        // Two offsets are given: one for the field that holds the current length, one for the data
        // itself. The 4 is the declared maximum and must match the size of the values array.
        a = attr_offset_array_new("values", cs->s_float32, 4, 0, nullptr, nullptr, offsetof(attrs_t, values_count),
                                  offsetof(attrs_t, values));
        attr_addfilter_clip(a, 0, 1, 1, 1);
        AddAttr(a);
        // No offset is passed, so the value can be reached only through the two accessors.
        AddAttr(attribute_new("custom", cs->s_float64, 0, (method)attrs_get_custom, (method)attrs_set_custom));
        AddAttr(attr_offset_new("secret", cs->s_long, ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER, nullptr, nullptr,
                                offsetof(attrs_t, secret)));
        a = attr_offset_new("spread", cs->s_float32, 0, nullptr, nullptr, offsetof(attrs_t, spread));
        // Both limits lie between whole numbers, so no integer is in range; the fractional limit
        // test needs this.
        attr_addfilter_clip(a, 0.1, 0.9, 1, 1);
        AddAttr(a);
        // The text is split into three atoms and read with the given type, so "0." becomes a float
        // and not a word.
        class_attr_addattr_parse(attrs_class, "gain", "default", cs->s_float32, 0, "0. 1.7 -3.8");
        class_attr_addattr_format(attrs_class, "gain", "label", cs->s_symbol, 0, "s", gensym("gain in dB"));
        class_attr_addattr_parse(attrs_class, "mode", "enumvals", cs->s_symbol, 0, "a b 3");
        class_attr_addattr_parse(attrs_class, "gain", "alias", cs->s_symbol, 0, "level");
        class_register(gensym("box"), attrs_class);
    }

    void SetUp() override
    {
        maxhost::ClearConsole();
        // Must come before the object is made, so that the list holds only what this test causes.
        applied.clear();
        x = New("test.attrs");
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override { maxhost::FreeObject(&x->ob); }

    // Builds an object from box text as a user would type it. Returns null if creation fails, and
    // the reason is dropped. The caller owns the result: TearDown frees only x, so a second object
    // must be freed in the test.
    static attrs_t* New(const char* text)
    {
        std::string reason;
        return reinterpret_cast<attrs_t*>(maxhost::NewObjectFromText(text, reason));
    }

    std::vector<t_atom> Get(const char* name)
    {
        // A zero count with a null pointer asks the library to allocate the atoms, so all values
        // come back whatever their number. The block then belongs to the caller, which is why it
        // is copied into the vector before being freed.
        long ac = 0;
        t_atom* av = nullptr;
        EXPECT_EQ(object_attr_getvalueof(x, gensym(name), &ac, &av), MAX_ERR_NONE) << name;
        std::vector<t_atom> out(av, av + ac);
        sysmem_freeptr(av);
        return out;
    }

    attrs_t* x = nullptr;
};

TEST_F(AttributeTest, ClipFilterAppliesOnEveryPath)
{
    // box text, message, code, typed setter
    attrs_t* y = New("test.attrs @count 99 @gain -100");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->count, 16);
    EXPECT_FLOAT_EQ(y->gain, -60.f);
    maxhost::FreeObject(&y->ob);

    maxhost::SendMessageText(&x->ob, 0, "count 0");
    EXPECT_EQ(x->count, 1);
    t_atom big = maxhost::Float(50.5);
    object_attr_setvalueof(x, gensym("gain"), 1, &big);
    EXPECT_FLOAT_EQ(x->gain, 10.f);
    object_attr_setlong(x, gensym("count"), -5);
    EXPECT_EQ(x->count, 1);
    // One value below the range, one above and two inside, to show that the elements are clipped
    // one by one: -1 becomes 0 and 2 becomes 1.
    float four[] = {-1.f, 0.5f, 2.f, 0.25f};
    object_attr_setfloat_array(x, gensym("values"), 4, four);
    EXPECT_EQ(x->values_count, 4);
    EXPECT_FLOAT_EQ(x->values[0], 0.f);
    EXPECT_FLOAT_EQ(x->values[2], 1.f);
}

// An integer past a fractional limit of a float attribute takes the limit
// itself; a cut back to a whole number would land outside the range.
TEST_F(AttributeTest, IntegersClipToTheFractionalLimitsOfAFloatAttribute)
{
    // The 1 is read as an integer and exceeds 0.9. Cutting that limit to a whole number would give
    // 0, which is under the minimum of 0.1.
    attrs_t* y = New("test.attrs @spread 1");
    ASSERT_NE(y, nullptr);
    EXPECT_FLOAT_EQ(y->spread, 0.9f);
    maxhost::FreeObject(&y->ob);

    struct Case { char const* text; float expected; };
    const Case cases[] = {{"spread 0", 0.1f}, {"spread -3", 0.1f}, {"spread 7", 0.9f}, {"spread 0.5", 0.5f}};
    for (const Case& c : cases) {
        maxhost::SendMessageText(&x->ob, 0, c.text);
        EXPECT_FLOAT_EQ(x->spread, c.expected) << c.text;
    }
    object_attr_setlong(x, gensym("spread"), 0);
    EXPECT_FLOAT_EQ(x->spread, 0.1f);
    // Whole limits keep the integer form: a long attribute still reads its value.
    maxhost::SendMessageText(&x->ob, 0, "count 40");
    EXPECT_EQ(x->count, 16);
}

// A word for a number would otherwise read as 0, below every minimum.
TEST_F(AttributeTest, WordsForNumbersAreRefusedOnEveryPath)
{
    attrs_t* y = New("test.attrs @count eight @gain 3");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->count, 0);  // never set: the object's own default stays
    EXPECT_EQ(y->setterCalls, 0);
    EXPECT_FLOAT_EQ(y->gain, 3.f);
    auto entries = maxhost::ConsoleEntriesFor(y);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "bad value for attribute count");
    maxhost::FreeObject(&y->ob);

    // Sets known values inside the ranges first, so the checks after the loop can tell a refused
    // word from one stored as 0 or clipped to a limit.
    maxhost::SendMessageText(&x->ob, 0, "count 4");
    maxhost::SendMessageText(&x->ob, 0, "gain -6");
    struct Case {
        const char* attr;
        std::vector<t_atom> atoms;
    };
    // In the values case only the second atom is a word, yet the whole list is refused and the
    // length stays 0. The secret case has no clip filter, so the refusal does not depend on one.
    const Case cases[] = {{"count", {maxhost::Sym("foo")}},
                          {"gain", {maxhost::Sym("loud")}},
                          {"values", {maxhost::Float(0.5), maxhost::Sym("x")}},
                          {"secret", {maxhost::Sym("x")}}};
    for (const Case& c : cases) {
        maxhost::ClearConsole();
        // The cases are const while the call takes a pointer to writable atoms, hence the copy.
        std::vector<t_atom> atoms = c.atoms;
        EXPECT_NE(object_attr_setvalueof(x, gensym(c.attr), static_cast<long>(atoms.size()), atoms.data()),
                  MAX_ERR_NONE) << c.attr;
        auto lines = maxhost::ConsoleEntriesFor(x);
        ASSERT_EQ(lines.size(), 1u) << c.attr;
        EXPECT_EQ(lines[0].text, std::string("bad value for attribute ") + c.attr);
    }
    EXPECT_EQ(x->count, 4);
    EXPECT_FLOAT_EQ(x->gain, -6.f);
    EXPECT_EQ(x->values_count, 0);
    // A setter of its own without a range sees the words and judges them.
    t_atom word = maxhost::Sym("foo");
    EXPECT_EQ(object_attr_setvalueof(x, gensym("custom"), 1, &word), MAX_ERR_NONE);
}

TEST_F(AttributeTest, BoxAttributesApplyInTheOrderWritten)
{
    attrs_t* y = New("test.attrs @gain 1 @count 3");
    ASSERT_NE(y, nullptr);
    // Gain comes first here although count is registered first, so the order can only come from
    // the box text.
    EXPECT_EQ(applied, (std::vector<std::string>{"gain", "count"}));
    maxhost::FreeObject(&y->ob);
    maxhost::ClearConsole();
    // An unknown name costs one console line and does not stop the attributes after it.
    y = New("test.attrs @nosuch 1 @count 2");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->count, 2);
    auto entries = maxhost::ConsoleEntriesFor(y);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "no attribute nosuch");
    maxhost::FreeObject(&y->ob);
}

TEST_F(AttributeTest, ArrayAttributeNeverCopiesMoreThanItsMaximum)
{
    t_atom six[6];
    for (int i = 0; i < 6; ++i) six[i] = maxhost::Float(0.1 * i);
    object_attr_setvalueof(x, gensym("values"), 6, six);
    EXPECT_EQ(x->values_count, 4);
    EXPECT_EQ(Get("values").size(), 4u);
    // A count field gone wrong still yields at most the declared maximum.
    x->values_count = 1000;
    EXPECT_EQ(Get("values").size(), 4u);
    // A negative length has to read as empty, not turn into a huge unsigned size.
    x->values_count = -3;
    EXPECT_EQ(Get("values").size(), 0u);
    float out[2] = {};
    x->values_count = 4;
    // The return value is the number of elements copied, bounded here by the caller's room for two
    // and not by the four stored.
    EXPECT_EQ(object_attr_getfloat_array(x, gensym("values"), 2, out), 2);
}

TEST_F(AttributeTest, CallerMemoryReceivesAtMostItsSize)
{
    x->custom = 1.0;
    // The fourth atom lies just past the three offered below, so any overrun by the five-atom
    // getter would replace the guard symbol.
    t_atom block[4] = {maxhost::Long(0), maxhost::Long(0), maxhost::Long(0), maxhost::Sym("guard")};
    long ac = 3;
    t_atom* av = block;
    ASSERT_EQ(object_attr_getvalueof(x, gensym("custom"), &ac, &av), MAX_ERR_NONE);
    EXPECT_EQ(ac, 3);
    // The pointer must be unchanged: the values were written into the caller's block and no new
    // one was allocated.
    EXPECT_EQ(av, block);
    EXPECT_DOUBLE_EQ(atom_getfloat(&block[2]), 3.0);
    EXPECT_EQ(atom_getsym(&block[3]), gensym("guard"));
    // Custom setter runs on code and message paths.
    object_attr_setfloat(x, gensym("custom"), 4.0);
    EXPECT_DOUBLE_EQ(x->custom, 8.0);
    EXPECT_EQ(Get("custom").size(), 5u);
}

TEST_F(AttributeTest, UserOpaqueAttributesRefuseMessagesButNotCode)
{
    EXPECT_EQ(maxhost::SendMessageText(&x->ob, 0, "secret 5"), MAX_ERR_GENERIC);
    EXPECT_EQ(x->secret, 0);
    EXPECT_EQ(maxhost::ConsoleEntriesFor(x).back().text, "attribute secret is not settable");
    // The same attribute that refused the message accepts a call from code, since the flags on it
    // close only the user's side.
    EXPECT_EQ(object_attr_setlong(x, gensym("secret"), 5), MAX_ERR_NONE);
    EXPECT_EQ(x->secret, 5);
    EXPECT_EQ(maxhost::SendMessageText(&x->ob, 0, "getsecret"), MAX_ERR_GENERIC);
}

TEST_F(AttributeTest, PropertiesAliasesAndNames)
{
    // An attribute is an object in its own right, so its properties are read with the same call as
    // the attributes of x.
    t_object* gain = object_attr_get(x, gensym("gain"));
    ASSERT_NE(gain, nullptr);
    long ac = 0;
    t_atom* av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(gain, gensym("default"), &ac, &av), MAX_ERR_NONE);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(av[0].a_type, A_FLOAT);  // "0." parsed with the property's type
    EXPECT_FLOAT_EQ(atom_getfloat(&av[1]), 1.7f);
    sysmem_freeptr(av);
    // Pointer and count must both be reset before the next call; otherwise the freed block would
    // be taken for memory supplied by the caller.
    av = nullptr;
    ac = 0;
    ASSERT_EQ(object_attr_getvalueof(gain, gensym("label"), &ac, &av), MAX_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), gensym("gain in dB"));
    sysmem_freeptr(av);
    av = nullptr;
    ac = 0;
    // A property that was never added is not an error: the call succeeds with zero atoms.
    EXPECT_EQ(object_attr_getvalueof(gain, gensym("units"), &ac, &av), MAX_ERR_NONE);
    EXPECT_EQ(ac, 0);
    sysmem_freeptr(av);
    // The alias reaches the same attribute and is not listed.
    maxhost::SendMessageText(&x->ob, 0, "level -6");
    EXPECT_FLOAT_EQ(x->gain, -6.f);
    long count = 0;
    t_symbol** names = nullptr;
    ASSERT_EQ(object_attr_getnames(x, &count, &names), MAX_ERR_NONE);
    std::vector<std::string> listed;
    for (long i = 0; i < count; ++i) listed.push_back(names[i]->s_name);
    sysmem_freeptr(names);
    // Names appear in registration order, and "level" is missing because it is only an alias.
    EXPECT_EQ(listed, (std::vector<std::string>{"count", "gain", "mode", "values", "custom", "secret", "spread"}));
}

TEST_F(AttributeTest, InstanceAttributesJoinTheList)
{
    t_object* a = attr_offset_new("extra", common_symbols_gettable()->s_float32, 0, nullptr, nullptr,
                                  offsetof(attrs_t, extra));
    ASSERT_EQ(object_addattr(x, a), MAX_ERR_NONE);
    maxhost::SendMessageText(&x->ob, 0, "extra 0.5");
    EXPECT_FLOAT_EQ(x->extra, 0.5f);
    long count = 0;
    t_symbol** names = nullptr;
    object_attr_getnames(x, &count, &names);
    // This has to be an ASSERT, because the next line reads index 7 and would run past a shorter
    // list. The seven class attributes come first, the instance's own after them.
    ASSERT_EQ(count, 8);
    EXPECT_EQ(names[7], gensym("extra"));
    sysmem_freeptr(names);
    EXPECT_EQ(object_deleteattr(x, gensym("extra")), MAX_ERR_NONE);
    EXPECT_EQ(object_attr_get(x, gensym("extra")), nullptr);
}

TEST_F(AttributeTest, GetMessageReportsOnTheDumpOutlet)
{
    // The constructor makes no outlet, so the test adds one, which becomes index 0, and stores it
    // under "dumpout", the name by which get replies find it.
    void* out = outlet_new(x, nullptr);
    object_obex_store(x, gensym("dumpout"), static_cast<t_object*>(out));
    std::string seen;
    maxhost::TapOutlet(&x->ob, 0, [&](t_symbol* s, long ac, const t_atom* av) {
        seen = std::string(s->s_name) + " " + maxhost::AtomsToText(ac, av);
    });
    maxhost::SendMessageText(&x->ob, 0, "mode b");
    // The reply carries the attribute name without the "get" prefix, followed by the value.
    maxhost::SendMessageText(&x->ob, 0, "getmode");
    EXPECT_EQ(seen, "mode b");
}

TEST_F(AttributeTest, AttributeChangesNotifyListeners)
{
    // The host tells attached clients about every change ("attr_modified").
    long before = maxhost::BoxNotificationCount(&x->ob);
    object_attr_setlong(x, gensym("count"), 4);
    EXPECT_EQ(maxhost::BoxNotificationCount(&x->ob), before + 1);
}

}  // namespace
