// Frame headers and frame data records (one matrix slot per component).
#ifndef SDIF_FRAME_H
#define SDIF_FRAME_H
#include "SdifGlobals.h"

SdifFrameHeaderS *SdifCreateFrameHeader(SdifSignature signature, SdifUInt4 size, SdifUInt4 nbMatrix, SdifUInt4 numID,
                                        SdifFloat8 time);
SdifFrameHeaderS *SdifCreateFrameHeaderEmpty(SdifSignature signature);
void SdifKillFrameHeader(SdifFrameHeaderS *header);
uint32_t SdifSizeOfFrameHeader();

// The new frame holds no matrices; null comes back if the table lacks the frame type or memory
// runs out.
SdifFrameDataS *SdifCreateFrameData(SdifHashTableS *frameTypes, SdifSignature signature, SdifUInt4 numID,
                                    SdifFloat8 time);
// Kills the stored matrices too, so callers must not kill them separately.
void SdifKillFrameData(SdifHashTableS *frameTypes, SdifFrameDataS *frame);
// Numbers start at 1. On success the frame takes over the matrix; on null it remains the caller's.
SdifFrameDataS *SdifFrameDataPutNthMatrixData(SdifFrameDataS *frame, uint32_t nth, SdifMatrixDataS *data);
SdifFrameDataS *SdifFrameDataPutComponentMatrixData(SdifHashTableS *frameTypes, SdifFrameDataS *frame,
                                                    const char *componentName, SdifMatrixDataS *data);
// The result still belongs to the frame and is valid until the frame is killed.
SdifMatrixDataS *SdifFrameDataGetNthMatrixData(SdifFrameDataS *frame, uint32_t n);
SdifMatrixDataS *SdifFrameDataGetComponentMatrixData(SdifHashTableS *frameTypes, SdifFrameDataS *frame,
                                                     const char *componentName);
#endif
