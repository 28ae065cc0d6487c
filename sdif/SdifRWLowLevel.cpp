/*
 * Moves typed binary values between memory and a handle's stream, and cuts text into words,
 * signatures and numbers. Binary calls mostly end in Sdiffread or Sdiffwrite, which report short
 * transfers; the wider types pass through readSwapped or writeSwapped, and machineSwaps decides
 * from gSdifMachineType whether their bytes are reversed. The word and skip scanners share
 * template bodies that are given a function for the next character, so a FILE and an SdifStringS
 * follow the same rules. Their results mix characters with status codes, and the character that
 * ended a token has been consumed.
 */
#include "SdifRWLowLevel.h"

#include <cctype>
#include <cstring>

#include "SdifErrMess.h"
#include "SdifHard_OS.h"
#include "SdifString.h"

// The position is taken after the failed transfer, so it tells where the stream stopped, not where
// the request began. Without a stream it is -1.
static void reportShort(SdifFileS *file, const char *what) {
  long pos = file->Stream ? ftell(file->Stream) : -1;
  _SdifFErrorF(file, eTagEndOfFile, "%s %ld", what, pos);
}

// A request for nothing returns 0 before the stream is looked at, so it is not reported as short.
// A missing stream counts as zero elements transferred and is reported.
size_t Sdiffread(void *buffer, size_t size, size_t count, SdifFileS *file) {
  if (count == 0 || size == 0) return 0;
  size_t n = file->Stream ? fread(buffer, size, count, file->Stream) : 0;
  if (n < count) reportShort(file, "Sdiffread");
  return n;
}

size_t Sdiffwrite(const void *buffer, size_t size, size_t count, SdifFileS *file) {
  if (count == 0 || size == 0) return 0;
  size_t n = file->Stream ? fwrite(buffer, size, count, file->Stream) : 0;
  if (n < count) reportShort(file, "Sdiffwrite");
  return n;
}

// Reverses the bytes in place, in the caller's array. W is the element width in bytes and is a
// compile-time constant, so just one of the three tests can hold. Only the n complete elements
// that arrived are swapped.
template <size_t W>
static size_t readSwapped(void *values, size_t count, SdifFileS *file, bool swap) {
  size_t n = Sdiffread(values, W, count, file);
  if (swap) {
    if (W == 2) SdifSwap2(values, n);
    if (W == 4) SdifSwap4(values, n);
    if (W == 8) SdifSwap8(values, n);
  }
  return n;
}

// Machine types 2 and 4 swap without a check, and type 0 asks SdifMachineIsLittleEndian at run
// time. Any other type leaves the bytes as they are.
static bool machineSwaps() { return gSdifMachineType == 2 || gSdifMachineType == 4 || (gSdifMachineType == 0 && SdifMachineIsLittleEndian()); }

size_t SdiffReadChar(SdifChar *v, size_t n, SdifFileS *f) { return Sdiffread(v, 1, n, f); }
size_t SdiffReadInt1(SdifInt1 *v, size_t n, SdifFileS *f) { return Sdiffread(v, 1, n, f); }
size_t SdiffReadUInt1(SdifUInt1 *v, size_t n, SdifFileS *f) { return Sdiffread(v, 1, n, f); }
size_t SdiffReadInt2(SdifInt2 *v, size_t n, SdifFileS *f) { return readSwapped<2>(v, n, f, machineSwaps()); }
size_t SdiffReadUInt2(SdifUInt2 *v, size_t n, SdifFileS *f) { return readSwapped<2>(v, n, f, machineSwaps()); }
size_t SdiffReadInt4(SdifInt4 *v, size_t n, SdifFileS *f) { return readSwapped<4>(v, n, f, machineSwaps()); }
size_t SdiffReadUInt4(SdifUInt4 *v, size_t n, SdifFileS *f) { return readSwapped<4>(v, n, f, machineSwaps()); }
size_t SdiffReadFloat4(SdifFloat4 *v, size_t n, SdifFileS *f) { return readSwapped<4>(v, n, f, machineSwaps()); }
size_t SdiffReadFloat8(SdifFloat8 *v, size_t n, SdifFileS *f) { return readSwapped<8>(v, n, f, machineSwaps()); }
// These three swap on every call and do not consult machineSwaps, so gSdifMachineType has no
// effect on them.
size_t SdiffreadLittleEndian2(void *v, size_t n, SdifFileS *f) { return readSwapped<2>(v, n, f, true); }
size_t SdiffreadLittleEndian4(void *v, size_t n, SdifFileS *f) { return readSwapped<4>(v, n, f, true); }
size_t SdiffreadLittleEndian8(void *v, size_t n, SdifFileS *f) { return readSwapped<8>(v, n, f, true); }

// The source is const, so swapped copies go through a stack buffer piece by piece. The buffer
// holds 2048, 1024 or 512 elements for widths 2, 4 and 8; 1000 values of 8 bytes leave as 512 and
// then 488.
template <size_t W>
static size_t writeSwapped(const void *values, size_t count, SdifFileS *file, bool swap) {
  if (!swap) return Sdiffwrite(values, W, count, file);
  unsigned char scratch[4096];
  const size_t chunk = sizeof scratch / W;
  const unsigned char *src = static_cast<const unsigned char *>(values);
  size_t written = 0;
  while (written < count) {
    size_t n = count - written < chunk ? count - written : chunk;
    if (W == 2) SdifSwap2Copy(src + written * W, scratch, n);
    if (W == 4) SdifSwap4Copy(src + written * W, scratch, n);
    if (W == 8) SdifSwap8Copy(src + written * W, scratch, n);
    size_t done = Sdiffwrite(scratch, W, n, file);
    written += done;
    // A short piece ends the loop, so the result counts the elements accepted up to the failure
    // and nothing is written after a gap.
    if (done < n) break;
  }
  return written;
}

size_t SdiffWriteChar(const SdifChar *v, size_t n, SdifFileS *f) { return Sdiffwrite(v, 1, n, f); }
size_t SdiffWriteInt1(const SdifInt1 *v, size_t n, SdifFileS *f) { return Sdiffwrite(v, 1, n, f); }
size_t SdiffWriteUInt1(const SdifUInt1 *v, size_t n, SdifFileS *f) { return Sdiffwrite(v, 1, n, f); }
size_t SdiffWriteInt2(const SdifInt2 *v, size_t n, SdifFileS *f) { return writeSwapped<2>(v, n, f, machineSwaps()); }
size_t SdiffWriteUInt2(const SdifUInt2 *v, size_t n, SdifFileS *f) { return writeSwapped<2>(v, n, f, machineSwaps()); }
size_t SdiffWriteInt4(const SdifInt4 *v, size_t n, SdifFileS *f) { return writeSwapped<4>(v, n, f, machineSwaps()); }
size_t SdiffWriteUInt4(const SdifUInt4 *v, size_t n, SdifFileS *f) { return writeSwapped<4>(v, n, f, machineSwaps()); }
size_t SdiffWriteFloat4(const SdifFloat4 *v, size_t n, SdifFileS *f) { return writeSwapped<4>(v, n, f, machineSwaps()); }
size_t SdiffWriteFloat8(const SdifFloat8 *v, size_t n, SdifFileS *f) { return writeSwapped<8>(v, n, f, machineSwaps()); }
size_t SdiffwriteLittleEndian2(const void *v, size_t n, SdifFileS *f) { return writeSwapped<2>(v, n, f, true); }
size_t SdiffwriteLittleEndian4(const void *v, size_t n, SdifFileS *f) { return writeSwapped<4>(v, n, f, true); }
size_t SdiffwriteLittleEndian8(const void *v, size_t n, SdifFileS *f) { return writeSwapped<8>(v, n, f, true); }

// Calls fread directly because running out of data here is an ordinary end for the caller, and
// Sdiffread would report it as an error. One to three leftover bytes also count as the end. On
// that path count is left alone.
int SdiffReadSignature(SdifSignature *signature, SdifFileS *file, size_t *count) {
  unsigned char bytes[4];
  size_t n = file->Stream ? fread(bytes, 4, 1, file->Stream) : 0;
  if (n != 1) {
    *signature = 0;
    return SDIF_EOF_CODE;
  }
  *signature = _SdifStringToSignature(bytes);
  if (count) *count += 4;
  return 1;
}

// Shifting puts the most significant byte first on any host, so no swap is needed: 0x41424344 goes
// out as the bytes A, B, C, D.
int SdiffWriteSignature(const SdifSignature *signature, SdifFileS *file) {
  unsigned char bytes[4] = {(unsigned char)(*signature >> 24), (unsigned char)(*signature >> 16),
                            (unsigned char)(*signature >> 8), (unsigned char)*signature};
  Sdiffwrite(bytes, 1, 4, file);
  return 1;
}

// The terminating NUL is not written, so a reader must know the length or find a delimiter.
size_t SdiffWriteString(const char *text, SdifFileS *file) { return Sdiffwrite(text, 1, std::strlen(text), file); }

// ---- text scanning ------------------------------------------------------------
const char *formatFloat4 = "%f", *formatFloat8 = "%lf", *formatInt1 = "%hhi", *formatInt2 = "%hi",
           *formatInt4 = "%i", *formatUInt1 = "%hhu", *formatUInt2 = "%hu", *formatUInt4 = "%u";

static const char *kReserved = ",;{}:";
// The test for 0 is needed because strchr also finds the terminator of the set, which would make
// NUL a reserved character.
int SdifIsAReservedChar(int ch) { return ch != 0 && std::strchr(kReserved, ch) != nullptr; }

static bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
static bool isPrintable(int c) { return c >= 32 && c <= 126; }
// Both exclusions matter: strchr would match NUL against the end of stop, and EOF is a status that
// would otherwise be narrowed to a character.
static bool isStop(int c, const char *stop) { return c != 0 && c != EOF && std::strchr(stop, c) != nullptr; }

// Works in place and keeps the length, so text must be writable. Other white space, such as a
// carriage return, stays.
char *SdifStringToNV(char *text) {
  for (char *p = text; *p; ++p)
    if (*p == '\t' || *p == '\n') *p = ' ';
  return text;
}

int SdiffReadSpace(FILE *stream) {
  int n = 0, c;
  while ((c = fgetc(stream)) != EOF && isSpace(c)) ++n;
  if (c == EOF) {
    _SdifError(eTagEndOfFile, "SdiffReadSpace");
    return n;
  }
  if (c == 0) {
    // A NUL cannot be pushed back meaningfully by the callers' logic.
    _SdifFErrorF(nullptr, eTagEndOfFile, "ungetc failed : (%d,%c) ", 0, '0');
  }
  // The first character that is not white space goes back to the stream for the caller to read,
  // and it is not part of the returned number.
  ungetc(c, stream);
  return n;
}

// Same as SdiffReadSpace for text in memory, except that reaching the end is not reported as an
// error.
int SdiffReadSpacefromSdifString(SdifStringS *t) {
  int n = 0;
  while (!SdifStringIsEOS(t)) {
    int c = SdifStringGetC(t);
    if (!isSpace(c)) {
      if (!SdifStringUngetC(t)) _SdifFErrorF(nullptr, eTagEndOfFile, "ungetc failed : (%d,%c) ", c, c ? c : '0');
      break;
    }
    ++n;
  }
  return n;
}

// Shared body of the word scanners; next() gives a character or EOF.
template <class Next, class Space>
static int wordUntil(Next next, Space readSpace, char *buffer, int size, size_t *count, const char *stop,
                     bool weak) {
  // Characters stored so far. It never passes size - 1, which leaves room for the NUL written on
  // every way out of the loop.
  int len = 0;
  if (size < 1) return eTagTokenTooLong;
  buffer[0] = 0;
  for (;;) {
    int c = next();
    if (c == EOF) {
      buffer[len] = 0;
      return SDIF_EOF_CODE;
    }
    if (c == 0) {
      buffer[len] = 0;
      return 0;
    }
    // Counted only after the tests for EOF and NUL, so neither adds to the total.
    if (count) ++*count;
    if (isStop(c, stop)) {
      buffer[len] = 0;
      return c;
    }
    // White space ends the word, but a stop character after it still belongs to the word. With
    // stop ";", the text "abc  ;" gives "abc", returns ';' and counts 6 characters. "abc def"
    // returns -1, with the 'd' already taken from the input.
    if (!weak && isSpace(c)) {
      size_t spaces = size_t(readSpace());
      if (count) *count += spaces;
      int d = next();
      buffer[len] = 0;
      if (d == EOF) return SDIF_EOF_CODE;
      if (count) ++*count;
      return isStop(d, stop) ? d : -1;
    }
    // Tested before storing. With size 4, "abcd" leaves "abc" in the buffer and fails on the 'd',
    // which has been consumed and counted.
    if (len >= size - 1) {
      buffer[len] = 0;
      _SdifError(eTagTokenTooLong, buffer);
      return eTagTokenTooLong;
    }
    buffer[len++] = char(c);
  }
}

int SdiffGetWordUntil(FILE *s, char *buffer, int size, size_t *count, const char *stop) {
  return wordUntil([s] { return fgetc(s); }, [s] { return SdiffReadSpace(s); }, buffer, size, count, stop, false);
}

// Leading blanks have to go first, because wordUntil would take one as the end of an empty word.
int SdiffGetStringUntil(FILE *s, char *buffer, int size, size_t *count, const char *stop) {
  size_t n = size_t(SdiffReadSpace(s));
  if (count) *count += n;
  return SdiffGetWordUntil(s, buffer, size, count, stop);
}

// Turns the end of the string into EOF so that the shared templates need just one end test.
static int stringNext(SdifStringS *t) { return SdifStringIsEOS(t) ? EOF : SdifStringGetC(t); }

int SdiffGetWordUntilfromSdifString(SdifStringS *t, char *buffer, int size, const char *stop) {
  return wordUntil([t] { return stringNext(t); }, [t] { return SdiffReadSpacefromSdifString(t); }, buffer, size,
                   nullptr, stop, false);
}

int SdiffGetStringUntilfromSdifString(SdifStringS *t, char *buffer, int size, const char *stop) {
  SdiffReadSpacefromSdifString(t);
  return SdiffGetWordUntilfromSdifString(t, buffer, size, stop);
}

// In weak mode blanks are part of the text, so "a b;" gives "a b" for stop ";". The blank skipper
// is then never called, and a stub returning 0 fills its place.
int SdiffGetStringWeakUntil(FILE *s, char *buffer, int size, size_t *count, const char *stop) {
  return wordUntil([s] { return fgetc(s); }, [] { return 0; }, buffer, size, count, stop, true);
}

int SdiffGetStringWeakUntilfromSdifString(SdifStringS *t, char *buffer, int size, const char *stop) {
  return wordUntil([t] { return stringNext(t); }, [] { return 0; }, buffer, size, nullptr, stop, true);
}

// Nothing is stored. The result may be a character outside stop, since a character that is neither
// printable ASCII nor white space also ends the skip; the caller has to compare it.
template <class Next>
static int skipUntil(Next next, size_t *count, const char *stop) {
  for (;;) {
    int c = next();
    if (c == EOF) return SDIF_EOF_CODE;
    if (c == 0) return 0;
    if (count) ++*count;
    if (isStop(c, stop)) return c;
    if (!isPrintable(c) && !isSpace(c)) return c;
  }
}

int SdifSkipASCIIUntil(FILE *s, size_t *count, const char *stop) {
  return skipUntil([s] { return fgetc(s); }, count, stop);
}

int SdifSkipASCIIUntilfromSdifString(SdifStringS *t, size_t *count, const char *stop) {
  return skipUntil([t] { return stringNext(t); }, count, stop);
}

// Reads one word that must be followed by a reserved character, with blanks allowed between them.
// "name ;" gives "name" and returns ';', while "two words" reports eTagWordCut and returns -1 with
// "two" in the buffer. Words of up to size - 2 characters fit.
int SdiffGetString(FILE *s, char *buffer, int size, size_t *count) {
  int c;
  do {
    c = fgetc(s);
    if (c != EOF && count) ++*count;
  } while (c != EOF && isSpace(c));
  int len = 0;
  bool wordEnded = false;
  if (size < 1) return eTagTokenTooLong;
  while (len < size - 1) {
    if (c == EOF) {
      buffer[len] = 0;
      return SDIF_EOF_CODE;
    }
    if (SdifIsAReservedChar(c)) {
      buffer[len] = 0;
      return c;
    }
    if (isSpace(c)) {
      wordEnded = true;
    } else if (wordEnded) {
      buffer[len] = 0;
      _SdifError(eTagWordCut, buffer);
      return -1;
    } else {
      buffer[len++] = char(c);
    }
    c = fgetc(s);
    if (c != EOF && count) ++*count;
  }
  buffer[len] = 0;
  _SdifError(eTagTokenTooLong, buffer);
  return eTagTokenTooLong;
}

// Takes at most four characters and pads a shorter signature with zero bytes. The result is the
// last character read: for "1TYP" that is 'P' and the next character is untouched, for "1TY;" it
// is the consumed ';'.
int SdiffGetSignature(FILE *s, SdifSignature *signature, size_t *count) {
  int c;
  do {
    c = fgetc(s);
    if (count) ++*count;
  } while (c != EOF && isSpace(c));
  unsigned char bytes[4] = {0, 0, 0, 0};
  int n = 0;
  for (;;) {
    if (c == EOF) {
      *signature = 0;
      // The loops count each fgetc, including the one that returned EOF, so that one is taken
      // back.
      if (count) --*count;
      return SDIF_EOF_CODE;
    }
    if (SdifIsAReservedChar(c) || isSpace(c) || c == 0) break;
    bytes[n++] = (unsigned char)c;
    if (n == 4) break;
    c = fgetc(s);
    if (count) ++*count;
  }
  *signature = _SdifStringToSignature(bytes);
  return c;
}

// Unlike the stream version, the end of the text keeps the characters collected so far.
// SDIF_EOF_CODE comes back only if no character could be read after the blanks.
int SdiffGetSignaturefromSdifString(SdifStringS *t, SdifSignature *signature) {
  SdiffReadSpacefromSdifString(t);
  unsigned char bytes[4] = {0, 0, 0, 0};
  int n = 0, c = SDIF_EOF_CODE;
  while (!SdifStringIsEOS(t)) {
    c = SdifStringGetC(t);
    if (SdifIsAReservedChar(c) || isSpace(c) || c == 0) break;
    bytes[n++] = (unsigned char)c;
    if (n == 4) break;
  }
  *signature = _SdifStringToSignature(bytes);
  return c;
}

// Adds up the fscanf results, where each is 1, 0 or a negative EOF. The sum equals count only if
// every value was converted: three wanted and two present gives 1 + 1 - 1 = 1 where EOF is -1.
template <class T>
static int scanValues(FILE *s, const char *format, T *values, size_t count) {
  int sum = 0;
  for (size_t i = 0; i < count; ++i) sum += fscanf(s, format, &values[i]);
  return sum;
}

int SdiffScanFloat4(FILE *s, SdifFloat4 *v, size_t n) { return scanValues(s, formatFloat4, v, n); }
int SdiffScanFloat8(FILE *s, SdifFloat8 *v, size_t n) { return scanValues(s, formatFloat8, v, n); }
// The signed formats use the i conversion, which follows C prefixes: "010" is read as 8 and "0x10"
// as 16. The unsigned ones read decimal.
int SdiffScanInt1(FILE *s, SdifInt1 *v, size_t n) { return scanValues(s, formatInt1, v, n); }
int SdiffScanInt2(FILE *s, SdifInt2 *v, size_t n) { return scanValues(s, formatInt2, v, n); }
int SdiffScanInt4(FILE *s, SdifInt4 *v, size_t n) { return scanValues(s, formatInt4, v, n); }
int SdiffScanUInt1(FILE *s, SdifUInt1 *v, size_t n) { return scanValues(s, formatUInt1, v, n); }
int SdiffScanUInt2(FILE *s, SdifUInt2 *v, size_t n) { return scanValues(s, formatUInt2, v, n); }
int SdiffScanUInt4(FILE *s, SdifUInt4 *v, size_t n) { return scanValues(s, formatUInt4, v, n); }

int SdiffScanChar(FILE *s, SdifChar *chars, size_t count) {
  int sum = 0;
  char word[16];
  for (size_t i = 0; i < count; ++i) {
    // The writer quotes every character, blanks, tabs and line feeds included,
    // so a quoted character is taken whole: read as words, a quoted blank gave
    // two words and every later value was taken from the wrong place.
    if (fscanf(s, " ") == EOF) {
      sum += EOF;
      continue;
    }
    int open = fgetc(s);
    // An unquoted word. The character already read is pushed back so that the word is scanned
    // whole; a single character is taken as it is, a longer word gives its second character.
    if (open != '\'') {
      ungetc(open, s);
      int r = fscanf(s, "%15s", word);  // bounded: longer words are read in pieces
      if (r == 1) chars[i] = word[1] ? word[1] : word[0];
      sum += r;
      continue;
    }
    int c = fgetc(s);
    int close = c == EOF ? EOF : fgetc(s);
    // Only the closing quote is checked, so a quoted quote and a quoted blank both come through as
    // the character in the middle.
    if (close == '\'') {
      chars[i] = SdifChar(c);
    } else if (c == EOF || isSpace(c)) {
      chars[i] = '\'';  // a lone quote, a word of its own
      if (close != EOF) ungetc(close, s);
    } else {
      // Not the quoted form: the rest of the word goes with this value, as before.
      chars[i] = SdifChar(c);
      if (close != EOF) ungetc(close, s);
      // Drops the tail of the word so that the next value starts at the next word.
      if (close != EOF && !isSpace(close)) fscanf(s, "%12s", word);
    }
    sum += 1;
  }
  return sum;
}
