/*
 * Covers turning atoms and number arrays into text, posting them at the right console level, and
 * sending outlet messages described by a format string. Console results are read back per object,
 * and outlet results through a capture attached to the object's first outlet.
 */
#include "TestObject.h"

#include <gtest/gtest.h>

namespace {

class Post : public itest::AbObjectTest {};

TEST_F(Post, AtomsBecomeTextWithABlankAfterEach)
{
    t_atom atoms[4] = {maxhost::Long(-2), maxhost::Float(0.25), maxhost::Sym("name"), {}};
    atom_setobj(&atoms[3], x);
    // The old content must be replaced, not appended to. The object atom at the end adds nothing
    // to the text.
    std::string text = "stale";
    tarnomax::atomarray2string(4, atoms, text);
    EXPECT_EQ(text, "-2 0.250000 name ");
    tarnomax::atomarray2string(0, atoms, text);
    EXPECT_EQ(text, "");
}

TEST_F(Post, MessagesCarryTextAndValues)
{
    t_atom args[2] = {maxhost::Sym("foo"), maxhost::Long(3)};
    tarnomax::post_message(x, 0, nullptr, "nothing");
    tarnomax::post_error_message(x, 2, args, "invalid dump message");
    tarnomax::post_warning_message(x, 1, args, "careful");
    float none[1] = {0};
    tarnomax::post_float_array(x, none, 0, "empty");
    double d[1] = {1.23456789};
    tarnomax::post_double_array(x, d, 1, "double");
    auto entries = maxhost::ConsoleEntriesFor(x);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].text, "nothing : ");
    EXPECT_EQ(entries[1].text, "invalid dump message : foo 3 ");
    EXPECT_EQ(entries[1].level, maxhost::Level::error);
    EXPECT_EQ(entries[2].level, maxhost::Level::warn);
    EXPECT_EQ(entries[3].text, "empty : ");
    // Numbers print with six decimals, so 1.23456789 is rounded to 1.234568.
    EXPECT_EQ(entries[4].text, "double : 1.234568 ");
    // Texts with format characters are not read as formats.
    tarnomax::post_message(x, 0, nullptr, "100% %s");
    EXPECT_EQ(itest::Texts(x).back(), "100% %s : ");
    std::string f;
    EXPECT_STREQ(tarnomax::float2string(0.1f, f), "0.100000");
}

TEST_F(Post, FormattedOutletMessages)
{
    itest::Capture capture;
    capture.Attach(x, 0);
    void* out = maxhost::Outlet(x, 0);
    // Arguments travel as C varargs, so their types must match the letters: "l" needs a long,
    // hence 7L.
    tarnomax::outlet_anything_formatted(out, gensym("pos"), "sl", 2, gensym("a"), 7L);
    tarnomax::outlet_anything_formatted(out, gensym("gain"), "f", 1, 0.5);
    // A format shorter than the count takes no arguments past its end.
    tarnomax::outlet_anything_formatted(out, gensym("short"), "l", 3, 4L);
    // An unknown letter yields 0 without consuming an argument, so 9 still reaches the "l" after
    // it.
    tarnomax::outlet_anything_formatted(out, gensym("odd"), "?l", 2, 9L);
    EXPECT_EQ(capture.messages, (std::vector<std::string>{"pos a 7", "gain 0.5", "short 4 0 0", "odd 0 9"}));
    // The text form cannot prove the atom type, so it is checked separately.
    EXPECT_EQ(capture.atoms[0][1].a_type, A_LONG);
    EXPECT_EQ(capture.atoms[1][0].a_type, A_FLOAT);
}

}  // namespace
