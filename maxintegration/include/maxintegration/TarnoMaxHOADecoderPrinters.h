#pragma once
// Higher-order ambisonic decoder settings on the console. Needs the decoders
// library (built into maxintegration only when vorn_decoders is present).
// Message threads only: this posts.
#include "maxapi/MaxApi.h"
#include "decoders/VornHOADecoder.h"

// Seven lines, each starting with the label: order, subtype, decoding method,
// decoding type, decoding convention, matrix conditioning (dB, two decimals),
// sorting convention. The two determinant fields are not printed.
void post_hoa_infos(object* x, Vorn::HOADecoder::HOADecoderInfos const& infos, char const* label);
