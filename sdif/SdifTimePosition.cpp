/*
 * Records pairs of time and file position in a list, in the order they are appended. The holder
 * owns its list, and the list is created with the record destructor, so records are released
 * through it.
 */
#include "SdifTimePosition.h"

#include <cstdlib>

#include "SdifErrMess.h"
#include "SdifList.h"

SdifTimePositionS *SdifCreateTimePosition(SdifFloat8 time, long position) {
  SdifTimePositionS *r = static_cast<SdifTimePositionS *>(std::malloc(sizeof(SdifTimePositionS)));
  if (!r) {
    _SdifError(eTagAllocation, "TimePosition allocation");
    return nullptr;
  }
  r->Time = time;
  r->Position = position;
  return r;
}

void SdifKillTimePosition(void *r) { std::free(r); }

SdifTimePositionLS *SdifCreateTimePositionL() {
  SdifTimePositionLS *l = static_cast<SdifTimePositionLS *>(std::malloc(sizeof(SdifTimePositionLS)));
  if (!l) {
    _SdifError(eTagAllocation, "TimePositionL allocation");
    return nullptr;
  }
  l->TimePosList = SdifCreateList(SdifKillTimePosition);
  // The holder is useless without its list, so it is released and callers never see one half
  // built.
  if (!l->TimePosList) {
    std::free(l);
    return nullptr;
  }
  return l;
}

void SdifKillTimePositionL(SdifTimePositionLS *l) {
  if (!l) return;
  // The list has to go before the holder that points to it.
  SdifKillList(l->TimePosList);
  std::free(l);
}

SdifTimePositionS *SdifTimePositionLGetTail(SdifTimePositionLS *l) {
  return static_cast<SdifTimePositionS *>(SdifListGetTail(l->TimePosList));
}

SdifTimePositionLS *SdifTimePositionLPutTail(SdifTimePositionLS *l, SdifFloat8 time, long position) {
  // The list takes over the new record. If allocation fails nothing is appended, and l is returned
  // either way.
  if (SdifTimePositionS *r = SdifCreateTimePosition(time, position)) SdifListPutTail(l->TimePosList, r);
  return l;
}
