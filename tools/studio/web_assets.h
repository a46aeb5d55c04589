#pragma once
// The page's files, built into the program from tools/studio/web/ (embed_web.cmake), so
// that the studio needs no file beside it and nothing from the network.

namespace koe_studio {

extern const char kStudioHtml[];  // index.html; "{{TOKEN}}" stands for the run's token
extern const char kStudioJs[];    // studio.js
extern const char kStudioCss[];   // studio.css

}  // namespace koe_studio
