// Stream-ID tables ("1IDS" chunks), one sorted chain per file.
#ifndef SDIF_STREAMID_H
#define SDIF_STREAMID_H
#include "SdifGlobals.h"

SdifStreamIDS *SdifCreateStreamID(SdifUInt4 numID, const char *source, const char *treeWay);
void SdifKillStreamID(void *entry);
SdifStreamIDTableS *SdifCreateStreamIDTable(uint32_t hashSize);
void SdifKillStreamIDTable(SdifStreamIDTableS *table);
// Returns the entry now held for numID, which may be an older one with different texts, or null
// when a new entry cannot be allocated.
SdifStreamIDS *SdifStreamIDTablePutSID(SdifStreamIDTableS *table, SdifUInt4 numID, const char *source,
                                       const char *treeWay);
// The entry stays owned by the table; callers must not pass it to SdifKillStreamID.
SdifStreamIDS *SdifStreamIDTableGetSID(SdifStreamIDTableS *table, SdifUInt4 numID);
uint32_t SdifStreamIDTableGetNbData(SdifStreamIDTableS *table);
SdifUInt4 SdifStreamIDEntryGetSID(SdifStreamIDS *entry);
const char *SdifStreamIDEntryGetSource(SdifStreamIDS *entry);
const char *SdifStreamIDEntryGetTreeWay(SdifStreamIDS *entry);
#endif
