#pragma once
// Higher-order ambisonic encoder settings on the console. Needs the panning
// library (built into maxintegration only when vorn_pan is present).
// Message threads only: this posts.
#include "maxapi/MaxApi.h"
#include "pan/VornHOAPanning.h"

// Three lines, each starting with the label: order, encoding convention,
// sorting convention.
void post_hoa_infos(object* x, Vorn::HOAPanning::HOAPannerInfos const& infos, char const* label);
