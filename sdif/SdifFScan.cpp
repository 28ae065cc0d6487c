/*
 * Parses the text form of SDIF from the handle's TextStream. The chunk loop reads a four-character
 * name and hands the body to the SdifFGet parsers, which the binary reader shares; the argument
 * 't' selects the text stream where the reader passes 's'. Frames follow in a fixed order: the
 * frame signature must already be in CurrSignature, then come the frame header, each matrix header
 * and its rows. Results stay in the handle's current headers and current row, so the next scan
 * overwrites them.
 */
#include "SdifFScan.h"

#include <cstring>

#include "SdifFile.h"

// Returns 0 both without a text stream and for a wrong signature; only the second case leaves an
// error on the handle.
size_t SdifFScanGeneralHeader(SdifFileS *file) {
  if (!file->TextStream) return 0;
  size_t count = 0;
  SdiffGetSignature(file->TextStream, &file->CurrSignature, &count);
  if (file->CurrSignature != eSDIF) {
    char a[5];
    std::memcpy(a, SdifSignatureToString(file->CurrSignature), 5);
    _SdifFErrorF(file, eTagBadHeader, "'%s' not correctly read\t: '%s'.", "SDIF", a);
    return 0;
  }
  return count;
}

// "{" and pair lines up to "}" into the current table.
static size_t scanNameValueBody(SdifFileS *file) {
  size_t count = 0;
  char word[SDIF_TOKEN_SIZE];
  // Reading stops at the first of these separators. Nothing but the brace is expected here, so a
  // non-empty word is passed on as a further condition of the check.
  int ch = SdiffGetStringUntil(file->TextStream, word, SDIF_TOKEN_SIZE, &count, ",;{}:");
  if (!SdifTestCharEnd(file, ch, '{', word, word[0] != 0, "Begin of NameValue Table declarations")) return count;
  // SdifFGetOneNameValue returns the character that ended the pair, not a count, so the size comes
  // from stream positions: 120 before and 180 after adds 60. On a pipe ftell fails and the pairs
  // are left out of the count.
  long before = ftell(file->TextStream);
  // The body runs at least once, so in an empty table the closing brace is still consumed by
  // SdifFGetOneNameValue.
  do {
    ch = SdifFGetOneNameValue(file, 't');
  } while (ch != '}' && ch != SDIF_EOF_CODE);
  long after = ftell(file->TextStream);
  if (before >= 0 && after >= before) count += size_t(after - before);
  return count;
}

size_t SdifFScanNameValueLCurrNVT(SdifFileS *file) { return file->TextStream ? scanNameValueBody(file) : 0; }

size_t SdifFScanAllASCIIChunks(SdifFileS *file) {
  if (!file->TextStream) return 0;
  size_t count = 0;
  for (;;) {
    int ch = SdiffGetSignature(file->TextStream, &file->CurrSignature, &count);
    // The end of the text alone does not stop the loop: a name that touches the end still has a
    // signature and is dispatched below.
    if (ch == SDIF_EOF_CODE && file->CurrSignature == 0) return count;
    switch (file->CurrSignature) {
      case e1IDS: count += SdifFGetAllStreamID(file, 't'); break;
      case e1NVT:
        // The pairs go into the current table, so a new one is opened first; without it a second
        // 1NVT chunk would be merged into the first.
        SdifNameValuesLNewTable(file->NameValues, SDIF_NVT_STREAM_ID);
        count += scanNameValueBody(file);
        break;
      case e1TYP: count += SdifFGetAllType(file, 't'); break;
      // Either name ends the chunks normally. It stays in CurrSignature, where the caller can see
      // which one it was.
      case eSDFC:
      case eENDF: return count;
      case eENDC:
        _SdifFError(file, eTagSyntaxError, "Attempt to read 'SDFC' failed");
        return count;
      default:
        // An unknown name is reported and passed over; the next word is then tried as a chunk
        // name.
        _SdifFErrorF(file, eTagSyntaxError, "It is not a chunk name : '%s'", SdifSignatureToString(file->CurrSignature));
        break;
    }
    if (feof(file->TextStream)) return count;
  }
}

size_t SdifFScanMatrixType(SdifFileS *file) { return SdifFGetOneMatrixType(file, 't'); }
size_t SdifFScanFrameType(SdifFileS *file) { return SdifFGetOneFrameType(file, 't'); }
size_t SdifFScanAllType(SdifFileS *file) { return SdifFGetAllType(file, 't'); }
size_t SdifFScanAllStreamID(SdifFileS *file) { return SdifFGetAllStreamID(file, 't'); }

// Reads the matrix count, stream ID and time, in that order: "2 1 0.5" gives NbMatrix 2, NumID 1
// and Time 0.5. The header is filled even when the frame type is unknown, but the result is then
// 0.
int SdifFScanFrameHeader(SdifFileS *file) {
  if (!file->TextStream || !SdifFCreateCurrFramH(file, file->CurrSignature)) return 0;
  SdifFrameHeaderS *h = file->CurrFramH;
  // The text gives no byte size for a frame.
  h->Size = SDIF_UNKNOWN_SIZE;
  if (fscanf(file->TextStream, "%u", &h->NbMatrix) != 1) h->NbMatrix = 0;
  if (fscanf(file->TextStream, "%u", &h->NumID) != 1) h->NumID = 0;
  if (fscanf(file->TextStream, "%lg", &h->Time) != 1) h->Time = 0;
  file->CurrFramT = SdifTestFrameType(file, h->Signature);
  // The count comes from the text, so the table starts with at most 64 places.
  if (file->CurrFramT) SdifReInitSignatureTab(file->MatricesSeen, h->NbMatrix < 64 ? h->NbMatrix : 64);
  return file->CurrFramT != nullptr;
}

int SdifFScanMatrixHeader(SdifFileS *file) {
  if (!file->TextStream || !SdifFCreateCurrMtrxH(file)) return 0;
  SdifMatrixHeaderS *h = file->CurrMtrxH;
  size_t count = 0;
  SdiffGetSignature(file->TextStream, &h->Signature, &count);
  int type = 0;
  // The %i conversion accepts hexadecimal as well as decimal, so 0x0004 and 4 give the same type.
  if (fscanf(file->TextStream, "%i", &type) != 1) return 0;
  // Alternative numbers for the two float types are mapped to the enum values before the header is
  // checked and the row is sized.
  if (type == 1 || type == 32) type = eFloat4;
  if (type == 2 || type == 64) type = eFloat8;
  h->DataType = SdifUInt4(type);
  if (fscanf(file->TextStream, "%u", &h->NbRow) != 1 || fscanf(file->TextStream, "%u", &h->NbCol) != 1) return 0;
  if (!SdifFTestMatrixHeader(file)) return 0;
  // A row of a text form cannot be longer than what a stream may hold.
  if (uint64_t(h->NbCol) * SdifSizeofDataType(h->DataType) > SDIF_MAX_STREAM_MATRIX_BYTES) {
    // With 8-byte values the limit of 2^28 bytes allows 33554432 columns.
    _SdifFErrorF(file, eTagSyntaxError, "row of %u columns is too long", h->NbCol);
    return 0;
  }
  return SdifReInitOneRow(file->CurrOneRow, h->DataType, h->NbCol) != nullptr;
}

// Needs a successful SdifFScanMatrixHeader first, because the type and number of values come from
// the row it sized.
int SdifFScanOneRow(SdifFileS *file) {
  SdifOneRowS *r = file->CurrOneRow;
  FILE *s = file->TextStream;
  if (!s) return 0;
  size_t n = r->NbData;
  switch (r->DataType) {
    case eFloat4: return SdiffScanFloat4(s, reinterpret_cast<SdifFloat4 *>(r->Data), n);
    case eFloat8: return SdiffScanFloat8(s, reinterpret_cast<SdifFloat8 *>(r->Data), n);
    case eInt1: return SdiffScanInt1(s, reinterpret_cast<SdifInt1 *>(r->Data), n);
    case eInt2: return SdiffScanInt2(s, reinterpret_cast<SdifInt2 *>(r->Data), n);
    case eInt4: return SdiffScanInt4(s, reinterpret_cast<SdifInt4 *>(r->Data), n);
    case eUInt1: return SdiffScanUInt1(s, reinterpret_cast<SdifUInt1 *>(r->Data), n);
    case eUInt2: return SdiffScanUInt2(s, reinterpret_cast<SdifUInt2 *>(r->Data), n);
    case eUInt4: return SdiffScanUInt4(s, reinterpret_cast<SdifUInt4 *>(r->Data), n);
    case eChar: return SdiffScanChar(s, reinterpret_cast<SdifChar *>(r->Data), n);
    default:
      _SdifFErrorF(file, eTagDataTypeNotSupported, "in text file, OneRow 0x%04x, then Float4 used", r->DataType);
      // The row is sized again for Float4 before the scan, so that its buffer matches the n values
      // about to be stored.
      if (!SdifReInitOneRow(r, eFloat4, r->NbData)) return 0;
      return SdiffScanFloat4(s, reinterpret_cast<SdifFloat4 *>(r->Data), n);
  }
}
