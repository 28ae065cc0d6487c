// Singly linked lists with a cursor; nodes come from a per-thread node stock.
#ifndef SDIF_LIST_H
#define SDIF_LIST_H
#include "SdifGlobals.h"

SdifListS *SdifCreateList(SdifKillerFT killer);
void SdifKillList(SdifListS *list);
SdifListS *SdifMakeEmptyList(SdifListS *list);
SdifListS *SdifListPutTail(SdifListS *list, void *element);
SdifListS *SdifListPutHead(SdifListS *list, void *element);
SdifListS *SdifKillListHead(SdifListS *list);
SdifListS *SdifKillListCurr(SdifListS *list);
void *SdifListGetHead(SdifListS *list);
void *SdifListGetTail(SdifListS *list);
void *SdifListGetCurr(SdifListS *list);
int SdifListIsEmpty(SdifListS *list);
uint32_t SdifListGetNbData(SdifListS *list);
int SdifListInitLoop(SdifListS *list);
int SdifListIsNext(SdifListS *list);
void *SdifListGetNext(SdifListS *list);
SdifListS *SdifListConcat(SdifListS *destination, SdifListS *source);

void SdifInitListNStock(SdifListNodeStockS *stock, uint32_t nodesPerBlock);
void SdifInitListNodeStock(uint32_t nodesPerBlock);
SdifListNodeStockS *SdifListNodeStock();
void SdifNewStock(SdifListNodeStockS *stock);
SdifListNodeS *SdifGetNewNodeFromStock(SdifListNodeStockS *stock);
SdifListNodeS *SdifGetNewNodeFromTrash(SdifListNodeStockS *stock);
SdifListNodeS *SdifPutNodeInTrash(SdifListNodeStockS *stock, SdifListNodeS *node);
SdifListNodeS *SdifGetNewNode(SdifListNodeStockS *stock);
SdifListNodeS *SdifCreateListNode(SdifListNodeS *next, void *element);
SdifListNodeS *SdifKillListNode(SdifListNodeS *node, SdifKillerFT killer);
SdifListNodeS *SdifKillListNStock(SdifListNodeS *block);
void SdifListNStockMakeEmpty(SdifListNodeStockS *stock);
void SdifDrainListNodeStock();
#endif
