/*
 * Writes a handle's declarations, headers and row values as text, either to its TextStream or into
 * an SdifStringS. The stream functions return the number of characters written, so a caller adds
 * up the results of its parts; the ToSdifString functions return a success flag instead. For whole
 * tables, a Put function writes the braced body and the matching Print function adds the chunk
 * keyword. TypesState and StreamIDsState, shared with the parsers, keep those two chunks from
 * being printed twice for one handle.
 */
#include "SdifFPrint.h"

#include <cstdarg>
#include <cstring>

#include "SdifFile.h"

static size_t out(SdifFileS *file, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Gives 0 both without a text stream and on an output error, so callers can sum results without
// checking each one.
static size_t out(SdifFileS *file, const char *fmt, ...) {
  if (!file->TextStream) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(file->TextStream, fmt, ap);
  va_end(ap);
  return n < 0 ? 0 : size_t(n);
}

size_t SdifFPutSignature(SdifFileS *file, SdifSignature s) {
  if (!file->TextStream) return 0;
  // Splits from the high byte down, so the text does not depend on the host's byte order:
  // 0x31545950 comes out as the characters 1, T, Y, P.
  unsigned char bytes[4] = {(unsigned char)(s >> 24), (unsigned char)(s >> 16), (unsigned char)(s >> 8),
                            (unsigned char)s};
  return fwrite(bytes, 1, 4, file->TextStream);
}

size_t SdifFPrintGeneralHeader(SdifFileS *file) { return out(file, "%s\n\n", SdifSignatureToString(eSDIF)); }

size_t SdifFPutOneNameValue(SdifFileS *file, SdifNameValueS *p) {
  return out(file, "%s\t", p->Name) + out(file, "%s;\n", p->Value);
}

size_t SdifFPutNameValueLCurrNVT(SdifFileS *file) {
  size_t n = out(file, "{\n");
  // With no current table only the two braces are written.
  if (SdifNameValueTableS *t = file->NameValues->CurrNVT) {
    SdifHashTableIteratorS it{};
    for (SdifHashTableIteratorInitLoop(&it, t->PairTable); SdifHashTableIteratorIsNext(&it);)
      n += SdifFPutOneNameValue(file, static_cast<SdifNameValueS *>(SdifHashTableIteratorGetNext(&it)));
  }
  return n + out(file, "}");
}

size_t SdifFPrintNameValueLCurrNVT(SdifFileS *file) {
  return out(file, "%s\n", SdifSignatureToString(e1NVT)) + SdifFPutNameValueLCurrNVT(file) + out(file, "\n");
}

size_t SdifFPrintAllNameValueNVT(SdifFileS *file) {
  size_t n = 0;
  SdifListS *tables = file->NameValues->TableList;
  for (SdifListNodeS *node = tables->Head; node; node = node->Next) {
    // Selecting each table in turn changes the handle: afterwards the last table of the list is
    // the current one, so a caller that needs another must select it again. An empty list leaves
    // CurrNVT as it was.
    file->NameValues->CurrNVT = static_cast<SdifNameValueTableS *>(node->Obj);
    n += SdifFPrintNameValueLCurrNVT(file);
  }
  return n;
}

size_t SdifFPutOneMatrixType(SdifFileS *file, SdifMatrixTypeS *t) {
  // A type with no columns in its own list writes nothing, not even empty braces. Otherwise the
  // first name goes out bare and each later one brings its ", ", as in "Freq, Amp".
  if (SdifListIsEmpty(t->ColumnList)) return 0;
  size_t n = out(file, "  %s\t", "1MTD") + SdifFPutSignature(file, t->Signature) + out(file, "\t{");
  for (SdifListNodeS *node = t->ColumnList->Head; node; node = node->Next)
    n += out(file, node == t->ColumnList->Head ? "%s" : ", %s", static_cast<SdifColumnDefS *>(node->Obj)->Name);
  return n + out(file, "}\n");
}
size_t SdifFPrintMatrixType(SdifFileS *file, SdifMatrixTypeS *t) { return SdifFPutOneMatrixType(file, t); }

size_t SdifFPutOneComponent(SdifFileS *file, SdifComponentS *c) {
  return out(file, "\t  ") + SdifFPutSignature(file, c->MtrxS) + out(file, "\t%s;\n", c->Name);
}

size_t SdifFPutOneFrameType(SdifFileS *file, SdifFrameTypeS *t) {
  if (t->ComponentCount == 0) return 0;
  size_t n = out(file, "  %s\t", "1FTD") + SdifFPutSignature(file, t->Signature) + out(file, "\n\t{\n");
  // Components are numbered from 1 to NbComponent, and the type's own ones are the last
  // ComponentCount of them. With NbComponent 5 and ComponentCount 2 the loop starts at 5 - 2 + 1 =
  // 4 and prints 4 and 5.
  for (uint32_t num = t->NbComponent - t->ComponentCount + 1; num <= t->NbComponent; ++num)
    if (SdifComponentS *c = SdifFrameTypeGetNthComponent(t, num)) n += SdifFPutOneComponent(file, c);
  return n + out(file, "\t}\n");
}
size_t SdifFPrintFrameType(SdifFileS *file, SdifFrameTypeS *t) { return SdifFPutOneFrameType(file, t); }

size_t SdifFPutAllMatrixType(SdifFileS *file) {
  size_t n = 0;
  SdifHashTableIteratorS it{};
  for (SdifHashTableIteratorInitLoop(&it, file->MatrixTypesTable); SdifHashTableIteratorIsNext(&it);)
    n += SdifFPutOneMatrixType(file, static_cast<SdifMatrixTypeS *>(SdifHashTableIteratorGetNext(&it)));
  return n;
}

size_t SdifFPutAllFrameType(SdifFileS *file) {
  size_t n = 0;
  SdifHashTableIteratorS it{};
  for (SdifHashTableIteratorInitLoop(&it, file->FrameTypesTable); SdifHashTableIteratorIsNext(&it);)
    n += SdifFPutOneFrameType(file, static_cast<SdifFrameTypeS *>(SdifHashTableIteratorGetNext(&it)));
  return n;
}

size_t SdifFPutAllType(SdifFileS *file) {
  return out(file, "{\n") + SdifFPutAllMatrixType(file) + SdifFPutAllFrameType(file) + out(file, "}");
}

size_t SdifFPrintAllType(SdifFileS *file) {
  // State 2 means this function has already run. State 1, set after reading the chunk, still
  // allows printing, so declarations that were read can be written out once.
  if (file->TypesState > 1) {
    _SdifFError(file, eTagChunkTwice, "1TYP");
    return 0;
  }
  size_t n = out(file, "%s\n", SdifSignatureToString(e1TYP)) + SdifFPutAllType(file) + out(file, "\n");
  file->TypesState = 2;
  return n;
}

size_t SdifFPutOneStreamID(SdifFileS *file, SdifStreamIDS *e) {
  // The blank, ':' and ';' used here are the characters oneStreamID requires after the id, the
  // source and the tree way.
  return out(file, "  %u ", e->NumID) + out(file, "%s:", e->Source) + out(file, "%s;\n", e->TreeWay);
}

size_t SdifFPutAllStreamID(SdifFileS *file) {
  size_t n = out(file, "{\n");
  SdifHashTableIteratorS it{};
  for (SdifHashTableIteratorInitLoop(&it, file->StreamIDsTable->EntryTable); SdifHashTableIteratorIsNext(&it);)
    n += SdifFPutOneStreamID(file, static_cast<SdifStreamIDS *>(SdifHashTableIteratorGetNext(&it)));
  return n + out(file, "}");
}

size_t SdifFPrintAllStreamID(SdifFileS *file) {
  if (file->StreamIDsState > 1) {
    _SdifFError(file, eTagChunkTwice, "1IDS");
    return 0;
  }
  size_t n = out(file, "%s\n", SdifSignatureToString(e1IDS)) + SdifFPutAllStreamID(file) + out(file, "\n");
  file->StreamIDsState = 2;
  return n;
}

// Empty parts are left out; the others follow in the order name-values, types, stream IDs. On a
// second call the name-values are written again, while types and stream IDs only cause a report
// because their states are already 2.
size_t SdifFPrintAllASCIIChunks(SdifFileS *file) {
  size_t n = 0;
  if (SdifNameValuesLIsNotEmpty(file->NameValues)) n += SdifFPrintAllNameValueNVT(file) + out(file, "\n");
  if (SdifExistUserMatrixType(file->MatrixTypesTable) || SdifExistUserFrameType(file->FrameTypesTable))
    n += SdifFPrintAllType(file) + out(file, "\n");
  if (SdifStreamIDTableGetNbData(file->StreamIDsTable) > 0) n += SdifFPrintAllStreamID(file) + out(file, "\n");
  return n;
}

size_t SdifFPrintFrameHeader(SdifFileS *file) {
  SdifFrameHeaderS *h = file->CurrFramH;
  // CurrFramH must be set, even when there is no text stream. %g keeps six significant digits, so
  // a time of 12345.678 is printed as 12345.7.
  return out(file, "%s\t%u\t%u\t%g\n", SdifSignatureToString(h->Signature), h->NbMatrix, h->NumID, h->Time);
}

size_t SdifFPrintMatrixHeader(SdifFileS *file) {
  SdifMatrixHeaderS *h = file->CurrMtrxH;
  return out(file, "  %s\t0x%04x\t%u\t%u\n", SdifSignatureToString(h->Signature), h->DataType, h->NbRow, h->NbCol);
}

size_t SdifFPrintOneRow(SdifFileS *file) {
  SdifOneRowS *r = file->CurrOneRow;
  SdifUInt4 type = r->DataType;
  if (!SdifDataTypeKnown(type)) {
    // Only the local type is replaced, and the row keeps its DataType. The width below follows the
    // replacement, so the data is then stepped through four bytes at a time. The report is made
    // even without a text stream.
    _SdifFErrorF(file, eTagDataTypeNotSupported, "OneRow 0x%04x, then Float4 used", type);
    type = eFloat4;
  }
  if (!file->TextStream) return 0;
  // Values are formatted into a local buffer and written a row piece at a
  // time: one stream call per piece instead of one per value.
  char buffer[4096];
  size_t used = 0, total = 0;
  const unsigned char *p = r->Data;
  const uint32_t width = SdifSizeofDataType(type);
  for (uint32_t i = 0; i < r->NbData; ++i, p += width) {
    // Flushing above 4096 - 64 = 4032 leaves at least 64 bytes for the next value, enough for a
    // tab, the longest number printed here and the terminator.
    if (used > sizeof buffer - 64) {
      total += fwrite(buffer, 1, used, file->TextStream);
      used = 0;
    }
    int n = 0;
    char *at = buffer + used;
    const size_t room = sizeof buffer - used;
    switch (type) {
      case eFloat4:
      case eFloat8: n = snprintf(at, room, "\t%g", SdifValueToDouble(p, type)); break;
      // Going through double loses nothing for integers of up to four bytes, since a double holds
      // 53-bit integers exactly.
      case eInt1: case eInt2: case eInt4: n = snprintf(at, room, "\t%d", int(SdifValueToDouble(p, type))); break;
      case eUInt1: case eUInt2: case eUInt4: n = snprintf(at, room, "\t%u", unsigned(SdifValueToDouble(p, type))); break;
      case eChar: n = snprintf(at, room, "\t'%c'", char(p[0])); break;
      // A known type without a case adds no text, but the pointer still moves on by its width.
      default: break;
    }
    // snprintf returns the length it wanted, not what it stored, so the advance is limited to the
    // room - 1 characters really in the buffer. That also keeps a place for the final newline.
    if (n > 0) used += size_t(n) < room ? size_t(n) : room - 1;
  }
  buffer[used++] = '\n';
  return total + fwrite(buffer, 1, used, file->TextStream);
}

// ---- in-memory serialisation ----
static int append(SdifStringS *t, const char *text) { return SdifStringAppend(t, text); }
static int appendSig(SdifStringS *t, SdifSignature s) { return SdifStringAppend(t, SdifSignatureToString(s)); }

// Uses tabs and newlines without braces or ';', the plain form that
// SdifFNameValueLCurrNVTfromString splits. With no current table nothing is appended and the
// result is still 1.
int SdifFNameValueLCurrNVTtoSdifString(SdifFileS *file, SdifStringS *text) {
  int ok = 1;
  if (SdifNameValueTableS *t = file->NameValues->CurrNVT) {
    SdifHashTableIteratorS it{};
    for (SdifHashTableIteratorInitLoop(&it, t->PairTable); SdifHashTableIteratorIsNext(&it);) {
      SdifNameValueS *p = static_cast<SdifNameValueS *>(SdifHashTableIteratorGetNext(&it));
      // & instead of && makes every append run even after one has failed, while ok keeps the
      // failure to the end.
      ok &= append(text, p->Name) & append(text, "\t") & append(text, p->Value) & append(text, "\n");
    }
  }
  return ok;
}

int SdifFOneMatrixTypeToSdifString(SdifMatrixTypeS *t, SdifStringS *text) {
  // Having no columns to write counts as success, so such a type does not spoil the result of the
  // whole table.
  if (SdifListIsEmpty(t->ColumnList)) return 1;
  int ok = append(text, "  1MTD  ") & appendSig(text, t->Signature) & append(text, "\t{");
  for (SdifListNodeS *n = t->ColumnList->Head; n; n = n->Next) {
    if (n != t->ColumnList->Head) ok &= append(text, ", ");
    ok &= append(text, static_cast<SdifColumnDefS *>(n->Obj)->Name);
  }
  return ok & append(text, "}\n");
}

int SdifFAllMatrixTypeToSdifString(SdifFileS *file, SdifStringS *text) {
  int ok = 1;
  SdifHashTableIteratorS it{};
  for (SdifHashTableIteratorInitLoop(&it, file->MatrixTypesTable); SdifHashTableIteratorIsNext(&it);)
    ok &= SdifFOneMatrixTypeToSdifString(static_cast<SdifMatrixTypeS *>(SdifHashTableIteratorGetNext(&it)), text);
  return ok;
}

int SdifFOneComponentToSdifString(SdifComponentS *c, SdifStringS *text) {
  return append(text, "\t  ") & appendSig(text, c->MtrxS) & append(text, "\t") & append(text, c->Name) &
         append(text, ";\n");
}

int SdifFOneFrameTypeToSdifString(SdifFrameTypeS *t, SdifStringS *text) {
  if (t->ComponentCount == 0) return 1;
  int ok = append(text, "  1FTD  ") & appendSig(text, t->Signature) & append(text, "\n\t{\n");
  // Same range as in SdifFPutOneFrameType: only the last ComponentCount components belong to this
  // type.
  for (uint32_t num = t->NbComponent - t->ComponentCount + 1; num <= t->NbComponent; ++num)
    if (SdifComponentS *c = SdifFrameTypeGetNthComponent(t, num)) ok &= SdifFOneComponentToSdifString(c, text);
  return ok & append(text, "\t}\n");
}

int SdifFAllFrameTypeToSdifString(SdifFileS *file, SdifStringS *text) {
  int ok = 1;
  SdifHashTableIteratorS it{};
  for (SdifHashTableIteratorInitLoop(&it, file->FrameTypesTable); SdifHashTableIteratorIsNext(&it);)
    ok &= SdifFOneFrameTypeToSdifString(static_cast<SdifFrameTypeS *>(SdifHashTableIteratorGetNext(&it)), text);
  return ok;
}

int SdifFOneStreamIDToSdifString(SdifStringS *text, SdifStreamIDS *e) {
  // Ten digits for the largest 32-bit id, 4294967295, and the terminator fit with room to spare.
  char id[16];
  snprintf(id, sizeof id, "%u", e->NumID);
  return append(text, " ") & append(text, id) & append(text, " ") & append(text, e->Source) & append(text, ":") &
         append(text, e->TreeWay) & append(text, ";") & append(text, "\n");
}

// An empty table gives 1. After a failed entry the loop still goes through the remaining ones, so
// a result of 0 can come with a partly filled text.
int SdifFAllStreamIDToSdifString(SdifFileS *file, SdifStringS *text) {
  int ok = 1;
  SdifHashTableIteratorS it{};
  for (SdifHashTableIteratorInitLoop(&it, file->StreamIDsTable->EntryTable); SdifHashTableIteratorIsNext(&it);)
    ok &= SdifFOneStreamIDToSdifString(text, static_cast<SdifStreamIDS *>(SdifHashTableIteratorGetNext(&it)));
  return ok;
}
