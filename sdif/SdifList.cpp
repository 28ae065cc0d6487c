#include "SdifList.h"

#include <cstdlib>

#include "SdifErrMess.h"
#include "SdifHard_OS.h"

void SdifInitListNStock(SdifListNodeStockS *stock, uint32_t nodesPerBlock) {
  stock->StockList = nullptr;
  stock->SizeOfOneStock = nodesPerBlock < 2 ? 2 : nodesPerBlock;
  stock->NbStock = 0;
  stock->NbNodesUsedInCurrStock = 0;
  stock->Trash = nullptr;
}

SdifListNodeStockS *SdifListNodeStock() { return &GetSdifGlobals()->Stock; }

void SdifInitListNodeStock(uint32_t nodesPerBlock) {
  SdifListNodeStockS *stock = SdifListNodeStock();
  if (stock->StockList == nullptr) SdifInitListNStock(stock, nodesPerBlock);
}

void SdifNewStock(SdifListNodeStockS *stock) {
  SdifListNodeS *block = static_cast<SdifListNodeS *>(std::calloc(stock->SizeOfOneStock, sizeof(SdifListNodeS)));
  if (!block) return;  // the caller sees a full stock and hands out nothing
  block[0].Next = stock->StockList;
  stock->StockList = block;
  stock->NbStock++;
  stock->NbNodesUsedInCurrStock = 1;
}

SdifListNodeS *SdifGetNewNodeFromStock(SdifListNodeStockS *stock) {
  if (!stock->StockList || stock->NbNodesUsedInCurrStock >= stock->SizeOfOneStock) {
    SdifListNodeS *before = stock->StockList;
    SdifNewStock(stock);
    if (stock->StockList == before) return nullptr;
  }
  return &stock->StockList[stock->NbNodesUsedInCurrStock++];
}

SdifListNodeS *SdifGetNewNodeFromTrash(SdifListNodeStockS *stock) {
  SdifListNodeS *node = stock->Trash;
  if (node) stock->Trash = node->Next;
  return node;
}

SdifListNodeS *SdifPutNodeInTrash(SdifListNodeStockS *stock, SdifListNodeS *node) {
  node->Next = stock->Trash;
  node->Obj = nullptr;
  stock->Trash = node;
  return node;
}

SdifListNodeS *SdifGetNewNode(SdifListNodeStockS *stock) {
  SdifListNodeS *node = SdifGetNewNodeFromTrash(stock);
  return node ? node : SdifGetNewNodeFromStock(stock);
}

SdifListNodeS *SdifCreateListNode(SdifListNodeS *next, void *element) {
  SdifListNodeS *node = SdifGetNewNode(SdifListNodeStock());
  if (!node) {
    _SdifError(eTagAllocation, "ListNode allocation");
    return nullptr;
  }
  node->Next = next;
  node->Obj = element;
  return node;
}

SdifListNodeS *SdifKillListNode(SdifListNodeS *node, SdifKillerFT killer) {
  SdifListNodeS *next = node->Next;
  if (killer && node->Obj) killer(node->Obj);
  SdifPutNodeInTrash(SdifListNodeStock(), node);
  return next;
}

SdifListNodeS *SdifKillListNStock(SdifListNodeS *block) {
  SdifListNodeS *previous = block[0].Next;
  std::free(block);
  return previous;
}

void SdifListNStockMakeEmpty(SdifListNodeStockS *stock) {
  while (stock->StockList) stock->StockList = SdifKillListNStock(stock->StockList);
  stock->NbStock = 0;
  stock->NbNodesUsedInCurrStock = 0;
  stock->Trash = nullptr;
}

void SdifDrainListNodeStock() { SdifListNStockMakeEmpty(SdifListNodeStock()); }

SdifListS *SdifCreateList(SdifKillerFT killer) {
  SdifListS *list = static_cast<SdifListS *>(std::calloc(1, sizeof(SdifListS)));
  if (!list) {
    _SdifError(eTagAllocation, "List allocation");
    return nullptr;
  }
  list->Killer = killer;
  return list;
}

SdifListS *SdifMakeEmptyList(SdifListS *list) {
  SdifListNodeS *node = list->Head;
  while (node) node = SdifKillListNode(node, list->Killer);
  list->Head = list->Tail = list->Curr = nullptr;
  list->NbData = 0;
  return list;
}

void SdifKillList(SdifListS *list) {
  if (!list) {
    _SdifError(eTagFreeNull, "KillList");
    return;
  }
  SdifMakeEmptyList(list);
  std::free(list);
}

SdifListS *SdifListPutTail(SdifListS *list, void *element) {
  SdifListNodeS *node = SdifCreateListNode(nullptr, element);
  if (!node) return list;
  if (list->Tail)
    list->Tail->Next = node;
  else
    list->Head = node;
  list->Tail = node;
  list->NbData++;
  return list;
}

SdifListS *SdifListPutHead(SdifListS *list, void *element) {
  SdifListNodeS *node = SdifCreateListNode(list->Head, element);
  if (!node) return list;
  list->Head = node;
  if (!list->Tail) list->Tail = node;
  list->NbData++;
  return list;
}

SdifListS *SdifKillListHead(SdifListS *list) {
  if (!list->Head) {
    _SdifError(eTagFreeNull, "KillListHead");
    return nullptr;
  }
  SdifListNodeS *old = list->Head;
  bool cursorOnHead = list->Curr == old;
  list->Head = SdifKillListNode(old, list->Killer);
  if (!list->Head) list->Tail = nullptr;
  if (cursorOnHead) list->Curr = list->Head;
  list->NbData--;
  return list;
}

SdifListS *SdifKillListCurr(SdifListS *list) {
  SdifListNodeS *curr = list->Curr;
  if (!curr) {
    _SdifError(eTagFreeNull, "KillListCurr");
    return nullptr;
  }
  SdifListNodeS *pred = nullptr;
  if (list->Head != curr) {
    pred = list->Head;
    while (pred && pred->Next != curr) pred = pred->Next;
  }
  SdifListNodeS *next = curr->Next;
  if (pred)
    pred->Next = next;
  else
    list->Head = next;
  if (list->Tail == curr) list->Tail = pred;
  SdifKillListNode(curr, list->Killer);
  list->NbData--;
  list->Curr = next;
  return list;
}

void *SdifListGetHead(SdifListS *list) {
  list->Curr = list->Head;
  return list->Head ? list->Head->Obj : nullptr;
}
void *SdifListGetTail(SdifListS *list) { return list->Tail ? list->Tail->Obj : nullptr; }
void *SdifListGetCurr(SdifListS *list) { return list->Curr ? list->Curr->Obj : nullptr; }
int SdifListIsEmpty(SdifListS *list) { return list->Head == nullptr; }
uint32_t SdifListGetNbData(SdifListS *list) { return list->NbData; }

int SdifListInitLoop(SdifListS *list) {
  list->Curr = nullptr;
  return list->Head != nullptr;
}

int SdifListIsNext(SdifListS *list) { return list->Head != nullptr && list->Curr != list->Tail; }

void *SdifListGetNext(SdifListS *list) {
  if (!list->Curr) {
    list->Curr = list->Head;
  } else {
    if (list->Curr == list->Tail) {
      _SdifError(eTagBadArrayIndex, "ListGetNext error, current node is the tail");
      return nullptr;
    }
    list->Curr = list->Curr->Next;
  }
  return list->Curr ? list->Curr->Obj : nullptr;
}

SdifListS *SdifListConcat(SdifListS *destination, SdifListS *source) {
  SdifListInitLoop(source);
  while (SdifListIsNext(source)) SdifListPutTail(destination, SdifListGetNext(source));
  return destination;
}
