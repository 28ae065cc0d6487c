// Byte order and signatures, error composition, lists and hash tables,
// signature tables, text buffers and value conversions.
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "SdifTestSupport.h"

using namespace sdiftest;

TEST(SdifHardOS, SignaturesAndTheirRotatingTexts) {
  // The first character lies in the top byte: 0x53, 0x44, 0x49, 0x46 are S, D, I, F. The value is
  // therefore the same on any host, whatever its byte order.
  EXPECT_STREQ(SdifSignatureToString(0x53444946), "SDIF");
  EXPECT_STREQ(SdifSignatureToString(0), "");
  EXPECT_EQ(SdifStringToSignature("1FQ0"), 0x31465130u);
  // A text shorter than four characters fills the low bytes with zero, so "AB" becomes 0x41 0x42
  // 0x00 0x00.
  EXPECT_EQ(SdifStringToSignature("AB"), 0x41420000u);
  // The result is a truth value, not an ordering as from strcmp: 1 when the signatures agree apart
  // from their last character.
  EXPECT_EQ(SdifSignatureCmpNoVersion(SdifStringToSignature("1FQ0"), SdifStringToSignature("1FQ1")), 1);
  EXPECT_EQ(SdifSignatureCmpNoVersion(SdifStringToSignature("1FQ0"), SdifStringToSignature("2FQ0")), 0);

  // The returned text lives in one of eight shared buffers. This call and the seven below use them
  // up once, so first is still intact. Code that keeps a text across more calls has to copy it, as
  // predefinedMatches does.
  char *first = SdifSignatureToString(SdifStringToSignature("AAAA"));
  for (int i = 0; i < 7; ++i) SdifSignatureToString(SdifStringToSignature("BBBB"));
  EXPECT_STREQ(first, "AAAA");
  SdifSignatureToString(SdifStringToSignature("CCCC"));  // the ninth reuses the first buffer
  EXPECT_STREQ(first, "CCCC");
}

TEST(SdifHardOS, PaddingWidthsAndFloatEquality) {
  // Padding fills up to the next multiple of 8: 52 bytes need 4 to reach 56, while 0 and 8 need
  // none.
  const struct { uint64_t n; uint32_t pad; } cases[] = {{0, 0}, {1, 7}, {7, 1}, {8, 0}, {52, 4}};
  for (auto c : cases) EXPECT_EQ(SdifPaddingCalculate(c.n), c.pad) << c.n;
  // The width is the low byte of the type code, so 0x0208 yields 8 although the check below does
  // not count it as a known type. A width alone does not show that a code is valid.
  EXPECT_EQ(SdifSizeofDataType(0x0301), 1u);
  EXPECT_EQ(SdifSizeofDataType(0x0208), 8u);
  EXPECT_EQ(SdifDataTypeKnown(0x0208), 0);
  EXPECT_EQ(SdifDataTypeKnown(0x0204), 1);
  // The comparison has a tolerance: a difference of 1e-7 passes as equal and one of 1e-6 does not.
  EXPECT_EQ(SdifFloat8Equ(1.0, 1.0000001), 1);
  EXPECT_EQ(SdifFloat8Equ(1.0, 1.000001), 0);
  EXPECT_EQ(SdifFloat8Equ(NAN, 1.0), 0);
  // The first factor is 0xFFFFFFFE00000001, which still fits in 64 bits; times 8 it does not. The
  // product has to stick at the maximum, since a wrapped one would look like a small size to a
  // bounds check.
  EXPECT_EQ(SdifMulSaturate(0xFFFFFFFFull * 0xFFFFFFFFull, 8), UINT64_MAX);
}

TEST(SdifErrMess, ReportWithoutFileRecordsNothing) {
  char buffer[4096];
  SdifFsPrintError(buffer, sizeof buffer, nullptr, eTagSyntaxError, "x");
  EXPECT_STREQ(buffer, "*Sdif* Warning 7:\n  SdifFile: (no sdiffile)--> Syntax error: x\n\n");
  SdifFsPrintError(buffer, sizeof buffer, nullptr, eTagBadOpenMode, "m");
  EXPECT_STREQ(buffer, "*Sdif* Error 15:\n  SdifFile: (no sdiffile)--> Bad mode at sdif file opening (-1), m\n\n");
  EXPECT_EQ(SdifFError(nullptr, eTagSyntaxError, "x", __FILE__, __LINE__), 0u);
}

TEST(SdifErrMess, ReportOnFileCountsRecordsAndShowsPosition) {
  TempFile bytes(std::string(64, 'x'));
  SdifFileS *f = SdifFOpen(bytes.path.c_str(), eReadFile);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(SdifFLastError(f), nullptr);
  EXPECT_EQ(SdifFLastErrorTag(f), eTagNoError);
  char buffer[4096];
  SdifFsPrintError(buffer, sizeof buffer, f, eTagSyntaxError, "x");
  EXPECT_EQ(std::string(buffer).find("byte"), std::string::npos) << "position 0 prints no byte part";
  // Byte 40 lies inside the 64-byte file. The report gives the position in decimal, hexadecimal
  // and octal: 40, 0x28, 050.
  fseek(f->Stream, 40, SEEK_SET);
  SdifFsPrintError(buffer, sizeof buffer, f, eTagSyntaxError, "x");
  EXPECT_NE(std::string(buffer).find(" (byte:    40=0x0028=0000050)\n--> Syntax error: x\n\n"), std::string::npos)
      << buffer;
  {
    Capture capture;
    // The percent sign checks that the message is treated as plain text and not as a format. Both
    // reports return 1, although the second is the handle's second report, so the return value is
    // not the total of reports.
    EXPECT_EQ(SdifFError(f, eTagSyntaxError, "100% sure", __FILE__, __LINE__), 1u);
    EXPECT_EQ(SdifFError(f, eTagUndefined, "thing", __FILE__, __LINE__), 1u);
    EXPECT_NE(capture.messages.find("100% sure"), std::string::npos);
  }
  // Of the two reports one counts as an error, while eLevelMessage takes in both.
  EXPECT_EQ(SdifFNumErrors(f, eLevelError), 1u);
  EXPECT_EQ(SdifFNumErrors(f, eLevelMessage), 2u);
  EXPECT_EQ(SdifFLastErrorTag(f), eTagUndefined);
  EXPECT_EQ(SdifFNumErrors(f, 9), 0u) << "an illegal level is refused, not read out of bounds";
  SdifFClose(f);
}

TEST(SdifErrMess, FatalReportCallsExitHookButReturnsInLibraryBuild) {
  // The hook is a plain function pointer, so the lambda cannot capture a local; the counter has to
  // be static. It is reset on the next line in case the test runs more than once in a process.
  static int exits = 0;
  exits = 0;
  SdifExitFuncT old = SdifSetExitFunc([] { ++exits; });
  Capture capture;
  // The count belongs to the process and earlier tests may have raised it, so the test compares
  // against this reading instead of a fixed number.
  uint32_t before = SdifFatalReportCount();
  SdifFError(nullptr, eTagAllocation, "x", __FILE__, __LINE__);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(SdifFatalReportCount(), before + 1);
  // The previous hook goes back before SdifExit is called, and later tests do not find this one
  // installed.
  SdifSetExitFunc(old);
  SdifExit();  // the library build never ends the process
  SUCCEED();
}

TEST(SdifErrMess, LongMessagesAreCut) {
  std::string longText(5000, 'y');
  char buffer[4096];
  // The returned length has to match what stands in the buffer after the cut. With 1023 message
  // characters and the short heading the whole stays below 1100, well inside the 4096 bytes.
  size_t full = SdifFsPrintError(buffer, sizeof buffer, nullptr, eTagSyntaxError, longText.c_str());
  EXPECT_EQ(std::strlen(buffer), full);
  EXPECT_LT(full, 1100u) << "the message part is cut at 1023 characters";
}

TEST(SdifList, CursorLoopAndRemoval) {
  // The data are locals of the test, so the list gets null here and must not free what it holds.
  SdifListS *l = SdifCreateList(nullptr);
  int a = 1, b = 2, c = 3;
  SdifListPutTail(l, &a);
  EXPECT_TRUE(SdifListInitLoop(l));
  EXPECT_TRUE(SdifListIsNext(l));
  EXPECT_EQ(SdifListGetNext(l), &a);
  EXPECT_FALSE(SdifListIsNext(l));
  // Removing the one remaining node has to clear head, tail and cursor together; a pointer left
  // behind would refer to a recycled node.
  SdifKillListCurr(l);
  EXPECT_TRUE(SdifListIsEmpty(l));
  EXPECT_EQ(l->Head, nullptr);
  EXPECT_EQ(l->Tail, nullptr);
  EXPECT_EQ(l->Curr, nullptr);

  SdifListPutTail(l, &b);
  SdifListPutHead(l, &a);
  SdifListPutTail(l, &c);
  SdifListInitLoop(l);
  SdifListGetNext(l);
  SdifListGetNext(l);  // cursor on b
  // The list is a, b, c at this point. Killing the current node moves the cursor on to its
  // successor c, so a removal loop must not advance again afterwards.
  SdifKillListCurr(l);
  EXPECT_EQ(SdifListGetCurr(l), &c);
  EXPECT_EQ(SdifListGetHead(l), &a);
  EXPECT_EQ(SdifListGetTail(l), &c);
  EXPECT_EQ(SdifListGetNbData(l), 2u);
  SdifKillList(l);
}

TEST(SdifList, NodesAreRecycledThroughTheTrash) {
  SdifListS *l = SdifCreateList(nullptr);
  int x = 0;
  for (int i = 0; i < 3000; ++i) SdifListPutTail(l, &x);
  SdifListNodeStockS *stock = SdifListNodeStock();
  // Read after the first fill, when the stock already covers 3000 nodes. Emptying the list hands
  // them back, so the second fill must not add a block.
  uint32_t blocks = stock->NbStock;
  SdifMakeEmptyList(l);
  for (int i = 0; i < 3000; ++i) SdifListPutTail(l, &x);
  EXPECT_EQ(stock->NbStock, blocks) << "refilling reuses recycled nodes";
  SdifKillList(l);
}

TEST(SdifHash, FirstPutWinsAndIterationOrder) {
  // A single bucket puts the keys into one chain, which makes the order inside a chain visible to
  // the iterator.
  SdifHashTableS *ids = SdifCreateHashTable(1, eHashKeyInt4, nullptr);
  int v10 = 10, v1 = 1, v2 = 2, other = 99;
  SdifHashTablePutInt4(ids, 10, &v10);
  SdifHashTablePutInt4(ids, 1, &v1);
  SdifHashTablePutInt4(ids, 2, &v2);
  // A put under a key already held still returns the table, so the return value does not tell
  // whether the new data was taken; the search below shows it was not.
  EXPECT_EQ(SdifHashTablePutInt4(ids, 2, &other), ids);
  EXPECT_EQ(SdifHashTableSearchInt4(ids, 2), &v2);
  std::vector<int> order;
  SdifHashTableIteratorS *it = SdifCreateHashTableIterator(ids);
  while (SdifHashTableIteratorIsNext(it)) order.push_back(*static_cast<int *>(SdifHashTableIteratorGetNext(it)));
  SdifKillHashTableIterator(it);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 10}));
  SdifMakeEmptyHashTable(ids);
  EXPECT_EQ(SdifHashTableGetNbData(ids), 0u);
  SdifKillHashTable(ids);

  // Text keys: h = h * 256 + byte (mod buckets) over the name and its NUL; in
  // one bucket the most recently added entry comes first.
  EXPECT_EQ(SdifHashChar("TableName", 10, 31), 18u);
  // Since 256 mod 31 is 8, the steps are h * 8 + byte mod 31: A gives 3, then u 17, t 4, h 12, o
  // 21, r 3, and the NUL 3 * 8 = 24.
  EXPECT_EQ(SdifHashChar("Author", 7, 31), 24u);
  SdifHashTableS *names = SdifCreateHashTable(1, eHashKeyString, nullptr);
  SdifHashTablePutChar(names, "first", 6, &v1);
  SdifHashTablePutChar(names, "second", 7, &v2);
  it = SdifCreateHashTableIterator(names);
  EXPECT_EQ(SdifHashTableIteratorGetNext(it), &v2);
  EXPECT_EQ(SdifHashTableIteratorGetNext(it), &v1);
  SdifKillHashTableIterator(it);
  SdifKillHashTable(names);
}

// The tables answer puts and searches through an index over their chains; what
// they answer and the order they are iterated in must stay those of the chains
// walked by the rules: first element put under a key wins, a key holding none
// can be put again, integer chains ascending, text chains newest first, and a
// text key that does not end within its length compares as a prefix.
TEST(SdifHash, IndexedTablesAnswerAsTheirChains) {
  struct Entry {
    uint32_t intKey;
    std::string textKey;  // the stored bytes, as far as their first NUL
    void *data;
  };
  int values[4] = {1, 2, 3, 4};
  // The texts are prefixes of one another, so a key passed without its NUL can match several
  // stored entries.
  const char *texts[] = {"", "a", "ab", "abc", "b", "ba"};
  // The fixed seed repeats the same steps on each run; the step number in a failure message is
  // then enough to reach the fault again.
  std::mt19937 random(7);
  for (SdifHashKeyKindET kind : {eHashKeyInt4, eHashKeyString})
    for (uint32_t buckets : {1u, 3u, 31u}) {
      SdifHashTableS *t = SdifCreateHashTable(buckets, kind, nullptr);
      std::vector<std::vector<Entry>> chains(buckets);
      for (int step = 0; step < 4000; ++step) {
        const uint32_t intKey = random() % 12;
        const char *text = texts[random() % 6];
        // With its NUL, without it, or cut short: the last two compare as prefixes.
        const uint32_t length = uint32_t(std::strlen(text)) + 1 - uint32_t(random() % 3 == 0 ? 1 : 0);
        // The bucket depends on the length as well as the text. With 31 buckets, "a" without its
        // NUL falls into 97 mod 31 = 4, and with it into 4 * 8 mod 31 = 1.
        const uint32_t bucket = kind == eHashKeyInt4 ? intKey % buckets : SdifHashChar(text, length, buckets);
        auto matches = [&](const Entry &e) {
          // A length of 0, which is "" without its NUL, compares no bytes and so matches whatever
          // entry is in the bucket.
          return kind == eHashKeyInt4 ? e.intKey == intKey : std::strncmp(e.textKey.c_str(), text, length) == 0;
        };
        std::vector<Entry> &chain = chains[bucket];
        const int op = int(random() % 10);
        if (op < 5) {
          void *data = random() % 4 == 0 ? nullptr : &values[random() % 4];
          bool held = false;
          // An entry put with null data does not hold its key, so the chain is searched to its end
          // for a matching one that has data.
          for (const Entry &e : chain) held |= matches(e) && e.data;
          if (kind == eHashKeyInt4) {
            SdifHashTablePutInt4(t, intKey, data);
            if (!held) {
              // An integer entry goes behind those of equal key. One put earlier with null
              // therefore still answers the search first, whereas a text entry goes to the front
              // and takes over.
              size_t at = 0;
              while (at < chain.size() && chain[at].intKey <= intKey) ++at;
              chain.insert(chain.begin() + long(at), Entry{intKey, "", data});
            }
          } else {
            SdifHashTablePutChar(t, text, length, data);
            const size_t stored = std::strlen(text) < length ? std::strlen(text) : length;
            if (!held) chain.insert(chain.begin(), Entry{0, std::string(text, stored), data});
          }
        } else if (op < 9) {
          void *expected = nullptr;
          for (const Entry &e : chain)
            if (matches(e)) {
              expected = e.data;
              break;
            }
          void *got =
              kind == eHashKeyInt4 ? SdifHashTableSearchInt4(t, intKey) : SdifHashTableSearchChar(t, text, length);
          // Stops at the first difference, because the table and the model would disagree on many
          // later steps for the same reason.
          ASSERT_EQ(got, expected) << "kind " << kind << " buckets " << buckets << " step " << step;
        } else if (random() % 50 == 0) {
          SdifMakeEmptyHashTable(t);
          for (auto &c : chains) c.clear();
        }
      }
      // Entries put with null data belong to the expected walk and to the count too. The iterator
      // goes through the buckets in ascending order.
      std::vector<void *> expected, got;
      for (const auto &c : chains)
        for (const Entry &e : c) expected.push_back(e.data);
      SdifHashTableIteratorS *it = SdifCreateHashTableIterator(t);
      while (SdifHashTableIteratorIsNext(it)) got.push_back(SdifHashTableIteratorGetNext(it));
      SdifKillHashTableIterator(it);
      EXPECT_EQ(got, expected) << "kind " << kind << " buckets " << buckets;
      EXPECT_EQ(SdifHashTableGetNbData(t), expected.size());
      SdifKillHashTable(t);
    }
}

TEST(SdifSignatureTab, LookupsAndGrowth) {
  SdifSignatureTabS *t = SdifCreateSignatureTab(16);
  EXPECT_EQ(SdifFindInSignatureTab(t, 5), -1);
  EXPECT_EQ(SdifIsInSignatureTab(t, 5), 0u);
  for (uint32_t i = 1; i <= 17; ++i) SdifAddToSignatureTab(t, i);
  // The seventeenth signature no longer fits into 16 slots and doubles them. It lands at index 16,
  // so index 17 below is the first one past the end and yields 0.
  EXPECT_EQ(t->NbSignMax, 32u);
  EXPECT_EQ(SdifFindInSignatureTab(t, 17), 16);
  EXPECT_EQ(SdifGetFromSignatureTab(t, -1), 0u);
  EXPECT_EQ(SdifGetFromSignatureTab(t, 17), 0u);
  SdifReInitSignatureTab(t, 4);
  EXPECT_EQ(t->NbSign, 0u);
  // Unlike the adding call above, this one does not enlarge the table: 40 puts stop at the slot
  // count.
  for (uint32_t i = 0; i < 40; ++i) SdifPutInSignatureTab(t, i);  // never past its slots
  EXPECT_EQ(t->NbSign, t->NbSignMax);
  SdifKillSignatureTab(t);
}

TEST(SdifString, GrowthInStepsOf128AndUnget) {
  SdifStringS *s = SdifStringNew();
  EXPECT_EQ(SdifStringUngetC(s), 0);
  EXPECT_EQ(s->NbCharRead, 0u);
  // The terminating NUL counts: 127 characters fill 128 bytes exactly, and one more needs 129,
  // hence the next step of 256.
  SdifStringAppend(s, std::string(127, 'a').c_str());
  EXPECT_EQ(s->TotalSize, 128u);
  SdifStringAppend(s, "b");
  EXPECT_EQ(s->TotalSize, 256u);
  SdifStringFree(s);
  s = SdifStringNew();
  SdifStringAppend(s, std::string(128, 'a').c_str());
  EXPECT_EQ(s->TotalSize, 256u);
  EXPECT_EQ(SdifStringGetC(s), 'a');
  EXPECT_EQ(SdifStringUngetC(s), 1);
  SdifStringFree(s);
}

TEST(SdifMatrix, ValueConversionsByDataType) {
  SdifOneRowS *row = SdifCreateOneRow(eFloat4, 1);
  // The 32-bit types truncate and clamp: -1.5 becomes -1 or, unsigned, 0, and 5e9 becomes the
  // maximum. The narrower ones keep the low bits: 300.7 becomes 300 - 256 = 44, and 200 as a
  // signed byte -56.
  const struct { SdifUInt4 type; double put, get; } cases[] = {
      {eInt4, -1.5, -1},        {eUInt4, -1.5, 0},       {eUInt4, 5e9, 4294967295.0}, {eUInt1, 300.7, 44},
      {eUInt2, 65535, 65535},   {eInt2, 65535, -1},      {eFloat4, 1.1, double(1.1f)}, {eFloat8, 1.1, 1.1},
      {eChar, 65, 65},          {eInt1, 200, -56},
  };
  for (auto c : cases) {
    SdifReInitOneRow(row, c.type, 2);
    SdifOneRowPutValue(row, 2, c.put);
    EXPECT_EQ(SdifOneRowGetValue(row, 2), c.get) << std::hex << c.type << " " << c.put;
  }
  Capture capture;
  // Columns count from 1, so index 0 is out of range. It is reported, and the caller gets the
  // largest 32-bit unsigned value, which a valid column may hold as well.
  EXPECT_EQ(SdifOneRowGetValue(row, 0), 4294967295.0);
  EXPECT_TRUE(capture.saw(eTagBadArrayIndex));
  SdifKillOneRow(row);
}

TEST(SdifMatrix, RowsAndMatrixDataGrowInGranules) {
  SdifOneRowS *row = SdifCreateOneRow(eFloat4, 1);
  // 256 columns of 4 bytes make 1024, exactly one granule; 300 columns make 1200 bytes and take
  // two.
  SdifReInitOneRow(row, eFloat4, 256);
  EXPECT_EQ(row->NbGranuleAlloc, 1u);
  SdifReInitOneRow(row, eFloat4, 300);
  EXPECT_EQ(row->NbGranuleAlloc, 2u);
  SdifKillOneRow(row);

  SdifMatrixDataS *d = SdifCreateMatrixData(SdifStringToSignature("1GAI"), eFloat4, 0, 0);
  // Matrix data, unlike a row, gets a further granule even when the request is an exact multiple:
  // 2048 bytes lead to 3072. A smaller request later keeps the block as it is.
  EXPECT_EQ(SdifMatrixDataRealloc(d, 2048), 1);
  EXPECT_EQ(d->AllocSize, 3072u);
  EXPECT_EQ(SdifMatrixDataRealloc(d, 2000), 1);
  EXPECT_EQ(d->AllocSize, 3072u);
  SdifKillMatrixData(d);

  // The size covers a 16-byte header, the data and the padding to 8: 16 + 36 + 4 = 56 here, and 16
  // + 1 + 7 = 24 for a single character.
  EXPECT_EQ(SdifSizeOfMatrix(eFloat4, 3, 3), 56u);
  EXPECT_EQ(SdifSizeOfMatrix(eFloat8, 2, 2), 48u);
  EXPECT_EQ(SdifSizeOfMatrix(eChar, 1, 1), 24u);
}

TEST(SdifFrame, SlotsAreFilledInOrder) {
  SdifHashTableS *frames = gSdifPredefinedTypes->FrameTypesTable;
  SdifFrameDataS *f = SdifCreateFrameData(frames, SdifStringToSignature("1ENV"), 1, 0.5);
  ASSERT_NE(f, nullptr);
  SdifMatrixDataS *m = SdifCreateMatrixData(SdifStringToSignature("1ENV"), eFloat4, 1, 3);
  {
    Capture capture;
    // Slot 2 cannot be filled while slot 1 is empty. The refused matrix stays with the test, which
    // puts it into place further down.
    EXPECT_EQ(SdifFrameDataPutNthMatrixData(f, 2, m), nullptr);
    EXPECT_TRUE(capture.saw(eTagAssignmentOrder));
    EXPECT_EQ(SdifFrameDataPutComponentMatrixData(frames, f, "Gain", m), nullptr) << "signature is not the component's";
  }
  SdifMatrixDataS *info = SdifCreateMatrixData(SdifStringToSignature("IENV"), eFloat4, 1, 3);
  EXPECT_EQ(SdifFrameDataPutNthMatrixData(f, 1, info), f);
  // 16 bytes for the frame's own fields counted by its size, and 32 for the matrix: header 16,
  // three floats 12, padding 4.
  EXPECT_EQ(f->Header->Size, 16u + 32u);
  EXPECT_EQ(SdifFrameDataPutComponentMatrixData(frames, f, "SpectralEnvelope", m), f);
  EXPECT_EQ(SdifFrameDataGetComponentMatrixData(frames, f, "SpectralEnvelope"), m);
  EXPECT_EQ(SdifFrameDataGetNthMatrixData(f, 3), nullptr);
  SdifKillFrameData(frames, f);
}

// The predefined types may be loaded by a thread that ends; lists it filled
// stay valid afterwards.
TEST(SdifList, ListsOutliveTheThreadThatFilledThem) {
  SdifListS *list = nullptr;
  static int values[2000];
  std::thread worker([&] {
    list = SdifCreateList(nullptr);
    for (int &v : values) SdifListPutTail(list, &v);
    SdifSignatureToString(0x31323334);
  });
  worker.join();
  int n = 0;
  // The counter moves on only when a node holds the next expected address, so one wrong or
  // misplaced node leaves it short of 2000.
  for (SdifListNodeS *node = list->Head; node; node = node->Next) n += node->Obj == &values[n] ? 1 : 0;
  EXPECT_EQ(n, 2000);
  SdifKillList(list);  // its nodes go to this thread's trash
  SdifListS *again = SdifCreateList(nullptr);
  for (int &v : values) SdifListPutTail(again, &v);
  EXPECT_EQ(SdifListGetNbData(again), 2000u);
  SdifKillList(again);
}
