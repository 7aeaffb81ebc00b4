// The socket component as the listening end of a data connection.

#include "PsockFixture.h"
#include "RowName.h"

#include <sys/resource.h>

using namespace psocktest;

namespace {

using Connection = psockpeer::Connection;

class PowersockListen : public SocketFixture {
protected:
    std::uint16_t ListeningPort() { return psocktest::ListeningPort(*sock); }

    std::unique_ptr<psockpeer::Client> client;
};

} // namespace

TEST_F(PowersockListen, AcceptTakesTheConnectionRequestOfAcceptMessageListening) {
    int disconnects = 0, accepts = 0;
    sock->OnDisconnect = [&](Psock::TComponent&) { ++disconnects; };
    sock->OnAccept = [&](Psock::TComponent&) { ++accepts; };
    sock->Port = 0;
    sock->Listen(true);
    ASSERT_NE(ListeningPort(), 0);
    client = std::make_unique<psockpeer::Client>(ListeningPort(), [](Connection& connection) {
        connection.SendAll(std::string(100000, 'd'));
    });
    const std::uint16_t handle = sock->Accept();
    EXPECT_NE(handle, TPowersock::NoSocket);
    EXPECT_TRUE(sock->Connected);
    EXPECT_EQ(disconnects, 1); // the connection request of message 1126 fires OnDisconnect
    EXPECT_EQ(accepts, 0);
    EXPECT_EQ(sock->SockAddr.Address, 0x0100007Fu); // 127.0.0.1 in network order

    // Installed as a data connection does it, the accepted socket carries the data.
    sock->InstallAccepted(handle);
    const std::string file = testing::TempDir() + "psock_accepted.bin";
    sock->CaptureFile(file);
    client->Join();
    EXPECT_EQ(sock->BytesRecvd + 0, 100000);
    std::remove(file.c_str());
}

TEST_F(PowersockListen, ListeningWithSocketMessageFiresOnAcceptAndAcceptWaitsForACancel) {
    int accepts = 0;
    sock->OnAccept = [&](Psock::TComponent&) { ++accepts; };
    sock->Listen(false);
    client = std::make_unique<psockpeer::Client>(ListeningPort(), [](Connection&) {});
    ASSERT_TRUE(PumpUntil([&] { return accepts == 1; }));
    EXPECT_TRUE(sock->Connected);
    CancelLater cancel(*sock, 30);
    try {
        sock->Accept();
        FAIL() << "Accept returned without message 1126";
    } catch (const EAbortError&) {
        FAIL() << "a cancel while waiting is not an abort";
    } catch (const ESockError& error) {
        EXPECT_STREQ(error.what(), "Annahme abgebrochen");
    }
    EXPECT_TRUE(sock->Canceled);
}

// With no file handle left for the accepted socket, Accept must not hand out "no socket" as if
// it were a connection.
TEST_F(PowersockListen, AcceptWithoutAFreeHandleIsAClearError) {
    sock->Listen(true);
    client = std::make_unique<psockpeer::Client>(
        ListeningPort(), [](Connection& connection) { connection.WaitForClose(); });
    ASSERT_TRUE(PumpUntil([&] { return sock->Connected; })); // the request has arrived
    rlimit kept{};
    getrlimit(RLIMIT_NOFILE, &kept);
    const int lowestFree = dup(0);
    close(lowestFree);
    rlimit none = kept;
    none.rlim_cur = static_cast<rlim_t>(lowestFree); // no new handle from here on
    setrlimit(RLIMIT_NOFILE, &none);
    std::exception_ptr raised;
    try {
        sock->Accept();
    } catch (const ESockError&) {
        raised = std::current_exception();
    }
    // Back to the usual limit before anything else runs: even a checker may need a handle.
    setrlimit(RLIMIT_NOFILE, &kept);
    try {
        if (raised)
            std::rethrow_exception(raised);
        ADD_FAILURE() << "accepted without a free handle";
    } catch (const ESockError& error) {
        EXPECT_STREQ(error.what(), "10024:Too many open files");
    }
    sock.reset(); // the client sees the close and ends
}

TEST_F(PowersockListen, LocalAddressTextOfAListeningSocketIsAllZero) {
    sock->Listen(true);
    EXPECT_EQ(sock->LocalAddressText(), "0,0,0,0");
}

// The port as an FTP PORT command gives it: high byte, low byte.
struct PortCase {
    const char* name;
    int port;
    std::string text;
};
using zk_test::PrintTo;

class PowersockLocalPortText : public PowersockListen,
                               public testing::WithParamInterface<PortCase> {};

TEST_P(PowersockLocalPortText, HighByteThenLowByte) {
    if (!psockpeer::PortIsFree(static_cast<std::uint16_t>(GetParam().port)))
        GTEST_SKIP() << "port " << GetParam().port << " is in use on this machine";
    sock->Port = GetParam().port;
    sock->Listen(true);
    EXPECT_EQ(sock->LocalPortText(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Ports, PowersockLocalPortText,
                         testing::Values(PortCase{"Ftp", 21, ",0,21"},
                                         PortCase{"Port1025", 1025, ",4,1"},
                                         PortCase{"Port65535", 65535, ",255,255"}),
                         [](const auto& info) { return std::string(info.param.name); });
