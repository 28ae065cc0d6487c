// Growable arrays of signatures (the matrices met in the current frame).
#ifndef SDIF_SIGNATURETAB_H
#define SDIF_SIGNATURETAB_H
#include "SdifGlobals.h"

SdifSignatureTabS *SdifCreateSignatureTab(uint32_t capacity);
void SdifKillSignatureTab(SdifSignatureTabS *table);
SdifSignatureTabS *SdifReInitSignatureTab(SdifSignatureTabS *table, uint32_t capacity);
// Never shrinks: a capacity at or below the current one returns the table unchanged. Null means
// growth failed, and the caller still owns the old table.
SdifSignatureTabS *SdifReAllocSignatureTab(SdifSignatureTabS *table, uint32_t capacity);
// Drops the signature when the table is full; use SdifAddToSignatureTab when it may have to grow.
SdifSignatureTabS *SdifPutInSignatureTab(SdifSignatureTabS *table, SdifSignature signature);
SdifSignatureTabS *SdifAddToSignatureTab(SdifSignatureTabS *table, SdifSignature signature);
SdifSignature SdifIsInSignatureTab(const SdifSignatureTabS *table, SdifSignature signature);
int SdifFindInSignatureTab(const SdifSignatureTabS *table, SdifSignature signature);
// Returns 0 for a negative index or one at or past the used count.
SdifSignature SdifGetFromSignatureTab(const SdifSignatureTabS *table, int index);
#endif
