// Selections after "::": grammar, masks, tests, printing, and bounded indices.
#include "SdifTestSupport.h"

using namespace sdiftest;

namespace {
// Each test builds a selection from text and checks either the parsed parts or the answers of the
// test functions. Selection runs the whole route, from file name to parsed lists and masks, and
// frees the result. The error tests call SdifInitSelection and SdifParseSelection themselves,
// because they need the parser's return code. Printed turns a selection back into text.
SdifSignature Sig(const char *s) { return SdifStringToSignature(s); }

// Owns the lists and masks inside s, which the destructor frees. Pass it by reference only: the
// implicit copy would share those pointers and free them twice.
struct Selection {
  SdifSelectionS s{};
  std::string file;
  explicit Selection(const char *name) { file = SdifGetFilenameAndSelection(name, &s); }
  ~Selection() { SdifFreeSelection(&s); }
};

std::string Printed(SdifSelectionS *s, int flags) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  SdifPrintSelection(out, s, flags);
  // With open_memstream, buffer and size are only settled once the stream is flushed or closed, so
  // fclose must come before the string is built. The buffer is then the caller's to free.
  fclose(out);
  std::string text(buffer, size);
  free(buffer);
  return text;
}
}  // namespace

TEST(SdifSelect, FileNameAndLists) {
  {
    Selection sel("plain.sdif");
    EXPECT_EQ(sel.file, "plain.sdif");
    EXPECT_TRUE(SdifListIsEmpty(sel.s.frame));
    EXPECT_EQ(SdifSelectTestIntMask(&sel.s.streammask, 12345), 1);
  }
  {
    Selection sel("dir/a::b.sdif::#1,3-5:1FQ0/1PIC@0.5-1.5");
    EXPECT_EQ(sel.file, "dir/a::b.sdif") << "the last '::' separates";
    EXPECT_STREQ(sel.s.basename, "a::b.sdif");
    EXPECT_EQ(sel.s.streammask.max, 5u);
    // Streams 1, 3, 4 and 5 are flagged, so num is 4 while max is the highest index, 5.
    EXPECT_EQ(sel.s.streammask.num, 4u);
    const struct { uint32_t stream; int selected; } streams[] = {{1, 1}, {2, 0}, {3, 1}, {5, 1}, {6, 0}};
    for (auto c : streams) EXPECT_EQ(SdifSelectTestIntMask(&sel.s.streammask, c.stream), c.selected) << c.stream;
    EXPECT_EQ(SdifSelectTestSignature(sel.s.frame, Sig("1FQ0")), 1);
    EXPECT_EQ(SdifSelectTestSignature(sel.s.matrix, Sig("1PIC")), 1);
    EXPECT_EQ(SdifSelectTestReal(sel.s.time, 1.0), 1);
    EXPECT_EQ(SdifSelectTestReal(sel.s.time, 2.0), 0);
  }
  {
    // Only the first four characters, 1TRC, count as the signature. The row part 2+1 means 2 plus
    // or minus 1, so rows 1 to 3 are in and row 4 is out.
    Selection sel("x::1TRClong_2+1");
    EXPECT_EQ(SdifSelectGetFirstSignature(sel.s.frame, 0), Sig("1TRC")) << "a bare first list names frames";
    EXPECT_EQ(SdifSelectTestIntMask(&sel.s.rowmask, 1), 1);
    EXPECT_EQ(SdifSelectTestIntMask(&sel.s.rowmask, 3), 1);
    EXPECT_EQ(SdifSelectTestIntMask(&sel.s.rowmask, 4), 0);
  }
  {
    // The range is 0.75 to 1.25 and its bounds belong to it.
    Selection sel("x::@1+0.25");
    EXPECT_EQ(SdifSelectTestReal(sel.s.time, 1.25), 1);
    EXPECT_EQ(SdifSelectTestReal(sel.s.time, 1.3), 0);
  }
}

TEST(SdifSelect, FrameTestsAndTheAnyStream) {
  Selection sel("x::#2:1FQ0@0-1");
  SdifFrameHeaderS h{Sig("1FQ0"), 16, 0, 2, 0.5};
  EXPECT_EQ(SdifFrameIsSelected(&h, &sel.s), 1);
  h.NumID = 3;
  EXPECT_EQ(SdifFrameIsSelected(&h, &sel.s), 0);
  // A frame with this ID passes any stream choice, here #2, but its time is still checked: 2 lies
  // outside 0-1.
  h.NumID = 0xFFFFFFFF;
  EXPECT_EQ(SdifFrameIsSelected(&h, &sel.s), 1);
  h.Time = 2;
  EXPECT_EQ(SdifFrameIsSelected(&h, &sel.s), 0);
}

TEST(SdifSelect, ParseErrorsEndTheParse) {
  const struct { const char *text; int result; } cases[] = {
      {"#1,2", 1},        {"", 2},           {":1FQ0-1PIC", 0},  {"#1-", 0},
      {"#1-2-3", 0},      {"#1 2", 0},       {".Freq", 0},       {"#1::2", 0},
      {"@1-2 x", 0},
  };
  for (auto c : cases) {
    SdifSelectionS s{};
    SdifInitSelection(&s, "f", 1);
    EXPECT_EQ(SdifParseSelection(&s, c.text), c.result) << c.text;
    SdifFreeSelection(&s);
  }
}

// Indices become flag arrays of highest + 1 entries: an index beyond the bound
// is a selection error, not a wrapped or gigantic allocation.
TEST(SdifSelect, HugeIndicesAreRefused) {
  for (const char *text : {"#4294967295", "#4000000000", "_1-4294967295", "#99999999999999999999", "#-1"}) {
    SdifSelectionS s{};
    SdifInitSelection(&s, "f", 1);
    EXPECT_EQ(SdifParseSelection(&s, text), 0) << text;
    // A refused text may leave no mask at all or one within the bound; both are accepted.
    EXPECT_EQ(s.streammask.mask == nullptr || s.streammask.max <= SDIF_SELECT_MAX_INDEX, true) << text;
    EXPECT_EQ(s.rowmask.mask == nullptr || s.rowmask.max <= SDIF_SELECT_MAX_INDEX, true) << text;
    SdifFreeSelection(&s);
  }
  // Lists built directly are clamped when their mask is made.
  SdifListS *l = SdifCreateList(SdifKillSelectElement);
  SdifSelectAddInt(l, -1);
  SdifSelectAddIntRange(l, 5, sst_delta, 10);  // lower bound below 0: sets no flag
  SdifSelectIntMaskS mask;
  SdifSelectGetIntMask(l, &mask);
  EXPECT_EQ(mask.max, SDIF_SELECT_MAX_INDEX);
  EXPECT_EQ(mask.num, 0u);
  free(mask.mask);
  SdifKillList(l);

  // An index of 1048575 still parses and takes 1048576 flags.
  Selection accepted("x::#1048575");
  EXPECT_EQ(SdifSelectTestIntMask(&accepted.s.streammask, 1048575), 1);
}

TEST(SdifSelect, PrintingPlainAndNormalised) {
  Selection sel("dir/f.sdif::#3-5,1:1FQ0@1+0.5");
  EXPECT_EQ(Printed(&sel.s, 0),
            "selection: file dir/f.sdif  basename f.sdif\n"
            "   stream: 3 - 5, 1\n"
            "   frame : 1FQ0\n"
            "   matrix: any\n"
            "   column: any\n"
            "   row   : any\n"
            "   time  : 1 + 0.5\n");
  // The flag rewrites each entry as a range: 1 becomes 1 - 1, and 1 + 0.5 becomes 0.5 - 1.5.
  // Neither form sorts the list, so 3 - 5 stays ahead of 1.
  EXPECT_EQ(Printed(&sel.s, 1),
            "selection: file dir/f.sdif  basename f.sdif\n"
            "   stream: 3 - 5, 1 - 1\n"
            "   frame : 1FQ0\n"
            "   matrix: any\n"
            "   column: any\n"
            "   row   : any\n"
            "   time  : 0.5 - 1.5\n");
}
