#pragma once
// vorn.viewer: the scene view in a window of its own, edited by messages and
// with the mouse; every edit made in the view leaves the outlets. Compiled
// with VORN_VIEWER_EMBEDDED it is vorn.viewer.embedded: the same view drawn
// inside its own box, with no window.
#include "MaxViewerObject.h"
#include "maxintegration/TarnoMaxWindows.h"
#ifdef VORN_VIEWER_EMBEDDED
#include "TarnoMaxEmbeddedComponent.h"
#endif

class MaxSpatialisationPlaneComponentListener;

struct vorn_viewer_t {
    MaxViewerObject v;
#ifdef VORN_VIEWER_EMBEDDED
    tarnomax::EmbeddedBoxState boxState;
#endif
    tarnomax::WindowRoot window;  // null until first opened
    void* speakersOutlet;         // 1
    void* sourceOutlet;           // 0
    void* apertureOutlet;         // 2
    void* yawOutlet;              // 3
    void* radiusOutlet;           // 4
    void* imageSourcesOutlet;     // 6
    void* listenerOutlet;         // 5
    t_int32 windowsize;
    t_int32 numimagesources;
    float imagesourcespositions[768];
    long imagesourcespositionsCount;  // 3 * numimagesources
    t_symbol* windowtitle;
    t_symbol* viewername;
    void* registration;
    MaxSpatialisationPlaneComponentListener* listener;
};
