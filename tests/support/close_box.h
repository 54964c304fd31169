// The close box of a window clicked, as the window system reports it: to an
// X window (of any client), the window manager's WM_DELETE_WINDOW message;
// in this process, the close event SDL makes of it. Apart from the X
// headers, whose macros clash with the tests' names.
#pragma once

#include <stdint.h>

typedef struct _XDisplay Display;

void SendCloseBoxMessage(Display* display, unsigned long window);
void PushCloseBoxEvent(uint32_t sdlWindowID);
