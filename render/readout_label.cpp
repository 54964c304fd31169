// The label beside the pointer that shows the value under it (the I key):
// a few lines of text in a small bitmap font of our own, drawn over the
// frame and never into a saved or host's picture.
#include <GL/gl.h>
#include <string.h>

#include <string>

#include "render/render.h"

// Glyphs five pixels wide and seven high, rows top first, bit 4 leftmost;
// only the characters the label writes. Any other shows as a space.
struct Glyph {
    char c;
    uint8_t rows[7];
};
static const Glyph kGlyphs[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0c, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1f, 0x04, 0x04, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
    {'G', {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f}},
    {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'a', {0x00, 0x00, 0x0e, 0x01, 0x0f, 0x11, 0x0f}},
    {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1e}},
    {'c', {0x00, 0x00, 0x0e, 0x10, 0x10, 0x11, 0x0e}},
    {'d', {0x01, 0x01, 0x0d, 0x13, 0x11, 0x11, 0x0f}},
    {'e', {0x00, 0x00, 0x0e, 0x11, 0x1f, 0x10, 0x0e}},
    {'f', {0x06, 0x09, 0x08, 0x1c, 0x08, 0x08, 0x08}},
    {'g', {0x00, 0x0f, 0x11, 0x11, 0x0f, 0x01, 0x0e}},
    {'h', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'i', {0x04, 0x00, 0x0c, 0x04, 0x04, 0x04, 0x0e}},
    {'l', {0x0c, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'m', {0x00, 0x00, 0x1a, 0x15, 0x15, 0x11, 0x11}},
    {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'o', {0x00, 0x00, 0x0e, 0x11, 0x11, 0x11, 0x0e}},
    {'p', {0x00, 0x00, 0x1e, 0x11, 0x1e, 0x10, 0x10}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}},
    {'s', {0x00, 0x00, 0x0e, 0x10, 0x0e, 0x01, 0x1e}},
    {'t', {0x08, 0x08, 0x1c, 0x08, 0x08, 0x09, 0x06}},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0d}},
    {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0a, 0x04}},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0a}},
    {'x', {0x00, 0x00, 0x11, 0x0a, 0x04, 0x0a, 0x11}},
    {'y', {0x00, 0x00, 0x11, 0x11, 0x0f, 0x01, 0x0e}},
};
enum { kScale = 2, kAdvance = 6 * kScale, kLineHeight = 10 * kScale, kMargin = 4 * kScale, kOffset = 18 };

// ---- State: the label's text and where the pointer is (frame pixels, y
// down); empty when none shows. Set by the window's readout; ResetReadoutLabelState. --
static std::string gLabel;
static int32_t gLabelX, gLabelY;

void ResetReadoutLabelState(void) {
    gLabel.clear();
    gLabelX = gLabelY = 0;
}

// Only stores the label; OGL_DrawReadoutLabel puts it on the frame. Null text counts as empty. A
// change of position alone also returns true, even while the text stays empty.
bool OGL_SetReadoutLabel(const char* text, int32_t x, int32_t y) {
    const std::string next = text ? text : "";
    if (next == gLabel && x == gLabelX && y == gLabelY) return false;
    gLabel = next;
    gLabelX = x, gLabelY = y;
    return true;
}

// A linear search, so the table's order does not matter. Null for a character the table lacks: the
// caller then draws nothing but still moves on one cell.
static const Glyph* GlyphOf(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

// Sends one quad's corners in the current colour, so it belongs between glBegin(GL_QUADS) and
// glEnd.
static void Box(float x0, float y0, float x1, float y1) {
    glVertex2f(x0, y0), glVertex2f(x1, y0), glVertex2f(x1, y1), glVertex2f(x0, y1);
}

void OGL_DrawReadoutLabel(void) {
    if (gLabel.empty()) return;
    int32_t width = 0, height = 0;
    OGL_FrameSize(&width, &height);
    if (width <= 0 || height <= 0) return;
    // The box fits the longest line. "R 12\nG 7" gives 2 lines and 4 columns, so 4 x 12 + 16 = 64
    // pixels wide and 2 x 20 + 16 = 56 high. A newline at the end adds an empty line.
    int lines = 1, columns = 0, column = 0;
    for (char c : gLabel) {
        if (c == '\n') {
            lines++, column = 0;
        } else if (++column > columns) {
            columns = column;
        }
    }
    const int boxWidth = columns * kAdvance + 2 * kMargin, boxHeight = lines * kLineHeight + 2 * kMargin;
    // Below right of the pointer, or on the other side where the frame ends.
    int left = gLabelX + kOffset, top = gLabelY + kOffset;
    // In a frame 800 wide with the pointer at x 760, a box of 64 would end at 842, so it goes to
    // 760 - 18 - 64 = 678 instead.
    if (left + boxWidth > width) left = gLabelX - kOffset - boxWidth;
    if (top + boxHeight > height) top = gLabelY - kOffset - boxHeight;
    // Done last, since the move to the other side can pass the frame's left or top edge. A box
    // larger than the frame then loses its right or bottom end, not the start of the text.
    if (left < 0) left = 0;
    if (top < 0) top = 0;

    // The attribute stack does not hold the matrices themselves, so both are pushed separately and
    // popped before glPopAttrib.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Bottom and top are swapped so that y runs down and one unit is one pixel, as in gLabelX and
    // gLabelY.
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_RECTANGLE_EXT);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The backing and all dots go in one batch. With the depth test off, order alone decides what
    // is on top, so the dark box comes first.
    glBegin(GL_QUADS);
    glColor4f(0.0f, 0.0f, 0.0f, 0.75f);
    Box((float)left, (float)top, (float)(left + boxWidth), (float)(top + boxHeight));
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // The 14 pixel glyph is centred in its 20 pixel line, 3 pixels down.
    int x = left + kMargin, y = top + kMargin + (kLineHeight - 7 * kScale) / 2;
    for (char c : gLabel) {
        if (c == '\n') {
            x = left + kMargin;
            y += kLineHeight;
            continue;
        }
        if (const Glyph* g = GlyphOf(c))
            for (int row = 0; row < 7; row++)
                for (int bit = 0; bit < 5; bit++)
                    if (g->rows[row] & (0x10 >> bit)) {
                        // Each set bit becomes a square of kScale pixels. The top row of '1' is
                        // 0x04, which matches 0x10 >> 2, so its dot starts 4 pixels right of x.
                        const float px = (float)(x + bit * kScale), py = (float)(y + row * kScale);
                        Box(px, py, px + kScale, py + kScale);
                    }
        // Also for characters without a glyph, which keeps the text in step with the columns
        // counted for the box.
        x += kAdvance;
    }
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
}

// Draws the whole frame again for one pixel, replacing what the current target held. On false, rgb
// is left as it was.
bool OGL_ShownPixel(int32_t x, int32_t y, uint8_t rgb[3]) {
    int32_t width = 0, height = 0;
    OGL_FrameSize(&width, &height);
    if (!gAGLContext || x < 0 || y < 0 || x >= width || y >= height) return false;
    OGL_DrawFrame();
    uint8_t rgba[4] = {0, 0, 0, 0};
    // The GL counts rows from the bottom: in a frame 600 high, y 0 reads row 599.
    glReadPixels(x, height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    if (OGL_CheckError() != GL_NO_ERROR) return false;
    memcpy(rgb, rgba, 3);
    return true;
}
