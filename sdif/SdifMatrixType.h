// Matrix types: a signature and its column names, possibly derived from a
// predefined type whose columns come first.
#ifndef SDIF_MATRIXTYPE_H
#define SDIF_MATRIXTYPE_H
#include "SdifGlobals.h"

SdifColumnDefS *SdifCreateColumnDef(const char *name, uint32_t num);
void SdifKillColumnDef(void *def);
SdifMatrixTypeS *SdifCreateMatrixType(SdifSignature signature, SdifMatrixTypeS *pre);
void SdifKillMatrixType(SdifMatrixTypeS *type);
void SdifKillMatrixTypeV(void *type);
SdifMatrixTypeS *SdifMatrixTypeInsertTailColumnDef(SdifMatrixTypeS *type, const char *name);
uint32_t SdifMatrixTypeGetNumColumnDef(SdifMatrixTypeS *type, const char *name);
SdifColumnDefS *SdifMatrixTypeGetColumnDef(SdifMatrixTypeS *type, const char *name);
SdifColumnDefS *SdifMatrixTypeGetNthColumnDef(SdifMatrixTypeS *type, uint32_t num);
const char *SdifMatrixTypeGetColumnName(SdifMatrixTypeS *type, uint32_t num);
uint32_t SdifMatrixTypeGetNbColumns(SdifMatrixTypeS *type);
SdifMatrixTypeS *SdifGetMatrixType(SdifHashTableS *table, SdifSignature signature);
void SdifPutMatrixType(SdifHashTableS *table, SdifMatrixTypeS *type);
int SdifExistUserMatrixType(SdifHashTableS *table);

// The small coded set (not the built-in text).
SdifMatrixTypeS *CreateM_1FQ0();
SdifMatrixTypeS *CreateM_1FOF();
SdifMatrixTypeS *CreateM_1CHA();
SdifMatrixTypeS *CreateM_1RES();
SdifMatrixTypeS *CreateM_1DIS();
#endif
