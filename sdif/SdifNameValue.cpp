#include "SdifNameValue.h"

#include <cstdlib>
#include <cstring>

#include "SdifErrMess.h"
#include "SdifHard_OS.h"
#include "SdifHash.h"
#include "SdifList.h"
#include "SdifRWLowLevel.h"

SdifNameValueS *SdifCreateNameValue(const char *name, const char *value) {
  SdifNameValueS *p = static_cast<SdifNameValueS *>(std::malloc(sizeof(SdifNameValueS)));
  if (!p) {
    _SdifError(eTagAllocation, "NameValue allocation");
    return nullptr;
  }
  p->Name = SdifCreateStrNCpy(name, std::strlen(name) + 1);
  p->Value = SdifCreateStrNCpy(value, std::strlen(value) + 1);
  if (!p->Name || !p->Value) {
    std::free(p->Name);
    std::free(p->Value);
    std::free(p);
    return nullptr;
  }
  return p;
}

void SdifKillNameValue(void *v) {
  SdifNameValueS *p = static_cast<SdifNameValueS *>(v);
  if (!p) {
    _SdifError(eTagFreeNull, "NameValue free");
    return;
  }
  std::free(p->Name);
  std::free(p->Value);
  std::free(p);
}

const char *SdifNameValueGetName(SdifNameValueS *p) { return p->Name; }
const char *SdifNameValueGetValue(SdifNameValueS *p) { return p->Value; }

SdifNameValueTableS *SdifCreateNameValueTable(SdifUInt4 streamID, uint32_t hashSize, SdifUInt4 numTable) {
  SdifNameValueTableS *t = static_cast<SdifNameValueTableS *>(std::malloc(sizeof(SdifNameValueTableS)));
  if (!t) {
    _SdifError(eTagAllocation, "NameValueTable allocation");
    return nullptr;
  }
  t->PairTable = SdifCreateHashTable(hashSize, eHashKeyString, SdifKillNameValue);
  if (!t->PairTable) {
    std::free(t);
    return nullptr;
  }
  t->NumTable = numTable;
  t->StreamID = streamID;
  return t;
}

void SdifKillNameValueTable(void *v) {
  SdifNameValueTableS *t = static_cast<SdifNameValueTableS *>(v);
  if (!t) {
    _SdifError(eTagFreeNull, "NameValueTable free");
    return;
  }
  SdifKillHashTable(t->PairTable);
  std::free(t);
}

SdifNameValueS *SdifNameValueTableGetNV(SdifNameValueTableS *t, const char *name) {
  return static_cast<SdifNameValueS *>(SdifHashTableSearchChar(t->PairTable, name, uint32_t(std::strlen(name) + 1)));
}

SdifNameValueS *SdifNameValueTablePutNV(SdifNameValueTableS *t, const char *name, const char *value) {
  if (SdifNameValueS *existing = SdifNameValueTableGetNV(t, name)) return existing;
  SdifNameValueS *p = SdifCreateNameValue(name, value);
  if (!p) return nullptr;
  SdifHashTablePutChar(t->PairTable, name, uint32_t(std::strlen(name) + 1), p);
  return p;
}

SdifUInt4 SdifNameValueTableGetNumTable(SdifNameValueTableS *t) { return t->NumTable; }
SdifUInt4 SdifNameValueTableGetStreamID(SdifNameValueTableS *t) { return t->StreamID; }
SdifHashTableS *SdifNameValueTableGetHashTable(SdifNameValueTableS *t) { return t->PairTable; }

SdifNameValuesLS *SdifCreateNameValuesL(uint32_t hashSize) {
  SdifNameValuesLS *l = static_cast<SdifNameValuesLS *>(std::malloc(sizeof(SdifNameValuesLS)));
  if (!l) {
    _SdifError(eTagAllocation, "NameValues List allocation");
    return nullptr;
  }
  l->TableList = SdifCreateList(SdifKillNameValueTable);
  if (!l->TableList) {
    std::free(l);
    return nullptr;
  }
  l->CurrNVT = nullptr;
  l->HashSize = hashSize;
  return l;
}

void SdifKillNameValuesL(SdifNameValuesLS *l) {
  if (!l) {
    _SdifError(eTagFreeNull, "NameValues List free");
    return;
  }
  SdifKillList(l->TableList);
  std::free(l);
}

SdifListS *SdifNameValueTableList(SdifNameValuesLS *l) { return l->TableList; }

SdifNameValuesLS *SdifNameValuesLNewTable(SdifNameValuesLS *l, SdifUInt4 streamID) {
  SdifNameValueTableS *t = SdifCreateNameValueTable(streamID, l->HashSize, SdifListGetNbData(l->TableList) + 1);
  if (!t) return l;
  SdifListPutTail(l->TableList, t);
  l->CurrNVT = t;
  return l;
}

SdifNameValueTableS *SdifNameValuesLSetCurrNVT(SdifNameValuesLS *l, SdifUInt4 numTable) {
  if (numTable > SdifListGetNbData(l->TableList)) {
    _SdifError(eTagBadArrayIndex, "SdifNameValuesLSetCurrNVT: name table size exeeded");
    l->CurrNVT = nullptr;
    return nullptr;
  }
  SdifListS *list = l->TableList;
  SdifNameValueTableS *cursor = static_cast<SdifNameValueTableS *>(SdifListGetCurr(list));
  if (cursor && cursor->NumTable == numTable) {
    l->CurrNVT = cursor;
    return cursor;
  }
  // Search on from the cursor when it stands before the wanted table, else from the head.
  if (!cursor || cursor->NumTable > numTable) SdifListInitLoop(list);
  while (SdifListIsNext(list)) {
    SdifNameValueTableS *t = static_cast<SdifNameValueTableS *>(SdifListGetNext(list));
    if (t && t->NumTable == numTable) {
      l->CurrNVT = t;
      return t;
    }
  }
  return l->CurrNVT;
}

SdifNameValueS *SdifNameValuesLGetCurrNVT(SdifNameValuesLS *l, const char *name) {
  return l->CurrNVT ? SdifNameValueTableGetNV(l->CurrNVT, name) : nullptr;
}

SdifNameValueS *SdifNameValuesLPutCurrNVT(SdifNameValuesLS *l, const char *name, const char *value) {
  return l->CurrNVT ? SdifNameValueTablePutNV(l->CurrNVT, name, value) : nullptr;
}

SdifNameValueS *SdifNameValuesLPutCurrNVTTranslate(SdifNameValuesLS *l, const char *name, const char *value) {
  char *n = SdifCreateStrNCpy(name, std::strlen(name) + 1);
  char *v = SdifCreateStrNCpy(value, std::strlen(value) + 1);
  SdifNameValueS *p = nullptr;
  if (n && v) p = SdifNameValuesLPutCurrNVT(l, SdifStringToNV(n), SdifStringToNV(v));
  std::free(n);
  std::free(v);
  return p;
}

SdifNameValueS *SdifNameValuesLGet(SdifNameValuesLS *l, const char *name) {
  for (SdifListNodeS *n = l->TableList->Head; n; n = n->Next)
    if (SdifNameValueS *p = SdifNameValueTableGetNV(static_cast<SdifNameValueTableS *>(n->Obj), name)) return p;
  return nullptr;
}

int SdifNameValuesLIsNotEmpty(SdifNameValuesLS *l) {
  for (SdifListNodeS *n = l->TableList->Head; n; n = n->Next)
    if (SdifHashTableGetNbData(static_cast<SdifNameValueTableS *>(n->Obj)->PairTable) > 0) return 1;
  return 0;
}

SdifNameValuesLS *SdifNameValuesLKillCurrNVT(SdifNameValuesLS *l) {
  void *curr = SdifListGetCurr(l->TableList);
  if (!curr) return l;
  if (curr == l->CurrNVT) l->CurrNVT = nullptr;
  SdifKillListCurr(l->TableList);
  return l;
}
