#pragma once
// "Upload Result" against a real FTP server (pyftpdlib on loopback) at the end of a round with
// score 0; scripted servers for the faults, and a way to act when they have seen a command.

#include "UploadTest.h"

#include "../peers/ftp_Pyftpdlib.h"
#include "../peers/ftp_Scripted.h"
#include "files.h"

#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
class ScoreExchange : public UploadTest {
protected:
    void SetUp() override {
        if (!server.Start())
            FAIL() << server.Error();
        PointAt(server.Port());
        Result->FTP->StallTimeOut = 5000;
        Main->Show();
        EndRoundWithScore(0);
    }

    void PointAt(std::uint16_t port) { UseServer(port, server.User(), server.Password()); }

    std::string LocalFile(const std::string& name) const {
        return platform::ReadFileBytes("c:\\" + name);
    }

    bool LocalFileExists(const std::string& name) const {
        return std::filesystem::exists(platform::MapFileName("c:\\" + name));
    }

    std::string ServerList() const { return server.ReadServedFile("zimbril.tmp").value_or(""); }

    // Runs `action` on the GUI thread once the scripted server has received a command that
    // begins with `command`.
    void WhenServerSaw(const ftppeer::Commands& commands, std::string command,
                       std::function<void()> action) {
        watch_ = std::make_unique<QTimer>();
        watch_->setInterval(2);
        QObject::connect(watch_.get(), &QTimer::timeout,
                         [this, &commands, command, action = std::move(action)] {
                             for (const std::string& seen : commands.Seen()) {
                                 if (seen.rfind(command, 0) == 0) {
                                     watch_->stop();
                                     action();
                                     return;
                                 }
                             }
                         });
        watch_->start();
    }

    ftppeer::PyftpdlibServer server;
    std::unique_ptr<QTimer> watch_;
};

// A server that greets, takes USER and then says nothing more, not even to QUIT.
inline void SilentAfterUser(ftppeer::Connection& connection, ftppeer::Commands& commands) {
    connection.SendAll("220 Hi\r\n");
    commands.Next(connection);
    commands.Next(connection); // QUIT, if it comes
    connection.WaitForClose();
}
