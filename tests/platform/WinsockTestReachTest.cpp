// What a loopback-only build may reach: loopback and the three documentation networks, which
// no router forwards and which tests use only inside network namespaces they build.
#include "winsock_internal.h"

#include <gtest/gtest.h>

using namespace platform::winsock;

namespace {

struct ReachCase {
    const char* address;
    bool allowed;
};

TEST(WinsockTestReach, LoopbackAndDocumentationNetworksOnly) {
    const ReachCase cases[] = {
        {"127.0.0.1", true},     {"127.255.255.254", true}, {"192.0.2.0", true},
        {"192.0.2.255", true},   {"198.51.100.2", true},    {"203.0.113.1", true},
        {"192.0.1.255", false},  {"192.0.3.0", false},      {"198.51.99.255", false},
        {"198.51.101.0", false}, {"203.0.112.255", false},  {"203.0.114.0", false},
        {"10.0.0.1", false},     {"192.168.1.1", false},    {"100.64.0.1", false},
        {"0.0.0.0", false},      {"8.8.8.8", false},        {"128.0.0.1", false},
    };
    for (const ReachCase& c : cases)
        EXPECT_EQ(detail::TestBuildMayReach(inet_addr(c.address)), c.allowed) << c.address;
}

} // namespace
