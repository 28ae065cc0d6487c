// Chained hash tables keyed by text or by 32-bit integer; iteration order is
// visible in the text form, so it follows the bucket layout exactly.
#ifndef SDIF_HASH_H
#define SDIF_HASH_H
#include "SdifGlobals.h"

// The killer is called on each non-null element when the table is emptied or killed; with a null
// killer the elements remain the caller's to free.
SdifHashTableS *SdifCreateHashTable(uint32_t buckets, SdifHashKeyKindET kind, SdifKillerFT killer);
void SdifKillHashTable(SdifHashTableS *table);
void SdifMakeEmptyHashTable(SdifHashTableS *table);
// The key is copied, so the caller keeps its own. The first non-null element put under a key stays
// until the table is emptied.
SdifHashTableS *SdifHashTablePut(SdifHashTableS *table, const void *key, uint32_t keyLength, void *element);
SdifHashTableS *SdifHashTablePutChar(SdifHashTableS *table, const char *key, uint32_t keyLength, void *element);
SdifHashTableS *SdifHashTablePutInt4(SdifHashTableS *table, uint32_t key, void *element);
void *SdifHashTableSearch(SdifHashTableS *table, const void *key, uint32_t keyLength);
void *SdifHashTableSearchChar(SdifHashTableS *table, const char *key, uint32_t keyLength);
void *SdifHashTableSearchInt4(SdifHashTableS *table, uint32_t key);
// The result is below the bucket count, which must not be zero; a zero length gives bucket 0.
uint32_t SdifHashChar(const char *key, uint32_t length, uint32_t buckets);
uint32_t SdifHashTableGetNbData(SdifHashTableS *table);
void *SdifHashTableGetData(SdifHashTableS *table, uint32_t bucket);

SdifHashTableIteratorS *SdifCreateHashTableIterator(SdifHashTableS *table);
void SdifKillHashTableIterator(SdifHashTableIteratorS *iterator);
// Restarts an existing iterator, on the same table or another, and returns nonzero if there is an
// entry to visit.
int SdifHashTableIteratorInitLoop(SdifHashTableIteratorS *iterator, SdifHashTableS *table);
int SdifHashTableIteratorIsNext(SdifHashTableIteratorS *iterator);
void *SdifHashTableIteratorGetNext(SdifHashTableIteratorS *iterator);
#endif
