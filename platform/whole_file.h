// Files written whole or not at all: the bytes go to a file of no name (or a
// hidden one) in the target's folder, which takes the target's name only once
// it is complete. An old file of that name stays as it was until then, and a
// failed or cut-short write leaves nothing behind.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

struct PlatformWholeFile {
    int fd = -1;
    std::string path;     // the target, its links followed
    std::string temp;     // the hidden name, where the folder has no files without one
    bool inPlace = false;  // a device or a FIFO: written straight into
    int error = 0;        // errno of the first failure
};

// Starts the file that is to become path. False (error set) when none can be
// made there: a folder of that name, a folder that cannot be written.
bool PlatformWholeFileBegin(PlatformWholeFile* file, const char* path);
// Appends bytes; false (error set) once a write has failed.
bool PlatformWholeFileWrite(PlatformWholeFile* file, const void* bytes, size_t size);
// Gives the complete file its name: the path it was begun with, or another in
// the same folder. replace: over a file of that name; else only where the
// name is free (error EEXIST when not: the file waits for another name).
// False with error set; the file is then abandoned, except after EEXIST.
bool PlatformWholeFileCommit(PlatformWholeFile* file, const char* path, bool replace);
// Drops what was written; nothing of it stays.
void PlatformWholeFileAbandon(PlatformWholeFile* file);
