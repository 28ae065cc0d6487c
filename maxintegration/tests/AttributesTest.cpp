/*
 * Checks the attribute helpers against a real test object: listing, reading properties as text,
 * resetting to defaults, dumping to an outlet and posting to the console. The fixture makes a
 * fresh vorntest.obj for each test, records what leaves its outlet and clears the collected
 * console texts. Tests change the object's fields directly, call a helper, then compare the
 * recorded messages and texts word for word, so a changed wording, order or separator fails here.
 */
#include "TestObject.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

namespace {

using itest::obj_t;

// The classes must be registered before an object can be made from them. Clearing comes last, so
// texts posted during creation don't show up in the exact comparisons of the tests. If creation
// fails, the fatal assertion keeps the test body from running on a null object.
class Attributes : public ::testing::Test {
protected:
    void SetUp() override
    {
        itest::RegisterClasses();
        x = itest::New("vorntest.obj");
        ASSERT_NE(x, nullptr);
        // Gives the tests the object's own storage, so they can set or read a value without going
        // through the attribute code under test.
        o = reinterpret_cast<obj_t*>(x);
        capture.Attach(x, 1);
        itest::Clear();
    }
    void TearDown() override { maxhost::FreeObject(x); }
    t_object* x = nullptr;
    obj_t* o = nullptr;
    itest::Capture capture;
};

TEST_F(Attributes, VisibleListLeavesOutInvisibleOpaqueAndEmpty)
{
    std::vector<std::string> all;
    // The full list also holds what the visible list drops: 12 names here against 9 below.
    tarnomax::GetListOfAttributes(x, all, true);
    EXPECT_EQ(all.front(), "a");
    EXPECT_EQ(all.size(), 12u);
    // The float "invisible" property does not hide: it is reported and ignored.
    EXPECT_EQ(tarnomax::GetSortedVisibleAttributes(x),
              (std::vector<std::string>{"a", "b", "bypass", "floatinv", "locked", "mode", "mute", "nodefault", "shelf"}));
    EXPECT_EQ(itest::Texts(nullptr).front(), "error attribute invisible not typed long ??");
    // From here on the name list starts at b, yet the count below stays at 9, because it does not
    // look at values.
    o->a_count = 0;  // an empty value is not visible
    auto names = tarnomax::GetSortedVisibleAttributes(x);
    EXPECT_EQ(names.front(), "b");
    EXPECT_EQ(tarnomax::GetNumberOfVisibleAttributes(x), 9);  // the invisible test alone
    EXPECT_EQ(tarnomax::GetNumberOfAttributes(x), 12);
    // Six atoms for the values of shelf plus one for the symbol in b.
    EXPECT_EQ(tarnomax::GetNumberOfAtomsToStoreTheseAttributes(x, {"shelf", "b"}), 7);
}

TEST_F(Attributes, EmptyObjectHasNothingToDumpOrReset)
{
    t_object* e = itest::New("vorntest.empty");
    EXPECT_TRUE(tarnomax::GetSortedVisibleAttributes(e).empty());
    // There is nothing to compare afterwards; the call only has to come back.
    tarnomax::ResetAllAttributesToDefault(e);
    maxhost::FreeObject(e);
}

TEST_F(Attributes, PropertiesAsText)
{
    t_object* shelf = tarnomax::GetAttributeByName(x, "shelf");
    std::string text;
    tarnomax::GetAttributeDefaultValue(shelf, text, "-");
    EXPECT_EQ(text, "0.00");  // first atom only, two decimals
    tarnomax::GetAttributeMaxValue(shelf, text, "-");
    EXPECT_EQ(text, "20000.00");
    tarnomax::GetAttributeLabel(shelf, text, "-");
    EXPECT_EQ(text, "shelf values");
    tarnomax::GetAttributeType(shelf, text);
    EXPECT_EQ(text, "float32");
    // The attribute b has no units, so the fallback replaces the text left over from the call
    // before.
    tarnomax::GetAttributeUnits(tarnomax::GetAttributeByName(x, "b"), text, "fallback");
    EXPECT_EQ(text, "fallback");
    // This overload looks the attribute up by name, and an unknown name also gives the fallback.
    tarnomax::GetAttributeDefaultValue(x, "nosuch", text, "none here");
    EXPECT_EQ(text, "none here");
    std::vector<std::string> choices;
    tarnomax::GetAttributeEnumChoices(tarnomax::GetAttributeByName(x, "mode"), choices, "");
    // The atom that is no symbol becomes an empty string instead of being dropped, so "c" keeps
    // its position 2.
    EXPECT_EQ(choices, (std::vector<std::string>{"a", "", "c"}));
    // The comparison covers the whole test so far: the missing units and the unknown name above
    // posted nothing here.
    EXPECT_EQ(itest::Texts(nullptr), (std::vector<std::string>{"enumvals attribute with an atom that is not a symbol ??"}));
    tarnomax::GetAttributeEnumChoices(shelf, choices, "only");
    // The earlier three choices are gone: the list is replaced by the single fallback, not added
    // to.
    EXPECT_EQ(choices, (std::vector<std::string>{"only"}));
    EXPECT_EQ(tarnomax::GetMaxErrorName(-4), std::string("MAX_ERR_OUT_OF_MEM"));
    EXPECT_EQ(tarnomax::GetMaxErrorName(7), std::string("unknown MAX_ERR"));
}

TEST_F(Attributes, ResetsFollowDefaultAndDontreset)
{
    // The fields get values that differ from their defaults, so a reset that does nothing can't
    // pass.
    for (float& v : o->shelf) v = 9;
    o->locked = 7;
    o->b = gensym("changed");
    tarnomax::ResetAllAttributesToDefault(x);
    const float expected[6] = {0.f, 1.7f, 0.f, -3.8f, 177.f, 5657.f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(o->shelf[i], expected[i]);
    EXPECT_EQ(o->b, gensym("x"));
    EXPECT_EQ(o->locked, 7);  // "dontreset"
    EXPECT_TRUE(itest::Texts(x).empty());  // no warning for "nodefault"
    // The third argument decides whether "dontreset" is overridden: false refuses and leaves 7,
    // true goes ahead and restores 0.
    EXPECT_FALSE(tarnomax::ResetAttributeToDefault(x, "locked", false, true));
    EXPECT_EQ(o->locked, 7);
    EXPECT_TRUE(tarnomax::ResetAttributeToDefault(x, "locked", true, true));
    EXPECT_EQ(o->locked, 0);
    tarnomax::ResetAttributeToDefault(x, "nodefault", false, true);
    tarnomax::ResetAttributeToDefault(x, "nosuch", false, true);
    // The list is exact, so it also shows that the refused reset of locked, made with the same
    // last argument, posted no text.
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"attribute nodefault doesnt have a default value", "no attribute nosuch"}));
}

// A single dump is the name followed by its values. The full dump is one list for the whole
// object, with a comma atom after each attribute, including the last, and without the hidden one.
TEST_F(Attributes, DumpListsNameValuesAndSeparators)
{
    void* out = maxhost::Outlet(x, 1);
    tarnomax::DumpAttribute(x, "shelf", out);
    tarnomax::DumpAttribute(x, "hidden", out);  // named: reported although invisible
    ASSERT_EQ(capture.messages.size(), 2u);
    EXPECT_EQ(capture.messages[0], "list shelf 0 0 0 0 0 0");
    EXPECT_EQ(capture.messages[1], "list hidden 1");
    capture.messages.clear();
    // Gives the attribute a exactly one value, so that it appears in the full dump as "a 0".
    o->a_count = 1;
    tarnomax::DumpAllAttributes(x, out);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0], "list a 0 , b x , bypass 0 , floatinv 0 , locked 5 , mode a , mute 0 , nodefault 0 , shelf 0 0 0 0 0 0 ,");
    // Names are matched with their case, so Shelf is not shelf. Neither this call nor the one
    // without an outlet sends a message.
    tarnomax::DumpAttribute(x, "Shelf", out);
    tarnomax::DumpAttribute(x, "shelf", nullptr);
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"no attribute Shelf", "no dump outlet"}));
}

// The dump allots one atom for the name and one for the value. The object atom can't be sent, so
// the name goes out alone and the report gives 2 against 1.
TEST_F(Attributes, UnsupportedAtomShortensTheDumpAndReportsCounts)
{
    // The attribute is added to this one object and not to its class, so other tests don't see it.
    t_object* odd = attr_offset_new("odd", gensym("atom"), 0, nullptr, nullptr, offsetof(obj_t, odd));
    ASSERT_EQ(object_addattr(x, odd), MAX_ERR_NONE);
    atom_setobj(&o->odd, x);
    tarnomax::DumpAttribute(x, "odd", maxhost::Outlet(x, 1));
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0], "list odd");
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"unknown atom type in tarnomax_dumpattributes",
                                                         "2 atoms allocated but 1 atoms dumped"}));
}

// A value whose length changes between two reads (a getter of its own).
long growing = 1;
// Each read returns the numbers from 0 up and makes the next read one longer: {0}, then {0, 1},
// then {0, 1, 2}. The atoms are allocated for the caller.
t_max_err GetGrowing(t_object*, t_object*, long* ac, t_atom** av)
{
    char alloc;
    atom_alloc_array(growing, ac, av, &alloc);
    for (long i = 0; i < growing; ++i) atom_setlong(*av + i, i);
    ++growing;
    return MAX_ERR_NONE;
}

// The name begins with z so that it sorts last and its values end the list, just before the
// closing comma.
TEST_F(Attributes, ValueGrowingBetweenCountAndReadIsHandledSafely)
{
    t_object* a = attribute_new("zgrow", gensym("long"), 0, (method)GetGrowing, nullptr);
    ASSERT_EQ(object_addattr(x, a), MAX_ERR_NONE);
    // The length is shared by the whole program, so the test sets its own starting point.
    growing = 1;
    tarnomax::DumpAllAttributes(x, maxhost::Outlet(x, 1));
    ASSERT_EQ(capture.messages.size(), 1u);
    // Counted with fewer atoms than were read: all that was read is sent, with the report.
    const std::string& list = capture.messages[0];
    // Only the beginning of the values is searched for, since the final length depends on how
    // often the helper read the attribute before.
    EXPECT_NE(list.find("zgrow 0 1"), std::string::npos);
    EXPECT_EQ(list.substr(list.size() - 2), " ,");
    int expected = 0, built = 0;
    ASSERT_EQ(std::sscanf(itest::Texts(x).back().c_str(), "%d atoms allocated but %d atoms dumped", &expected, &built), 2);
    // One read lies between the count and the values, so exactly one atom more arrives than was
    // counted.
    EXPECT_EQ(built, expected + 1);
    EXPECT_EQ(static_cast<size_t>(built), capture.atoms[0].size());
    itest::Clear();
    long count = 0;
    t_atom* values = nullptr;
    // The array is handed over to the caller, which frees it at the end of the test.
    tarnomax::tarnomax_getvalueof(x, &count, &values);
    // Never more than the total counted first.
    std::vector<std::string> names = tarnomax::GetSortedVisibleAttributes(x);
    EXPECT_EQ(names.back(), "zgrow");
    EXPECT_GT(count, 0);
    EXPECT_LT(count, 30);
    sysmem_freeptr(values);
}

// Values are posted with a space after each, hence the blank at the end of the expected texts.
// Like a named dump, this also shows an attribute that is hidden.
TEST_F(Attributes, PostValueOfAttribute)
{
    tarnomax::PostValueOfAttribute(x, "hidden");
    tarnomax::PostValueOfAttribute(x, "mode");
    tarnomax::PostValueOfAttribute(x, "ghost");
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"hidden : 1 ", "mode : a ", "no attribute ghost"}));
}

}  // namespace
