// The choice between active and passive mode from the control connection's two addresses.

#include "NMFtpAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

using NMFtpAddress::DataWay;

struct WayCase {
    const char* local;
    const char* peer;
    DataWay way;
};

std::uint32_t Address(const char* text) {
    return inet_addr(text);
}

// Active wherever the server can connect back; passive from private, shared or link-local
// space to a public peer (the server, or the proxy).
TEST(FtpDataWay, ActiveWhereTheServerCanReachTheClient) {
    const WayCase cases[] = {
        {"127.0.0.1", "127.0.0.1", DataWay::Active},
        {"10.77.0.2", "127.0.0.1", DataWay::Active},
        {"10.77.0.2", "10.1.2.3", DataWay::Active},       // one private network
        {"192.168.1.20", "172.16.0.1", DataWay::Active},  // private to private
        {"100.64.3.4", "10.0.0.1", DataWay::Active},      // shared to private
        {"169.254.1.1", "169.254.9.9", DataWay::Active},  // one link
        {"198.51.100.7", "203.0.113.5", DataWay::Active}, // public to public
        {"198.51.100.7", "10.0.0.1", DataWay::Active},    // a public client
        {"10.77.0.2", "198.51.100.2", DataWay::Passive},  // home router
        {"172.31.255.254", "8.8.8.8", DataWay::Passive},  // last of 172.16/12
        {"192.168.0.1", "203.0.113.9", DataWay::Passive},
        {"100.64.0.1", "198.51.100.2", DataWay::Passive}, // carrier NAT
        {"100.127.255.254", "192.0.2.1", DataWay::Passive},
        {"169.254.7.7", "198.51.100.2", DataWay::Passive}, // link-local only
        {"172.32.0.1", "198.51.100.2", DataWay::Active},   // just past 172.16/12: public
        {"100.128.0.1", "198.51.100.2", DataWay::Active},  // just past 100.64/10: public
    };
    for (const WayCase& c : cases)
        EXPECT_EQ(NMFtpAddress::ChooseDataWay(Address(c.local), Address(c.peer)), c.way)
            << c.local << " -> " << c.peer;
}

TEST(FtpPassivePort, SixNumbersWhereverTheyStand) {
    EXPECT_EQ(NMFtpAddress::PassivePort("227 Entering Passive Mode (10,0,0,5,4,3).\r\n"), 1027);
    EXPECT_EQ(NMFtpAddress::PassivePort("227 =198,51,100,2,234,96\r\n"), 60000);
    EXPECT_EQ(NMFtpAddress::PassivePort("227 1,2,3,4,0,1"), 1);
    EXPECT_EQ(NMFtpAddress::PassivePort("227 1,2,3,4,255,255"), 65535);
    EXPECT_EQ(NMFtpAddress::PassivePort("227 Passive 12 (1,2,3,4,0,0) (1,2,3,4,0,7)"),
              std::nullopt);
    EXPECT_EQ(NMFtpAddress::PassivePort("227"), std::nullopt);
    EXPECT_EQ(NMFtpAddress::PassivePort(""), std::nullopt);
}

} // namespace
