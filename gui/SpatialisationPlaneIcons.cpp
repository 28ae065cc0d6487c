// Icon artwork of the scene view, as SVG text.
#include "SpatialisationPlaneComponent.h"

namespace SpatialisationPlaneIcons {

static const char speaker_svg_text[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="112.333" height="151.667" viewBox="0 0 112.333 151.667"><defs><radialGradient id="g" cx="40%" cy="30%" r="80%"><stop offset="0" stop-color="#a0a0a0"/><stop offset="1" stop-color="#000000"/></radialGradient></defs><rect x="2" y="2" width="108.333" height="147.667" rx="14" ry="14" fill="url(#g)" stroke="#000000" stroke-width="3"/><circle cx="56.166" cy="40" r="18" fill="#d0d0d0" stroke="#000000" stroke-width="2"/><circle cx="56.166" cy="100" r="32" fill="#d0d0d0" stroke="#000000" stroke-width="2"/></svg>)svg";
// The pointer and its length go together and carry no parsing state. As namespace-scope constants
// they have internal linkage unless an earlier declaration marks them extern, so such a
// declaration must come before this point for other source files to link to them.
const char* const speaker_svg = speaker_svg_text;
// The length must be taken from the array, since sizeof on the pointer would give the size of a
// pointer. Subtracting 1 drops the terminating null, so this counts the bytes of SVG text alone.
const int speaker_svgSize = static_cast<int>(sizeof(speaker_svg_text) - 1);

// Same shapes and sizes as speaker_svg_text with lighter fills, so exchanging the two changes the
// shade without shifting the outline. Both use the gradient id "g", which works because each
// string is a complete document; joined into one document, the ids would collide.
static const char speakergrey_svg_text[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="112.333" height="151.667" viewBox="0 0 112.333 151.667"><defs><radialGradient id="g" cx="40%" cy="30%" r="80%"><stop offset="0" stop-color="#e0e0e0"/><stop offset="1" stop-color="#909090"/></radialGradient></defs><rect x="2" y="2" width="108.333" height="147.667" rx="14" ry="14" fill="url(#g)" stroke="#000000" stroke-width="3"/><circle cx="56.166" cy="40" r="18" fill="#f0f0f0" stroke="#000000" stroke-width="2"/><circle cx="56.166" cy="100" r="32" fill="#f0f0f0" stroke="#000000" stroke-width="2"/></svg>)svg";
const char* const speakergrey_svg = speakergrey_svg_text;
const int speakergrey_svgSize = static_cast<int>(sizeof(speakergrey_svg_text) - 1);

// The disc fills its box exactly: radius 33.333 plus half of the 4-unit stroke is 35.333, half of
// 70.667. A wider stroke or larger radius would be clipped at the edges. The gradient centre at
// 35% lies up and left of the middle, which makes the disc look like a lit ball.
static const char source_svg_text[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="70.667" height="70.667" viewBox="0 0 70.667 70.667"><defs><radialGradient id="g" cx="35%" cy="35%" r="70%"><stop offset="0" stop-color="#a0ffa0"/><stop offset="1" stop-color="#008000"/></radialGradient></defs><circle cx="35.333" cy="35.333" r="33.333" fill="url(#g)" stroke="#000000" stroke-width="4"/></svg>)svg";
const char* const source_svg = source_svg_text;
const int source_svgSize = static_cast<int>(sizeof(source_svg_text) - 1);

// The blue, red and yellow discs differ from the green one only in their two gradient stops. Keep
// the geometry equal in all four, or a disc would appear to change size or position when its
// colour is switched.
static const char sourceblue_svg_text[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="70.667" height="70.667" viewBox="0 0 70.667 70.667"><defs><radialGradient id="g" cx="35%" cy="35%" r="70%"><stop offset="0" stop-color="#a0c0ff"/><stop offset="1" stop-color="#0020c0"/></radialGradient></defs><circle cx="35.333" cy="35.333" r="33.333" fill="url(#g)" stroke="#000000" stroke-width="4"/></svg>)svg";
const char* const sourceblue_svg = sourceblue_svg_text;
const int sourceblue_svgSize = static_cast<int>(sizeof(sourceblue_svg_text) - 1);

static const char sourcered_svg_text[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="70.667" height="70.667" viewBox="0 0 70.667 70.667"><defs><radialGradient id="g" cx="35%" cy="35%" r="70%"><stop offset="0" stop-color="#ffa0a0"/><stop offset="1" stop-color="#c00000"/></radialGradient></defs><circle cx="35.333" cy="35.333" r="33.333" fill="url(#g)" stroke="#000000" stroke-width="4"/></svg>)svg";
const char* const sourcered_svg = sourcered_svg_text;
const int sourcered_svgSize = static_cast<int>(sizeof(sourcered_svg_text) - 1);

static const char sourceyellow_svg_text[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="70.667" height="70.667" viewBox="0 0 70.667 70.667"><defs><radialGradient id="g" cx="35%" cy="35%" r="70%"><stop offset="0" stop-color="#ffffa0"/><stop offset="1" stop-color="#c0b000"/></radialGradient></defs><circle cx="35.333" cy="35.333" r="33.333" fill="url(#g)" stroke="#000000" stroke-width="4"/></svg>)svg";
const char* const sourceyellow_svg = sourceyellow_svg_text;
const int sourceyellow_svgSize = static_cast<int>(sizeof(sourceyellow_svg_text) - 1);

// SVG paints in document order, so the ears come first and the head covers their inner part: the
// left ear spans x 5 to 19 and the head starts at 12. The last ellipse is a translucent highlight
// and must stay on top.
static const char listenerFront_svg_text[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100"><ellipse cx="12" cy="52" rx="7" ry="14" fill="#a0a0a0" stroke="#000000"/><ellipse cx="88" cy="52" rx="7" ry="14" fill="#a0a0a0" stroke="#000000"/><circle cx="50" cy="50" r="38" fill="#d0d0d0" stroke="#000000" stroke-width="2"/><ellipse cx="50" cy="58" rx="24" ry="20" fill="#ffffff" fill-opacity="0.35"/></svg>)svg";
const char* const listenerFront_svg = listenerFront_svg_text;
const int listenerFront_svgSize = static_cast<int>(sizeof(listenerFront_svg_text) - 1);

// The triangle points to y = 4, the top of the image, and marks the facing direction. Its base at
// y = 18 lies under the head, whose edge reaches y = 16, so no gap shows. Drawing the head earlier
// would expose the base.
static const char listenerTop_svg_text[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100"><defs><radialGradient id="g" cx="50%" cy="40%" r="60%"><stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#000000"/></radialGradient></defs><ellipse cx="14" cy="52" rx="7" ry="12" fill="#606060" stroke="#000000"/><ellipse cx="86" cy="52" rx="7" ry="12" fill="#606060" stroke="#000000"/><polygon points="50,4 42,18 58,18" fill="#808080" stroke="#000000"/><circle cx="50" cy="52" r="36" fill="url(#g)" stroke="#000000" stroke-width="2"/></svg>)svg";
const char* const listenerTop_svg = listenerTop_svg_text;
const int listenerTop_svgSize = static_cast<int>(sizeof(listenerTop_svg_text) - 1);

// Repeats the shapes of listenerFront_svg_text and adds the headphones last, so a change to the
// head belongs in both. The arc joins x = 10 to x = 90 with radius 40, hence exactly half an
// ellipse, and its sweep flag of 1 takes it over the top at 52 - 44 = 8.
static const char listenerFrontHeadPhones_svg_text[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100"><ellipse cx="12" cy="52" rx="7" ry="14" fill="#a0a0a0" stroke="#000000"/><ellipse cx="88" cy="52" rx="7" ry="14" fill="#a0a0a0" stroke="#000000"/><circle cx="50" cy="50" r="38" fill="#d0d0d0" stroke="#000000" stroke-width="2"/><ellipse cx="50" cy="58" rx="24" ry="20" fill="#ffffff" fill-opacity="0.35"/><path d="M 10 52 A 40 44 0 0 1 90 52" fill="none" stroke="#202020" stroke-width="6"/><rect x="2" y="38" width="14" height="28" rx="4" fill="#202020"/><rect x="84" y="38" width="14" height="28" rx="4" fill="#202020"/></svg>)svg";
const char* const listenerFrontHeadPhones_svg = listenerFrontHeadPhones_svg_text;
const int listenerFrontHeadPhones_svgSize = static_cast<int>(sizeof(listenerFrontHeadPhones_svg_text) - 1);

// Shares its head with listenerTop_svg_text. The band peaks at y = 52 - 40 = 12 and, being 6 wide,
// covers 9 to 15, so the tip of the triangle at y = 4 still shows above it.
static const char listenerTopHeadPhones_svg_text[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100"><defs><radialGradient id="g" cx="50%" cy="40%" r="60%"><stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#000000"/></radialGradient></defs><ellipse cx="14" cy="52" rx="7" ry="12" fill="#606060" stroke="#000000"/><ellipse cx="86" cy="52" rx="7" ry="12" fill="#606060" stroke="#000000"/><polygon points="50,4 42,18 58,18" fill="#808080" stroke="#000000"/><circle cx="50" cy="52" r="36" fill="url(#g)" stroke="#000000" stroke-width="2"/><path d="M 12 52 A 38 40 0 0 1 88 52" fill="none" stroke="#202020" stroke-width="6"/><rect x="4" y="40" width="12" height="24" fill="#202020"/><rect x="84" y="40" width="12" height="24" fill="#202020"/></svg>)svg";
const char* const listenerTopHeadPhones_svg = listenerTopHeadPhones_svg_text;
const int listenerTopHeadPhones_svgSize = static_cast<int>(sizeof(listenerTopHeadPhones_svg_text) - 1);

}  // namespace SpatialisationPlaneIcons
