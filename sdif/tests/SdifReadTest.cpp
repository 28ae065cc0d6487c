// Reading binary files: the general header, ASCII chunks, frames, matrices,
// rows, skipping, and malformed input (truncated, bit-flipped, oversized).
#include <random>

#include "SdifTestSupport.h"

using namespace sdiftest;

namespace {
SdifSignature Sig(const char *s) { return SdifStringToSignature(s); }

// Walks every frame the way the HRTF loaders do; returns the number of frames
// read, stopping at the first fatal error.
int ReadAllFrames(SdifFileS *f, bool byRows) {
  int frames = 0;
  // The caller must have read the signature of the first frame already; 0 means that there is no
  // further frame.
  while (SdifFCurrSignature(f) != 0 && !SdifFFatalSeen(f)) {
    SdifFReadFrameHeader(f);
    for (uint32_t m = 0; m < SdifFCurrNbMatrix(f) && !SdifFFatalSeen(f); ++m) {
      size_t bytes = SdifFReadMatrixHeader(f);
      if (bytes == 0 || SdifFFatalSeen(f)) break;
      if (byRows) {
        // Rows of a matrix without columns hold nothing: a reader must not
        // loop over a row count that no byte backs.
        if (SdifFCurrNbCol(f) > 0)
          for (uint32_t r = 0; r < SdifFCurrNbRow(f) && !SdifFFatalSeen(f); ++r) bytes += SdifFReadOneRow(f);
        // Reading by rows leaves the padding to the caller. The sum includes the 16 header bytes,
        // which do not alter the result, being a multiple of 8. The whole-matrix call in the other
        // branch takes its padding itself.
        SdifFReadPadding(f, SdifFPaddingCalculate(f->Stream, bytes));
      } else {
        SdifFReadMatrixData(f);
      }
    }
    // A frame broken off in the middle is counted too, so the result is the number of frames
    // begun.
    ++frames;
    size_t n = 0;
    // Clearing first leaves no old signature behind for the loop test if the read finds nothing
    // more.
    SdifFCleanCurrSignature(f);
    SdifFGetSignature(f, &n);
  }
  return frames;
}
}  // namespace

TEST(SdifRead, GeneralHeaderCases) {
  // The size field counts what follows it: 8 bytes for version and types, and then padding. A size
  // of 12 thus means 4 padding bytes, yet the result stays 16, and 2000 would mean 1992, more than
  // the 1024 allowed.
  struct Case {
    const char *name;
    std::string bytes;
    size_t result;
    int lastTag;
  } cases[] = {
      {"plain", GeneralHeader(), 16, eTagNoError},
      {"padded", "SDIF" + U32(12) + U32(3) + U32(1) + "\x01\x02\x03\x04" + "1FQ0", 16, eTagNoError},
      {"not sdif", "RIFF" + U32(8) + U32(3) + U32(1), 0, eTagBadHeader},
      {"old version", GeneralHeader(2), 0, eTagBadFormatVersion},
      {"newer version", GeneralHeader(4), 0, eTagBadFormatVersion},
      {"size below 8", "SDIF" + U32(4) + U32(3) + U32(1), 0, eTagBadHeader},
      {"padding over 1024", "SDIF" + U32(2000) + U32(3) + U32(1) + std::string(2000, '\0'), 0, eTagBadHeader},
  };
  for (const Case &c : cases) {
    TempFile file(c.bytes);
    SdifFileS *f = SdifFOpen(file.path.c_str(), eReadFile);
    ASSERT_NE(f, nullptr);
    Capture capture;
    EXPECT_EQ(SdifFReadGeneralHeader(f), c.result) << c.name;
    EXPECT_EQ(SdifFLastErrorTag(f), c.lastTag) << c.name;
    if (std::string(c.name) == "padded") {
      size_t n = 0;
      SdifFGetSignature(f, &n);
      EXPECT_EQ(SdifFCurrSignature(f), Sig("1FQ0")) << "the 4 padding bytes are skipped";
    }
    if (std::string(c.name) == "old version") {
      EXPECT_NE(capture.messages.find("old SDIF format version (2).  The library (version 3)"), std::string::npos);
    }
    if (std::string(c.name) == "newer version") {
      EXPECT_NE(capture.messages.find("newer SDIF format version (4) than the library (3)"), std::string::npos);
    }
    SdifFClose(f);
  }
}

TEST(SdifRead, MinimalFileEndsAtOnce) {
  SdifFileS *f = SdifFOpen(Fixture("minimal.sdif").c_str(), eReadFile);
  ASSERT_NE(f, nullptr);
  // Nothing has been read yet, so this 0 is the state after opening. The later one comes from
  // meeting the end of the file.
  EXPECT_EQ(SdifFCurrSignature(f), 0u);
  EXPECT_EQ(SdifFNumErrors(f, eLevelMessage), 0u);
  EXPECT_EQ(SdifFReadGeneralHeader(f), 16u);
  EXPECT_EQ(SdifFReadAllASCIIChunks(f), 0u);
  EXPECT_EQ(SdifFCurrSignature(f), 0u);
  EXPECT_EQ(SdifFLastError(f), nullptr);
  SdifFClose(f);
}

TEST(SdifRead, NameValueTablesAndStreamIDsOfAFile) {
  SdifFileS *f = SdifFOpen(Fixture("nvt_ids.sdif").c_str(), eReadFile);
  ASSERT_NE(f, nullptr);
  SdifFReadGeneralHeader(f);
  size_t bytes = SdifFReadAllASCIIChunks(f);
  // The file has 240 bytes, of which the general header accounts for 16. The end of the file after
  // the last chunk is not an error.
  EXPECT_EQ(bytes, 240u - 16u) << "every chunk byte and its signature are counted";
  EXPECT_EQ(SdifFCurrSignature(f), 0u);
  EXPECT_EQ(SdifFNameValueNum(f), 2u);
  EXPECT_EQ(f->NameValues->CurrNVT->NumTable, 2u);
  // After reading, the table read last is the current one, here number 2; the first has to be
  // selected before its values can be looked up.
  SdifNameValuesLSetCurrNVT(f->NameValues, 1);
  EXPECT_STREQ(SdifNameValuesLGetCurrNVT(f->NameValues, "TableName")->Value, "HrtfInfos");
  EXPECT_EQ(f->NameValues->CurrNVT->StreamID, 4294967293u);
  EXPECT_STREQ(SdifStreamIDTableGetSID(f->StreamIDsTable, 7)->TreeWay, "tree way seven");
  EXPECT_EQ(SdifFLastError(f), nullptr);
  SdifFClose(f);
}

TEST(SdifRead, FramesByRowsAndWhole) {
  for (bool byRows : {true, false}) {
    SdifFileS *f = OpenAndReadHeaders(Fixture("alltypes.sdif"));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(SdifFCurrSignature(f), Sig("XHRT"));
    SdifFReadFrameHeader(f);
    EXPECT_EQ(SdifFCurrNbMatrix(f), 3u);
    EXPECT_EQ(SdifFCurrID(f), 1u);
    EXPECT_EQ(SdifFCurrTime(f), 0.5);
    // The header call returns the 16 header bytes. The matrix has two rows of two 8-byte columns,
    // hence 16 bytes a row and 32 as a whole. No padding follows, so both ways of reading end at
    // the same position.
    EXPECT_EQ(SdifFReadMatrixHeader(f), 16u);
    EXPECT_EQ(SdifFCurrDataType(f), uint32_t(eFloat8));
    if (byRows) {
      EXPECT_EQ(SdifFReadOneRow(f), 16u);
      EXPECT_EQ(SdifFCurrOneRowCol(f, 2), -2.25);
      SdifMatrixTypeS *t = SdifFGetMatrixType(f, Sig("XHRT"));
      EXPECT_EQ(SdifFCurrOneRowColName(f, t, "Left"), 1.5);
      EXPECT_EQ(SdifFReadOneRow(f), 16u);
      EXPECT_EQ(SdifFCurrOneRowCol(f, 2), 0.004);
    } else {
      EXPECT_EQ(SdifFReadMatrixData(f), 32u);
      EXPECT_EQ(SdifMatrixDataGetValue(SdifFCurrMatrixData(f), 2, 1), 3.0);
      EXPECT_EQ(SdifMatrixDataColNameGetValue(f->MatrixTypesTable, SdifFCurrMatrixData(f), 1, "Right"), -2.25);
    }
    // A skipped matrix counts its header and its data with padding. The frame's three matrices are
    // used up after the second skip, and the next bytes are a frame signature.
    EXPECT_EQ(SdifFSkipMatrix(f), 16u + 8u);
    EXPECT_EQ(SdifFSkipMatrix(f), 16u + 8u);
    size_t n = 0;
    SdifFGetSignature(f, &n);
    EXPECT_EQ(SdifFCurrSignature(f), Sig("1FQ0"));
    // Three frames remain after the first: 1FQ0, XNUM and a second XHRT.
    EXPECT_EQ(ReadAllFrames(f, byRows), 3);
    EXPECT_EQ(SdifFLastError(f), nullptr);
    SdifFClose(f);
  }
}

TEST(SdifRead, SkippingFramesOfKnownAndUnknownSize) {
  SdifFileS *f = OpenAndReadHeaders(Fixture("alltypes.sdif"));
  ASSERT_NE(f, nullptr);
  std::vector<SdifSignature> seen;
  while (SdifFCurrSignature(f)) {
    seen.push_back(SdifFCurrSignature(f));
    SdifFReadFrameHeader(f);
    // A skip has to report some bytes whether or not the size field can be used; a frame of
    // unknown size has to be passed matrix by matrix.
    EXPECT_GT(SdifFSkipFrameData(f), 0u);  // the 1FQ0 frame has the unknown size
    size_t n = 0;
    SdifFGetSignature(f, &n);
  }
  EXPECT_EQ(seen, (std::vector<SdifSignature>{Sig("XHRT"), Sig("1FQ0"), Sig("XNUM"), Sig("XHRT")}));
  EXPECT_EQ(SdifFLastError(f), nullptr);
  SdifFClose(f);
}

TEST(SdifRead, WideRowGrowsToTwoGranules) {
  // 300 columns of 4 bytes make 1200, already a multiple of 8, so the size needs no padding term.
  std::string bytes = GeneralHeader() + FrameHeader("1WIN", 16 + 16 + 1200, 0, 0, 1) + MatrixHeader("1WIN", 4, 1, 300);
  for (int i = 0; i < 300; ++i) bytes += F32(float(i));
  TempFile file(bytes);
  SdifFileS *f = OpenAndReadHeaders(file.path);
  ASSERT_NE(f, nullptr);
  SdifFReadFrameHeader(f);
  SdifFReadMatrixHeader(f);
  // The row is enlarged by the header call, before any value is read, so the row read below has
  // its space ready. Column 300 then holds the value of index 299, as columns count from 1.
  EXPECT_EQ(f->CurrOneRow->NbGranuleAlloc, 2u);
  EXPECT_EQ(SdifFReadOneRow(f), 1200u);
  EXPECT_EQ(SdifFCurrOneRowCol(f, 300), 299.0);
  SdifFClose(f);
}

TEST(SdifRead, WarningsAreRecordedAndReadingGoesOn) {
  SdifFileS *f = OpenAndReadHeaders(Fixture("warnings.sdif"));
  ASSERT_NE(f, nullptr);
  Capture capture;
  EXPECT_EQ(ReadAllFrames(f, true), 2);
  // The exact list also fixes the order and shows that each fault is reported once, not again for
  // every row.
  EXPECT_EQ(capture.tags, (std::vector<int>{eTagMatrixNotInFrame, eTagDataTypeNotSupported}));
  EXPECT_EQ(SdifFCurrDataType(f), uint32_t(eFloat4)) << "an undeclared code is read as Float4";
  EXPECT_EQ(SdifFCurrOneRowCol(f, 1), 2.5);
  SdifFClose(f);
}

TEST(SdifRead, UnknownFrameTypeLeavesMatricesReadable) {
  // The size field covers 16 bytes of the frame header and 24 of the matrix: its header 16, the
  // value 4, the padding 4.
  std::string bytes = GeneralHeader() + FrameHeader("QQQQ", 16 + 24, 0, 0, 1) + MatrixHeader("1GAI", 4, 1, 1) +
                      F32(3.5f) + std::string(4, '\0');
  TempFile file(bytes);
  SdifFileS *f = OpenAndReadHeaders(file.path);
  Capture capture;
  SdifFReadFrameHeader(f);
  EXPECT_EQ(f->CurrFramT, nullptr);
  EXPECT_EQ(SdifFLastErrorTag(f), eTagUndefined);
  SdifFReadMatrixHeader(f);
  SdifFReadOneRow(f);
  EXPECT_EQ(SdifFCurrOneRowCol(f, 1), 3.5);
  EXPECT_EQ(capture.tags, (std::vector<int>{eTagUndefined})) << "no component check without a frame type";
  SdifFClose(f);
}

TEST(SdifRead, TypedReadsAndShortReads) {
  // The lengths are given explicitly because the bytes contain NULs. After 1.0f in big-endian
  // order come two whole 16-bit values, 1 and -1, and one stray byte.
  TempFile file(std::string("\x3F\x80\x00\x00", 4) + std::string("\x00\x01\xFF\xFF\x7F", 5));
  SdifFileS *f = SdifFOpen(file.path.c_str(), eReadFile);
  float one = 0;
  EXPECT_EQ(SdiffReadFloat4(&one, 1, f), 1u);
  EXPECT_EQ(one, 1.0f);
  SdifInt2 values[3] = {0, 0, 0};
  Capture capture;
  // Three values are asked for but two are complete. The call returns 2 and records the end of
  // file, so a caller must compare the count with what it wanted.
  EXPECT_EQ(SdiffReadInt2(values, 3, f), 2u);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], -1);
  EXPECT_EQ(SdifFLastErrorTag(f), eTagEndOfFile);
  SdifFClose(f);

  TempFile empty;
  f = SdifFOpen(empty.path.c_str(), eReadFile);
  size_t count = 0;
  SdifSignature sig = 123;
  // The end of the file before a signature is not an error. The returned 4 is not the number of
  // bytes read; the zero signature and the unchanged count show that nothing came.
  EXPECT_EQ(SdiffReadSignature(&sig, f, &count), 4);
  EXPECT_EQ(sig, 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SdifFLastError(f), nullptr);
  SdifFClose(f);
}

TEST(SdifRead, WritesSwapInChunksWithoutChangingTheCaller) {
  TempFile out;
  SdifFileS *f = SdifFOpen(out.path.c_str(), eWriteFile);
  ASSERT_NE(f, nullptr);
  std::vector<double> values(1500);
  for (size_t i = 0; i < values.size(); ++i) values[i] = double(i) + 0.5;
  EXPECT_EQ(SdiffWriteFloat8(values.data(), values.size(), f), 1500u);
  // The swap to big-endian must work on a copy, so the array still holds its native values after
  // the write.
  EXPECT_EQ(values[1499], 1499.5);
  SdifFClose(f);
  std::string bytes = ReadAll(out.path);
  // The size is asserted first because substr throws when its start lies past the end of a short
  // file.
  ASSERT_EQ(bytes.size(), 12000u);
  EXPECT_EQ(bytes.substr(1499 * 8, 8), F64(1499.5));
}

TEST(SdifRead, OversizedHeadersAreRefusedBeforeAllocation) {
  const struct {
    const char *name;
    uint32_t type, rows, cols;
  } cases[] = {
      {"rows x columns x width beyond 64 bits", 8, 0xFFFFFFFF, 0xFFFFFFFF},
      {"one row longer than the file", 4, 1, 0x40000000},
      {"more rows than the file holds", 4, 0x10000000, 4},
  };
  for (auto c : cases) {
    std::string bytes = GeneralHeader() + FrameHeader("1GAI", 0xFFFFFFFF, 0, 0, 1) + MatrixHeader("1GAI", c.type, c.rows, c.cols) +
                        std::string(16, '\0');
    TempFile file(bytes);
    SdifFileS *f = OpenAndReadHeaders(file.path);
    Capture capture;
    SdifFReadFrameHeader(f);
    SdifFReadMatrixHeader(f);
    EXPECT_EQ(SdifFLastErrorTag(f), eTagEndOfFile) << c.name;
    EXPECT_LE(f->CurrOneRow->NbGranuleAlloc, 1u) << c.name;
    // After a refused header the data call has to return 0 without enlarging the buffer, even if
    // the caller did not check the error.
    EXPECT_EQ(SdifFReadMatrixData(f), 0u) << c.name;
    EXPECT_LE(f->CurrMtrxData->AllocSize, 1024u) << c.name;
    SdifFClose(f);
  }
}

// From a pipe the length is unknown. A matrix of many short rows needs only one
// row in memory and is read row by row; one row beyond the stream bound is
// still refused before anything is allocated.
TEST(SdifRead, TallMatrixFromAPipeIsReadRowByRow) {
  const struct {
    uint32_t rows, cols;
    bool refused;
  } cases[] = {{70000000, 1, false}, {1, 70000000, true}};
  for (auto c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string bytes = GeneralHeader() + FrameHeader("1GAI", 0xFFFFFFFF, 0, 0, 1) +
                              MatrixHeader("1GAI", 4, c.rows, c.cols) + F32(1.5f) + F32(2.5f);
    // The bytes are written before anyone reads, which works because so few fit into the pipe's
    // buffer. Closing the write end afterwards lets the reader see an end instead of waiting.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fds[1]);
    SdifFileS *f = OpenAndReadHeaders("/proc/self/fd/" + std::to_string(fds[0]));
    ASSERT_TRUE(f);
    Capture capture;
    SdifFReadFrameHeader(f);
    SdifFReadMatrixHeader(f);
    if (c.refused) {
      EXPECT_EQ(SdifFLastErrorTag(f), eTagEndOfFile);
      EXPECT_LE(f->CurrOneRow->NbGranuleAlloc, 1u);
    } else {
      EXPECT_EQ(SdifFLastError(f), nullptr);
      EXPECT_EQ(SdifFReadOneRow(f), 4u);
      EXPECT_EQ(SdifFCurrOneRowCol(f, 1), 1.5);
      EXPECT_EQ(SdifFReadOneRow(f), 4u);
      EXPECT_EQ(SdifFCurrOneRowCol(f, 1), 2.5);
    }
    SdifFClose(f);
    // Opening the path under /proc gave the handle a descriptor of its own, so the read end of the
    // pipe still has to be closed here.
    close(fds[0]);
  }
}

// A whole matrix beyond the stream bound is refused, and the report says so
// rather than claiming that the pipe holds only the bound's worth of bytes.
TEST(SdifRead, WholeMatrixBeyondTheStreamBoundSaysWhy) {
  // 268435456 / 4 + 1 = 67108865 rows of 4 bytes exceed the bound by 4 bytes. For the one-byte
  // character type the row count is multiplied by 4 to reach the same total.
  const uint32_t rows = uint32_t(SDIF_MAX_STREAM_MATRIX_BYTES / 4 + 1);
  for (uint32_t type : {uint32_t(eFloat4), uint32_t(eChar)}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string bytes = GeneralHeader() + FrameHeader("1GAI", 0xFFFFFFFF, 0, 0, 1) +
                              MatrixHeader("1GAI", type, type == eChar ? rows * 4 : rows, 1) + F32(1.5f);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fds[1]);
    SdifFileS *f = OpenAndReadHeaders("/proc/self/fd/" + std::to_string(fds[0]));
    ASSERT_TRUE(f);
    Capture capture;
    SdifFReadFrameHeader(f);
    SdifFReadMatrixHeader(f);
    // The header must pass, since reading row by row would still be possible; the refusal belongs
    // to the calls that want the matrix in one piece.
    ASSERT_EQ(SdifFLastError(f), nullptr) << "one row fits";
    if (type == eChar) {
      SdifStringS *text = SdifStringNew();
      // Text matrices are read through a call of their own, so the bound is checked on this path
      // as well.
      EXPECT_EQ(SdifFReadTextMatrixData(f, text), 0u);
      SdifStringFree(text);
    } else {
      EXPECT_EQ(SdifFReadMatrixData(f), 0u);
    }
    EXPECT_EQ(SdifFLastErrorTag(f), eTagEndOfFile) << type;
    EXPECT_NE(capture.messages.find("more than the 268435456 a stream may use"), std::string::npos) << capture.messages;
    EXPECT_EQ(capture.messages.find("left"), std::string::npos) << capture.messages;
    SdifFClose(f);
    close(fds[0]);
  }
}

TEST(SdifRead, FrameSizeBelowItsHeaderIsAnError) {
  std::string bytes = GeneralHeader() + FrameHeader("1GAI", 4, 0, 0, 0);
  TempFile file(bytes);
  SdifFileS *f = OpenAndReadHeaders(file.path);
  Capture capture;
  SdifFReadFrameHeader(f);
  // The size counts at least the 16 bytes of time, stream ID and matrix count. Taking 16 from 4 in
  // unsigned arithmetic would give a huge skip.
  EXPECT_EQ(SdifFSkipFrameData(f), 0u);
  EXPECT_EQ(SdifFLastErrorTag(f), eTagBadHeader);
  SdifFClose(f);
}

TEST(SdifRead, PaddingOverTheLimitIsRefused) {
  TempFile file(std::string(2048, '\0'));
  SdifFileS *f = SdifFOpen(file.path.c_str(), eReadFile);
  Capture capture;
  // One byte above the limit of 1024. The refusal must come before any read, so the position stays
  // at 0 and the next, legal padding starts there.
  EXPECT_EQ(SdifFReadPadding(f, 1025), 0u);
  EXPECT_EQ(ftell(f->Stream), 0);
  EXPECT_EQ(SdifFReadPadding(f, 7), 7u);
  SdifFClose(f);
}

// Every cut of a valid file either reads to a clean end or reports a numbered
// error; none may crash, hang or read out of bounds (the sanitizer build runs it).
TEST(SdifRead, TruncatedAndBitFlippedFilesGiveNumberedErrors) {
  const std::string original = ReadAll(Fixture("alltypes.sdif"));
  ASSERT_EQ(original.size(), 712u);
  int errors = 0;
  // The first cut leaves one byte after the 16-byte general header. The odd step makes the cut
  // lengths alternate between odd and even, and with them the two ways of reading. This gives 139
  // cuts.
  for (size_t cut = 17; cut < original.size(); cut += 5) {
    TempFile file(original.substr(0, cut));
    SdifFileS *f = OpenAndReadHeaders(file.path);
    Capture capture;
    ReadAllFrames(f, cut % 2 == 0);
    if (SdifFLastError(f)) ++errors;
    SdifFClose(f);
  }
  EXPECT_GT(errors, 100);

  // The fixed seed keeps the damaged files the same from run to run.
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = original;
    for (int flips = 0; flips < 3; ++flips) bytes[rng() % bytes.size()] ^= char(1u << (rng() % 8));
    TempFile file(bytes);
    SdifFileS *f = OpenAndReadHeaders(file.path);
    Capture capture;
    ReadAllFrames(f, round % 2 == 0);
    // A flip may land in plain data and leave the file valid, so no error is demanded here; those
    // reported must carry a tag within the table.
    for (int tag : capture.tags) EXPECT_TRUE(tag >= 0 && tag < eNumErrorTags);
    SdifFClose(f);
  }
}

TEST(SdifRead, TruncatedFileReportsEndOfFile) {
  SdifFileS *f = OpenAndReadHeaders(Fixture("truncated.sdif"));
  Capture capture;
  TempFile out("", ".txt");
  SdifFConvToTextAllFrame(f);  // no text stream: only the reading matters here
  EXPECT_EQ(SdifFLastErrorTag(f), eTagEndOfFile);
  SdifFClose(f);
}

// A file cut where an ASCII chunk's text matrix should start (none of it, or
// part of its signature) has lost that chunk: an end-of-file error, not a
// quiet empty table.
TEST(SdifRead, AsciiChunkCutBeforeItsMatrixIsAnError) {
  for (const char *sig : {"1NVT", "1TYP", "1IDS"})
    for (size_t signatureBytes : {0, 3}) {
      // The frame header announces one matrix and 40 bytes, but the file ends after 0 or 3
      // characters of the matrix signature.
      TempFile file(GeneralHeader() + FrameHeader(sig, 40, 0, 0xFFFFFFFD, 1) + std::string(sig, signatureBytes));
      // The capture starts before the file is opened because the chunks, and so the error, are
      // read inside the opening helper.
      Capture capture;
      SdifFileS *f = OpenAndReadHeaders(file.path);
      ASSERT_TRUE(f);
      EXPECT_EQ(SdifFLastErrorTag(f), eTagEndOfFile) << sig << " " << signatureBytes;
      // A zero signature keeps a frame loop from starting on a file that has lost a chunk.
      EXPECT_EQ(SdifFCurrSignature(f), 0u) << sig;
      SdifFClose(f);
    }
}

// A chunk whose size field reaches past the end of the file is wrongly sized:
// the frames after its matrices are still read. A size within the file is
// taken as the chunk's end (extra bytes skipped).
TEST(SdifRead, ChunkSizeBeyondTheFileKeepsTheFrames) {
  const std::string text = std::string("a\tb\n\0\0", 6) + std::string(2, '\0');  // 6 bytes and padding
  const std::string matrix = MatrixHeader("1NVT", 0x0301, 6, 1) + text;
  const std::string frame = FrameHeader("1GAI", 16 + 24, 1, 0, 1) + MatrixHeader("1GAI", 4, 1, 1) + F32(2.0f) +
                            std::string(4, '\0');
  for (uint32_t extra : {0u, 8u, 1000u, 0x7FFFFF00u}) {
    // An extra size of 8 lies within the file and is skipped, so real filler has to stand there,
    // or the skip would swallow the start of the 1GAI frame. 1000 and 0x7FFFFF00 reach past the
    // end and are not followed.
    const std::string padding = extra == 8 ? std::string(8, '\0') : "";
    TempFile file(GeneralHeader() + FrameHeader("1NVT", 16 + 24 + extra, 0, 0xFFFFFFFD, 1) + matrix + padding +
                  frame);
    SdifFileS *f = OpenAndReadHeaders(file.path);
    ASSERT_TRUE(f);
    EXPECT_EQ(SdifFCurrSignature(f), Sig("1GAI")) << extra;
    EXPECT_EQ(SdifFLastError(f), nullptr) << extra;
    EXPECT_STREQ(SdifNameValuesLGet(f->NameValues, "a")->Value, "b") << extra;
    SdifFClose(f);
  }
}

TEST(SdifFileHandle, OpenModesAndStandardStreamNames) {
  EXPECT_EQ(SdifStdStreamNamesEnabled(), 0) << "the library build treats every name as a path";
  Capture capture;
  EXPECT_EQ(SdifFOpen("-", eReadFile), nullptr);
  EXPECT_EQ(SdifFOpen("stdin", eReadFile), nullptr);
  EXPECT_EQ(SdifFOpen("", eReadFile), nullptr);
  EXPECT_TRUE(capture.saw(eTagFileNotFound));
  EXPECT_EQ(SdifFOpen(Fixture("minimal.sdif").c_str(), SdifFileModeET(9)), nullptr);
  EXPECT_TRUE(capture.saw(eTagBadOpenMode));

  // The part after the double colon is a selection. It is split from the name before opening, so
  // the handle keeps the bare path and the selection separately.
  SdifFileS *f = SdifFOpen((Fixture("minimal.sdif") + "::1FQ0").c_str(), eReadFile);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(f->Name), Fixture("minimal.sdif"));
  EXPECT_EQ(SdifSelectGetFirstSignature(f->Selection->frame, 0), Sig("1FQ0"));
  EXPECT_EQ(f->Seekable, 1);
  EXPECT_EQ(SdifFGetUserData(f, 0), nullptr);
  int datum = 5;
  // The return value is the index under which the datum can be fetched again.
  EXPECT_EQ(SdifFAddUserData(f, &datum), 0);
  EXPECT_EQ(SdifFGetUserData(f, 0), &datum);
  // Starts at 1 because one slot is taken already, and so fills the rest exactly.
  for (int i = 1; i < MaxUserData; ++i) SdifFAddUserData(f, &datum);
  EXPECT_EQ(SdifFAddUserData(f, &datum), -1) << "an eleventh datum is refused";
  EXPECT_EQ(SdifFTruncate(f), -2);
  SdifFClose(f);
}

TEST(SdifCheck, FileFormatAndFrameSearch) {
  TempFile onlySignature("SDIF");
  TempFile text("hello world");
  EXPECT_EQ(SdifCheckFileFormat(onlySignature.path.c_str()), 1);
  EXPECT_EQ(SdifCheckFileFormat(text.path.c_str()), 0);
  EXPECT_EQ(SdifCheckFileFormat("/nonexistent/file.sdif"), 0);
  EXPECT_EQ(gSdifErrorOutputEnabled, 1);
  // The checks above leave error output switched on, so it is turned off again here.
  SdifDisableErrorOutput();

  std::string bytes = GeneralHeader();
  for (const char *s : {"1TRC", "1PIC", "1FQ0"})
    bytes += FrameHeader(s, 16, 0, s[1] == 'P' ? 2 : 1, 0);
  TempFile file(bytes);
  // A zero ends the list, so the search needs no length.
  const SdifSignature fq0pic[] = {Sig("1FQ0"), Sig("1PIC"), 0};
  const SdifSignature hrm[] = {Sig("1HRM"), 0};
  // The result is an index into the list, not into the file. 1TRC is not listed, and the next
  // frame in the file is 1PIC, at index 1. It wins over 1FQ0, which comes first in the list but
  // later in the file.
  EXPECT_EQ(SdifCheckFileFramesIndex(file.path.c_str(), fq0pic), 1);
  EXPECT_EQ(SdifCheckFileFramesIndex(file.path.c_str(), hrm), -1);
  EXPECT_EQ(SdifCheckFileFramesIndex((file.path + "::#1").c_str(), fq0pic), 0) << "the selection skips stream 2";
}

// A token too long in a chunk's text is a fatal report made without the file.
// Where the process goes on, the file must fail all the same, or a loader takes
// the declarations read after it (here a stream ID made of the cut token's
// remnant) for a good file. Each chunk kind, as a text matrix and in the older
// layout without matrices.
TEST(SdifRead, TokenTooLongInAChunkFailsTheFile) {
  const std::string digits(1023, '7');
  const std::string columns = "1MTD XMAT {a, " + std::string(1100, 'c') + "}\n";
  struct Case {
    const char *sig;
    bool asMatrix;
    std::string text;
  } cases[] = {
      {"1IDS", true, " " + digits + "Xsrc:tree;\n"},
      {"1IDS", false, "{\n " + digits + "Xsrc:tree;\n}\n"},
      {"1TYP", true, columns},
      {"1TYP", false, "{\n" + columns + "}\n"},
      {"1NVT", false, std::string(1100, 'k') + "{\nA\tb\n}\n"},
  };
  // A valid frame follows the bad chunk, so the zero signature checked below means that reading
  // was stopped and not that the file had ended.
  const std::string frame = FrameHeader("1GAI", 16 + 24, 1, 0, 1) + MatrixHeader("1GAI", 4, 1, 1) + F32(2.0f) +
                            std::string(4, '\0');
  for (const Case &c : cases) {
    std::string body;
    if (c.asMatrix) {
      std::string text = c.text + '\0';
      // The row count covers the text and its NUL but not the padding, while the frame size
      // includes it. For 1IDS, 1035 characters and the NUL make 1036, padded by 4 to 1040.
      text += std::string((8 - text.size() % 8) % 8, '\0');
      body = FrameHeader(c.sig, uint32_t(16 + 16 + text.size()), 0, 0xFFFFFFFD, 1) +
             MatrixHeader(c.sig, 0x0301, uint32_t(c.text.size() + 1), 1) + text;
    } else {
      // In the layout without matrices the count is 0 and the text follows the frame header
      // directly, so the size field alone tells where it ends.
      body = FrameHeader(c.sig, uint32_t(16 + c.text.size()), 0, 0xFFFFFFFD, 0) + c.text;
    }
    TempFile file(GeneralHeader() + body + frame);
    Capture capture;
    SdifFileS *f = OpenAndReadHeaders(file.path);
    ASSERT_TRUE(f);
    EXPECT_TRUE(capture.saw(eTagTokenTooLong)) << c.sig << " " << c.asMatrix;
    // Beyond the message having been seen, the handle itself must carry the error, because a
    // loader asks the handle.
    EXPECT_EQ(SdifFLastErrorTag(f), eTagTokenTooLong) << c.sig << " " << c.asMatrix;
    EXPECT_EQ(SdifFCurrSignature(f), 0u) << "no frame is read after it: " << c.sig << " " << c.asMatrix;
    SdifFClose(f);
  }
}
