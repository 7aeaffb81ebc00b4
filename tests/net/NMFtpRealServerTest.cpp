// The FTP client against real servers from Debian (pyftpdlib, vsftpd), directly and through a
// real FTP proxy (ftp-proxy): the game's whole exchange, repeated appends, a refused login and
// a missing file, as each server words them.

#include "FtpFixture.h"
#include "RowName.h"

#include "../peers/ftp_Servers.h"

using namespace ftptest;

namespace {

struct RealServerCase {
    const char* name;
    std::unique_ptr<ftppeer::ServerPeer> (*make)();
    bool viaProxy;
};
using zk_test::PrintTo;

std::unique_ptr<ftppeer::ServerPeer> Pyftpdlib() {
    return std::make_unique<ftppeer::PyftpdlibServer>();
}

std::unique_ptr<ftppeer::ServerPeer> Vsftpd() {
    return std::make_unique<ftppeer::VsftpdServer>();
}

class FtpRealServer : public FtpFixture, public testing::WithParamInterface<RealServerCase> {
protected:
    void SetUp() override {
        FtpFixture::SetUp();
        server = GetParam().make();
        if (!server->Start()) {
            if (server->Skipped())
                GTEST_SKIP() << server->Error();
            FAIL() << server->Error();
        }
        ftp->Host = "127.0.0.1";
        ftp->Port = server->Port();
        ftp->UserID = server->User();
        ftp->Password = server->Password();
        if (GetParam().viaProxy) {
            if (!proxy.Start())
                FAIL() << proxy.Error();
            ftp->Proxy = "127.0.0.1";
            ftp->ProxyPort = proxy.Port();
        }
    }

    void TearDown() override {
        FtpFixture::TearDown();
        if (HasFailure() && server)
            std::cerr << server->LogTail() << proxy.LogTail();
    }

    std::unique_ptr<ftppeer::ServerPeer> server;
    ftppeer::FtpProxy proxy;
};

} // namespace

// The exchange of the results screen: two appends, then the list back, all in one login.
TEST_P(FtpRealServer, AppendsTwiceAndDownloadsTheList) {
    const std::string first = LocalPath("first.add"), second = LocalPath("second.add");
    const std::string copy = LocalPath("copy.tmp");
    WriteFile(first, "42 Ann\r\n");
    WriteFile(second, "7 Bob\r\n");
    std::vector<std::string> successes;
    ftp->OnSuccess = [&](NMFtp::TCmdType type) {
        successes.push_back(std::to_string(static_cast<int>(type)));
    };
    ftp->OnConnect = [&](Psock::TComponent&) {
        ftp->UploadAppend(first, "zimbril.tmp");
        ftp->UploadAppend(second, "zimbril.tmp");
        ftp->Download("zimbril.tmp", copy);
        ftp->Disconnect();
    };
    ftp->Connect();
    EXPECT_FALSE(ftp->Connected);
    EXPECT_EQ(successes, (std::vector<std::string>{"10", "10", "8"}));
    const std::string list = ReadFile(copy);
    // The server keeps text in its own line ends and sends it back with CR LF or as stored.
    EXPECT_TRUE(list == "42 Ann\r\n7 Bob\r\n" || list == "42 Ann\n7 Bob\n") << list;
    EXPECT_EQ(ftp->BytesTotal, static_cast<std::int32_t>(list.size()));
    const std::string served = server->ReadServedFile("zimbril.tmp").value_or("");
    EXPECT_TRUE(served == "42 Ann\r\n7 Bob\r\n" || served == "42 Ann\n7 Bob\n") << served;
}

TEST_P(FtpRealServer, WrongPasswordIsRefusedWithTheServersLine) {
    ftp->Password = "wrong";
    ftp->StallTimeOut = 10000; // servers wait a few seconds before they refuse
    try {
        ftp->Connect();
        FAIL() << "logged in with a wrong password";
    } catch (const FTPException& error) {
        EXPECT_EQ(std::string(error.what()).substr(0, 4), "530 ") << error.what();
        EXPECT_EQ(std::string(error.what()).substr(std::strlen(error.what()) - 2), "\r\n");
    }
    EXPECT_FALSE(ftp->Connected);
}

TEST_P(FtpRealServer, MissingRemoteFileIsA550AndTheSessionStays) {
    ftp->Connect();
    const std::string local = LocalPath("never.tmp");
    try {
        ftp->Download("no-such-list.tmp", local);
        FAIL() << "downloaded a file that is not there";
    } catch (const FTPException& error) {
        EXPECT_EQ(std::string(error.what()).substr(0, 4), "550 ") << error.what();
    }
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_TRUE(ftp->Connected);
    ftp->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServer,
                         testing::Values(RealServerCase{"Pyftpdlib", Pyftpdlib, false},
                                         RealServerCase{"Vsftpd", Vsftpd, false},
                                         RealServerCase{"PyftpdlibViaProxy", Pyftpdlib, true},
                                         RealServerCase{"VsftpdViaProxy", Vsftpd, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// vsftpd names the size in its RETR reply; it is known before the first byte arrives.
TEST_F(FtpFixture, AnnouncedSizeIsKnownWhenTheDataStarts) {
    ftppeer::VsftpdServer server;
    if (!server.Start()) {
        if (server.Skipped())
            GTEST_SKIP() << server.Error();
        FAIL() << server.Error();
    }
    ASSERT_TRUE(server.WriteServedFile("zimbril.tmp", std::string(2048, 'z')));
    ftp->Host = "127.0.0.1";
    ftp->Port = server.Port();
    ftp->UserID = server.User();
    ftp->Password = server.Password();
    std::int32_t announced = -1;
    ftp->OnTransactionStart = [&](Psock::TComponent&) { announced = ftp->BytesTotal; };
    ftp->Connect();
    ftp->Download("zimbril.tmp", LocalPath("copy.tmp"));
    ftp->Disconnect();
    EXPECT_EQ(announced, 2048);
    EXPECT_EQ(ReadFile(LocalPath("copy.tmp")), std::string(2048, 'z'));
}
