/*
 * Sends text messages to a live test object and compares what it posts on the console or sends
 * from its dump outlet with the exact expected text. The fixture holds one object under two
 * pointers: x for host calls, and o for setting fields directly, without going through the
 * attributes. Send clears the console first, so its result belongs to that one message. The
 * capture is not cleared by Send and gathers messages over the whole test.
 */
#include "TestObject.h"

#include <gtest/gtest.h>

namespace {

using itest::obj_t;

class StandardMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        itest::RegisterClasses();
        x = itest::New("vorntest.obj");
        o = reinterpret_cast<obj_t*>(x);
        // Outlet 1 is the dump outlet; the object's other outlet carries signal.
        capture.Attach(x, 1);
        itest::Clear();
    }
    void TearDown() override { maxhost::FreeObject(x); }
    std::vector<std::string> Send(const char* text)
    {
        itest::Clear();
        maxhost::SendMessageText(x, 0, text);
        return itest::Texts(x);
    }
    t_object* x = nullptr;
    obj_t* o = nullptr;
    itest::Capture capture;
};

TEST_F(StandardMessages, VersionAndMalformedMessages)
{
    EXPECT_EQ(Send("version"), (std::vector<std::string>{"Version 4.2.6 (Build Nov 15 2010)"}));
    EXPECT_EQ(Send("dump 3"), (std::vector<std::string>{"invalid dump message : 3 "}));
    EXPECT_EQ(Send("postattributes a b"), (std::vector<std::string>{"invalid postattributes message : a b "}));
    EXPECT_EQ(Send("reset 1.5"), (std::vector<std::string>{"invalid reset message : 1.500000 "}));
    EXPECT_EQ(Send("postattributes ghost"), (std::vector<std::string>{"no attribute ghost"}));
    // This class has a version attribute without a label, while "vorntest.ab" below has no such
    // attribute, and the two cases give different texts.
    t_object* e = itest::New("vorntest.empty");
    itest::Clear();
    maxhost::SendMessageText(e, 0, "version");
    maxhost::SendMessageText(e, 0, "dump");
    EXPECT_EQ(itest::Texts(e), (std::vector<std::string>{"unknown version", "no dump outlet"}));
    maxhost::FreeObject(e);
    t_object* ab = itest::New("vorntest.ab");
    itest::Clear();
    maxhost::SendMessageText(ab, 0, "version");
    EXPECT_EQ(itest::Texts(ab), (std::vector<std::string>{"Couldnt get external version"}));
    maxhost::FreeObject(ab);
}

TEST_F(StandardMessages, DumpAndPostattributesReportTheVisibleAttributes)
{
    maxhost::SendMessageText(x, 0, "dump b");
    maxhost::SendMessageText(x, 0, "dump");
    ASSERT_EQ(capture.messages.size(), 2u);
    EXPECT_EQ(capture.messages[0], "list b x");
    // The attributes do not come in registration order: "mute" and "bypass" are registered before
    // "a".
    EXPECT_EQ(capture.messages[1].substr(0, 20), "list a 0 0 0 , b x ,");
    auto texts = Send("postattributes");
    // One heading and nine lines. Of twelve registered attributes, three are hidden by a long
    // "invisible" property; "floatinv", whose property is a float, still counts.
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts[0], "found 9 attributes");
    // Registered defaults are not applied at creation: "a" has the default 1 2 3 but still reads
    // zero.
    EXPECT_EQ(texts[1], "a : 0.000000 0.000000 0.000000 ");
}

TEST_F(StandardMessages, ResetRespectsDontresetAndWarnsWithoutDefault)
{
    // Neither the creation value 5 nor the default 0, so any reset would show.
    o->locked = 9;
    o->b = gensym("y");
    EXPECT_TRUE(Send("reset locked").empty());
    EXPECT_EQ(o->locked, 9);
    // A reset of everything passes over "nodefault" silently; the warning comes when it is named.
    EXPECT_TRUE(Send("reset").empty());
    EXPECT_EQ(o->locked, 9);
    EXPECT_EQ(o->b, gensym("x"));
    EXPECT_EQ(Send("reset nodefault"), (std::vector<std::string>{"attribute nodefault doesnt have a default value"}));
}

TEST_F(StandardMessages, DspStatusMuteWinsAndDisabledCountsAsMuted)
{
    struct Case { t_int32 mute; t_int32 bypass; long disabled; const char* text; };
    // The first row sets both flags to show that mute is reported ahead of bypass.
    const Case cases[] = {{1, 1, 0, "dsp processing is muted"}, {0, 0, 1, "dsp processing is muted"},
                          {0, 1, 0, "dsp processing is bypassed"}, {0, 0, 0, "dsp processing is enabled"}};
    for (const Case& c : cases) {
        o->head.mute = c.mute;
        o->head.bypass = c.bypass;
        o->head.header.z_disabled = c.disabled;
        EXPECT_EQ(Send("postdspstatus"), (std::vector<std::string>{c.text}));
    }
}

TEST_F(StandardMessages, FloatArrayOnTheDumpOutlet)
{
    const float values[3] = {1.f, 0.5f, -2.f};
    tarnomax::dump_float_array(x, gensym("gains"), 3, values);
    EXPECT_EQ(capture.messages, (std::vector<std::string>{"gains 1 0.5 -2"}));
}

}  // namespace
