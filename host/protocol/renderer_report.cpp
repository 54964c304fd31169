// The renderer report as a person reads it, for `orbisphericon --renderer`.
#include <stdio.h>

#include "host/protocol/protocol.h"

// Formats the report in one pass through a local buffer, as eight lines that each end in a
// newline, reading nothing but the record passed in.
std::string HostRendererReportText(const OrbiRendererReport& r) {
    char text[1024];
    char rectangle[32] = "none";
    // Zero or less leaves the word "none" in place, so the limit goes into the text below as a
    // string.
    if (r.maxRectangleTextureSize > 0) snprintf(rectangle, sizeof rectangle, "%d", r.maxRectangleTextureSize);
    // Arguments must keep the order of the format's fields. The atlas is eight sections across and
    // four down: 512 x 256 sections print as 4096 x 1024.
    snprintf(text, sizeof text,
             "Main screen: %d x %d\n"
             "Video memory counted: %d bytes%s\n"
             "Side from video memory: %d\n"
             "Power-of-two ladder: %d\n"
             "GL limits: GL_MAX_TEXTURE_SIZE %d, GL_MAX_RECTANGLE_TEXTURE_SIZE_EXT %s\n"
             "Rectangle textures: %s\n"
             "Compressed textures: %s\n"
             "Section textures: at most %d x %d (atlas %d x %d)\n",
             r.screenWidth, r.screenHeight, r.videoMemory, r.accelerated ? "" : " (not accelerated)",
             r.sideFromMemory, r.powerOfTwoSide, r.maxTextureSize, rectangle, r.rectangleTextures ? "yes" : "no",
             r.compression ? "yes (DXT3)" : "no", r.sectionWidth, r.sectionHeight, 8 * r.sectionWidth,
             4 * r.sectionHeight);
    return text;
}
