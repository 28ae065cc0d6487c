/*
 * Tests file search, path translation, path predicates and the bounded copies of home and alias
 * paths, mostly against real files in a scratch folder. The host's search path and the HOME
 * variable are shared by the whole process, so a test that sets the search path empties it again
 * before it ends; otherwise later lookups could find files by accident.
 */
#include "TestObject.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

TEST(FileLookup, PathsAndNames)
{
    itest::RegisterClasses();
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    const std::string file = dir + "/lookup_set.hrtf";
    { std::ofstream(file) << "x"; }
    EXPECT_EQ(tarnomax::FindFile(file), file);
    EXPECT_EQ(tarnomax::FindFile(dir + "/lookup_missing.hrtf"), "");
    // Translation only rewrites the volume prefix and needs no file on disk; the lookup of the
    // same path below fails because nothing exists there.
    EXPECT_EQ(tarnomax::TranslateAbsolutePath("Disk:/data/a.hrtf"), "/Volumes/Disk/data/a.hrtf");
    EXPECT_EQ(tarnomax::FindFile("Disk:/data/a.hrtf"), "");
    maxhost::SetFileSearchPath({dir});
    // A bare name resolves only once its folder is on the search path, and the result is the full
    // path.
    EXPECT_EQ(tarnomax::FindFile("lookup_set.hrtf"), file);
    EXPECT_EQ(tarnomax::FindFile("lookup_other.hrtf"), "");
    // A name longer than the file-name buffer is not found, never overrun.
    EXPECT_EQ(tarnomax::FindFile(std::string(2000, 'n')), "");
    t_object* x = itest::New("vorntest.ab");
    itest::Clear();
    std::string path;
    EXPECT_FALSE(tarnomax::LocateFileFromSymbol(x, gensym("nowhere.coll"), path));
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"Couldnt locate file nowhere.coll"}));
    EXPECT_TRUE(tarnomax::LocateFileFromSymbol(x, gensym("lookup_set.hrtf"), path));
    EXPECT_EQ(path, file);
    maxhost::FreeObject(x);
    maxhost::SetFileSearchPath({});
}

TEST(FileLookup, ALongNameIsNotTakenForItsFirstBytes)
{
    // Folder names near the component limit, so the relative name runs past
    // the file-name buffer and its first 511 bytes name a file that exists.
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    const std::string a(200, 'a'), b(200, 'b');
    ASSERT_EQ(::mkdir((dir + "/" + a).c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir + "/" + a + "/" + b).c_str(), 0700), 0);
    // The two folder names and their slashes take 200 + 1 + 200 + 1 = 402 bytes, so 109 more make
    // exactly 511.
    const std::string cut = a + "/" + b + "/" + std::string(511 - 402, 'c');
    ASSERT_EQ(cut.size(), 511u);
    { std::ofstream(dir + "/" + cut) << "x"; }
    maxhost::SetFileSearchPath({dir});
    EXPECT_EQ(tarnomax::FindFile(cut), dir + "/" + cut);
    // At 515 bytes the name no longer fits. Cutting it to 511 would yield the existing file, so an
    // empty result proves that no truncated name was looked up.
    EXPECT_EQ(tarnomax::FindFile(cut + ".bak"), "");
    maxhost::SetFileSearchPath({});
}

TEST(FileLookup, MacRomanBytesBecomeUtf8AndUtf8IsKept)
{
    // Byte 8E is e acute in Mac Roman and is not valid UTF-8 by itself, so it is converted to C3
    // A9. Input that is already UTF-8 must not be converted a second time.
    EXPECT_EQ(tarnomax::TranslateAbsolutePath("/data/caf\x8E"), "/data/caf\xC3\xA9");
    EXPECT_EQ(tarnomax::TranslateAbsolutePath("/data/caf\xC3\xA9"), "/data/caf\xC3\xA9");
    EXPECT_EQ(tarnomax::TranslateAbsolutePath("/data/\xA5"), "/data/\xE2\x80\xA2");
}

TEST(FileLookup, Predicates)
{
    struct Case { const char* name; bool special; };
    const Case cases[] = {{".", true}, {"..", true}, {"...", false}, {".hidden", false}, {"", false}};
    for (const Case& c : cases) EXPECT_EQ(tarnomax::IsSpecialDirectory(c.name), c.special) << c.name;
    EXPECT_TRUE(tarnomax::IsPathAbsolute("/a"));
    EXPECT_TRUE(tarnomax::IsPathAbsolute("Disk:/a"));
    EXPECT_FALSE(tarnomax::IsPathAbsolute("a/b"));
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    const std::string target = dir + "/lookup_target";
    const std::string link = dir + "/lookup_link";
    { std::ofstream(target) << "x"; }
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The check has to examine the link itself; following it would describe the target, which is a
    // regular file.
    EXPECT_TRUE(tarnomax::IsSymlink(link));
    EXPECT_FALSE(tarnomax::IsSymlink(target));
    EXPECT_TRUE(tarnomax::FileExists(link));
    EXPECT_TRUE(tarnomax::DirectoryExists(dir));
    EXPECT_FALSE(tarnomax::DirectoryExists(target));
}

TEST(FileLookup, HomeAndAliasCopiesAreBounded)
{
    const char* saved = std::getenv("HOME");
    // The value is copied because changing the environment may invalidate the pointer from getenv.
    std::string keep = saved ? saved : "";
    ::unsetenv("HOME");
    char home[16];
    tarnomax::GetUserHomeDirectory(home, sizeof home);
    EXPECT_STREQ(home, "./");
    ::setenv("HOME", "/a/rather/long/home/folder", 1);
    tarnomax::GetUserHomeDirectory(home, sizeof home);
    // Sixteen bytes hold 15 characters and the terminator, so the path is cut after "long/".
    EXPECT_STREQ(home, "/a/rather/long/");
    if (saved) ::setenv("HOME", keep.c_str(), 1);
    char out[8];
    // Starts as true so that the false below must have been written by the call. The 8-byte buffer
    // keeps 7 characters of the path.
    bool wasAlias = true;
    tarnomax::ResolveIfAlias("/tmp/something", out, wasAlias, sizeof out);
    EXPECT_FALSE(wasAlias);
    EXPECT_STREQ(out, "/tmp/so");
}

}  // namespace
