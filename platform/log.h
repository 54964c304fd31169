// The plug-in's lines on standard output: every line of its own goes through
// here and is written at once, so that its lines and the host's keep their
// order. (Trace lines and the debugger message go to standard error.)
#pragma once

// As printf: the text exactly as formatted, line end included.
void PlatformLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As puts: the text and a line end.
void PlatformLogLine(const char* text);
