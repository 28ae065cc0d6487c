#include "SdifMatrixType.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "SdifErrMess.h"
#include "SdifHard_OS.h"
#include "SdifHash.h"
#include "SdifList.h"
#include "SdifTypeCommon.h"

SdifColumnDefS *SdifCreateColumnDef(const char *name, uint32_t num) {
  SdifColumnDefS *d = sdifdetail::createNamedEntry<SdifColumnDefS>(name, "ColumnDef allocation");
  if (!d) return nullptr;
  d->Num = num;
  return d;
}

void SdifKillColumnDef(void *p) { sdifdetail::killNamedEntry<SdifColumnDefS>(p, "ColumnDef free"); }

// Each new column is checked against every name before it: walking the list
// made a type of many thousand columns take seconds.
using ColumnIndex = std::unordered_map<std::string, SdifColumnDefS *>;
static ColumnIndex *columnIndexOf(SdifMatrixTypeS *t) { return static_cast<ColumnIndex *>(t->ColumnIndex); }

SdifMatrixTypeS *SdifCreateMatrixType(SdifSignature signature, SdifMatrixTypeS *pre) {
  SdifMatrixTypeS *t = static_cast<SdifMatrixTypeS *>(std::calloc(1, sizeof(SdifMatrixTypeS)));
  if (!t) {
    _SdifError(eTagAllocation, "MatrixType allocation");
    return nullptr;
  }
  t->ColumnList = SdifCreateList(SdifKillColumnDef);
  if (!t->ColumnList) {
    std::free(t);
    return nullptr;
  }
  t->Signature = signature;
  t->ModifMode = eModifModeOpen;
  t->ColumnIndex = new (std::nothrow) ColumnIndex;  // without it the list is walked
  if (pre && sdifdetail::predefinedMatches(pre->Signature, signature)) {
    t->Pre = pre;
    t->ColumnCount = SdifListGetNbData(pre->ColumnList);
  }
  return t;
}

void SdifKillMatrixType(SdifMatrixTypeS *t) {
  if (!t) {
    _SdifError(eTagFreeNull, "MatrixType free");
    return;
  }
  SdifKillList(t->ColumnList);
  delete columnIndexOf(t);
  std::free(t);
}
void SdifKillMatrixTypeV(void *t) { SdifKillMatrixType(static_cast<SdifMatrixTypeS *>(t)); }

static SdifColumnDefS *findByName(SdifMatrixTypeS *t, const char *name) {
  if (!t) return nullptr;
  if (SdifColumnDefS *d = findByName(t->Pre, name)) return d;
  if (ColumnIndex *index = columnIndexOf(t)) {
    auto found = index->find(name);
    return found != index->end() ? found->second : nullptr;
  }
  for (SdifListNodeS *n = t->ColumnList->Head; n; n = n->Next) {
    SdifColumnDefS *d = static_cast<SdifColumnDefS *>(n->Obj);
    if (std::strcmp(d->Name, name) == 0) return d;
  }
  return nullptr;
}

static SdifColumnDefS *findByNum(SdifMatrixTypeS *t, uint32_t num) {
  if (!t) return nullptr;
  if (SdifColumnDefS *d = findByNum(t->Pre, num)) return d;
  for (SdifListNodeS *n = t->ColumnList->Head; n; n = n->Next) {
    SdifColumnDefS *d = static_cast<SdifColumnDefS *>(n->Obj);
    if (d->Num == num) return d;
  }
  return nullptr;
}

SdifMatrixTypeS *SdifMatrixTypeInsertTailColumnDef(SdifMatrixTypeS *t, const char *name) {
  if (findByName(t, name)) {
    _SdifError(eTagExistsAlready, name);
    return nullptr;
  }
  if (!sdifdetail::openForDefinitions(t->ModifMode, t->Signature)) return nullptr;
  SdifColumnDefS *d = SdifCreateColumnDef(name, t->ColumnCount + 1);
  if (!d) return nullptr;
  SdifListPutTail(t->ColumnList, d);
  t->ColumnCount++;
  if (ColumnIndex *index = columnIndexOf(t)) {
    try {
      index->emplace(d->Name, d);
    } catch (...) {
      delete index;
      t->ColumnIndex = nullptr;
    }
  }
  return t;
}

uint32_t SdifMatrixTypeGetNumColumnDef(SdifMatrixTypeS *t, const char *name) {
  SdifColumnDefS *d = findByName(t, name);
  return d ? d->Num : 0;
}
SdifColumnDefS *SdifMatrixTypeGetColumnDef(SdifMatrixTypeS *t, const char *name) { return findByName(t, name); }
SdifColumnDefS *SdifMatrixTypeGetNthColumnDef(SdifMatrixTypeS *t, uint32_t num) { return findByNum(t, num); }
const char *SdifMatrixTypeGetColumnName(SdifMatrixTypeS *t, uint32_t num) {
  SdifColumnDefS *d = findByNum(t, num);
  return d ? d->Name : nullptr;
}
uint32_t SdifMatrixTypeGetNbColumns(SdifMatrixTypeS *t) { return t->ColumnCount; }

SdifMatrixTypeS *SdifGetMatrixType(SdifHashTableS *table, SdifSignature signature) {
  return static_cast<SdifMatrixTypeS *>(SdifHashTableSearchInt4(table, signature));
}
void SdifPutMatrixType(SdifHashTableS *table, SdifMatrixTypeS *t) { SdifHashTablePutInt4(table, t->Signature, t); }

int SdifExistUserMatrixType(SdifHashTableS *table) {
  SdifHashTableIteratorS it{};
  for (SdifHashTableIteratorInitLoop(&it, table); SdifHashTableIteratorIsNext(&it);) {
    SdifMatrixTypeS *t = static_cast<SdifMatrixTypeS *>(SdifHashTableIteratorGetNext(&it));
    if (t && !SdifListIsEmpty(t->ColumnList)) return 1;
  }
  return 0;
}

static SdifMatrixTypeS *coded(const char *sig, std::initializer_list<const char *> columns) {
  SdifMatrixTypeS *t = SdifCreateMatrixType(SdifStringToSignature(sig), nullptr);
  if (!t) return nullptr;
  for (const char *c : columns) SdifMatrixTypeInsertTailColumnDef(t, c);
  t->ModifMode = eModifModeClosed;
  return t;
}

SdifMatrixTypeS *CreateM_1FQ0() { return coded("1FQ0", {"Frequency", "Mode", "Hit"}); }
SdifMatrixTypeS *CreateM_1FOF() {
  return coded("1FOF", {"Frequency", "Amplitude", "BandWidth", "Tex", "DebAtt", "Atten", "Phase"});
}
SdifMatrixTypeS *CreateM_1CHA() { return coded("1CHA", {"Channel1", "Channel2", "Channel3", "Channel4"}); }
SdifMatrixTypeS *CreateM_1RES() {
  return coded("1RES", {"Frequency", "Amplitude", "BandWidth", "Saliance", "Correction"});
}
SdifMatrixTypeS *CreateM_1DIS() { return coded("1DIS", {"Distribution", "Amplitude"}); }
