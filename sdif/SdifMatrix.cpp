#include "SdifMatrix.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "SdifErrMess.h"
#include "SdifHard_OS.h"
#include "SdifHash.h"
#include "SdifMatrixType.h"

SdifMatrixHeaderS *SdifCreateMatrixHeader(SdifSignature signature, SdifUInt4 dataType, SdifUInt4 nbRow,
                                          SdifUInt4 nbCol) {
  SdifMatrixHeaderS *h = static_cast<SdifMatrixHeaderS *>(std::malloc(sizeof(SdifMatrixHeaderS)));
  if (!h) {
    _SdifError(eTagAllocation, "MatrixHeader allocation");
    return nullptr;
  }
  *h = {signature, dataType, nbRow, nbCol};
  return h;
}

SdifMatrixHeaderS *SdifCreateMatrixHeaderEmpty() { return SdifCreateMatrixHeader(0, eFloat4, 0, 0); }

void SdifKillMatrixHeader(SdifMatrixHeaderS *h) {
  if (!h) {
    _SdifError(eTagFreeNull, "MatrixHeader free");
    return;
  }
  std::free(h);
}

uint64_t SdifSizeOfMatrixData(const SdifMatrixHeaderS *h) {
  return SdifMulSaturate(SdifMulSaturate(h->NbRow, h->NbCol), SdifSizeofDataType(h->DataType));
}

uint64_t SdifSizeOfMatrix(SdifUInt4 dataType, SdifUInt4 nbRow, SdifUInt4 nbCol) {
  uint64_t data = SdifMulSaturate(SdifMulSaturate(nbRow, nbCol), SdifSizeofDataType(dataType));
  if (data > UINT64_MAX - 24) return UINT64_MAX;
  uint64_t n = 16 + data;
  return n + SdifPaddingCalculate(n);
}

double SdifValueToDouble(const unsigned char *p, SdifUInt4 dataType) {
  switch (dataType) {
    case eFloat8: { double v; std::memcpy(&v, p, 8); return v; }
    case eInt1: case eChar: return double(int8_t(p[0]));
    case eUInt1: return double(p[0]);
    case eInt2: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case eUInt2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case eInt4: { int32_t v; std::memcpy(&v, p, 4); return v; }
    case eUInt4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    case eFloat4:
    default: { float v; std::memcpy(&v, p, 4); return v; }
  }
}

// Truncation toward zero into 32 bits; values outside the range saturate.
static int64_t truncate32(double value) {
  if (std::isnan(value)) return 0;
  double t = std::trunc(value);
  if (t > 4294967295.0) t = 4294967295.0;
  if (t < -2147483648.0) t = -2147483648.0;
  return int64_t(t);
}

void SdifDoubleToValue(unsigned char *p, SdifUInt4 dataType, double value) {
  switch (dataType) {
    case eFloat8: std::memcpy(p, &value, 8); break;
    case eInt4: {
      double t = std::isnan(value) ? 0 : std::trunc(value);
      if (t > 2147483647.0) t = 2147483647.0;
      if (t < -2147483648.0) t = -2147483648.0;
      int32_t v = int32_t(t);
      std::memcpy(p, &v, 4);
      break;
    }
    case eInt2: case eUInt2: {
      uint16_t v = uint16_t(uint64_t(truncate32(value)) & 0xFFFF);
      std::memcpy(p, &v, 2);
      break;
    }
    case eInt1: case eUInt1: case eChar: p[0] = (unsigned char)(uint64_t(truncate32(value)) & 0xFF); break;
    case eUInt4: {
      double t = std::isnan(value) ? 0 : value;
      if (t < 0) t = 0;
      if (t > 4294967295.0) t = 4294967295.0;
      uint32_t v = uint32_t(t);
      std::memcpy(p, &v, 4);
      break;
    }
    case eFloat4:
    default: { float v = float(value); std::memcpy(p, &v, 4); break; }
  }
}

SdifOneRowS *SdifCreateOneRow(SdifUInt4 dataType, uint32_t granules) {
  if (granules == 0) {
    _SdifError(eTagAllocation, "NbGranuleAlloc of OneRow <= 0. You must protect it at upper level.");
    return nullptr;
  }
  if (!SdifDataTypeKnown(dataType)) {
    _SdifFErrorF(nullptr, eTagNotInDataTypeUnion, "Data of a OneRow : 0x%x", dataType);
    return nullptr;
  }
  SdifOneRowS *r = static_cast<SdifOneRowS *>(std::malloc(sizeof(SdifOneRowS)));
  if (!r) {
    _SdifError(eTagAllocation, "OneRow allocation");
    return nullptr;
  }
  r->Data = static_cast<unsigned char *>(std::calloc(granules, SDIF_GRANULE));
  if (!r->Data) {
    std::free(r);
    _SdifError(eTagAllocation, "OneRow->Data allocation");
    return nullptr;
  }
  r->DataType = dataType;
  r->NbData = 0;
  r->NbGranuleAlloc = granules;
  return r;
}

SdifOneRowS *SdifReInitOneRow(SdifOneRowS *r, SdifUInt4 dataType, SdifUInt4 nbData) {
  uint64_t need = uint64_t(nbData) * SdifSizeofDataType(dataType);
  uint64_t have = uint64_t(r->NbGranuleAlloc) * SDIF_GRANULE;
  if (need > have) {
    uint64_t granules = (need + SDIF_GRANULE - 1) / SDIF_GRANULE;
    void *grown = granules <= 0xFFFFFFFFu ? std::realloc(r->Data, size_t(granules * SDIF_GRANULE)) : nullptr;
    if (!grown) {
      _SdifError(eTagAllocation, "OneRow->Data RE-allocation");
      r->NbData = 0;  // keeps the invariant: an empty row is always safe to touch
      return nullptr;
    }
    r->Data = static_cast<unsigned char *>(grown);
    r->NbGranuleAlloc = uint32_t(granules);
  }
  r->DataType = dataType;
  r->NbData = nbData;
  return r;
}

void SdifKillOneRow(SdifOneRowS *r) {
  if (!r) {
    _SdifError(eTagFreeNull, "OneRow free");
    return;
  }
  if (!SdifDataTypeKnown(r->DataType)) _SdifFErrorF(nullptr, eTagNotInDataTypeUnion, "Data of a OneRow : 0x%x", r->DataType);
  if (!r->Data) _SdifError(eTagFreeNull, "OneRow->Data free");
  std::free(r->Data);
  std::free(r);
}

static uint32_t rowWidth(SdifUInt4 dataType) {
  return SdifDataTypeKnown(dataType) ? SdifSizeofDataType(dataType) : 4;
}

SdifOneRowS *SdifOneRowPutValue(SdifOneRowS *r, SdifUInt4 col, double value) {
  if (col < 1 || col > r->NbData) {
    _SdifFErrorF(nullptr, eTagBadArrayIndex, "OneRow Put Value Col : %d ", int(col));
    return r;
  }
  uint32_t w = rowWidth(r->DataType);
  SdifDoubleToValue(r->Data + size_t(col - 1) * w, SdifDataTypeKnown(r->DataType) ? r->DataType : eFloat4, value);
  return r;
}

double SdifOneRowGetValue(SdifOneRowS *r, SdifUInt4 col) {
  if (col < 1 || col > r->NbData) {
    _SdifFErrorF(nullptr, eTagBadArrayIndex, "OneRow Get Value Col : %d ", int(col));
    return SDIF_BAD_VALUE;
  }
  uint32_t w = rowWidth(r->DataType);
  return SdifValueToDouble(r->Data + size_t(col - 1) * w, SdifDataTypeKnown(r->DataType) ? r->DataType : eFloat4);
}

double SdifOneRowGetValueColName(SdifOneRowS *r, SdifMatrixTypeS *type, const char *name) {
  return SdifOneRowGetValue(r, SdifMatrixTypeGetNumColumnDef(type, name));
}

SdifMatrixDataS *SdifCreateMatrixData(SdifSignature signature, SdifUInt4 dataType, SdifUInt4 nbRow, SdifUInt4 nbCol) {
  SdifMatrixDataS *d = static_cast<SdifMatrixDataS *>(std::calloc(1, sizeof(SdifMatrixDataS)));
  if (!d) {
    _SdifError(eTagAllocation, "MatrixData allocation");
    return nullptr;
  }
  d->Header = SdifCreateMatrixHeader(signature, dataType, nbRow, nbCol);
  if (!d->Header) {
    std::free(d);
    return nullptr;
  }
  uint64_t bytes = SdifSizeOfMatrixData(d->Header);
  uint64_t size = SdifSizeOfMatrix(dataType, nbRow, nbCol);
  d->Size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
  d->Data = bytes <= 0xFFFFFFFFu ? static_cast<unsigned char *>(std::calloc(size_t(bytes ? bytes : 1), 1)) : nullptr;
  if (!d->Data) {
    _SdifError(eTagAllocation, "MatrixData->Data allocation");
    std::free(d->Header);
    std::free(d);
    return nullptr;
  }
  d->AllocSize = uint32_t(bytes);
  return d;
}

void SdifKillMatrixData(SdifMatrixDataS *d) {
  if (!d) return;
  std::free(d->Data);
  if (!d->SharedHeader) std::free(d->Header);
  std::free(d);
}

int SdifMatrixDataRealloc(SdifMatrixDataS *d, uint64_t n) {
  if (d->AllocSize >= n) return 1;
  uint64_t grown = (n / SDIF_GRANULE) * SDIF_GRANULE + SDIF_GRANULE;
  void *p = grown <= 0xFFFFFFFFu ? std::realloc(d->Data, size_t(grown)) : nullptr;
  if (!p) {
    _SdifFErrorF(nullptr, eTagAllocation, "MatrixData reallocation from %d to %d returned %p", int(d->AllocSize),
                 int(grown), (void *)nullptr);
    std::free(d->Data);
    d->Data = nullptr;
    d->AllocSize = 0;
    return 0;
  }
  d->Data = static_cast<unsigned char *>(p);
  d->AllocSize = uint32_t(grown);
  return 1;
}

int SdifMatrixDataUpdateHeader(SdifMatrixDataS *d, SdifMatrixHeaderS *h) {
  if (!d->SharedHeader) std::free(d->Header);
  d->Header = h;
  d->SharedHeader = 1;
  uint64_t size = SdifSizeOfMatrix(h->DataType, h->NbRow, h->NbCol);
  d->Size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
  return SdifMatrixDataRealloc(d, SdifSizeOfMatrixData(h));
}

static bool inRange(SdifMatrixDataS *d, SdifUInt4 row, SdifUInt4 col) {
  return d->Header && d->Data && row >= 1 && row <= d->Header->NbRow && col >= 1 && col <= d->Header->NbCol &&
         SdifSizeOfMatrixData(d->Header) <= d->AllocSize;
}

SdifMatrixDataS *SdifMatrixDataPutValue(SdifMatrixDataS *d, SdifUInt4 row, SdifUInt4 col, double value) {
  if (!inRange(d, row, col)) {
    _SdifFErrorF(nullptr, eTagBadArrayIndex, "SdifMatrixDataPutValue: row %d, col %d ", int(row), int(col));
    return d;
  }
  uint32_t w = rowWidth(d->Header->DataType);
  size_t index = size_t(row - 1) * d->Header->NbCol + (col - 1);
  SdifDoubleToValue(d->Data + index * w, SdifDataTypeKnown(d->Header->DataType) ? d->Header->DataType : eFloat4, value);
  return d;
}

double SdifMatrixDataGetValue(SdifMatrixDataS *d, SdifUInt4 row, SdifUInt4 col) {
  if (!inRange(d, row, col)) {
    _SdifFErrorF(nullptr, eTagBadArrayIndex, "SdifMatrixDataGetValue:  row %d, col %d", int(row), int(col));
    return SDIF_BAD_VALUE;
  }
  uint32_t w = rowWidth(d->Header->DataType);
  size_t index = size_t(row - 1) * d->Header->NbCol + (col - 1);
  return SdifValueToDouble(d->Data + index * w, SdifDataTypeKnown(d->Header->DataType) ? d->Header->DataType : eFloat4);
}

static uint32_t columnByName(SdifHashTableS *types, SdifMatrixDataS *d, const char *name) {
  SdifMatrixTypeS *t = SdifGetMatrixType(types, d->Header->Signature);
  if (!t) {
    _SdifFErrorF(nullptr, eTagNotFound, "'%s' Matrix type", SdifSignatureToString(d->Header->Signature));
    return 0;
  }
  uint32_t col = SdifMatrixTypeGetNumColumnDef(t, name);
  if (!col) _SdifFErrorF(nullptr, eTagNotFound, "'%s' of '%s' matrix type", name, SdifSignatureToString(d->Header->Signature));
  return col;
}

SdifMatrixDataS *SdifMatrixDataColNamePutValue(SdifHashTableS *types, SdifMatrixDataS *d, SdifUInt4 row,
                                               const char *name, double value) {
  uint32_t col = columnByName(types, d, name);
  return col ? SdifMatrixDataPutValue(d, row, col, value) : d;
}

double SdifMatrixDataColNameGetValue(SdifHashTableS *types, SdifMatrixDataS *d, SdifUInt4 row, const char *name) {
  uint32_t col = columnByName(types, d, name);
  return col ? SdifMatrixDataGetValue(d, row, col) : SDIF_BAD_VALUE;
}

void SdifCopyMatrixDataToFloat4(SdifMatrixDataS *d, SdifFloat4 *floats) {
  if (!SdifDataTypeKnown(d->Header->DataType)) {
    _SdifError(eTagNotInDataTypeUnion, "SdifCopyMatrixDataToFloat4 source");
    return;
  }
  uint32_t w = SdifSizeofDataType(d->Header->DataType);
  uint64_t n = uint64_t(d->Header->NbRow) * d->Header->NbCol;
  if (SdifMulSaturate(n, w) > d->AllocSize) return;
  for (uint64_t i = 0; i < n; ++i) floats[i] = float(SdifValueToDouble(d->Data + i * w, d->Header->DataType));
}
