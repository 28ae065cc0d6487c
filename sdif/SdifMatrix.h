// Matrix headers, the current row and whole-matrix data records, and the
// conversion of one value of any data type to and from a double.
#ifndef SDIF_MATRIX_H
#define SDIF_MATRIX_H
#include "SdifGlobals.h"

#define SDIF_BAD_VALUE 4294967295.0

SdifMatrixHeaderS *SdifCreateMatrixHeader(SdifSignature signature, SdifUInt4 dataType, SdifUInt4 nbRow,
                                          SdifUInt4 nbCol);
SdifMatrixHeaderS *SdifCreateMatrixHeaderEmpty();
void SdifKillMatrixHeader(SdifMatrixHeaderS *header);
uint64_t SdifSizeOfMatrixData(const SdifMatrixHeaderS *header);
uint64_t SdifSizeOfMatrix(SdifUInt4 dataType, SdifUInt4 nbRow, SdifUInt4 nbCol);

SdifOneRowS *SdifCreateOneRow(SdifUInt4 dataType, uint32_t granules);
SdifOneRowS *SdifReInitOneRow(SdifOneRowS *row, SdifUInt4 dataType, SdifUInt4 nbData);
void SdifKillOneRow(SdifOneRowS *row);
SdifOneRowS *SdifOneRowPutValue(SdifOneRowS *row, SdifUInt4 col, double value);
double SdifOneRowGetValue(SdifOneRowS *row, SdifUInt4 col);
double SdifOneRowGetValueColName(SdifOneRowS *row, SdifMatrixTypeS *type, const char *name);

// Value conversions at a byte address for a data-type code.
double SdifValueToDouble(const unsigned char *p, SdifUInt4 dataType);
void SdifDoubleToValue(unsigned char *p, SdifUInt4 dataType, double value);

SdifMatrixDataS *SdifCreateMatrixData(SdifSignature signature, SdifUInt4 dataType, SdifUInt4 nbRow, SdifUInt4 nbCol);
void SdifKillMatrixData(SdifMatrixDataS *data);
int SdifMatrixDataRealloc(SdifMatrixDataS *data, uint64_t n);
int SdifMatrixDataUpdateHeader(SdifMatrixDataS *data, SdifMatrixHeaderS *header);
SdifMatrixDataS *SdifMatrixDataPutValue(SdifMatrixDataS *data, SdifUInt4 row, SdifUInt4 col, double value);
double SdifMatrixDataGetValue(SdifMatrixDataS *data, SdifUInt4 row, SdifUInt4 col);
SdifMatrixDataS *SdifMatrixDataColNamePutValue(SdifHashTableS *matrixTypes, SdifMatrixDataS *data, SdifUInt4 row,
                                               const char *name, double value);
double SdifMatrixDataColNameGetValue(SdifHashTableS *matrixTypes, SdifMatrixDataS *data, SdifUInt4 row,
                                     const char *name);
void SdifCopyMatrixDataToFloat4(SdifMatrixDataS *data, SdifFloat4 *floats);
#endif
