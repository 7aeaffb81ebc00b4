#pragma once
// The situation of the FTP client's tests: one FTP component, a server on loopback (scripted
// or real), the status reports it gave, and at the end no socket or hidden window left over.

#include "NMFtp.h"
#include "PsockSockets.h"
#include "PsockTestSupport.h"

#include "../peers/ftp_Scripted.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ftptest {

using psocktest::OpenSocketCount;
using psocktest::PumpUntil;

class FtpFixture : public testing::Test {
protected:
    void SetUp() override {
        // A fault that should end a wait must not leave the test waiting a minute.
        ftp->StallTimeOut = 5000;
        ftp->ReportLevel = 1;
        ftp->OnStatus = [this](Psock::TComponent&, const std::string& Status) {
            statuses.push_back(Status);
        };
        std::filesystem::create_directories(folder);
    }

    void TearDown() override {
        ftp.reset();
        if (peer)
            peer->Stop();
        EXPECT_EQ(OpenSocketCount(), socketsBefore) << "a socket was left open";
        EXPECT_EQ(platform::HiddenWindowCount(), windowsBefore) << "a hidden window was left";
        std::filesystem::remove_all(folder);
    }

    // A scripted server running `session`; the component is pointed at it.
    void StartScript(psockpeer::Session session) {
        peer = std::make_unique<psockpeer::Server>(std::move(session));
        ftp->Host = "127.0.0.1";
        ftp->Port = peer->Port();
    }

    // What the component sent, once the scripted session has ended.
    std::vector<std::string> Sent() {
        peer->Join();
        return commands.Seen();
    }

    std::string Raised(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    std::string LocalPath(const std::string& name) const { return (folder / name).string(); }

    static std::string ReadFile(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    static std::string FolderName() {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            c = c == '/' ? '_' : c;
        return "ftp-" + name;
    }

    std::size_t windowsBefore = platform::HiddenWindowCount();
    std::size_t socketsBefore = OpenSocketCount();
    std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / FolderName();
    ftppeer::Commands commands;
    std::unique_ptr<psockpeer::Server> peer; // ends after the component: its session may wait
    std::unique_ptr<TNMFTP> ftp = std::make_unique<TNMFTP>();
    std::vector<std::string> statuses;
};

} // namespace ftptest
