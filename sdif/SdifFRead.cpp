#include "SdifFRead.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "SdifFile.h"

int SdifFGetSignature(SdifFileS *file, size_t *count) { return SdiffReadSignature(&file->CurrSignature, file, count); }

int64_t SdifFBytesLeft(SdifFileS *file) {
  if (file->FileLength < 0 || !file->Stream) return -1;
  off_t pos = ftello(file->Stream);
  if (pos < 0) return -1;
  int64_t left = file->FileLength - int64_t(pos);
  return left < 0 ? 0 : left;
}

static uint32_t currPosition(SdifFileS *file) {
  long p = file->Stream ? ftell(file->Stream) : -1;
  return p < 0 ? 0 : uint32_t(p);
}

size_t SdifFReadGeneralHeader(SdifFileS *file) {
  file->ChunkStart = currPosition(file);
  size_t count = 0;
  SdifFGetSignature(file, &count);
  SdifInt4 size = 0;
  if (SdiffReadInt4(&size, 1, file) == 1) count += 4;
  file->ChunkSize = size;
  if (SdiffReadUInt4(&file->FormatVersion, 1, file) == 1) count += 4;
  if (SdiffReadUInt4(&file->TypesVersion, 1, file) == 1) count += 4;
  if (file->CurrSignature != eSDIF) {
    _SdifFErrorF(file, eTagBadHeader, "%s not correctly read", "SDIF");
    return 0;
  }
  if (size < 8 || size > 8 + 1024) {
    _SdifFErrorF(file, eTagBadHeader, "general header size %d outside 8 to 1032", int(size));
    return 0;
  }
  SdifFReadPadding(file, uint32_t(size - 8));
  if (file->FormatVersion == SDIF_FORMAT_VERSION) return count;
  if (file->FormatVersion < SDIF_FORMAT_VERSION)
    _SdifFErrorF(file, eTagBadFormatVersion,
                 "File is in an old SDIF format version (%d).  The library (version %d) is not backwards compatible.",
                 int(file->FormatVersion), SDIF_FORMAT_VERSION);
  else
    _SdifFErrorF(file, eTagBadFormatVersion, "file is in a newer SDIF format version (%d) than the library (%d)",
                 int(file->FormatVersion), SDIF_FORMAT_VERSION);
  return 0;
}

size_t SdifFReadAllASCIIChunks(SdifFileS *file) {
  size_t count = 0;
  for (;;) {
    if (SdifFFatalSeen(file)) {
      file->CurrSignature = 0;
      return count;
    }
    if (SdifFGetSignature(file, &count) == SDIF_EOF_CODE) return count;
    const uint32_t fatalBefore = SdifFatalReportCount();
    const SdifSignature chunk = file->CurrSignature;
    switch (chunk) {
      case e1NVT:
        SdifNameValuesLNewTable(file->NameValues, SDIF_NVT_STREAM_ID);
        count += SdifFReadNameValueLCurrNVT(file);
        break;
      case e1TYP: count += SdifFReadAllType(file); break;
      case e1IDS: count += SdifFReadAllStreamID(file); break;
      default: return count;
    }
    // The text scanners report a fatal failure (a token too long) without the
    // file; where the process goes on (a plug-in), the file must still fail,
    // or a loader would take the chunk's broken declarations for good ones.
    if (SdifFatalReportCount() != fatalBefore && !SdifFFatalSeen(file)) {
      char text[64];
      snprintf(text, sizeof text, "in chunk '%s'", SdifSignatureToString(chunk));
      SdifInsertTailError(file->Errors, file->ErrorCount, SdifLastFatalReportTag(), text);
    }
  }
}

// The data ended where a matrix of the chunk should start: the file is cut, and
// what the chunk declared is lost, so it is not passed over in silence.
void SdifFChunkEndedEarly(SdifFileS *file, uint32_t matricesRead) {
  if (SdifFFatalSeen(file)) return;
  _SdifFErrorF(file, eTagEndOfFile, "chunk '%s' ends after %u of its %u matrices",
               SdifSignatureToString(file->CurrFramH->Signature), matricesRead, file->CurrFramH->NbMatrix);
}

// Size check of an ASCII chunk; a chunk that declares more bytes than its
// matrices used is skipped to its declared end so that what follows stays aligned.
// A declared end past the end of the file is a wrong size, not data: skipping
// to it would drop every frame, so reading goes on after the matrices. On a
// stream the end is not known before: a skip that runs out of data is reported.
static size_t finishChunk(SdifFileS *file, const char *name, size_t bytes) {
  if (uint32_t(file->ChunkSize) == SDIF_UNKNOWN_SIZE) return bytes;
  uint64_t expected = uint64_t(uint32_t(file->ChunkSize)) + 4;
  if (bytes != expected) {
    char text[128];
    snprintf(text, sizeof text, "erreur size %s: lu: %lu  Attendu: %lu\n", name, (unsigned long)(bytes - 4),
             (unsigned long)uint32_t(file->ChunkSize));
    fprintf(SdifStdErr ? SdifStdErr : stderr, "*Sdif* %s\n", text);
    int64_t left = SdifFBytesLeft(file);
    if (bytes < expected && !SdifFFatalSeen(file) && (left < 0 || uint64_t(left) >= expected - bytes)) {
      size_t skipped = SdifFSkip(file, expected - bytes);
      if (skipped < expected - bytes)
        _SdifFErrorF(file, eTagEndOfFile, "chunk '%s' declares %llu bytes, the data ends after %llu", name,
                     (unsigned long long)(expected - 4), (unsigned long long)(bytes + skipped - 4));
      bytes += skipped;
    }
  }
  return bytes;
}

size_t SdifFReadNameValueLCurrNVT(SdifFileS *file) {
  size_t bytes = SdifFReadFrameHeader(file);
  file->ChunkSize = int32_t(file->CurrFramH->Size);
  if (SdifFFatalSeen(file)) return bytes;
  bytes += SdifFGetNameValueLCurrNVT(file);
  return finishChunk(file, "1NVT", bytes);
}

// Reads every text matrix of a "1TYP" or "1IDS" chunk; parse() takes each text.
template <class Parse>
static size_t readTextMatrices(SdifFileS *file, Parse parse) {
  size_t bytes = 0;
  for (uint32_t m = 0; m < file->CurrFramH->NbMatrix && !SdifFFatalSeen(file); ++m) {
    SdifStringS *text = SdifStringNew();
    if (!text) break;
    size_t n = SdifFReadTextMatrix(file, text);
    if (n == 0) {
      SdifStringFree(text);
      SdifFChunkEndedEarly(file, m);
      break;
    }
    bytes += n;
    if (!SdifFFatalSeen(file)) parse(text);
    SdifStringFree(text);
  }
  return bytes;
}

size_t SdifFReadAllType(SdifFileS *file) {
  size_t bytes = SdifFReadFrameHeader(file);
  file->ChunkSize = int32_t(file->CurrFramH->Size);
  if (SdifFFatalSeen(file)) return bytes;
  if (file->CurrFramH->NbMatrix == 0)
    bytes += SdifFGetAllType(file, 's');
  else
    bytes += readTextMatrices(file, [file](SdifStringS *t) { SdifFGetAllTypefromSdifString(file, t); });
  return finishChunk(file, "1TYP", bytes);
}

size_t SdifFReadAllStreamID(SdifFileS *file) {
  size_t bytes = SdifFReadFrameHeader(file);
  file->ChunkSize = int32_t(file->CurrFramH->Size);
  if (SdifFFatalSeen(file)) return bytes;
  if (file->CurrFramH->NbMatrix == 0)
    bytes += SdifFGetAllStreamID(file, 's');
  else
    bytes += readTextMatrices(file, [file](SdifStringS *t) { SdifFGetAllStreamIDfromSdifString(file, t); });
  return finishChunk(file, "1IDS", bytes);
}

size_t SdifFReadFrameHeader(SdifFileS *file) {
  uint32_t pos = currPosition(file);
  file->ChunkStart = pos >= 4 ? pos - 4 : 0;
  if (!SdifFCreateCurrFramH(file, file->CurrSignature)) return 0;
  SdifFrameHeaderS *h = file->CurrFramH;
  size_t count = 0;
  if (SdiffReadUInt4(&h->Size, 1, file) == 1) count += 4;
  if (SdiffReadFloat8(&h->Time, 1, file) == 1) count += 8;
  if (SdiffReadUInt4(&h->NumID, 1, file) == 1) count += 4;
  if (SdiffReadUInt4(&h->NbMatrix, 1, file) == 1) count += 4;
  file->CurrMtrxT = nullptr;
  file->CurrFramT = SdifTestFrameType(file, h->Signature);
  if (file->CurrFramT) {
    // The count comes from the file: the table starts small and grows on use.
    SdifReInitSignatureTab(file->MatricesSeen, h->NbMatrix < 64 ? h->NbMatrix : 64);
  }
  return count;
}

size_t SdifFReadMatrixHeader(SdifFileS *file) {
  SdifMatrixHeaderS *h = SdifFCreateCurrMtrxH(file);
  if (!h) return 0;
  size_t count = 0;
  if (SdiffReadSignature(&h->Signature, file, &count) == SDIF_EOF_CODE) {
    h->Signature = 0;
    return 0;
  }
  SdifUInt4 fields[3] = {0, 0, 0};
  size_t n = SdiffReadUInt4(fields, 3, file);
  count += 4 * n;
  if (n < 3) return count;
  h->DataType = fields[0];
  h->NbRow = fields[1];
  h->NbCol = fields[2];
  file->CurrOneRow->DataType = h->DataType;

  // Sizes from the header are checked against what is left before anything is
  // allocated or read for them.
  uint64_t width = SdifDataTypeIsKnownQuiet(h->DataType) ? SdifSizeofDataType(h->DataType) : 4;
  uint64_t rowBytes = uint64_t(h->NbCol) * width;
  uint64_t dataBytes = SdifMulSaturate(rowBytes, h->NbRow);
  int64_t left = SdifFBytesLeft(file);
  uint64_t limit = left >= 0 ? uint64_t(left) : SDIF_MAX_STREAM_MATRIX_BYTES;
  if (left >= 0 && dataBytes > limit) {
    _SdifFErrorF(file, eTagEndOfFile, "Matrix '%s' of %u rows and %u columns needs %llu bytes, %llu left",
                 SdifSignatureToString(h->Signature), h->NbRow, h->NbCol, (unsigned long long)dataBytes,
                 (unsigned long long)limit);
    file->CurrOneRow->NbData = 0;
    return count;
  }
  // On a stream the length is not known: what is bounded there is the one row
  // allocated here (a whole matrix read at once is bounded where it is read).
  if (left < 0 && h->NbRow > 0 && rowBytes > limit) {
    _SdifFErrorF(file, eTagEndOfFile,
                 "Matrix '%s' row of %u columns needs %llu bytes, more than the %llu a stream may use",
                 SdifSignatureToString(h->Signature), h->NbCol, (unsigned long long)rowBytes,
                 (unsigned long long)limit);
    file->CurrOneRow->NbData = 0;
    return count;
  }
  SdifFTestMatrixHeader(file);
  // Rows are always sized from the header (an unknown data type reads as Float4),
  // so that reading them keeps the stream aligned whatever the check said.
  // A matrix without rows may name any column count; its row is never read,
  // so it is not grown beyond what the file could hold.
  SdifUInt4 rowType = SdifDataTypeIsKnownQuiet(h->DataType) ? h->DataType : SdifUInt4(eFloat4);
  SdifReInitOneRow(file->CurrOneRow, rowType, (h->NbRow == 0 && rowBytes > limit) ? 0 : h->NbCol);
  return count;
}

static size_t readValues(SdifFileS *file, unsigned char *dst, SdifUInt4 type, uint64_t n) {
  switch (type) {
    case eFloat8: return SdiffReadFloat8(reinterpret_cast<SdifFloat8 *>(dst), size_t(n), file);
    case eInt2: case eUInt2: return SdiffReadInt2(reinterpret_cast<SdifInt2 *>(dst), size_t(n), file);
    case eInt1: case eUInt1: case eChar: return SdiffReadInt1(reinterpret_cast<SdifInt1 *>(dst), size_t(n), file);
    case eInt4: case eUInt4: case eFloat4:
    default: return SdiffReadFloat4(reinterpret_cast<SdifFloat4 *>(dst), size_t(n), file);
  }
}

size_t SdifFReadOneRow(SdifFileS *file) {
  SdifOneRowS *row = file->CurrOneRow;
  SdifUInt4 type = row->DataType;
  if (!SdifDataTypeKnown(type)) {
    _SdifFErrorF(file, eTagDataTypeNotSupported, "OneRow 0x%04x, then Float4 used", type);
    type = eFloat4;
    if (!SdifReInitOneRow(row, type, row->NbData)) return 0;
  }
  uint32_t width = SdifSizeofDataType(type);
  return readValues(file, row->Data, type, row->NbData) * width;
}

size_t SdifFReadMatrixData(SdifFileS *file) {
  if (!file->CurrMtrxH) return 0;
  SdifMatrixHeaderS *h = file->CurrMtrxH;
  SdifUInt4 type = h->DataType;
  if (!SdifDataTypeKnown(type)) {
    _SdifFErrorF(file, eTagDataTypeNotSupported, "SdifFReadMatrixData 0x%04x, then Float4 used", type);
    type = eFloat4;
    h->DataType = eFloat4;
  }
  uint64_t values = uint64_t(h->NbRow) * h->NbCol;
  uint64_t bytes = SdifMulSaturate(values, SdifSizeofDataType(type));
  int64_t left = SdifFBytesLeft(file);
  uint64_t limit = left >= 0 ? uint64_t(left) : SDIF_MAX_STREAM_MATRIX_BYTES;
  if (bytes > limit) {
    // On a stream nothing is known to be left: the bound is what refuses it.
    _SdifFErrorF(file, eTagEndOfFile,
                 left >= 0 ? "matrix data of %llu bytes, %llu left"
                           : "matrix data of %llu bytes, more than the %llu a stream may use",
                 (unsigned long long)bytes, (unsigned long long)limit);
    return 0;
  }
  if (!SdifMatrixDataUpdateHeader(file->CurrMtrxData, h)) {
    _SdifFError(file, eTagAllocation, "not enough memory for Matrix Data header update");
    return 0;
  }
  size_t read = readValues(file, file->CurrMtrxData->Data, type, values) * SdifSizeofDataType(type);
  if (values > 0 && read == 0) return 0;
  return read + SdifFReadPadding(file, SdifPaddingCalculate(read));
}

size_t SdifFReadPadding(SdifFileS *file, uint32_t n) {
  if (n > 1024) {
    _SdifFErrorF(file, eTagBadHeader, "padding of %u bytes refused (at most 1024)", n);
    return 0;
  }
  if (n == 0) return 0;
  unsigned char scratch[1024];
  return Sdiffread(scratch, 1, n, file);
}

size_t SdifFReadUndeterminatedPadding(SdifFileS *file) {
  size_t n = 0;
  int c;
  while (file->Stream && (c = fgetc(file->Stream)) != EOF) {
    if (c != ' ') {
      ungetc(c, file->Stream);
      break;
    }
    ++n;
  }
  return n;
}

size_t SdifFReadTextMatrixData(SdifFileS *file, SdifStringS *text) {
  SdifMatrixHeaderS *h = file->CurrMtrxH;
  // All rows x columns values are read, whatever the column count, so that the
  // stream stays aligned; the header was checked against the file already.
  uint64_t width = SdifDataTypeIsKnownQuiet(h->DataType) ? SdifSizeofDataType(h->DataType) : 4;
  uint64_t n = SdifMulSaturate(uint64_t(h->NbRow) * h->NbCol, width);
  int64_t left = SdifFBytesLeft(file);
  uint64_t limit = left >= 0 ? uint64_t(left) : SDIF_MAX_STREAM_MATRIX_BYTES;
  if (n > limit) {
    _SdifFErrorF(file, eTagEndOfFile,
                 left >= 0 ? "text matrix of %llu bytes, %llu left"
                           : "text matrix of %llu bytes, more than the %llu a stream may use",
                 (unsigned long long)n, (unsigned long long)limit);
    return 0;
  }
  if (n == 0) return 0;
  char *bytes = static_cast<char *>(std::calloc(size_t(n) + 1, 1));
  if (!bytes) {
    _SdifFError(file, eTagAllocation, "text matrix data");
    return 0;
  }
  size_t read = Sdiffread(bytes, 1, size_t(n), file);
  size_t len = strnlen(bytes, read);
  SdifStringAppendBytes(text, bytes, len);
  std::free(bytes);
  return read;
}

size_t SdifFReadTextMatrix(SdifFileS *file, SdifStringS *text) {
  size_t header = SdifFReadMatrixHeader(file);
  if (header == 0 || SdifFFatalSeen(file)) return header;
  size_t data = SdifFReadTextMatrixData(file, text);
  return header + data + SdifFReadPadding(file, SdifPaddingCalculate(data));
}

size_t SdifFReadChunkSize(SdifFileS *file) {
  SdifInt4 size = 0;
  SdiffReadInt4(&size, 1, file);
  file->ChunkSize = size;
  return 4;
}

size_t SdifFReadOneMatrixType(SdifFileS *file) { return SdifFGetOneMatrixType(file, 's'); }
size_t SdifFReadOneFrameType(SdifFileS *file) { return SdifFGetOneFrameType(file, 's'); }

size_t SdifFReadAndIgnore(SdifFileS *file, uint64_t n) {
  unsigned char scratch[1024];
  uint64_t done = 0;
  while (done < n && file->Stream) {
    size_t piece = n - done < sizeof scratch ? size_t(n - done) : sizeof scratch;
    size_t got = fread(scratch, 1, piece, file->Stream);
    done += got;
    if (got == 0) break;
  }
  return size_t(done);
}

size_t SdifFSkip(SdifFileS *file, uint64_t n) {
  if (n == 0 || !file->Stream) return 0;
  if (!file->Seekable) return SdifFReadAndIgnore(file, n);
  int64_t left = SdifFBytesLeft(file);
  uint64_t step = (left >= 0 && uint64_t(left) < n) ? uint64_t(left) : n;
  if (fseeko(file->Stream, off_t(step), SEEK_CUR) == 0) return size_t(step);
  if (errno == ESPIPE) return SdifFReadAndIgnore(file, n);
  return 0;
}

size_t SdifFSkipOneRow(SdifFileS *file) {
  SdifMatrixHeaderS *h = file->CurrMtrxH;
  uint32_t width = SdifDataTypeIsKnownQuiet(h->DataType) ? SdifSizeofDataType(h->DataType) : 4;
  return SdifFSkip(file, uint64_t(h->NbCol) * width);
}

size_t SdifFSkipMatrixData(SdifFileS *file) {
  SdifMatrixHeaderS *h = file->CurrMtrxH;
  uint32_t width = SdifDataTypeIsKnownQuiet(h->DataType) ? SdifSizeofDataType(h->DataType) : 4;
  uint64_t n = SdifMulSaturate(uint64_t(h->NbRow) * h->NbCol, width);
  return SdifFSkip(file, n + SdifPaddingCalculate(n));
}

size_t SdifFSkipMatrix(SdifFileS *file) {
  size_t header = SdifFReadMatrixHeader(file);
  if (header == 0 || SdifFFatalSeen(file)) return header;
  return header + SdifFSkipMatrixData(file);
}

size_t SdifFSkipFrameData(SdifFileS *file) {
  SdifFrameHeaderS *h = file->CurrFramH;
  if (h->Size != SDIF_UNKNOWN_SIZE) {
    if (h->Size < 16) {
      _SdifFErrorF(file, eTagBadHeader, "frame size %u below the 16 bytes of its header", h->Size);
      return 0;
    }
    uint64_t n = uint64_t(h->Size) - 16;
    size_t done = SdifFSkip(file, n);
    if (done < n) {
      _SdifFErrorF(nullptr, eTagEndOfFile, "Skip  FrameData %s ID:%u T:%g\n", SdifSignatureToString(h->Signature),
                   h->NumID, h->Time);
      return 0;
    }
    return done;
  }
  size_t total = 0;
  for (uint32_t m = 0; m < h->NbMatrix; ++m) {
    size_t header = SdifFReadMatrixHeader(file);
    size_t data = (header && !SdifFFatalSeen(file)) ? SdifFSkipMatrixData(file) : 0;
    if (header == 0 && data == 0) {
      _SdifFErrorF(nullptr, eTagEndOfFile, "Skip Matrix %d in FrameData %s ID:%u T:%g\n", int(m),
                   SdifSignatureToString(h->Signature), h->NumID, h->Time);
      return 0;
    }
    total += header + data;
    if (SdifFFatalSeen(file)) break;
  }
  return total;
}
