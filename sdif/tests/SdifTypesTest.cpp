// Matrix and frame types, the built-in set, name-value tables and stream IDs,
// the type checks and the declaration parsers.
#include "SdifTestSupport.h"

using namespace sdiftest;

namespace {
// The tests cover the tables a handle owns: matrix types, frame types, name-value pairs and stream
// IDs. Declarations are parsed from strings into a handle and then looked up, with a Capture
// recording what was reported on the way. Types exist on two levels, the shared
// gSdifPredefinedTypes and the tables of each file; a file's type can copy or extend a predefined
// one. Several tests compare the complete list of tags, so an additional report fails them as
// well.
SdifSignature Sig(const char *s) { return SdifStringToSignature(s); }

// A handle with no stream, for parsing declarations into its own tables.
struct TypesHandle {
  SdifFileS *f = SdifFOpen("types", ePredefinedTypes);
  ~TypesHandle() { SdifFClose(f); }
  // The string is freed right after parsing, while the tests go on using the types and their
  // names, so nothing in the tables may point into it.
  void Parse(const char *text) {
    SdifStringS *s = SdifStringNew();
    SdifStringAppend(s, text);
    SdifFGetAllTypefromSdifString(f, s);
    SdifStringFree(s);
  }
};
}  // namespace

TEST(SdifTypes, BuiltInSetIsComplete) {
  SdifHashTableS *m = gSdifPredefinedTypes->MatrixTypesTable;
  SdifHashTableS *fr = gSdifPredefinedTypes->FrameTypesTable;
  EXPECT_EQ(SdifHashTableGetNbData(m), 43u);
  EXPECT_EQ(SdifHashTableGetNbData(fr), 27u);
  SdifMatrixTypeS *fq0 = SdifGetMatrixType(m, Sig("1FQ0"));
  ASSERT_NE(fq0, nullptr);
  EXPECT_EQ(SdifMatrixTypeGetNumColumnDef(fq0, "Score"), 3u);
  // Column numbers start at 1, which leaves 0 free to mean that no column has this name.
  EXPECT_EQ(SdifMatrixTypeGetNumColumnDef(fq0, "Mode"), 0u);
  EXPECT_EQ(fq0->ModifMode, eModifModeClosed);
  SdifFrameTypeS *nrg = SdifGetFrameType(fr, Sig("1NRG"));
  ASSERT_NE(nrg, nullptr);
  SdifComponentS *third = SdifFrameTypeGetNthComponent(nrg, 3);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->MtrxS, Sig("IWIN"));
  EXPECT_STREQ(third->Name, "WindowInfo");
  // Components are also numbered from 1; asking past the last one gives null.
  EXPECT_EQ(SdifFrameTypeGetNthComponent(nrg, 5), nullptr);
  SdifFrameTypeS *mrk = SdifGetFrameType(fr, Sig("1MRK"));
  ASSERT_NE(mrk, nullptr);
  EXPECT_EQ(SdifFrameTypeGetNbComponents(mrk), 7u);

  // The coded set differs from the built-in text.
  SdifMatrixTypeS *coded = CreateM_1FQ0();
  // The type made by CreateM_1FQ0 has Mode as column 2, while the one read from the built-in text
  // has no such column. The coded type is in no table here, so the test kills it itself.
  EXPECT_EQ(SdifMatrixTypeGetNumColumnDef(coded, "Mode"), 2u);
  SdifKillMatrixType(coded);
}

TEST(SdifTypes, FileTypeDerivesFromPredefined) {
  TypesHandle h;
  SdifFileS *file = SdifFOpen(Fixture("minimal.sdif").c_str(), eReadFile);
  ASSERT_NE(file, nullptr);
  // Created after the file is opened, so the exact list of tags below holds only what the
  // declarations caused.
  Capture capture;
  SdifStringS *s = SdifStringNew();
  // Gain is already a column of the predefined type and is reported, so Extra becomes column 2.
  // That declaration completes the type; the second one is reported and More is not added.
  SdifStringAppend(s, "1MTD 1GAI {Gain, Extra}\n1MTD 1GAI {More}\n");
  SdifFGetAllTypefromSdifString(file, s);
  SdifStringFree(s);
  SdifMatrixTypeS *gai = SdifFGetMatrixType(file, Sig("1GAI"));
  ASSERT_NE(gai, nullptr);
  EXPECT_NE(gai->Pre, nullptr);
  EXPECT_EQ(gai->ColumnCount, 2u);
  EXPECT_EQ(SdifMatrixTypeGetNumColumnDef(gai, "Extra"), 2u);
  EXPECT_EQ(SdifMatrixTypeGetNumColumnDef(gai, "More"), 0u);
  EXPECT_EQ(SdifExistUserMatrixType(file->MatrixTypesTable), 1);
  EXPECT_EQ(capture.tags, (std::vector<int>{eTagExistsAlready, eTagTypeCompletedTwice}));
  SdifFClose(file);
}

TEST(SdifTypes, DeclarationGrammar) {
  TypesHandle h;
  Capture capture;
  // Matrix types come before the frame type that uses them, since a component is checked against
  // the types known at that point. XUNK is not declared at all, and XEMP is known but lacks its
  // final ';'.
  h.Parse("1MTD XEMP {}\n"
          "1MTD XSPC {  a ,  b  }\n"
          "1MTD XMAT {M}\n"
          "1FTD XFRM {XMAT First; XUNK Unknown; XSPC Second; XEMP Last}\n"
          "1MTD XBAD {one two}\n");
  SdifFileS *f = h.f;
  SdifMatrixTypeS *emp = SdifFGetMatrixType(f, Sig("XEMP"));
  ASSERT_NE(emp, nullptr);
  EXPECT_EQ(emp->ModifMode, eModifModeClosed);
  EXPECT_EQ(emp->ColumnCount, 0u);
  SdifMatrixTypeS *spc = SdifFGetMatrixType(f, Sig("XSPC"));
  EXPECT_STREQ(SdifMatrixTypeGetColumnName(spc, 1), "a");
  EXPECT_STREQ(SdifMatrixTypeGetColumnName(spc, 2), "b");
  SdifMatrixTypeS *bad = SdifFGetMatrixType(f, Sig("XBAD"));
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->ColumnCount, 0u) << "a column name with an inner blank is refused";
  // The refused body leaves the type in the table, but open and without columns. The empty body of
  // XEMP differs: it is valid and closes its type.
  EXPECT_EQ(bad->ModifMode, eModifModeOpen);
  SdifFrameTypeS *frm = SdifFGetFrameType(f, Sig("XFRM"));
  ASSERT_NE(frm, nullptr);
  EXPECT_EQ(frm->NbComponent, 2u) << "unknown matrix type and the last component without ';' are dropped";
  EXPECT_EQ(SdifFrameTypeGetNthComponent(frm, 2)->MtrxS, Sig("XSPC"));
  EXPECT_EQ(frm->ModifMode, eModifModeClosed);
  EXPECT_TRUE(capture.saw(eTagUndefined));
  EXPECT_TRUE(capture.saw(eTagSyntaxError));
}

TEST(SdifTypes, ChecksOnSignaturesAndCharacters) {
  TypesHandle h;
  Capture capture;
  EXPECT_EQ(SdifTestSignature(h.f, 'Q', Sig("1FQ0"), "Matrix"), 1);
  EXPECT_EQ(SdifTestSignature(h.f, ' ', Sig("1FQ"), "Matrix"), 0);
  EXPECT_EQ(SdifTestSignature(h.f, ';', 0, "Matrix"), 0);
  EXPECT_EQ(SdifTestCharEnd(h.f, '{', '{', "", 0, "x"), 1);
  // The end character is the right one in both calls, so it is the text before it, together with
  // the flag, that makes this one fail.
  EXPECT_EQ(SdifTestCharEnd(h.f, '{', '{', "text", 1, "x"), 0);
  // One tag for each of the three calls that returned 0, in call order; the two accepted calls
  // report nothing.
  EXPECT_EQ(capture.tags, (std::vector<int>{eTagBadlyFormattedString, eTagBadlyFormattedString, eTagSyntaxError}));
}

TEST(SdifTypes, PredefinedTypeIsCopiedOnFirstUse) {
  SdifFileS *f = SdifFOpen(Fixture("minimal.sdif").c_str(), eReadFile);
  ASSERT_NE(f, nullptr);
  // SdifFGetMatrixType looks only in the file's own table. SdifTestMatrixType also looks among the
  // predefined types and stores what it finds in that table, so later calls of either function
  // return the same pointer.
  EXPECT_EQ(SdifFGetMatrixType(f, Sig("1FQ0")), nullptr);
  SdifMatrixTypeS *t = SdifTestMatrixType(f, Sig("1FQ0"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(SdifFGetMatrixType(f, Sig("1FQ0")), t);
  EXPECT_EQ(SdifTestMatrixType(f, Sig("1FQ0")), t);
  EXPECT_EQ(SdifMatrixTypeGetNumColumnDef(t, "RealAmplitude"), 4u);
  Capture capture;
  EXPECT_EQ(SdifTestMatrixType(f, Sig("ZZZZ")), nullptr);
  EXPECT_EQ(SdifTestFrameType(f, Sig("ZZZZ")), nullptr);
  EXPECT_EQ(SdifTestMatrixType(f, 0), nullptr);
  EXPECT_EQ(capture.tags, (std::vector<int>{eTagUndefined, eTagUndefined, eTagUndefined}));
  SdifFClose(f);
}

TEST(SdifNameValue, TablesNumbersAndLookups) {
  SdifNameValuesLS *l = SdifCreateNameValuesL(31);
  SdifNameValuesLNewTable(l, SDIF_NVT_STREAM_ID);
  SdifNameValuesLPutCurrNVT(l, "Name", "first");
  // A name that is already in the table keeps its first value.
  SdifNameValuesLPutCurrNVT(l, "Name", "second");
  EXPECT_STREQ(SdifNameValuesLGetCurrNVT(l, "Name")->Value, "first");
  SdifNameValuesLNewTable(l, SDIF_NVT_STREAM_ID);
  SdifNameValuesLPutCurrNVT(l, "Name", "table2");
  // Tabs and newlines separate names and values in the text form, so the translating call replaces
  // them with blanks in both. The pair must then be looked up under the changed name.
  SdifNameValuesLPutCurrNVTTranslate(l, "Tab\tbed", "a\tb\nc");
  EXPECT_STREQ(SdifNameValuesLGetCurrNVT(l, "Tab bed")->Value, "a b c");
  // This lookup searches all tables from the first one on, so it finds "first" although the
  // current table has its own Name. The current table stays the second, as the next check shows.
  EXPECT_STREQ(SdifNameValuesLGet(l, "Name")->Value, "first");
  EXPECT_EQ(l->CurrNVT->NumTable, 2u);
  {
    Capture capture;
    EXPECT_EQ(SdifNameValuesLSetCurrNVT(l, 3), nullptr);
    EXPECT_TRUE(capture.saw(eTagBadArrayIndex));
    // A number past the last table clears the current table, so a valid one must be set before
    // CurrNVT is used again.
    EXPECT_EQ(l->CurrNVT, nullptr);
  }
  SdifNameValueTableS *one = SdifNameValuesLSetCurrNVT(l, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->NumTable, 1u);
  EXPECT_EQ(SdifNameValuesLSetCurrNVT(l, 1), one) << "also when the cursor stands on it";
  EXPECT_EQ(SdifNameValuesLSetCurrNVT(l, 2)->NumTable, 2u);
  EXPECT_EQ(SdifNameValuesLIsNotEmpty(l), 1);
  SdifKillNameValuesL(l);
}

TEST(SdifStreamID, EntriesAreUniqueAndSorted) {
  SdifStreamIDTableS *t = SdifCreateStreamIDTable(1);
  EXPECT_EQ(t->StreamID, 4294967294u);
  EXPECT_EQ(SdifStreamIDTableGetNbData(t), 0u);
  SdifStreamIDTablePutSID(t, 7, "s7", "t7");
  SdifStreamIDTablePutSID(t, 2, "s2", "t2");
  // A second entry for the same ID is dropped: the count stays 2 and the source stays "s7".
  SdifStreamIDTablePutSID(t, 7, "other", "other");
  EXPECT_EQ(SdifStreamIDTableGetNbData(t), 2u);
  EXPECT_STREQ(SdifStreamIDTableGetSID(t, 7)->Source, "s7");
  SdifKillStreamIDTable(t);

  SdifFileS *f = SdifFOpen("ids", ePredefinedTypes);
  SdifStringS *s = SdifStringNew();
  // The second 4 is reported as redefined and the first stays. The entry without a colon is left
  // out, but the parser goes on to 6, and the state is still set to 1.
  SdifStringAppend(s, " 4 src:tree with blanks;\n 4 again:x;\n x9 bad:y;\n 5 nocolon;\n 6 ok:z;\n");
  Capture capture;
  SdifFGetAllStreamIDfromSdifString(f, s);
  SdifStringFree(s);
  EXPECT_STREQ(SdifStreamIDTableGetSID(f->StreamIDsTable, 4)->TreeWay, "tree with blanks");
  EXPECT_STREQ(SdifStreamIDTableGetSID(f->StreamIDsTable, 4)->Source, "src");
  EXPECT_NE(SdifStreamIDTableGetSID(f->StreamIDsTable, 6), nullptr);
  EXPECT_EQ(SdifStreamIDTableGetSID(f->StreamIDsTable, 5), nullptr);
  EXPECT_TRUE(capture.saw(eTagRedefined));
  EXPECT_EQ(f->StreamIDsState, 1);
  SdifFClose(f);
}

TEST(SdifNameValue, PairTextParsing) {
  SdifFileS *f = SdifFOpen("nvt", ePredefinedTypes);
  SdifNameValuesLNewTable(f->NameValues, SDIF_NVT_STREAM_ID);
  char text[] = "a\t1\nb\t2\nc no tab\n";
  Capture capture;
  // The line without a tab adds no pair and does not change the result 0. A name that is already
  // present gives 1 in the call below, and its old value stays.
  EXPECT_EQ(SdifFNameValueLCurrNVTfromString(f, text), 0);
  EXPECT_EQ(SdifHashTableGetNbData(f->NameValues->CurrNVT->PairTable), 2u);
  char again[] = "a\tx\n";
  EXPECT_EQ(SdifFNameValueLCurrNVTfromString(f, again), 1);
  EXPECT_TRUE(capture.saw(eTagRedefined));
  EXPECT_STREQ(SdifNameValuesLGetCurrNVT(f->NameValues, "a")->Value, "1");
  SdifFClose(f);
}
