// The projections a view is drawn in, by the number OrbiViewRequest carries:
// their names, as the plug-in and the file host's --projection spell them.
#pragma once

enum { kOrbiProjectionCount = 3 };
static const char* const kOrbiProjectionNames[kOrbiProjectionCount] = {"perspective", "stereographic", "fisheye"};
