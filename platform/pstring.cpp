/*
 * Turns C text into a counted string; null gives length zero.
 */
#include <string.h>

#include "platform_types.h"

void PlatformCToPStr(const char* c, Str255 out) {
    size_t n = c ? strlen(c) : 0;
    if (n > 255) n = 255;
    out[0] = (unsigned char)n;
    if (n) memcpy(out + 1, c, n);
}
