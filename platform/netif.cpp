/*
 * Answers whether a usable network interface exists, from the value forced by tests or else from
 * one walk over the system's list. The answer is built in a local struct and copied out only on
 * success, so the caller's struct stays untouched when kOTNotFoundErr is returned.
 */
#include "netif.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "test_seams.h"

// ---- State: the network set by tests (-1: the machine's) -------------------
// Set by PlatformSetNetworkForTest; ResetNetworkState gives the machine's back.
static int gNetworkForTest = -1;

void ResetNetworkState(void) { gNetworkForTest = -1; }

void PlatformSetNetworkForTest(int present) { gNetworkForTest = present; }

OSStatus OTInetGetInterfaceInfo(InetInterfaceInfo* info, int32_t /*val*/) {
    InetInterfaceInfo found;
    memset(&found, 0, sizeof found);
    bool have = false;
    if (gNetworkForTest >= 0) {
        // Of the forced values only 1 means present; fAddress then stays 0.
        have = gNetworkForTest == 1;
        if (have) strcpy(found.fName, "test0");
    } else {
        struct ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return kOTNotFoundErr;
        for (struct ifaddrs* i = list; i; i = i->ifa_next) {
            // ifa_addr can be null, so it is tested before the family is read.
            if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
            int family = i->ifa_addr->sa_family;
            if (family != AF_INET && family != AF_INET6) continue;
            // An IPv4 address wins over an IPv6 one of an earlier interface.
            if (have && (family != AF_INET || found.fAddress)) continue;
            have = true;
            // An IPv6 entry stores 0, which lets a later IPv4 one replace it.
            found.fAddress = family == AF_INET ? ((struct sockaddr_in*)i->ifa_addr)->sin_addr.s_addr : 0;
            strncpy(found.fName, i->ifa_name, sizeof found.fName - 1);
            found.fName[sizeof found.fName - 1] = 0;
        }
        freeifaddrs(list);
    }
    if (!have) return kOTNotFoundErr;
    if (info) *info = found;
    return noErr;
}
