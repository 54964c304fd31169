// The network-interface query: is there an interface to reach the internet.
#pragma once

#include "platform_types.h"

enum { kDefaultInetInterface = -1, kOTNotFoundErr = -3201 };

typedef struct InetInterfaceInfo {
    uint32_t fAddress;  // IPv4, network byte order; 0 for an IPv6-only interface
    char fName[32];
} InetInterfaceInfo;

// 0 when a non-loopback interface is up and has an address (filled in);
// kOTNotFoundErr when there is none.
OSStatus OTInetGetInterfaceInfo(InetInterfaceInfo* info, int32_t val);

// Test seam: 1 forces an interface, 0 forces none, -1 asks the system.
void PlatformSetNetworkForTest(int present);
