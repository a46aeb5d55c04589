// Temporary: the frame assembly loop and synthesis are not in this build yet. Rendering
// fails openly and writes nothing rather than produce a file that is not the song.
#include "driver/render.h"

#include <cstdio>

bool render(RenderJob&, const std::string&) {
    std::fputs("koe: rendering is not available in this build\n", stderr);
    return false;
}
