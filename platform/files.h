// File and folder services on POSIX: the user's Preferences folder, folder
// creation and references to file-system objects by path.
#pragma once

#include "platform_types.h"

typedef uint16_t UniChar;

// A reference to an existing file-system object: its absolute path. All zero
// refers to nothing.
typedef struct FSRef {
    char path[4096];
} FSRef;

enum {
    kOnSystemDisk = -32768,
    kDontCreateFolder = 0,
    kCreateFolder = 1,
    kFSCatInfoNone = 0,
    bdNamErr = -37,
    ioErr = -36,
    dirNFErr = -120,
    nsvErr = -35,
    afpAccessDenied = -5000,
    pathTooLongErr = -2110
};
static const uint32_t kPreferencesFolderType = 0x70726566u;  // 'pref'

// The Preferences folder is $XDG_CONFIG_HOME when that is an absolute path,
// else $HOME/.config (HOME absolute). It is made when missing, whatever
// createFolder says, as the XDG rules ask: the user's Preferences folder is
// always there on the first platform. Non-zero: there is none.
OSErr FSFindFolder(int16_t vRefNum, uint32_t folderType, Boolean createFolder, FSRef* foundRef);

// Makes the folder `name` (nameLength UTF-16 units) in parentRef. 0 = made;
// dupFNErr = an object of that name exists (folder or not); else a failure.
// Catalogue information and the outputs are not supported (pass 0 / null).
OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, uint32_t nameLength, const UniChar* name,
                               uint32_t whichInfo, const void* catalogInfo, FSRef* newRef,
                               void* newSpec, uint32_t* newDirID);

// The object's absolute path, NUL-terminated, when it fits in maxPathSize
// bytes; pathTooLongErr (nothing written) when not, paramErr for a null or
// zero reference.
OSStatus FSRefMakePath(const FSRef* ref, uint8_t* path, uint32_t maxPathSize);

// A reference to the existing object at path; fnfErr when there is none (the
// reference is then left unchanged). isDirectory may be null.
OSStatus FSPathMakeRef(const uint8_t* path, FSRef* ref, Boolean* isDirectory);
