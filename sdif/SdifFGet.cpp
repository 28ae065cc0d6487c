/*
 * Parses textual declarations (matrix and frame types, stream IDs, name-value pairs) and stores
 * them in the handle's tables. The type and stream ID grammars are written once over Src, and the
 * public functions build one from a stream or an in-memory text before calling them. Control
 * follows the character that ended the last word read, since it tells whether a list goes on,
 * closes or is malformed. Name-value pairs take their own path: whole lines or matrix texts are
 * collected first, then split in place.
 */
#include "SdifFGet.h"

#include <cstdlib>
#include <cstring>

#include "SdifFile.h"

namespace {
const char *kReserved = ",;{}:";

// One input for the parsers: a stream (counting what it consumes) or an
// in-memory text; the grammar code is written once over it.
struct Src {
  // The of() factories set either stream or text. A non-null stream selects the stream branch in
  // each method, so text must be valid whenever stream is null.
  FILE *stream = nullptr;
  SdifStringS *text = nullptr;
  size_t *count = nullptr;

  // An exhausted text is answered here with a zero signature and SDIF_EOF_CODE, the pair that
  // typeDeclarations and oneComponent take as the ordinary end of input.
  int signature(SdifSignature *sig) {
    if (stream) return SdiffGetSignature(stream, sig, count);
    if (SdifStringIsEOS(text)) {
      *sig = 0;
      return SDIF_EOF_CODE;
    }
    return SdiffGetSignaturefromSdifString(text, sig);
  }
  int stringUntil(char *buf, const char *stop) {
    if (stream) return SdiffGetStringUntil(stream, buf, SDIF_TOKEN_SIZE, count, stop);
    return SdiffGetStringUntilfromSdifString(text, buf, SDIF_TOKEN_SIZE, stop);
  }
  int weakUntil(char *buf, const char *stop) {
    if (stream) return SdiffGetStringWeakUntil(stream, buf, SDIF_TOKEN_SIZE, count, stop);
    return SdiffGetStringWeakUntilfromSdifString(text, buf, SDIF_TOKEN_SIZE, stop);
  }
  int skipUntil(const char *stop) {
    if (stream) return SdifSkipASCIIUntil(stream, count, stop);
    size_t ignored = 0;
    return SdifSkipASCIIUntilfromSdifString(text, &ignored, stop);
  }
  bool ended() { return stream ? (feof(stream) != 0) : SdifStringIsEOS(text) != 0; }

  static Src of(FILE *s, size_t *counter) {
    Src in;
    in.stream = s;
    in.count = counter;
    return in;
  }
  static Src of(SdifStringS *t) {
    Src in;
    in.text = t;
    return in;
  }
};

// Independent of the locale and defined for any int, so end codes outside the unsigned char range
// can be passed, which the C isspace does not allow.
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Null when no predefined types are loaded or when file is itself their holder, so declarations
// read into that handle are created without a predefined base.
SdifMatrixTypeS *predefinedMatrixType(SdifFileS *file, SdifSignature sig) {
  if (!gSdifPredefinedTypes || gSdifPredefinedTypes == file) return nullptr;
  return SdifGetMatrixType(gSdifPredefinedTypes->MatrixTypesTable, sig);
}

SdifFrameTypeS *predefinedFrameType(SdifFileS *file, SdifSignature sig) {
  if (!gSdifPredefinedTypes || gSdifPredefinedTypes == file) return nullptr;
  return SdifGetFrameType(gSdifPredefinedTypes->FrameTypesTable, sig);
}

// Expects the input just after the 1MTD keyword. For "1ABC {Freq, Amp}" the loop adds Freq on ','
// and the '}' branch adds Amp; an empty last word, as in "{}", adds no column.
void oneMatrixType(SdifFileS *file, Src &in) {
  SdifSignature sig = 0;
  int ch = in.signature(&sig);
  if (!SdifTestSignature(file, ch, sig, "Matrix")) return;
  SdifMatrixTypeS *t = SdifGetMatrixType(file->MatrixTypesTable, sig);
  if (!t) {
    t = SdifCreateMatrixType(sig, predefinedMatrixType(file, sig));
    if (!t) return;
    SdifPutMatrixType(file->MatrixTypesTable, t);
  } else if (!SdifTestMatrixTypeModifMode(file, t)) {
    // The existing type may not be changed, so its body is skipped to let the next declaration
    // start at the right place. The other stop characters limit how far a body without its '}' is
    // skipped.
    ch = in.skipUntil("}:[];");
    SdifTestCharEnd(file, ch, '}', "", 0, "end of matrix type skiped missing");
    return;
  }
  char word[SDIF_TOKEN_SIZE];
  ch = in.stringUntil(word, kReserved);
  if (!SdifTestCharEnd(file, ch, '{', word, word[0] != 0, "Matrix Type")) return;
  while ((ch = in.stringUntil(word, kReserved)) == ',') SdifMatrixTypeInsertTailColumnDef(t, word);
  if (SdifTestCharEnd(file, ch, '}', word, 0, "end of matrix type missing")) {
    if (word[0]) SdifMatrixTypeInsertTailColumnDef(t, word);
    t->ModifMode = eModifModeClosed;
  }
}

// Reads one "signature name;" entry and returns the character that ended it: '}' closes the list
// and SDIF_EOF_CODE means the input ran out. For other results the caller must check the signature
// and name, because a rejected signature is zeroed and name is emptied at the start. name needs
// room for SDIF_TOKEN_SIZE characters.
int oneComponent(SdifFileS *file, Src &in, SdifSignature *sig, char *name) {
  name[0] = 0;
  int ch = in.signature(sig);
  if (ch == '}') {
    if (*sig) _SdifFErrorF(file, eTagSyntaxError, "Incomplete Component : '%s%c'", SdifSignatureToString(*sig), '}');
    return '}';
  }
  if (ch == SDIF_EOF_CODE && *sig == 0) return SDIF_EOF_CODE;
  if (!SdifTestSignature(file, ch, *sig, "matrix signature of Component")) {
    *sig = 0;
    return ch;
  }
  ch = in.stringUntil(name, kReserved);
  SdifTestCharEnd(file, ch, ';', name, 0, "Component must be finished by ';'");
  return ch;
}

void oneFrameType(SdifFileS *file, Src &in) {
  SdifSignature sig = 0;
  int ch = in.signature(&sig);
  if (!SdifTestSignature(file, ch, sig, "Frame")) return;
  SdifFrameTypeS *t = SdifGetFrameType(file->FrameTypesTable, sig);
  if (!t) {
    t = SdifCreateFrameType(sig, predefinedFrameType(file, sig));
    if (!t) return;
    SdifPutFrameType(file->FrameTypesTable, t);
  } else if (!SdifTestFrameTypeModifMode(file, t)) {
    ch = in.skipUntil("}:[]");
    SdifTestCharEnd(file, ch, '}', "", 0, "end of frame type skiped missing");
    return;
  }
  char word[SDIF_TOKEN_SIZE];
  ch = in.stringUntil(word, kReserved);
  if (!SdifTestCharEnd(file, ch, '{', word, word[0] != 0, "Frame")) return;
  for (;;) {
    SdifSignature msig = 0;
    char name[SDIF_TOKEN_SIZE];
    ch = oneComponent(file, in, &msig, name);
    // Tested before the insertion, so an entry whose name ran into '}' or the end of input is not
    // added.
    if (ch == '}' || ch == SDIF_EOF_CODE) break;
    if (msig && name[0] && SdifTestMatrixType(file, msig)) SdifFrameTypePutComponent(t, msig, name);
    if (in.ended()) break;
  }
  t->ModifMode = eModifModeClosed;
}

// Dispatches on the keyword signature until '}' or the end of input. last and lastChar hand back
// the final signature and its end character, from which SdifFGetAllType tells a proper closing
// from other endings.
void typeDeclarations(SdifFileS *file, Src &in, bool inMemory, SdifSignature *last, int *lastChar) {
  for (;;) {
    SdifSignature sig = 0;
    size_t position = in.text ? in.text->NbCharRead : 0;
    int ch = in.signature(&sig);
    *last = sig;
    *lastChar = ch;
    if (ch == '}') return;
    if (ch == SDIF_EOF_CODE && sig == 0) return;
    if (sig == e1FTD) {
      oneFrameType(file, in);
    } else if (sig == e1MTD) {
      oneMatrixType(file, in);
    } else if (inMemory) {
      if (sig == 0 && in.ended()) return;
      char a[5], b[5], c[5];
      std::memcpy(a, SdifSignatureToString(e1MTD), 5);
      std::memcpy(b, SdifSignatureToString(e1FTD), 5);
      std::memcpy(c, SdifSignatureToString(sig), 5);
      // The quoted remainder starts no further than SizeW and is cut at 200 characters; an end
      // character outside 1 to 255 shows as a blank beside its number. Nothing is skipped: the
      // loop goes on with the next signature.
      _SdifFErrorF(file, eTagSyntaxError,
                   "Waiting for signature '%s' or '%s', read '%s' (end char %c=%d) at position %d, \nremaining input "
                   "'%.200s'",
                   a, b, c, ch > 0 && ch < 256 ? ch : ' ', ch, int(position),
                   in.text->str + (in.text->NbCharRead < in.text->SizeW ? in.text->NbCharRead : in.text->SizeW));
    } else {
      char a[5], b[5], c[5];
      std::memcpy(a, SdifSignatureToString(e1MTD), 5);
      std::memcpy(b, SdifSignatureToString(e1FTD), 5);
      std::memcpy(c, SdifSignatureToString(sig), 5);
      _SdifFErrorF(file, eTagSyntaxError, "Wait '%s' or '%s' : '%s'", a, b, c);
      // A stream drops the unknown declaration through its '}' before going on. Reaching the end
      // of the file here must also stop the loop.
      int end = in.skipUntil("}:[]");
      SdifTestCharEnd(file, end, '}', "", 0, "end of unknown type def skiped missing");
      if (end == SDIF_EOF_CODE) return;
    }
    if (in.ended()) return;
  }
}

// One entry is "id source:treeway;". In "1 Chant:a/b;" the id stops at the blank, the source at
// ':' and the tree way at ';'. SDIF_EOF_CODE ends the loops of both table readers, '}' only that
// of the stream form, since in-memory texts have no enclosing braces.
int oneStreamID(SdifFileS *file, Src &in, bool inMemory) {
  static const char *stop = " \t\n\f\r\v{},;:";
  char word[SDIF_TOKEN_SIZE];
  if (inMemory) {
    SdiffReadSpacefromSdifString(in.text);
    if (SdifStringIsEOS(in.text)) return SDIF_EOF_CODE;
  }
  int ch = in.stringUntil(word, stop);
  if (!inMemory && ch == '}' && word[0] == 0) return '}';
  if (ch == SDIF_EOF_CODE) return ch;
  auto skipToSemicolon = [&]() {
    int end = in.skipUntil(";");
    SdifTestCharEnd(file, end, ';', "", 0, "end of Stream ID skiped missing");
    return end;
  };
  if (!isSpace(ch)) {
    _SdifFErrorF(file, eTagSyntaxError, "Wait a space_char after NumId '%s', read char: (%d) '%c'", word, ch,
                 ch > 0 && ch < 256 ? ch : ' ');
    // An id that ran straight into ';' has already finished its entry; skipping on would swallow
    // the next one.
    if (ch != ';') {
      int end = skipToSemicolon();
      if (end == SDIF_EOF_CODE) return end;
    }
    return ch;
  }
  SdifUInt4 id = SdifUInt4(std::strtoul(word, nullptr, 10));
  // The first definition of an id wins: a repeated one is reported and the rest of its entry
  // skipped.
  if (SdifStreamIDTableGetSID(file->StreamIDsTable, id)) {
    _SdifFErrorF(file, eTagRedefined, "StreamID : %u ", id);
    return skipToSemicolon();
  }
  char source[SDIF_TOKEN_SIZE];
  ch = in.stringUntil(source, stop);
  if (!SdifTestCharEnd(file, ch, ':', source, 0, "Stream ID Source")) {
    if (ch == ';' || ch == SDIF_EOF_CODE) return ch;
    int end = skipToSemicolon();
    return end == SDIF_EOF_CODE ? end : ch;
  }
  char treeWay[SDIF_TOKEN_SIZE];
  ch = in.weakUntil(treeWay, ";");
  if (SdifTestCharEnd(file, ch, ';', treeWay, 0, "end of Stream ID TreeWay"))
    SdifStreamIDTablePutSID(file->StreamIDsTable, id, source, treeWay);
  return ch;
}
}  // namespace

static FILE *streamOf(SdifFileS *file, int kind) { return SdifFGetFILE_SwitchVerbose(file, kind); }

// Runs parse over the stream that kind selects; returns the characters read
// (0 when there is no such stream).
template <class Parse>
static size_t countedRead(SdifFileS *file, int kind, Parse parse) {
  FILE *s = streamOf(file, kind);
  if (!s) return 0;
  size_t count = 0;
  Src in = Src::of(s, &count);
  parse(in);
  return count;
}

// The opening of a text table chunk: the portability warning of the
// intermediate form ('s'), a repeated chunk reported, then its "{" (false
// when missing).
static bool openTextTable(SdifFileS *file, Src &in, int kind, const char *table, bool again, const char *chunk,
                          const char *begin) {
  if (kind == 's')
    fprintf(SdifStdErr ? SdifStdErr : stderr,
            "*Sdif* Warning, this file uses an intermediate format for the %s.  Portablity with programs not using "
            "the TARNO SDIF library is not guaranteed.\n",
            table);
  // A repeated chunk is reported but still parsed.
  if (again) _SdifFError(file, eTagChunkTwice, chunk);
  char word[SDIF_TOKEN_SIZE];
  int ch = in.stringUntil(word, kReserved);
  return SdifTestCharEnd(file, ch, '{', word, word[0] != 0, begin);
}

size_t SdifFGetAllType(SdifFileS *file, int kind) {
  return countedRead(file, kind, [&](Src &in) {
    if (!openTextTable(file, in, kind, "user defined types", file->TypesState != 0, "1TYP",
                       "Begin of Types declarations"))
      return;
    SdifSignature last = 0;
    int lastChar = 0;
    typeDeclarations(file, in, false, &last, &lastChar);
    // The table counts as read only if '}' came with no signature in front of it. State 1 still
    // lets SdifFPrintAllType print the types, as it refuses only values above 1.
    if (lastChar == '}') {
      if (last != 0)
        _SdifFError(file, eTagSyntaxError, SdifSignatureToString(last));
      else
        file->TypesState = 1;
    }
  });
}

// The text carries no enclosing braces. TypesState is left alone and the result is 0 whatever
// happened, so problems show only through the error reports.
int SdifFGetAllTypefromSdifString(SdifFileS *file, SdifStringS *text) {
  Src in = Src::of(text);
  SdifSignature last = 0;
  int lastChar = 0;
  typeDeclarations(file, in, true, &last, &lastChar);
  return 0;
}

size_t SdifFGetOneMatrixType(SdifFileS *file, int kind) {
  return countedRead(file, kind, [&](Src &in) { oneMatrixType(file, in); });
}

int SdifFGetOneMatrixTypefromSdifString(SdifFileS *file, SdifStringS *text) {
  Src in = Src::of(text);
  oneMatrixType(file, in);
  return 0;
}

size_t SdifFGetOneFrameType(SdifFileS *file, int kind) {
  return countedRead(file, kind, [&](Src &in) { oneFrameType(file, in); });
}

int SdifFGetOneFrameTypefromSdifString(SdifFileS *file, SdifStringS *text) {
  Src in = Src::of(text);
  oneFrameType(file, in);
  return 0;
}

// Without a stream neither signature nor name is written, so test the result before using them.
int SdifFGetOneComponent(SdifFileS *file, int kind, SdifSignature *signature, char *name, size_t *count) {
  FILE *s = streamOf(file, kind);
  if (!s) return SDIF_EOF_CODE;
  Src in = Src::of(s, count);
  return oneComponent(file, in, signature, name);
}

int SdifFGetOneComponentfromSdifString(SdifFileS *file, SdifStringS *text, SdifSignature *signature, char *name) {
  Src in = Src::of(text);
  return oneComponent(file, in, signature, name);
}

size_t SdifFGetAllStreamID(SdifFileS *file, int kind) {
  return countedRead(file, kind, [&](Src &in) {
    if (!openTextTable(file, in, kind, "stream ID table", file->StreamIDsState != 0, "1IDS",
                       "Begin of StreamID declarations"))
      return;
    int ch;
    do {
      ch = oneStreamID(file, in, false);
    } while (ch != '}' && ch != SDIF_EOF_CODE && !in.ended());
    // Set on every ending of the loop, the end of the file included, unlike TypesState.
    file->StreamIDsState = 1;
  });
}

int SdifFGetAllStreamIDfromSdifString(SdifFileS *file, SdifStringS *text) {
  Src in = Src::of(text);
  while (!SdifStringIsEOS(text))
    if (oneStreamID(file, in, true) == SDIF_EOF_CODE) break;
  file->StreamIDsState = 1;
  return 0;
}

int SdifFGetOneStreamID(SdifFileS *file, int kind, size_t *count) {
  FILE *s = streamOf(file, kind);
  if (!s) return SDIF_EOF_CODE;
  Src in = Src::of(s, count);
  return oneStreamID(file, in, false);
}

int SdifFGetOneStreamIDfromSdifString(SdifFileS *file, SdifStringS *text) {
  Src in = Src::of(text);
  return oneStreamID(file, in, true);
}

// Overwrites the tab and newline of each pair with terminators, so text must be writable.
// "a\t1\nb\t2\n" gives a=1 and b=2. Returns 1 when the whole text was used and 0 at a remainder
// without a tab or a newline after it; pairs stored before that stay. A repeated name is reported
// and keeps its first value.
int SdifFNameValueLCurrNVTfromString(SdifFileS *file, char *text) {
  char *p = text;
  while (*p) {
    char *tab = std::strchr(p, '\t');
    if (!tab) return 0;
    char *nl = std::strchr(tab + 1, '\n');
    if (!nl) return 0;
    *tab = 0;
    *nl = 0;
    if (SdifNameValuesLGetCurrNVT(file->NameValues, p))
      _SdifFErrorF(file, eTagRedefined, "NameValue : %s ", p);
    else
      SdifNameValuesLPutCurrNVT(file->NameValues, p, tab + 1);
    p = nl + 1;
  }
  return 1;
}

// One pair line from a stream; adds the characters it consumed to count.
static int oneNameValue(SdifFileS *file, int kind, size_t *count) {
  FILE *s = streamOf(file, kind);
  if (!s) return SDIF_EOF_CODE;
  // The loop stores at most SDIF_TOKEN_SIZE - 1 = 1023 characters. The two extra places leave room
  // for the newline that the 't' branch may add (index 1023) and the terminator (index 1024).
  char line[SDIF_TOKEN_SIZE + 2];
  size_t len = 0;
  bool any = false;
  int c;
  while ((c = fgetc(s)) != EOF) {
    any = true;
    if (count) ++*count;
    if (c == '\r' || c == '\n') {
      line[len++] = '\n';
      // Takes the whole run of line ends, so "\r\n" and blank lines make one break; the first
      // other character is pushed back for the next call.
      while ((c = fgetc(s)) != EOF && (c == '\r' || c == '\n'))
        if (count) ++*count;
      if (c != EOF) ungetc(c, s);
      break;
    }
    line[len++] = char(c);
    if (len >= SDIF_TOKEN_SIZE - 1) break;  // the rest becomes the next line
  }
  line[len] = 0;
  if (!any) return SDIF_EOF_CODE;
  // The closing brace is recognised only at the start of a line, and the rest of that line is
  // consumed with it.
  if (line[0] == '}') return '}';
  // Lines of the text form end in ';', which is not part of the value: "Name\tvalue;\n" becomes
  // "Name\tvalue\n". Trimming also removes the newline, so it is put back for the splitter, which
  // rejects a line without one.
  if (kind == 't') {
    while (len > 0 && isSpace((unsigned char)line[len - 1])) --len;
    if (len > 0 && line[len - 1] == ';') --len;
    line[len++] = '\n';
    line[len] = 0;
  }
  SdifFNameValueLCurrNVTfromString(file, line);
  return '\n';
}

int SdifFGetOneNameValue(SdifFileS *file, int kind) { return oneNameValue(file, kind, nullptr); }

size_t SdifFGetNameValueLCurrNVT(SdifFileS *file) {
  size_t bytes = 0;
  // Without a frame header that announces matrices, the table is plain text between braces in the
  // binary stream. Otherwise each matrix of the frame holds pairs as text, and bytes adds up
  // headers, data and padding.
  if (!file->CurrFramH || file->CurrFramH->NbMatrix == 0) {
    fprintf(SdifStdErr ? SdifStdErr : stderr, "*Sdif* %s\n",
            "Warning, this file uses an intermediate format for the Name-Value Table.  Portablity with programs not "
            "using the TARNO SDIF library is not guaranteed.  Tip: Use 'vellex file newfile' to convert to compliant "
            "format.");
    Src in = Src::of(file->Stream, &bytes);
    if (!in.stream) return 0;
    char word[SDIF_TOKEN_SIZE];
    int ch = in.stringUntil(word, kReserved);
    if (!SdifTestCharEnd(file, ch, '{', word, word[0] != 0, "Begin of NameValue Table declarations")) return bytes;
    do {
      ch = oneNameValue(file, 's', &bytes);
    } while (ch != '}' && ch != SDIF_EOF_CODE);
    return bytes;
  }
  for (uint32_t m = 0; m < file->CurrFramH->NbMatrix && !SdifFFatalSeen(file); ++m) {
    size_t header = SdifFReadMatrixHeader(file);
    if (header == 0) {
      SdifFChunkEndedEarly(file, m);
      break;
    }
    bytes += header;
    if (SdifFFatalSeen(file)) break;
    // Reported without skipping the matrix: its data and padding must still be read for the stream
    // to stand at the next header.
    if (file->CurrMtrxH->NbCol != 1)
      _SdifFError(file, eTagSyntaxError, "Name-Value Table text matrix must have exactly one column!");
    SdifStringS *text = SdifStringNew();
    if (!text) break;
    size_t data = SdifFReadTextMatrixData(file, text);
    bytes += data;
    // Padding of the matrix's own data, as every binary matrix is padded.
    bytes += SdifFReadPadding(file, SdifPaddingCalculate(data));
    SdifFNameValueLCurrNVTfromString(file, text->str);
    SdifStringFree(text);
  }
  return bytes;
}
