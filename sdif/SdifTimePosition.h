// Time-position records of a handle (created and freed with it).
#ifndef SDIF_TIMEPOSITION_H
#define SDIF_TIMEPOSITION_H
#include "SdifGlobals.h"

SdifTimePositionS *SdifCreateTimePosition(SdifFloat8 time, long position);
void SdifKillTimePosition(void *record);
SdifTimePositionLS *SdifCreateTimePositionL();
void SdifKillTimePositionL(SdifTimePositionLS *list);
SdifTimePositionS *SdifTimePositionLGetTail(SdifTimePositionLS *list);
SdifTimePositionLS *SdifTimePositionLPutTail(SdifTimePositionLS *list, SdifFloat8 time, long position);
#endif
