/*
 * Turns a selection text, the part of a file name after its last "::", into lists of wanted
 * streams, frames, matrices, columns, rows and times, and tells whether data read from a file is
 * wanted. SdifGetFilenameAndSelection splits the name and calls SdifParseSelection, which reads
 * tokens through a small Parser and appends elements to the lists. Integer lists are then
 * flattened into flag masks for tests by index, while times and signatures are tested against the
 * lists. An empty list or an open mask accepts everything. The separator tables are shared globals
 * that must be filled before parsing, which ensureSeparators sees to.
 */
#include "SdifSelect.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "SdifErrMess.h"
#include "SdifHard_OS.h"
#include "SdifList.h"

// Indexed by token number. The order matters because parsenexttoken takes the first match: "::"
// has to come before ":". The last entry stands for no separator and is never matched.
const char *SdifSelectSeparators[sst_num + 1] = {"::", "#", ":", "/", ".", "_", "@", ",", "-", "+", "??"};
int SdifSelectSeparatorLen[sst_num + 1];
// Doubles as a C string of the separators' first characters, which parsesig searches with strchr,
// so the final 0 is needed.
char sep_first[sst_num + 1];
const char *SdifSelectWhitespace = " \t\r\n";

int SdifInitSelect() {
  for (int i = 0; i < sst_num; ++i) {
    SdifSelectSeparatorLen[i] = int(std::strlen(SdifSelectSeparators[i]));
    sep_first[i] = SdifSelectSeparators[i][0];
  }
  SdifSelectSeparatorLen[sst_num] = 0;
  sep_first[sst_num] = 0;
  return 1;
}

static void ensureSeparators() {
  // The length of "::" is 2 once the tables are filled, so a 0 here means they are not.
  if (SdifSelectSeparatorLen[0] == 0) SdifInitSelect();
}

void SdifKillSelectElement(void *e) { std::free(e); }

void SdifInitIntMask(SdifSelectIntMaskS *m) {
  m->num = 0;
  m->max = 0;
  m->mask = nullptr;
  // An open mask accepts every index. This is the state of a selection that names no streams, rows
  // or columns.
  m->openend = 1;
}

// Only allocates a zeroed structure. The lists do not exist until SdifInitSelection or
// SdifInitSelectionLists has run.
SdifSelectionS *SdifCreateSelection() {
  SdifSelectionS *s = static_cast<SdifSelectionS *>(std::calloc(1, sizeof(SdifSelectionS)));
  if (!s) _SdifError(eTagAllocation, "Selection allocation");
  return s;
}

// Overwrites the list and mask pointers without freeing them, so a selection in use must go
// through SdifFreeSelectionLists first, as SdifReplaceSelection does.
int SdifInitSelectionLists(SdifSelectionS *s) {
  s->stream = SdifCreateList(SdifKillSelectElement);
  s->frame = SdifCreateList(SdifKillSelectElement);
  s->matrix = SdifCreateList(SdifKillSelectElement);
  s->column = SdifCreateList(SdifKillSelectElement);
  s->row = SdifCreateList(SdifKillSelectElement);
  s->time = SdifCreateList(SdifKillSelectElement);
  SdifInitIntMask(&s->streammask);
  SdifInitIntMask(&s->rowmask);
  SdifInitIntMask(&s->colmask);
  return s->stream && s->frame && s->matrix && s->column && s->row && s->time;
}

// The result points into path and lives as long as it does. "dir/a.sdif" gives "a.sdif", and a
// path ending in a slash gives an empty string.
const char *SdifBaseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int SdifInitSelection(SdifSelectionS *s, const char *name, size_t length) {
  ensureSeparators();
  // One extra zeroed byte ends the string, so name need not be terminated at length.
  s->filename = static_cast<char *>(std::calloc(length + 1, 1));
  if (!s->filename) {
    _SdifError(eTagAllocation, "Selection->filename");
    return 0;
  }
  if (name && length) std::memcpy(s->filename, name, length);
  // Points into filename and is not a block of its own, so it must not be freed and is stale once
  // filename is.
  s->basename = const_cast<char *>(SdifBaseName(s->filename));
  return SdifInitSelectionLists(s);
}

const char *SdifSelectFindSelection(const char *name) {
  const char *last = nullptr;
  // Moves on by one character after each match, so overlapping ones are seen: in "a:::b" the
  // result points to the second colon. Without a match the result is null.
  for (const char *p = name; (p = std::strstr(p, "::")) != nullptr; ++p) last = p;
  return last;
}

// For "dir/x.sdif::sel" the first 10 characters become the file name and parsing starts at "sel".
// The returned string belongs to the selection, and a null name is treated as an empty one.
char *SdifGetFilenameAndSelection(const char *name, SdifSelectionS *s) {
  if (!name) name = "";
  const char *sel = SdifSelectFindSelection(name);
  size_t length = sel ? size_t(sel - name) : std::strlen(name);
  if (!SdifInitSelection(s, name, length)) return s->filename;
  if (sel) SdifParseSelection(s, sel + SdifSelectSeparatorLen[sst_specsep]);
  return s->filename;
}

// Leaves the mask open and without a pointer, so a second call does no harm. The mask must have
// been initialised or zeroed before.
static void freeMask(SdifSelectIntMaskS *m) {
  std::free(m->mask);
  SdifInitIntMask(m);
}

int SdifFreeSelectionLists(SdifSelectionS *s) {
  // Addresses of the fields, so that each list pointer can be cleared after its list is killed.
  SdifListS **lists[] = {&s->stream, &s->frame, &s->matrix, &s->column, &s->row, &s->time};
  for (SdifListS **l : lists) {
    if (*l) SdifKillList(*l);
    *l = nullptr;
  }
  freeMask(&s->streammask);
  freeMask(&s->rowmask);
  freeMask(&s->colmask);
  return 1;
}

// Frees what the selection holds but not the structure itself. A null filename is reported, and
// the lists are still released.
int SdifFreeSelection(SdifSelectionS *s) {
  if (!s->filename) _SdifError(eTagFreeNull, "Selection->filename");
  std::free(s->filename);
  s->filename = s->basename = nullptr;
  return SdifFreeSelectionLists(s);
}

// ---- parser ---------------------------------------------------------------------
namespace {
// Cursor over a text that it does not own. After parsenexttoken, pos stands behind the separator
// found, and mToken is its number, or sst_num if there was none.
struct Parser {
  const char *input;       // whole selection text
  const char *pos;         // next character to read
  const char *tokenStart;  // where the current token began
  int mToken;
};

// The test of c keeps the end of the text from counting as white space, since strchr would find
// the terminator.
bool isWhite(char c) { return c && std::strchr(SdifSelectWhitespace, c) != nullptr; }

int parsenexttoken(Parser &p) {
  while (isWhite(*p.pos)) ++p.pos;
  p.tokenStart = p.pos;
  for (int t = 0; t < sst_num; ++t) {
    int len = SdifSelectSeparatorLen[t];
    if (len && std::strncmp(p.pos, SdifSelectSeparators[t], size_t(len)) == 0) {
      p.pos += len;
      return p.mToken = t;
    }
  }
  // No separator here: pos stays on the first character that is not white space, ready for a value
  // reader. The end of the text gives the same token, so callers look at *p.pos to tell the two
  // apart.
  return p.mToken = sst_num;
}

void parseError(const Parser &p, const char *list, const char *reason) {
  // Everything before the current token is shown as already read, so tokenStart decides where the
  // message splits the text.
  int readLen = int(p.tokenStart - p.input);
  fprintf(stderr, "ERROR: SDIF selection: can't parse %s from '%s'\n(recently read: '%.*s'):\n%s", list, p.tokenStart,
          readLen, p.input, reason);
}

enum ReadResult { kUnreadable = 0, kRead = 1, kOutOfRange = 2 };

// Stops at the first character that is not part of the number, so "1-3" yields 1 and leaves "-3"
// for the token reader.
ReadResult parseint(Parser &p, SdifSelectValueS *v) {
  char *end;
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would reject a good
  // value.
  errno = 0;
  long long x = std::strtoll(p.pos, &end, 10);
  if (end == p.pos) return kUnreadable;
  // Moved before the range check so that the message in parse can quote the whole rejected number.
  p.pos = end;
  // Stream, row and column lists become flag arrays: their indices are bounded.
  if (errno == ERANGE || x < 0 || (unsigned long long)x > SDIF_SELECT_MAX_INDEX) return kOutOfRange;
  v->integer = int32_t(x);
  return kRead;
}

ReadResult parsecol(Parser &p, SdifSelectValueS *v) { return parseint(p, v); }

// A sign after an exponent belongs to the number, so "1e-3" is one value and not a range.
ReadResult parsereal(Parser &p, SdifSelectValueS *v) {
  char *end;
  double x = std::strtod(p.pos, &end);
  if (end == p.pos) return kUnreadable;
  p.pos = end;
  v->real = x;
  return kRead;
}

// Everything up to a separator's first character is consumed, but only four characters are kept:
// "1TRCxyz" moves pos by 7 and gives "1TRC". Characters such as '.', '_' or '-' therefore cannot
// be part of a signature.
ReadResult parsesig(Parser &p, SdifSelectValueS *v) {
  while (isWhite(*p.pos)) ++p.pos;
  const char *start = p.pos;
  while (*p.pos && !std::strchr(sep_first, *p.pos)) ++p.pos;
  if (p.pos == start) return kUnreadable;
  char text[5] = {0, 0, 0, 0, 0};
  size_t n = size_t(p.pos - start) < 4 ? size_t(p.pos - start) : 4;
  std::memcpy(text, start, n);
  v->signature = SdifStringToSignature(text);
  return kRead;
}

typedef ReadResult (*Reader)(Parser &, SdifSelectValueS *);

// Reads one list of values, each with an optional range. Returns 1 with mToken holding the
// separator that ended the list, which the caller uses to choose the next list, and 0 after an
// error. Elements added before the error stay in the list.
int parse(Parser &p, SdifListS *list, const char *name, Reader read, bool ranges) {
  char reason[1200];
  for (;;) {
    // Zeroing leaves rangetype at 0, which marks a single value. The element is freed here only
    // until SdifListPutTail has taken it; after that it belongs to the list.
    SdifSelectElementS *e = static_cast<SdifSelectElementS *>(std::calloc(1, sizeof(SdifSelectElementS)));
    if (!e) return 0;
    const char *valueStart = p.pos;
    ReadResult r = read(p, &e->value);
    if (r != kRead) {
      // Set back to the start of the value so that the message begins at the text that could not
      // be read.
      p.tokenStart = valueStart;
      if (r == kOutOfRange)
        snprintf(reason, sizeof reason, "Value '%.*s' out of range (0 to %u)\n\n\n", int(p.pos - valueStart),
                 valueStart, SDIF_SELECT_MAX_INDEX);
      else
        snprintf(reason, sizeof reason, "Can't read value from '%.1000s'\n\n\n", valueStart);
      parseError(p, name, reason);
      std::free(e);
      return 0;
    }
    parsenexttoken(p);
    if (p.mToken == sst_list) {
      SdifListPutTail(list, e);
      continue;
    }
    if (p.mToken == sst_range || p.mToken == sst_delta) {
      if (!ranges) {
        parseError(p, name, "Range only permitted with numerical values\n\n\n");
        std::free(e);
        return 0;
      }
      int rangeType = p.mToken;
      // The second value goes through the same reader, so an index above the limit is rejected
      // here as well, with the malformed range message.
      if (read(p, &e->range) != kRead) {
        parseError(p, name, "Malformed range expression\n\n\n");
        std::free(e);
        return 0;
      }
      e->rangetype = rangeType;
      SdifListPutTail(list, e);
      parsenexttoken(p);
      if (p.mToken == sst_list) continue;
      // Something like "1-2-3": the first range is already in the list and stays there, so it must
      // not be freed on this path.
      if (p.mToken == sst_range || p.mToken == sst_delta) {
        snprintf(reason, sizeof reason, "Another range symbol '%s' after complete range\n\n",
                 SdifSelectSeparators[p.mToken]);
        parseError(p, name, reason);
        return 0;
      }
      return 1;
    }
    SdifListPutTail(list, e);
    // No separator is right only at the end of the text. Anything else, such as a second number
    // after a blank, is an error.
    if (p.mToken == sst_num) {
      if (*p.pos) {
        snprintf(reason, sizeof reason, "No separator after value '%.1000s'\n\n\n", p.pos);
        parseError(p, name, reason);
        return 0;
      }
      return 1;
    }
    return 1;
  }
}
}  // namespace

// Returns 1 on success, 0 after an error and 2 if there was nothing to parse. The value 2 also
// marks the first round of the loop.
int SdifParseSelection(SdifSelectionS *s, const char *text) {
  ensureSeparators();
  if (!text) text = "";
  Parser p{text, text, text, sst_num};
  parsenexttoken(p);
  int result = 2;
  // Each list is chosen by the token that ended the one before. The loop stops at the end of the
  // text, so a list separator with nothing after it adds nothing.
  while (result != 0 && *p.pos) {
    switch (p.mToken) {
      case sst_stream: result = parse(p, s->stream, "stream", parseint, true); break;
      case sst_frame: result = parse(p, s->frame, "frame", parsesig, false); break;
      case sst_matrix: result = parse(p, s->matrix, "matrix", parsesig, false); break;
      case sst_column: result = parse(p, s->column, "column", parsecol, true); break;
      case sst_row: result = parse(p, s->row, "row", parseint, true); break;
      case sst_time: result = parse(p, s->time, "time", parsereal, true); break;
      default:
        // Only text at the very start may lack a list separator; it is read as frame signatures.
        if (result == 2) {
          result = parse(p, s->frame, "frame", parsesig, false);
        } else {
          // A token that starts no list: the rest cannot be parsed; stop here.
          char reason[1200];
          snprintf(reason, sizeof reason, "No separator after value '%.1000s'\n\n\n", p.tokenStart);
          parseError(p, "selection", reason);
          result = 0;
        }
        break;
    }
  }
  // The old masks go first because SdifSelectGetIntMask resets the pointer without freeing it.
  // They are rebuilt even after an error, so they match whatever reached the lists.
  freeMask(&s->streammask);
  freeMask(&s->rowmask);
  freeMask(&s->colmask);
  SdifSelectGetIntMask(s->stream, &s->streammask);
  SdifSelectGetIntMask(s->row, &s->rowmask);
  SdifSelectGetIntMask(s->column, &s->colmask);
  return result;
}

// Keeps the file name. A null text leaves the lists empty and the masks open, which selects
// everything.
int SdifReplaceSelection(const char *text, SdifSelectionS *s) {
  SdifFreeSelectionLists(s);
  SdifInitSelectionLists(s);
  return text ? SdifParseSelection(s, text) : 1;
}

// Appends to the list, and expects a first signature without a separator before it. Unlike in
// SdifParseSelection, text must not be null.
int SdifParseSignatureList(SdifListS *list, const char *text) {
  ensureSeparators();
  Parser p{text, text, text, sst_num};
  return parse(p, list, "signature-list", parsesig, false);
}

// Widened before the sign is changed, since the smallest int32_t has no positive counterpart in 32
// bits.
static int64_t absRange(int32_t r) { return r < 0 ? -int64_t(r) : int64_t(r); }

// Gives the inclusive limits of an element in 64 bits, so sums cannot overflow. Range 5 to 3
// becomes 3 and 5; 5 with delta 2 becomes 3 and 7; 1 with delta 3 would start at -2 and so ends up
// as an empty span.
static void bounds(const SdifSelectElementS *e, int64_t *lo, int64_t *hi) {
  int64_t v = uint32_t(e->value.integer);
  int64_t r = uint32_t(e->range.integer);
  switch (e->rangetype) {
    case sst_range: *lo = v < r ? v : r; *hi = v < r ? r : v; break;
    case sst_delta: {
      int64_t d = absRange(e->range.integer);
      *lo = v - d;  // below 0: the element sets no flag
      *hi = v + d;
      if (*lo < 0) *hi = -1;
      break;
    }
    default: *lo = *hi = v; break;
  }
}

// One pass finds the highest index, a second sets the flags and a third counts them. Elements 1
// and 1 to 3 give max 3 and num 3, since an index named twice counts once. The caller must have
// freed any earlier mask.
uint32_t SdifSelectGetIntMask(SdifListS *list, SdifSelectIntMaskS *mask) {
  SdifInitIntMask(mask);
  if (!list || SdifListIsEmpty(list)) return 0;
  int64_t highest = 0;
  for (SdifListNodeS *n = list->Head; n; n = n->Next) {
    int64_t lo, hi;
    bounds(static_cast<SdifSelectElementS *>(n->Obj), &lo, &hi);
    if (hi > highest) highest = hi;
  }
  // Limits the allocation, since lists built through the SdifSelectAdd functions have not passed
  // the check in parseint.
  if (highest > int64_t(SDIF_SELECT_MAX_INDEX)) highest = SDIF_SELECT_MAX_INDEX;
  mask->mask = static_cast<int32_t *>(std::calloc(size_t(highest) + 1, sizeof(int32_t)));
  if (!mask->mask) {
    _SdifError(eTagAllocation, "SelectIntMask");
    return 0;
  }
  mask->max = uint32_t(highest);
  for (SdifListNodeS *n = list->Head; n; n = n->Next) {
    int64_t lo, hi;
    bounds(static_cast<SdifSelectElementS *>(n->Obj), &lo, &hi);
    if (hi > highest) hi = highest;
    for (int64_t i = lo < 0 ? 0 : lo; i <= hi; ++i) mask->mask[i] = 1;
  }
  for (uint32_t i = 0; i <= mask->max; ++i) mask->num += mask->mask[i] ? 1 : 0;
  // Closed only once the flags are complete. If the allocation fails, the mask stays open and
  // accepts everything.
  mask->openend = 0;
  return mask->num;
}

// ---- building and reading lists ----------------------------------------------------
static SdifListS *addElement(SdifListS *list, SdifSelectValueS value, int rangeType, SdifSelectValueS range) {
  SdifSelectElementS *e = static_cast<SdifSelectElementS *>(std::calloc(1, sizeof(SdifSelectElementS)));
  if (!e) {
    _SdifError(eTagAllocation, "SelectElement");
    return list;
  }
  e->value = value;
  e->range = range;
  e->rangetype = rangeType;
  return SdifListPutTail(list, e);
}

// Each helper fills the one member that fits its type. The element does not record which, so a
// list has to be read with the getters of the type it was built with.
static SdifSelectValueS intValue(int v) { SdifSelectValueS x{}; x.integer = v; return x; }
static SdifSelectValueS sigValue(SdifSignature v) { SdifSelectValueS x{}; x.signature = v; return x; }
static SdifSelectValueS strValue(char *v) { SdifSelectValueS x{}; x.string = v; return x; }
static SdifSelectValueS realValue(double v) { SdifSelectValueS x{}; x.real = v; return x; }

// Adding touches the list alone. A mask built from that list earlier keeps its old flags until
// SdifSelectGetIntMask is run again.
SdifListS *SdifSelectAddInt(SdifListS *l, int v) { return addElement(l, intValue(v), 0, intValue(0)); }
SdifListS *SdifSelectAddSignature(SdifListS *l, SdifSignature v) { return addElement(l, sigValue(v), 0, sigValue(0)); }
// Stores the pointer, not a copy, and SdifKillSelectElement frees just the element. The caller
// keeps the string and must let it outlive the list.
SdifListS *SdifSelectAddString(SdifListS *l, char *v) { return addElement(l, strValue(v), 0, strValue(nullptr)); }
SdifListS *SdifSelectAddReal(SdifListS *l, double v) { return addElement(l, realValue(v), 0, realValue(0)); }
SdifListS *SdifSelectAddIntRange(SdifListS *l, int v, int t, int r) { return addElement(l, intValue(v), t, intValue(r)); }
SdifListS *SdifSelectAddSignatureRange(SdifListS *l, SdifSignature v, int t, SdifSignature r) {
  return addElement(l, sigValue(v), t, sigValue(r));
}
SdifListS *SdifSelectAddStringRange(SdifListS *l, char *v, int t, char *r) { return addElement(l, strValue(v), t, strValue(r)); }
SdifListS *SdifSelectAddRealRange(SdifListS *l, double v, int t, double r) { return addElement(l, realValue(v), t, realValue(r)); }

// Copies the elements, so src keeps its own, though string values are then shared. The two lists
// must differ, or each step would add another node to walk.
SdifListS *SdifSelectAppendList(SdifListS *dst, SdifListS *src) {
  for (SdifListNodeS *n = src->Head; n; n = n->Next) {
    const SdifSelectElementS *e = static_cast<const SdifSelectElementS *>(n->Obj);
    addElement(dst, e->value, e->rangetype, e->range);
  }
  return dst;
}

static const SdifSelectElementS *first(SdifListS *l) {
  return l->Head ? static_cast<const SdifSelectElementS *>(l->Head->Obj) : nullptr;
}
int SdifSelectGetFirstInt(SdifListS *l, int d) { const SdifSelectElementS *e = first(l); return e ? e->value.integer : d; }
double SdifSelectGetFirstReal(SdifListS *l, double d) { const SdifSelectElementS *e = first(l); return e ? e->value.real : d; }
SdifSignature SdifSelectGetFirstSignature(SdifListS *l, SdifSignature d) {
  const SdifSelectElementS *e = first(l);
  return e ? e->value.signature : d;
}
char *SdifSelectGetFirstString(SdifListS *l, char *d) { const SdifSelectElementS *e = first(l); return e ? e->value.string : d; }

// Steps through the list with its built-in cursor, so two loops over the same list cannot run
// independently.
static const SdifSelectElementS *next(SdifListS *l) {
  if (!SdifListIsNext(l)) return nullptr;
  return static_cast<const SdifSelectElementS *>(SdifListGetNext(l));
}
// The end is signalled by 0, so a stored signature of 0 looks the same as the end.
SdifSignature SdifSelectGetNextSignature(SdifListS *l) { const SdifSelectElementS *e = next(l); return e ? e->value.signature : 0; }
char *SdifSelectGetNextString(SdifListS *l) { const SdifSelectElementS *e = next(l); return e ? e->value.string : nullptr; }

int SdifSelectGetNextIntRange(SdifListS *l, SdifSelectElementIntS *r, int normalise) {
  const SdifSelectElementS *e = next(l);
  if (!e) return 0;
  r->value = e->value.integer;
  r->range = e->range.integer;
  r->rangetype = e->rangetype;
  // Rewrites every form as a lower and an upper limit of type sst_range: 5 with delta 2 becomes 3
  // to 7, and a plain 4 becomes 4 to 4.
  if (normalise) {
    int64_t v = e->value.integer, g = e->range.integer;
    switch (e->rangetype) {
      case sst_range: r->value = int32_t(v < g ? v : g); r->range = int32_t(v < g ? g : v); break;
      case sst_delta: r->value = int32_t(v - absRange(int32_t(g))); r->range = int32_t(v + absRange(int32_t(g))); break;
      default: r->range = r->value; break;
    }
    r->rangetype = sst_range;
  }
  return 1;
}

int SdifSelectGetNextRealRange(SdifListS *l, SdifSelectElementRealS *r, int normalise) {
  const SdifSelectElementS *e = next(l);
  if (!e) return 0;
  r->value = e->value.real;
  r->range = e->range.real;
  r->rangetype = e->rangetype;
  if (normalise) {
    double v = e->value.real, g = e->range.real;
    switch (e->rangetype) {
      case sst_range: r->value = v < g ? v : g; r->range = v < g ? g : v; break;
      // The sign of the delta does not matter: 2.0 with 0.5 or -0.5 gives 1.5 to 2.5.
      case sst_delta: r->value = v - std::fabs(g); r->range = v + std::fabs(g); break;
      default: r->range = v; break;
    }
    r->rangetype = sst_range;
  }
  return 1;
}

// ---- tests -------------------------------------------------------------------------
int SdifSelectTestIntMask(const SdifSelectIntMaskS *m, uint32_t index) {
  // An index above max falls through to openend, which is 0 for a mask built from a list, so it is
  // not selected.
  if (m->num > 0 && m->mask && index <= m->max) return m->mask[index];
  return m->openend;
}

int SdifFRowIsSelected(SdifFileS *f, uint32_t row) { return SdifSelectTestIntMask(&f->Selection->rowmask, row); }
int SdifFColumnIsSelected(SdifFileS *f, uint32_t col) { return SdifSelectTestIntMask(&f->Selection->colmask, col); }
uint32_t SdifFNumStreamsSelected(SdifFileS *f) { return f->Selection->streammask.num; }
uint32_t SdifFNumRowsSelected(SdifFileS *f) {
  uint32_t n = f->Selection->rowmask.num;
  // A count of 0 is read as no restriction, so all rows of the current matrix count. Without a
  // matrix header the result is 0.
  return n ? n : (f->CurrMtrxH ? f->CurrMtrxH->NbRow : 0);
}
uint32_t SdifFNumColumnsSelected(SdifFileS *f) {
  uint32_t n = f->Selection->colmask.num;
  return n ? n : (f->CurrMtrxH ? f->CurrMtrxH->NbCol : 0);
}

int SdifSelectTestIntRange(const SdifSelectElementS *e, uint32_t x) {
  if (!e) return 0;
  uint32_t v = uint32_t(e->value.integer), r = uint32_t(e->range.integer);
  switch (e->rangetype) {
    // Limits may come in either order and both are included.
    case sst_range: return (v <= r) ? (x >= v && x <= r) : (x >= r && x <= v);
    case sst_delta: {
      // Subtracting in 64 bits keeps the sign: v = 2 and x = 5 give -3 and then 3, where unsigned
      // arithmetic would wrap around.
      int64_t d = int64_t(v) - int64_t(x);
      if (d < 0) d = -d;
      return uint64_t(d) <= uint64_t(r);
    }
    default: return x == v;
  }
}

int SdifSelectTestRealRange(const SdifSelectElementS *e, double x) {
  if (!e) return 0;
  double v = e->value.real, r = e->range.real;
  switch (e->rangetype) {
    case sst_range: return (v <= r) ? (x >= v && x <= r) : (x >= r && x <= v);
    case sst_delta: return std::fabs(r) >= std::fabs(v - x);
    // Exact comparison: a single time matches only if it is the identical double, so computed
    // times are better selected with a range or delta.
    default: return x == v;
  }
}

int SdifSelectTestInt(SdifListS *l, uint32_t x) {
  if (SdifListIsEmpty(l)) return 1;
  for (SdifListNodeS *n = l->Head; n; n = n->Next)
    if (SdifSelectTestIntRange(static_cast<SdifSelectElementS *>(n->Obj), x)) return 1;
  return 0;
}

int SdifSelectTestReal(SdifListS *l, double x) {
  if (SdifListIsEmpty(l)) return 1;
  // Tries the last element that matched before walking the list, which saves the walk when
  // successive times fall into the same range. Line order does not affect the answer, as the full
  // walk follows.
  if (l->Curr && SdifSelectTestRealRange(static_cast<SdifSelectElementS *>(l->Curr->Obj), x)) return 1;
  for (SdifListNodeS *n = l->Head; n; n = n->Next)
    if (SdifSelectTestRealRange(static_cast<SdifSelectElementS *>(n->Obj), x)) {
      // Remembered in the list itself, so a test moves the list's cursor.
      l->Curr = n;
      return 1;
    }
  return 0;
}

// Compares values only; a range stored with a signature is ignored.
int SdifSelectTestSignature(SdifListS *l, SdifSignature s) {
  if (SdifListIsEmpty(l)) return 1;
  for (SdifListNodeS *n = l->Head; n; n = n->Next)
    if (static_cast<SdifSelectElementS *>(n->Obj)->value.signature == s) return 1;
  return 0;
}

// A null text matches nothing unless the list is empty.
int SdifSelectTestString(SdifListS *l, const char *text) {
  if (SdifListIsEmpty(l)) return 1;
  for (SdifListNodeS *n = l->Head; n; n = n->Next) {
    const char *v = static_cast<SdifSelectElementS *>(n->Obj)->value.string;
    if (v && text && std::strcmp(v, text) == 0) return 1;
  }
  return 0;
}

int SdifFrameIsSelected(const SdifFrameHeaderS *h, SdifSelectionS *s) {
  // The stream ID 0xFFFFFFFF bypasses the stream mask, but time and signature must still match.
  return (h->NumID == 0xFFFFFFFFu || SdifSelectTestIntMask(&s->streammask, h->NumID)) &&
         SdifSelectTestReal(s->time, h->Time) && SdifSelectTestSignature(s->frame, h->Signature);
}
int SdifFCurrFrameIsSelected(SdifFileS *f) { return SdifFrameIsSelected(f->CurrFramH, f->Selection); }
// Looks at the signature alone; rows and columns are tested separately through their masks.
int SdifMatrixIsSelected(const SdifMatrixHeaderS *h, SdifSelectionS *s) { return SdifSelectTestSignature(s->matrix, h->Signature); }
int SdifFCurrMatrixIsSelected(SdifFileS *f) { return SdifMatrixIsSelected(f->CurrMtrxH, f->Selection); }

static void printIntList(FILE *out, const char *name, SdifListS *l, int flags) {
  fprintf(out, "   %-6s:%s", name, SdifListIsEmpty(l) ? " any\n" : " ");
  for (SdifListNodeS *n = l->Head; n; n = n->Next) {
    const SdifSelectElementS *e = static_cast<const SdifSelectElementS *>(n->Obj);
    const char *after = n->Next ? ", " : "\n";
    int64_t v = e->value.integer, r = e->range.integer;
    int type = e->rangetype;
    // Bit 0 of flags asks for limits instead of the stored form: 5 with delta 2 is printed as 3
    // and 7 joined by the range symbol, and a single 4 as 4 and 4.
    if (flags & 1) {
      // Both results are worked out before v is overwritten, because r still depends on the old v.
      if (type == sst_range) { int64_t a = v < r ? v : r, b = v < r ? r : v; v = a; r = b; }
      else if (type == sst_delta) { int64_t d = absRange(int32_t(r)); r = v + d; v = v - d; }
      else r = v;
      type = sst_range;
    }
    if (type == sst_range || type == sst_delta)
      fprintf(out, "%d %s %d%s", int(v), SdifSelectSeparators[type], int(r), after);
    else
      fprintf(out, "%d%s", int(v), after);
  }
}

static void printRealList(FILE *out, const char *name, SdifListS *l, int flags) {
  fprintf(out, "   %-6s:%s", name, SdifListIsEmpty(l) ? " any\n" : " ");
  for (SdifListNodeS *n = l->Head; n; n = n->Next) {
    const SdifSelectElementS *e = static_cast<const SdifSelectElementS *>(n->Obj);
    const char *after = n->Next ? ", " : "\n";
    // Printed with %g, which keeps six significant digits, so 1234567 shows as 1.23457e+06 and the
    // output can differ slightly from the stored limits.
    double v = e->value.real, r = e->range.real;
    int type = e->rangetype;
    if (flags & 1) {
      if (type == sst_range) { double a = v < r ? v : r, b = v < r ? r : v; v = a; r = b; }
      else if (type == sst_delta) { double d = std::fabs(r); r = v + d; v = v - d; }
      else r = v;
      type = sst_range;
    }
    if (type == sst_range || type == sst_delta)
      fprintf(out, "%g %s %g%s", v, SdifSelectSeparators[type], r, after);
    else
      fprintf(out, "%g%s", v, after);
  }
}

static void printSigList(FILE *out, const char *name, SdifListS *l) {
  fprintf(out, "   %-6s:%s", name, SdifListIsEmpty(l) ? " any\n" : " ");
  for (SdifListNodeS *n = l->Head; n; n = n->Next) {
    SdifSignature s = static_cast<const SdifSelectElementS *>(n->Obj)->value.signature;
    // A signature of 0 ends the output, even if more nodes follow.
    if (s == 0) break;
    fprintf(out, "%s%s", SdifSignatureToString(s), n->Next ? ", " : "\n");
  }
}

// Prints from the lists, not from the masks, so it shows what was asked for even where an index
// was clipped in the mask. The flags affect only the numeric lists.
void SdifPrintSelection(FILE *out, SdifSelectionS *s, int flags) {
  fprintf(out, "selection: file %s  basename %s\n", s->filename ? s->filename : "", s->basename ? s->basename : "");
  printIntList(out, "stream", s->stream, flags);
  printSigList(out, "frame", s->frame);
  printSigList(out, "matrix", s->matrix);
  printIntList(out, "column", s->column, flags);
  printIntList(out, "row", s->row, flags);
  printRealList(out, "time", s->time, flags);
}
