// Name-value tables ("1NVT" chunks), numbered 1, 2, ... per file.
#ifndef SDIF_NAMEVALUE_H
#define SDIF_NAMEVALUE_H
#include "SdifGlobals.h"

SdifNameValueS *SdifCreateNameValue(const char *name, const char *value);
// The argument is void * so that the function has the shape of an element destructor, the same
// shape as SdifKillSelectElement, which is handed to SdifCreateList.
void SdifKillNameValue(void *pair);
const char *SdifNameValueGetName(SdifNameValueS *pair);
const char *SdifNameValueGetValue(SdifNameValueS *pair);

SdifNameValueTableS *SdifCreateNameValueTable(SdifUInt4 streamID, uint32_t hashSize, SdifUInt4 numTable);
void SdifKillNameValueTable(void *table);
SdifNameValueS *SdifNameValueTableGetNV(SdifNameValueTableS *table, const char *name);
SdifNameValueS *SdifNameValueTablePutNV(SdifNameValueTableS *table, const char *name, const char *value);
SdifUInt4 SdifNameValueTableGetNumTable(SdifNameValueTableS *table);
SdifUInt4 SdifNameValueTableGetStreamID(SdifNameValueTableS *table);
SdifHashTableS *SdifNameValueTableGetHashTable(SdifNameValueTableS *table);

SdifNameValuesLS *SdifCreateNameValuesL(uint32_t hashSize);
void SdifKillNameValuesL(SdifNameValuesLS *list);
SdifListS *SdifNameValueTableList(SdifNameValuesLS *list);
// Hands back the list, not the new table. A caller that needs a table pointer has
// SdifNameValuesLSetCurrNVT, which takes the table's number and not its stream ID.
SdifNameValuesLS *SdifNameValuesLNewTable(SdifNameValuesLS *list, SdifUInt4 streamID);
SdifNameValueTableS *SdifNameValuesLSetCurrNVT(SdifNameValuesLS *list, SdifUInt4 numTable);
// Looks up one pair by name, in spite of a name that suggests it returns the table.
SdifNameValueS *SdifNameValuesLGetCurrNVT(SdifNameValuesLS *list, const char *name);
SdifNameValueS *SdifNameValuesLPutCurrNVT(SdifNameValuesLS *list, const char *name, const char *value);
SdifNameValueS *SdifNameValuesLPutCurrNVTTranslate(SdifNameValuesLS *list, const char *name, const char *value);
SdifNameValueS *SdifNameValuesLGet(SdifNameValuesLS *list, const char *name);
int SdifNameValuesLIsNotEmpty(SdifNameValuesLS *list);
SdifNameValuesLS *SdifNameValuesLKillCurrNVT(SdifNameValuesLS *list);
#endif
