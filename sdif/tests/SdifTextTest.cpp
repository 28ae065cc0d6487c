// Token scanners, the text form written by the converter, and the text form
// read back (types files).
#include <unistd.h>

#include <cstdio>

#include "SdifTestSupport.h"

using namespace sdiftest;

namespace {
// The tests go in both directions between binary SDIF and its text form. The scanner tests feed
// short strings through TextStream, the converter tests run SdifToText on fixtures or hand-packed
// bytes, and the last ones attach a text to a handle with SdifFOpenText and scan it back. Scanning
// has a fixed order: general header and ASCII chunks if present, then a signature, the frame
// header, and for each matrix its header before its rows. Where reports matter, a Capture is alive
// around the calls.
SdifSignature Sig(const char *s) { return SdifStringToSignature(s); }

// A read stream over a text (fmemopen keeps the scanners on a real FILE).
struct TextStream {
  std::string text;
  FILE *s;
  // The stream reads straight from the member string, so text must be declared before s and must
  // not change while the stream is open. The size leaves out the terminating zero, so the scanner
  // meets end of file right after the last character. A copy of the object would close the same
  // FILE twice.
  explicit TextStream(std::string t) : text(std::move(t)) { s = fmemopen(&text[0], text.size(), "r"); }
  ~TextStream() { fclose(s); }
};

// A failed open returns a marker text, so the comparison in the caller fails visibly. The output
// is read only after SdifFClose, when nothing can still wait in a stream buffer.
std::string Convert(const std::string &input) {
  TempFile out("", ".txt");
  SdifFileS *f = SdifFOpen(input.c_str(), eReadFile);
  if (!f) return "<no file>";
  SdifToText(f, out.path.c_str());
  SdifFClose(f);
  return ReadAll(out.path);
}
}  // namespace

TEST(SdifScan, WordsUpToStopCharacters) {
  char buf[1024];
  {
    TextStream in("  ninechars, more");
    size_t count = 0;
    EXPECT_EQ(SdiffGetStringUntil(in.s, buf, sizeof buf, &count, ",;{}:"), ',');
    EXPECT_STREQ(buf, "ninechars");
    // The count covers everything consumed: two leading blanks, nine letters and the comma make
    // 12.
    EXPECT_EQ(count, 12u);
  }
  {
    TextStream in("word }");
    size_t count = 0;
    EXPECT_EQ(SdiffGetStringUntil(in.s, buf, sizeof buf, &count, ",;{}:"), '}');
    EXPECT_STREQ(buf, "word");
  }
  {
    // Blanks after a word are skipped to look for a stop character, as in the case above. Another
    // word in that place gives -1 instead.
    TextStream in("word x");
    size_t count = 0;
    EXPECT_EQ(SdiffGetStringUntil(in.s, buf, sizeof buf, &count, ",;{}:"), -1);
  }
  {
    TextStream in(std::string(1100, 'w'));
    size_t count = 0;
    Capture capture;
    EXPECT_EQ(SdiffGetStringUntil(in.s, buf, sizeof buf, &count, ",;{}:"), eTagTokenTooLong);
    // The buffer has 1024 bytes, so 1023 characters are kept and the last byte holds the
    // terminator.
    EXPECT_EQ(std::string(buf), std::string(1023, 'w'));
    EXPECT_TRUE(capture.saw(eTagTokenTooLong));
  }
  {
    TextStream in("word other;");
    size_t count = 0;
    Capture capture;
    EXPECT_EQ(SdiffGetString(in.s, buf, sizeof buf, &count), -1);
    EXPECT_TRUE(capture.saw(eTagWordCut));
  }
  {
    TextStream in("a tree way;");
    size_t count = 0;
    // The weak form keeps inner blanks as part of the string, where the strict scanner above would
    // give -1.
    EXPECT_EQ(SdiffGetStringWeakUntil(in.s, buf, sizeof buf, &count, ";"), ';');
    EXPECT_STREQ(buf, "a tree way");
  }
}

TEST(SdifScan, SignaturesAsText) {
  SdifSignature sig = 0;
  size_t count = 0;
  {
    TextStream in("  1FQ0 1PIC");
    // The return value is the last character read: the fourth one of a full signature, or the stop
    // character that cut a shorter one off.
    EXPECT_EQ(SdiffGetSignature(in.s, &sig, &count), '0');
    EXPECT_EQ(sig, Sig("1FQ0"));
    EXPECT_EQ(SdiffGetSignature(in.s, &sig, &count), 'C');
    EXPECT_EQ(sig, Sig("1PIC"));
  }
  {
    TextStream in("1MTD{");
    EXPECT_EQ(SdiffGetSignature(in.s, &sig, &count), 'D');
    EXPECT_EQ(fgetc(in.s), '{') << "the brace stays unread";
  }
  {
    TextStream in("AB;");
    EXPECT_EQ(SdiffGetSignature(in.s, &sig, &count), ';');
    // A and B are 0x41 and 0x42 and fill the high bytes; the two missing characters stay zero.
    EXPECT_EQ(sig, 0x41420000u);
  }
  {
    TextStream in("   ");
    count = 0;
    EXPECT_EQ(SdiffGetSignature(in.s, &sig, &count), 4);
    EXPECT_EQ(sig, 0u);
  }
  {
    TextStream in("'x' 'y' 'averyveryverylongwordthatdoesnotfit'");
    char chars[3] = {0, 0, 0};
    EXPECT_EQ(SdiffScanChar(in.s, chars, 3), 3);
    EXPECT_EQ(chars[0], 'x');
    EXPECT_EQ(chars[1], 'y');
  }
}

// The converter's output for each fixture is compared with a hand-written
// expected file by the tessal ctest; here the library build writes to files.
TEST(SdifText, ConverterMatchesExpectedText) {
  // Fixture paths are relative, so the test program must run from the folder that holds fixtures.
  for (const char *name : {"alltypes", "minimal", "nvt_ids", "multi_typ", "nvt_twocols", "legacy_chunks"}) {
    EXPECT_EQ(Convert(Fixture(std::string(name) + ".sdif")), ReadAll(Fixture(std::string(name) + ".txt"))) << name;
  }
}

TEST(SdifText, ChunksOfTwoMatricesKeepWhatFollowsAligned) {
  SdifFileS *f = OpenAndReadHeaders(Fixture("multi_typ.sdif"));
  ASSERT_NE(f, nullptr);
  EXPECT_NE(SdifFGetMatrixType(f, Sig("XBBB")), nullptr);
  EXPECT_NE(SdifFGetFrameType(f, Sig("XAAA")), nullptr);
  // After the ASCII chunks the reader already holds the signature of the first frame. A chunk read
  // too short or too long would leave other bytes here.
  EXPECT_EQ(SdifFCurrSignature(f), Sig("XAAA"));
  EXPECT_EQ(SdifFLastError(f), nullptr);
  SdifFClose(f);

  Capture capture;
  f = OpenAndReadHeaders(Fixture("nvt_twocols.sdif"));
  EXPECT_EQ(capture.tags, (std::vector<int>{eTagSyntaxError})) << "warned, then all 9 bytes read";
  EXPECT_STREQ(SdifNameValuesLGet(f->NameValues, "Key")->Value, "val");
  EXPECT_EQ(SdifFCurrSignature(f), Sig("1GAI"));
  SdifFClose(f);
}

TEST(SdifText, WriterEdgeCases) {
  // A frame with two matrices, the second without rows.
  std::string bytes = GeneralHeader() + FrameHeader("1ENV", 16 + 24 + 16, 0, 0, 2) + MatrixHeader("IENV", 4, 1, 1) +
                      F32(1.0f) + std::string(4, '\0') + MatrixHeader("1ENV", 4, 0, 5);
  // The frame size counts the bytes after the size field: 16 for time, stream and matrix count, 24
  // for the first matrix (header 16, value 4, padding 4) and 16 for the header of the matrix
  // without rows, 56 in all.
  TempFile file(bytes);
  EXPECT_EQ(Convert(file.path),
            "SDIF\n\n\nSDFC\n\n1ENV\t2\t0\t0\n  IENV\t0x0004\t1\t1\n\t1\n  1ENV\t0x0004\t0\t5\n\nENDC\nENDF\n");

  // A type that only repeats a predefined one writes no "1MTD" line.
  SdifFileS *f = SdifFOpen(Fixture("minimal.sdif").c_str(), eReadFile);
  SdifTestMatrixType(f, Sig("1FQ0"));
  // SdifTestMatrixType has put a copy of the predefined type into the file's table, so the table
  // is not empty; the check must look for types that add something of their own.
  EXPECT_EQ(SdifExistUserMatrixType(f->MatrixTypesTable), 0);
  SdifFClose(f);
}

// Four zero bytes where a frame starts, with data after them, are an error
// the file records, not a quiet end of the data; the reading stops there, so
// a stream of zeros does not run on.
TEST(SdifText, ZeroSignatureBeforeTheEndIsAnError) {
  // FrameHeader copies exactly four bytes of the signature, so the embedded zeros survive.
  const std::string zeroFrame = FrameHeader("\0\0\0\0", 16, 0, 3, 0);
  const std::string gain = FrameHeader("1GAI", 16 + 24, 1, 0, 1) + MatrixHeader("1GAI", 4, 1, 1) + F32(2.0f) +
                           std::string(4, '\0');
  const std::string gainText = "\n1GAI\t1\t0\t1\n  1GAI\t0x0004\t1\t1\n\t2\n";
  // In the first round the zero frame follows the general header directly, so no frame is written
  // and the SDFC and ENDC lines are missing too. In the second round one gain frame precedes it
  // and is written once; the gain frame behind the zeros must not appear in either.
  for (bool first : {true, false}) {
    TempFile file(GeneralHeader() + (first ? "" : gain) + zeroFrame + gain + std::string(4096, '\0'));
    Capture capture;
    TempFile out("", ".txt");
    SdifFileS *f = SdifFOpen(file.path.c_str(), eReadFile);
    ASSERT_TRUE(f);
    SdifToText(f, out.path.c_str());
    // The error is recorded in the handle, so it has to be read before SdifFClose.
    EXPECT_EQ(SdifFLastErrorTag(f), eTagUndefined) << first;
    SdifFClose(f);
    EXPECT_EQ(ReadAll(out.path), first ? std::string("SDIF\n\nENDF\n") : "SDIF\n\n\nSDFC\n" + gainText + "\nENDC\nENDF\n")
        << first;
  }
}

// A file cut one to three bytes into the signature of a frame has lost that
// frame: an end-of-file error, not a clean end after the last whole frame.
TEST(SdifText, FrameSignatureCutOffIsAnError) {
  const std::string gain = FrameHeader("1GAI", 16 + 24, 1, 0, 1) + MatrixHeader("1GAI", 4, 1, 1) + F32(2.0f) +
                           std::string(4, '\0');
  // A cut of 0 is the counter-check: the data ends exactly after a whole frame and no error may be
  // recorded. Cuts of 1 and 3 leave "1" and "1GA".
  for (size_t cut : {0, 1, 3}) {
    TempFile file(GeneralHeader() + gain + gain.substr(0, cut));
    Capture capture;
    TempFile out("", ".txt");
    SdifFileS *f = SdifFOpen(file.path.c_str(), eReadFile);
    ASSERT_TRUE(f);
    SdifToText(f, out.path.c_str());
    EXPECT_EQ(SdifFLastErrorTag(f), cut ? eTagEndOfFile : eTagNoError) << cut;
    SdifFClose(f);
    EXPECT_NE(ReadAll(out.path).find("\t2\n"), std::string::npos) << "the whole frame is still written";
  }
}

TEST(SdifText, ConvertingToItsOwnNameIsRefused) {
  // Works on a copy, so that a conversion which did open its input for writing could not destroy
  // the fixture.
  TempFile file(ReadAll(Fixture("minimal.sdif")));
  // The same characters, and other paths to the same file: opening any of
  // them for writing would empty the input.
  const std::string dir = file.path.substr(0, file.path.rfind('/'));
  const std::string base = file.path.substr(file.path.rfind('/') + 1);
  const std::string link = dir + "/link.sdif";
  ASSERT_EQ(symlink(file.path.c_str(), link.c_str()), 0);
  // The last three paths differ from the input as strings but lead to the same file, so comparing
  // names alone would let them through.
  for (const std::string &output : {file.path, dir + "/./" + base, dir + "//" + base, link}) {
    SdifFileS *f = SdifFOpen(file.path.c_str(), eReadFile);
    Capture capture;
    EXPECT_EQ(SdifToText(f, output.c_str()), 0u) << output;
    EXPECT_EQ(SdifFLastErrorTag(f), eTagSameReadWriteFile) << output;
    SdifFClose(f);
    // The return value and the tag are not enough: a refusal that came after the output was opened
    // would already have emptied the file.
    EXPECT_EQ(ReadAll(file.path), ReadAll(Fixture("minimal.sdif"))) << output;
  }
  std::remove(link.c_str());
}

TEST(SdifText, TypesChunkIsWrittenOncePerHandle) {
  SdifFileS *f = OpenAndReadHeaders(Fixture("multi_typ.sdif"));
  TempFile out("", ".txt");
  SdifFOpenText(f, out.path.c_str(), eWriteFile);
  EXPECT_GT(SdifFPrintAllType(f), 0u);
  // Capture clears the reports when it is built, so what it sees comes from the second call only.
  Capture capture;
  EXPECT_EQ(SdifFPrintAllType(f), 0u);
  EXPECT_TRUE(capture.saw(eTagChunkTwice));
  SdifStringS *s = SdifStringNew();
  EXPECT_EQ(SdifFAllMatrixTypeToSdifString(f, s), 1);
  // Only the two types declared in the file appear in the string, not the predefined ones.
  EXPECT_STREQ(s->str, "  1MTD  XAAA\t{A}\n  1MTD  XBBB\t{B}\n");
  SdifStringFree(s);
  SdifFClose(f);
}

TEST(SdifText, TypesFileIsReadFromTheTextForm) {
  SdifFileS *h = SdifFOpen("Predefined", ePredefinedTypes);
  SdifFLoadPredefinedTypes(h, Fixture("custom.STYP").c_str());
  EXPECT_EQ(h->TypesState, 1);
  EXPECT_NE(SdifFGetMatrixType(h, Sig("XCUS")), nullptr);
  SdifFrameTypeS *t = SdifFGetFrameType(h, Sig("1NVT"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(SdifFGetMatrixType(h, Sig("1FQ0")), nullptr) << "a types file replaces the built-in text";
  SdifFClose(h);

  // An unterminated body ends at the end of the input instead of looping.
  TempFile unterminated("SDIF\n1TYP\n{\n  1MTD XABC {a, b\n", ".STYP");
  h = SdifFOpen("Predefined", ePredefinedTypes);
  Capture capture;
  SdifFLoadPredefinedTypes(h, unterminated.path.c_str());
  // The state stays 0 here, while the complete types file above set it to 1.
  EXPECT_EQ(h->TypesState, 0);
  SdifFClose(h);

  // A text whose chunk list meets "ENDC" first stops there.
  TempFile endc("SDIF\nENDC\n1TYP\n{\n1MTD XABC {a}\n}\nENDF\n", ".STYP");
  h = SdifFOpen("Predefined", ePredefinedTypes);
  SdifFLoadPredefinedTypes(h, endc.path.c_str());
  EXPECT_EQ(SdifFGetMatrixType(h, Sig("XABC")), nullptr);
  EXPECT_EQ(SdifFLastErrorTag(h), eTagSyntaxError);
  SdifFClose(h);
}

TEST(SdifText, FrameAndMatrixLinesAreReadBack) {
  TempFile text("1GAI\t1\t3\t0.25\n  1GAI\t0x0004\t1\t2\n\t0.5\t-1\n", ".txt");
  SdifFileS *h = SdifFOpen("text", ePredefinedTypes);
  ASSERT_NE(SdifFOpenText(h, text.path.c_str(), eReadFile), nullptr);
  size_t count = 0;
  // SdifFScanFrameHeader does not read the signature itself; it must already stand in
  // CurrSignature. The rest of the line is then one matrix, stream 3 and time 0.25.
  SdiffGetSignature(h->TextStream, &h->CurrSignature, &count);
  EXPECT_EQ(SdifFScanFrameHeader(h), 1);
  EXPECT_EQ(SdifFCurrID(h), 3u);
  EXPECT_EQ(SdifFCurrTime(h), 0.25);
  EXPECT_NE(SdifFScanMatrixHeader(h), 0);
  EXPECT_EQ(SdifFCurrNbCol(h), 2u);
  EXPECT_EQ(SdifFScanOneRow(h), 2);
  // Columns count from 1, so column 2 holds the second value of the row.
  EXPECT_EQ(SdifFCurrOneRowCol(h, 2), -1.0);
  SdifFClose(h);
}

// Every character of a Char row, blanks and control characters included, comes
// back from the converter's text, and the values after it stay in step.
TEST(SdifText, CharRowsWrittenAsTextAreReadBack) {
  // The explicit length is needed because the text contains a zero byte; without it the string
  // would end after five characters.
  const std::string chars("a \'\t\n\0z~", 8);
  std::string data = chars;
  // The first matrix takes 24 bytes, a header of 16 and eight characters without padding. The
  // second also takes 24, a header of 16 and two 4-byte floats.
  TempFile binary(GeneralHeader() + FrameHeader("1GAI", 16 + 24 + 24, 0, 1, 2) + "1GAI" + U32(eChar) + U32(1) +
                  U32(8) + data + "1GAI" + U32(eFloat4) + U32(1) + U32(2) + F32(0.5f) + F32(-2.0f));
  TempFile text(Convert(binary.path), ".txt");
  SdifFileS *h = SdifFOpen("text", ePredefinedTypes);
  ASSERT_NE(SdifFOpenText(h, text.path.c_str(), eReadFile), nullptr);
  SdifFScanGeneralHeader(h);
  SdifFScanAllASCIIChunks(h);
  size_t count = 0;
  SdiffGetSignature(h->TextStream, &h->CurrSignature, &count);
  ASSERT_EQ(SdifFScanFrameHeader(h), 1);
  ASSERT_NE(SdifFScanMatrixHeader(h), 0);
  EXPECT_EQ(SdifFScanOneRow(h), 8);
  // Compared by length and not as a C string, since a zero byte sits in the middle of the row.
  EXPECT_EQ(std::string(static_cast<const char *>(SdifFCurrOneRowData(h)), 8), chars);
  // This header is only found if the scan of the character row consumed exactly its own text.
  ASSERT_NE(SdifFScanMatrixHeader(h), 0);
  EXPECT_EQ(SdifFCurrDataType(h), uint32_t(eFloat4));
  EXPECT_EQ(SdifFScanOneRow(h), 2);
  EXPECT_EQ(SdifFCurrOneRowCol(h, 1), 0.5);
  EXPECT_EQ(SdifFCurrOneRowCol(h, 2), -2.0);
  SdifFClose(h);
}

TEST(SdifText, MissingTypesFileFallsBackOnTheBuiltInText) {
  SdifFileS *h = SdifFOpen("Predefined", ePredefinedTypes);
  Capture capture;
  SdifFLoadPredefinedTypes(h, "/nonexistent/SdifTypes.STYP");
  EXPECT_TRUE(capture.saw(eTagFileNotFound));
  // These are the same totals as in the built-in set, so the missing file is reported but the
  // handle still ends up with usable types.
  EXPECT_EQ(SdifHashTableGetNbData(h->MatrixTypesTable), 43u);
  EXPECT_EQ(SdifHashTableGetNbData(h->FrameTypesTable), 27u);
  SdifFClose(h);

  SdifFileS *before = gSdifPredefinedTypes;
  SdifGenInitCond("");  // a second set-up does nothing
  EXPECT_EQ(gSdifPredefinedTypes, before);
}

TEST(SdifText, NameValueBodiesOfTheTextForm) {
  // The blank line between the pairs must give neither a pair nor an error, and the blanks after
  // "two" are not part of the value.
  TempFile text("SDIF\n1NVT\n{\nA\tone;\n\nB\ttwo  \n}\nENDF\n", ".txt");
  SdifFileS *h = SdifFOpen("text", ePredefinedTypes);
  ASSERT_NE(SdifFOpenText(h, text.path.c_str(), eReadFile), nullptr);
  SdifFScanGeneralHeader(h);
  SdifFScanAllASCIIChunks(h);
  EXPECT_STREQ(SdifNameValuesLGet(h->NameValues, "A")->Value, "one") << "a final ';' is dropped";
  EXPECT_STREQ(SdifNameValuesLGet(h->NameValues, "B")->Value, "two");
  EXPECT_EQ(SdifFLastError(h), nullptr);
  SdifFClose(h);
}
