/*
 * Maps numeric stream IDs to a source and a tree way text, using a hash table keyed by the number.
 * Putting an entry first searches for its ID, then builds a heap entry with its own copies of both
 * texts and hands it to the hash table. The table is created with SdifKillStreamID as its entry
 * destructor, so stored entries must not be killed separately.
 */
#include "SdifStreamID.h"

#include <cstdlib>
#include <cstring>

#include "SdifErrMess.h"
#include "SdifHard_OS.h"
#include "SdifHash.h"

SdifStreamIDS *SdifCreateStreamID(SdifUInt4 numID, const char *source, const char *treeWay) {
  SdifStreamIDS *e = static_cast<SdifStreamIDS *>(std::malloc(sizeof(SdifStreamIDS)));
  if (!e) {
    _SdifError(eTagAllocation, "StreamID allocation");
    return nullptr;
  }
  e->NumID = numID;
  // The length counts the terminator too. Both texts go through strlen, so neither may be null.
  e->Source = SdifCreateStrNCpy(source, std::strlen(source) + 1);
  e->TreeWay = SdifCreateStrNCpy(treeWay, std::strlen(treeWay) + 1);
  // One cleanup path serves either copy failing, since free accepts the null pointer of the one
  // that did.
  if (!e->Source || !e->TreeWay) {
    std::free(e->Source);
    std::free(e->TreeWay);
    std::free(e);
    return nullptr;
  }
  return e;
}

// The void * parameter matches the destructor type the hash table expects.
void SdifKillStreamID(void *v) {
  SdifStreamIDS *e = static_cast<SdifStreamIDS *>(v);
  if (!e) {
    _SdifError(eTagFreeNull, "StreamID free");
    return;
  }
  std::free(e->Source);
  std::free(e->TreeWay);
  std::free(e);
}

SdifStreamIDTableS *SdifCreateStreamIDTable(uint32_t hashSize) {
  SdifStreamIDTableS *t = static_cast<SdifStreamIDTableS *>(std::malloc(sizeof(SdifStreamIDTableS)));
  if (!t) {
    _SdifError(eTagAllocation, "StreamIDTable allocation");
    return nullptr;
  }
  t->EntryTable = SdifCreateHashTable(hashSize, eHashKeyInt4, SdifKillStreamID);
  if (!t->EntryTable) {
    std::free(t);
    return nullptr;
  }
  t->StreamID = SDIF_IDS_STREAM_ID;
  return t;
}

void SdifKillStreamIDTable(SdifStreamIDTableS *t) {
  if (!t) {
    _SdifError(eTagFreeNull, "StreamIDTable free");
    return;
  }
  // The hash table goes first because its pointer is read from t, which is freed next.
  SdifKillHashTable(t->EntryTable);
  std::free(t);
}

SdifStreamIDS *SdifStreamIDTablePutSID(SdifStreamIDTableS *t, SdifUInt4 numID, const char *source,
                                       const char *treeWay) {
  // The first entry for an ID wins: putting ID 3 again with other texts returns the old entry and
  // ignores the new ones.
  if (SdifStreamIDS *existing = SdifStreamIDTableGetSID(t, numID)) return existing;
  SdifStreamIDS *e = SdifCreateStreamID(numID, source, treeWay);
  if (!e) return nullptr;
  SdifHashTablePutInt4(t->EntryTable, numID, e);
  return e;
}

SdifStreamIDS *SdifStreamIDTableGetSID(SdifStreamIDTableS *t, SdifUInt4 numID) {
  return static_cast<SdifStreamIDS *>(SdifHashTableSearchInt4(t->EntryTable, numID));
}
uint32_t SdifStreamIDTableGetNbData(SdifStreamIDTableS *t) { return SdifHashTableGetNbData(t->EntryTable); }
SdifUInt4 SdifStreamIDEntryGetSID(SdifStreamIDS *e) { return e->NumID; }
// Points into the entry, so the text is valid only as long as the entry lives.
const char *SdifStreamIDEntryGetSource(SdifStreamIDS *e) { return e->Source; }
const char *SdifStreamIDEntryGetTreeWay(SdifStreamIDS *e) { return e->TreeWay; }
