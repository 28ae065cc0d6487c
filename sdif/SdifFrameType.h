// Frame types: a signature and its components (matrix signature and name),
// possibly derived from a predefined type whose components come first.
#ifndef SDIF_FRAMETYPE_H
#define SDIF_FRAMETYPE_H
#include "SdifGlobals.h"

SdifComponentS *SdifCreateComponent(SdifSignature matrixSignature, const char *name, uint32_t num);
void SdifKillComponent(void *component);
SdifFrameTypeS *SdifCreateFrameType(SdifSignature signature, SdifFrameTypeS *pre);
void SdifKillFrameType(SdifFrameTypeS *type);
void SdifKillFrameTypeV(void *type);
SdifFrameTypeS *SdifFrameTypePutComponent(SdifFrameTypeS *type, SdifSignature matrixSignature, const char *name);
SdifComponentS *SdifFrameTypeGetComponent(SdifFrameTypeS *type, const char *name);
SdifComponentS *SdifFrameTypeGetComponent_MtrxS(SdifFrameTypeS *type, SdifSignature matrixSignature);
SdifComponentS *SdifFrameTypeGetNthComponent(SdifFrameTypeS *type, uint32_t num);
SdifSignature SdifFrameTypeGetComponentSignature(SdifComponentS *component);
const char *SdifFrameTypeGetComponentName(SdifComponentS *component);
uint32_t SdifFrameTypeGetNbComponents(SdifFrameTypeS *type);
SdifFrameTypeS *SdifGetFrameType(SdifHashTableS *table, SdifSignature signature);
void SdifPutFrameType(SdifHashTableS *table, SdifFrameTypeS *type);
int SdifExistUserFrameType(SdifHashTableS *table);

SdifFrameTypeS *CreateF_1FOB();
SdifFrameTypeS *CreateF_1REB();
SdifFrameTypeS *CreateF_1NOI();
void SdifCreatePredefinedTypes(SdifHashTableS *matrixTable, SdifHashTableS *frameTable);

// The built-in types text (used when no types file is found).
extern const char *gSdifTypesText;
#endif
