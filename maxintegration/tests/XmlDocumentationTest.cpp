/*
 * Checks the list of public messages and the XML reference page that an object generates about
 * itself. The page is written to the current directory under the class name, so the test moves to
 * a scratch folder, sends "generatexml", reads the file and moves back. Its text is then compared
 * piece by piece with the properties registered for the test class, and an external parser judges
 * the whole.
 */
#include "TestObject.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// A file that cannot be opened gives an empty string, which the later searches for expected text
// then reject.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(XmlDocumentation, MessageListSkipsInternalMessages)
{
    t_object* x = itest::New("vorntest.obj");
    std::vector<std::string> methods;
    GetListOfMethods(x, methods);
    // "generatexml" is answered by the object too, yet it is not listed.
    EXPECT_EQ(methods, (std::vector<std::string>{"version", "postattributes", "dump", "postdspstatus", "reset",
                                                 "speaker", "loudspeaker"}));
    maxhost::FreeObject(x);
}

TEST(XmlDocumentation, ReferencePageIsWellFormedAndOverwritten)
{
    t_object* x = itest::New("vorntest.obj");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    { std::ofstream("vorntest.obj.ref.xml") << "old content that is longer than nothing\n"; }
    maxhost::SendMessageText(x, 0, "generatexml");
    const std::string text = ReadAll("vorntest.obj.ref.xml");
    // Done before the page is checked, so a failed check cannot leave later tests in the scratch
    // folder.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(text.find("old content"), std::string::npos);
    EXPECT_EQ(text.substr(0, 55), "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>");
    EXPECT_NE(text.find("<name>vorntest.obj</name>\n\n<version>4.2.6 (Build Nov 15 2010)</version>\n"), std::string::npos);
    EXPECT_NE(text.find("<brief>library test object</brief>\n\n"), std::string::npos);
    EXPECT_NE(text.find("<attribute>\n<name>shelf</name>\n<brief>shelf values</brief>\n<type>float32</type>\n"
                        "<default>0.00</default>\n<min>-60.00</min>\n<max>20000.00</max>\n<units>dB</units>\n"
                        "<enum> </enum>\n<category>filter</category>\n"
                        "<description>global, low, mid, high gains and corners</description>\n</attribute>\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("<enum>a  c </enum>"), std::string::npos);
    EXPECT_EQ(text.find("<name>hidden</name>"), std::string::npos);
    EXPECT_NE(text.find("<method>\n<name>loudspeaker</name>\n</method>\n\n</external>\n\n"), std::string::npos);
    const std::string path = dir + "/vorntest.obj.ref.xml";
    // Needs xmllint on the machine; it exits with 0 when the page parses.
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
    maxhost::FreeObject(x);
}

}  // namespace
