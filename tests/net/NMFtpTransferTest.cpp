// The FTP transfers against a scripted server: the PORT argument, RETR replies and their byte
// counts, failures and their events, the order of the events, a server abort during a
// transfer, the upload's final reply, data connections that never come or come from
// elsewhere, a flooded control connection and a download past its limit.

#include "FtpFixture.h"
#include "NMConst.h"
#include "RowName.h"

#include <algorithm>
#include <cstdio>

using namespace ftptest;
using ftppeer::Connection;

namespace {

// What the scripted server does with the data connection it opens.
using DataStep = std::function<void(Connection& data)>;

class FtpTransfer : public FtpFixture {
protected:
    // A server that logs in, takes PORT and the transfer command, answers it with
    // `commandReply`, runs `step` on the data connection (unless the reply was an error),
    // closes it and sends `finalReply`.
    void Script(std::string commandReply, DataStep step, std::string finalReply,
                int transfers = 1) {
        StartScript([=, this](Connection& connection) {
            ftppeer::LogIn(connection, commands);
            for (int i = 0; i < transfers; ++i) {
                const std::string port = commands.Next(connection);
                ports.push_back(ftppeer::PortTarget(port).sin_port);
                connection.SendAll("200 PORT command successful\r\n");
                commands.Next(connection);
                connection.SendAll(commandReply);
                if (commandReply[0] != '1')
                    continue;
                {
                    Connection data(ftppeer::OpenData(port));
                    step(data);
                }
                connection.SendAll(finalReply);
            }
            ftppeer::AnswerQuit(connection, commands);
        });
        ftp->UserID = "zimbril";
        ftp->Password = "qzuv";
    }

    static DataStep Send(std::string bytes) {
        return [bytes](Connection& data) { data.SendAll(bytes); };
    }

    DataStep Receive() {
        return [this](Connection& data) { received = data.ReceiveAll(); };
    }

    // Events in the order they fired.
    void RecordEvents() {
        ftp->OnTransactionStart = [this](Psock::TComponent&) {
            events.push_back("start " + std::to_string(ftp->BytesTotal));
        };
        ftp->OnTransactionStop = [this](Psock::TComponent&) { events.push_back("stop"); };
        ftp->OnSuccess = [this](NMFtp::TCmdType type) {
            events.push_back("success " + std::to_string(static_cast<int>(type)) +
                             (ftp->DataSocket ? " with data connection" : ""));
        };
        ftp->OnFailure = [this](bool&, NMFtp::TCmdType type) {
            events.push_back("failure " + std::to_string(static_cast<int>(type)));
        };
        ftp->OnUnSupportedFunction = [this](NMFtp::TCmdType type) {
            events.push_back("unsupported " + std::to_string(static_cast<int>(type)));
        };
    }

    std::vector<std::uint16_t> ports;
    std::string received = "nothing received";
    std::vector<std::string> events;
};

} // namespace

TEST_F(FtpTransfer, DownloadAnnouncesItsPortAndTakesTheFile) {
    Script("150 Opening data connection (2048 bytes).\r\n", Send(std::string(5000, 'z')),
           "226 Transfer complete.\r\n");
    RecordEvents();
    int packets = 0;
    ftp->OnPacketRecvd = [&](Psock::TComponent& Sender) {
        EXPECT_EQ(&Sender, ftp->DataSocket.get()); // handed on to the data connection
        ++packets;
    };
    ftp->Connect();
    const std::string local = LocalPath("list.tmp");
    ftp->Download("zimbril.tmp", local);
    EXPECT_EQ(ReadFile(local), std::string(5000, 'z'));
    EXPECT_EQ(ftp->BytesTotal, 5000); // the count received, not the one announced
    EXPECT_EQ(events, (std::vector<std::string>{"start 2048", "stop", "success 8"}));
    EXPECT_GE(packets, 1);
    EXPECT_EQ(ftp->DataSocket, nullptr);
    ftp->Disconnect();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[2].rfind("PORT 127,0,0,1,", 0), 0u) << sent[2];
    EXPECT_EQ(sent[3], "RETR zimbril.tmp");
    // The reports: the command lines, the replies and what was received.
    const std::vector<std::string> tail(statuses.end() - 8, statuses.end() - 2);
    EXPECT_EQ(tail, (std::vector<std::string>{
                        sent[2], "200 PORT command successful\r\n", "RETR zimbril.tmp",
                        "150 Opening data connection (2048 bytes).\r\n", "Empfangen 5000 Byte",
                        "226 Transfer complete.\r\n"}));
}

TEST_F(FtpTransfer, DownloadWithoutLocalNameWritesTheRemoteName) {
    Script("150 Here\r\n", Send("abc"), "226 Done\r\n");
    ftp->Connect();
    const auto kept = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    ftp->Download("same-name.txt", "");
    std::filesystem::current_path(kept);
    EXPECT_EQ(ReadFile(LocalPath("same-name.txt")), "abc");
}

TEST_F(FtpTransfer, RetrRefusedRaisesTheLineAndCreatesNoFile) {
    Script("550 zimbril.tmp: No such file\r\n", Send(""), "");
    RecordEvents();
    ftp->OnFailure = nullptr;
    ftp->Connect();
    const std::string local = LocalPath("list.tmp");
    EXPECT_EQ(Raised([&] { ftp->Download("zimbril.tmp", local); }),
              "550 zimbril.tmp: No such file\r\n");
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ftp->DataSocket, nullptr);
    EXPECT_TRUE(ftp->Connected); // a failed transfer leaves the session standing
}

TEST_F(FtpTransfer, MultiLineRetrReplyFindsTheByteCountOnALaterLine) {
    Script("150-Opening\r\n150-for 77 bytes\r\n150 go\r\n", Send(std::string(77, 'x')),
           "226 Done\r\n");
    RecordEvents();
    ftp->Connect();
    ftp->Download("zimbril.tmp", LocalPath("list.tmp"));
    EXPECT_EQ(events, (std::vector<std::string>{"start 77", "stop", "success 8"}));
}

// A handled failure goes on; continuation lines of an error reply ask again, and 500 to 502
// tell that the server does not know the command.
TEST_F(FtpTransfer, ErrorReplyOfSeveralLinesAsksOnFailureForEachLine) {
    Script("500-Unknown\r\n 500 command\r\n500 end\r\n", Send(""), "");
    RecordEvents();
    ftp->OnFailure = [this](bool& Handled, NMFtp::TCmdType type) {
        events.push_back("failure " + std::to_string(static_cast<int>(type)));
        Handled = events.size() < 4; // let the last line raise
    };
    ftp->Connect();
    EXPECT_EQ(Raised([&] { ftp->Download("zimbril.tmp", LocalPath("x")); }), "500 end\r\n");
    EXPECT_EQ(events, (std::vector<std::string>{"failure 8", "unsupported 8", "failure 8",
                                                "unsupported 8", "failure 8"}));
}

TEST_F(FtpTransfer, UploadSendsTheFileAndJudgesTheServersReply) {
    Script("150 Ok to send data.\r\n", Receive(), "226 Transfer complete.\r\n");
    RecordEvents();
    const std::string local = LocalPath("zimbril.add");
    WriteFile(local, "42 Ann\r\n");
    ftp->Connect();
    ftp->UploadAppend(local, "zimbril.tmp");
    EXPECT_EQ(events, (std::vector<std::string>{"start 0", "stop", "success 10"}));
    EXPECT_EQ(statuses.back(), "226 Transfer complete.\r\n");
    ftp->Disconnect();
    EXPECT_EQ(Sent()[3], "APPE zimbril.tmp");
    EXPECT_EQ(received, "42 Ann\r\n");
}

struct UploadEndCase {
    const char* name;
    const char* finalReply; // the server's lines after the data step
    const char* raised;     // "" when the store is done
};
using zk_test::PrintTo;

class FtpUploadEnd : public FtpTransfer, public testing::WithParamInterface<UploadEndCase> {};

// A store is done only when the server says 2xx; anything else fails with the server's line.
TEST_P(FtpUploadEnd, IsDoneOnlyWhenTheServerSaysSo) {
    Script("150 Ok to send data.\r\n", Receive(), GetParam().finalReply);
    RecordEvents();
    const std::string local = LocalPath("zimbril.add");
    WriteFile(local, "42 Ann\r\n");
    ftp->Connect();
    EXPECT_EQ(Raised([&] { ftp->UploadAppend(local, "zimbril.tmp"); }), GetParam().raised);
    const bool stored = *GetParam().raised == '\0';
    const std::vector<std::string> expected =
        stored ? std::vector<std::string>{"start 0", "stop", "success 10"}
               : std::vector<std::string>{"start 0", "stop"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ftp->DataSocket, nullptr);
    ftp->Disconnect();
    peer->Join();
    EXPECT_EQ(received, "42 Ann\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FtpUploadEnd,
    testing::Values(
        UploadEndCase{"Stored", "226 Transfer complete.\r\n", ""},
        UploadEndCase{"StoredAfterAnotherPreliminaryReply", "125 Still going\r\n226 Done\r\n", ""},
        UploadEndCase{"Refused", "552 Exceeded storage allocation.\r\n",
                      "552 Exceeded storage allocation.\r\n"},
        UploadEndCase{"PreliminaryThenRefused", "125 Still going\r\n452 Insufficient storage\r\n",
                      "452 Insufficient storage\r\n"},
        UploadEndCase{"LineWithoutReplyNumber", "Stored, thanks\r\n", "Stored, thanks\r\n"},
        // An empty line names no failure of its own: the text says what came.
        UploadEndCase{"EmptyLine", "\r\n", "Leere Antwort des Servers"},
        UploadEndCase{"BlankLine", "\t \r\n", "Leere Antwort des Servers"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpTransfer, UploadWithoutRemoteNameSendsTheFileNamePart) {
    Script("150 Ok\r\n", Receive(), "226 Done\r\n");
    const std::string local = LocalPath("zimbril.add");
    WriteFile(local, "");
    ftp->Connect();
    ftp->UploadAppend(local, "");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "APPE " + local), statuses.end());
    ftp->Disconnect();
    EXPECT_EQ(Sent()[3], "APPE zimbril.add");
    EXPECT_EQ(received, ""); // an empty file: the data connection closes without data
}

TEST_F(FtpTransfer, UploadOfAMissingFileRaisesTheOpenErrorAfterAppe) {
    Script("150 Ok\r\n", Receive(), "226 Done\r\n");
    ftp->Connect();
    const std::string local = LocalPath("missing.add");
    EXPECT_EQ(Raised([&] { ftp->UploadAppend(local, "zimbril.tmp"); }),
              "Datei " + local + " kann nicht geöffnet werden");
    EXPECT_EQ(ftp->DataSocket, nullptr);
    ftp->Disconnect();
    const auto sent = Sent();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[3], "APPE zimbril.tmp"); // the file is opened only once APPE was accepted
}

TEST_F(FtpTransfer, TwoTransfersUseFreshDataConnections) {
    Script("150 Here\r\n", Send("abc"), "226 Done\r\n", 2);
    ftp->Connect();
    ftp->Download("a", LocalPath("a"));
    ftp->Download("b", LocalPath("b"));
    ftp->Disconnect();
    peer->Join();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_NE(ports[0], ports[1]);
}

TEST_F(FtpTransfer, TransferWithoutConnectionAsksOrRaises) {
    EXPECT_EQ(Raised([&] { ftp->Download("a", LocalPath("a")); }), "Nicht verbunden");
    int asked = 0;
    ftp->OnConnectionRequired = [&](bool& Handled) {
        ++asked;
        Handled = false; // no connection to offer
    };
    EXPECT_EQ(Raised([&] { ftp->UploadAppend(LocalPath("a"), "a"); }), "Nicht verbunden");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ftp->DataSocket, nullptr);
}

struct TransferArgumentCase {
    const char* name;
    bool upload;
    std::string remoteFile;
    const char* error;
};
using zk_test::PrintTo;

class FtpTransferArgument : public FtpTransfer,
                            public testing::WithParamInterface<TransferArgumentCase> {};

// A line end inside a file name would let its rest pass as a command of its own.
TEST_P(FtpTransferArgument, IsRefusedBeforeAnythingIsSent) {
    Script("150 Here\r\n", Send(""), "226 Done\r\n");
    ftp->Connect();
    const std::string local = LocalPath("zimbril.add");
    WriteFile(local, "1 x\r\n");
    EXPECT_EQ(Raised([&] {
                  if (GetParam().upload)
                      ftp->UploadAppend(local, GetParam().remoteFile);
                  else
                      ftp->Download(GetParam().remoteFile, local);
              }),
              GetParam().error);
    EXPECT_EQ(ftp->DataSocket, nullptr);
    ftp->Disconnect();
    const auto sent = Sent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[2], "QUIT"); // no PORT, no transfer command
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, FtpTransferArgument,
    testing::Values(
        TransferArgumentCase{"RetrWithCrLf", false, "a\r\nDELE zimbril.tmp",
                             "Unzulässiges Zeichen (CR, LF oder NUL) im Argument von RETR"},
        TransferArgumentCase{"RetrWithNul", false, std::string("a\0b", 3),
                             "Unzulässiges Zeichen (CR, LF oder NUL) im Argument von RETR"},
        TransferArgumentCase{"AppeWithLf", true, "a\nDELE zimbril.tmp",
                             "Unzulässiges Zeichen (CR, LF oder NUL) im Argument von APPE"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Server aborts ----

// How a download ends: the server's final reply, or its abort at one point of the transfer.
enum class AbortAt { None, BeforeData, DuringData, AsFinalReply };

struct DownloadEndCase {
    const char* name;
    AbortAt abortAt;
    const char* finalReply; // when the server does not abort
    const char* raised;     // "" when the download is done
    const char* kept;       // the local file afterwards
};
using zk_test::PrintTo;

class FtpDownloadEnd : public FtpTransfer, public testing::WithParamInterface<DownloadEndCase> {};

// A download is done only when the server says 2xx. An abort ends it with the server's line,
// reported once, and OnSuccess does not fire.
TEST_P(FtpDownloadEnd, IsDoneOnlyWhenTheServerSaysSo) {
    const DownloadEndCase& c = GetParam();
    const std::string abort = "426 Connection closed; transfer aborted.\r\n";
    ftppeer::Signal partReceived;
    StartScript([&, this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        const std::string port = ftppeer::AwaitTransfer(connection, commands, "150 Here\r\n");
        if (c.abortAt == AbortAt::BeforeData)
            connection.SendAll(abort);
        {
            Connection data(ftppeer::OpenData(port));
            if (c.abortAt != AbortAt::BeforeData)
                data.SendAll("part");
            if (c.abortAt == AbortAt::DuringData) {
                partReceived.Wait(); // the client has the first bytes: the abort comes amid them
                connection.SendAll(abort);
            }
        }
        connection.SendAll(c.abortAt == AbortAt::AsFinalReply ? abort
                           : c.abortAt == AbortAt::None       ? c.finalReply
                                                              : "");
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->UserID = "zimbril";
    ftp->Password = "qzuv";
    RecordEvents();
    ftp->OnPacketRecvd = [&](Psock::TComponent&) { partReceived.Set(); };
    ftp->Connect();
    EXPECT_EQ(Raised([&] { ftp->Download("zimbril.tmp", LocalPath("list.tmp")); }), c.raised);
    const bool done = *c.raised == '\0';
    EXPECT_EQ(events.back(), done ? "success 8" : "stop");
    EXPECT_EQ(ftp->DataSocket, nullptr);
    EXPECT_FALSE(ftp->Canceled);
    EXPECT_EQ(ReadFile(LocalPath("list.tmp")), c.kept);
    if (!done) {
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), c.raised), 1); // reported once
    }
    ftp->Disconnect();
    EXPECT_EQ(Sent().back(), "QUIT");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FtpDownloadEnd,
    testing::Values(
        DownloadEndCase{"Complete", AbortAt::None, "226 Transfer complete.\r\n", "", "part"},
        DownloadEndCase{"FinalReplyRefuses", AbortAt::None, "451 Local error in processing\r\n",
                        "451 Local error in processing\r\n", "part"},
        DownloadEndCase{"AbortBeforeTheData", AbortAt::BeforeData, "",
                        "426 Connection closed; transfer aborted.\r\n", ""},
        DownloadEndCase{"AbortDuringTheData", AbortAt::DuringData, "",
                        "426 Connection closed; transfer aborted.\r\n", "part"},
        DownloadEndCase{"AbortAsTheFinalReply", AbortAt::AsFinalReply, "",
                        "426 Connection closed; transfer aborted.\r\n", "part"}),
    [](const auto& info) { return std::string(info.param.name); });

// The server gives up after its 150 while the client waits for the data connection; the
// server connects only once the client has read the abort. Each side waits for the other's
// step, not for a pause.
TEST_F(FtpTransfer, AbortBeforeTheUploadsDataIsTheUploadsFailure) {
    ftppeer::Signal transferAnswered;
    ftppeer::Signal abortRead;
    StartScript([&, this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        const std::string port = ftppeer::AwaitTransfer(connection, commands, "150 Ok\r\n");
        transferAnswered.Wait();
        connection.SendAll("421 Timeout.\r\n"); // the oldest unread line when it arrives
        abortRead.Wait();
        received.clear(); // nothing comes when the client has given up the port already
        const int fd = ftppeer::OpenData(port); // refused when the client has given up the port
        if (fd >= 0) {
            Connection data(fd);
            received = data.ReceiveAll();
        }
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->ReportLevel = 8;
    ftp->OnStatus = [&](Psock::TComponent&, const std::string& Status) {
        if (Status == "150 Ok\r\n")
            transferAnswered.Set(); // taken; the wait for the data connection comes next
        if (Status == NMConst::sCancelling)
            abortRead.Set(); // the abort watch has seen the 421
    };
    const std::string local = LocalPath("zimbril.add");
    WriteFile(local, "42 Ann\r\n");
    ftp->Connect();
    EXPECT_EQ(Raised([&] { ftp->UploadAppend(local, "zimbril.tmp"); }), "421 Timeout.\r\n");
    Raised([&] { ftp->Disconnect(); });
    peer->Join();
    EXPECT_EQ(received, ""); // nothing was sent after the abort
}

// A transfer that fails with the server's abort unread frees its data connection before the
// abort is reported: a handler that throws there leaves nothing open, and its error is the
// transfer's.
TEST_F(FtpTransfer, HandlerThatThrowsAtTheAbortLineLeavesNoDataConnection) {
    ftppeer::Signal partReceived;
    StartScript([&, this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        const std::string port = ftppeer::AwaitTransfer(connection, commands, "150 Here\r\n");
        Connection data(ftppeer::OpenData(port));
        data.SendAll("part");
        partReceived.Wait();
        connection.SendAll("421 Bye\r\n"); // and the data connection falls silent
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->UserID = "zimbril";
    ftp->Password = "qzuv";
    ftp->StallTimeOut = 300;
    ftp->OnPacketRecvd = [&](Psock::TComponent&) { partReceived.Set(); };
    ftp->Connect();
    bool dataConnectionThen = true;
    ftp->OnStatus = [&](Psock::TComponent&, const std::string& Status) {
        if (Status == "421 Bye\r\n") {
            dataConnectionThen = ftp->DataSocket != nullptr;
            throw Exception("the handler failed");
        }
    };
    EXPECT_EQ(Raised([&] { ftp->Download("zimbril.tmp", LocalPath("list.tmp")); }),
              "the handler failed");
    EXPECT_FALSE(dataConnectionThen);
    EXPECT_EQ(ftp->DataSocket, nullptr);
    EXPECT_EQ(OpenSocketCount(), socketsBefore + 1); // the control connection alone
    ftp->OnStatus = nullptr;
    Raised([&] { ftp->Disconnect(); });
}

// ---- Between transfers ----

struct BetweenCase {
    const char* name;
    bool serverCloses; // after its 421, or it stays to take the QUIT
};
using zk_test::PrintTo;

class FtpAbortBetweenTransfers : public FtpTransfer,
                                 public testing::WithParamInterface<BetweenCase> {};

// A 421 that comes after one transfer's reply is the next transfer's failure, in the server's
// words; that transfer sends nothing.
TEST_P(FtpAbortBetweenTransfers, IsTheNextTransfersFailure) {
    const bool closes = GetParam().serverCloses;
    StartScript([&, this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        const std::string port = ftppeer::AwaitTransfer(connection, commands, "150 Ok\r\n");
        {
            Connection data(ftppeer::OpenData(port));
            received = data.ReceiveAll();
        }
        connection.SendAll("226 Stored\r\n421 Timeout.\r\n");
        if (!closes)
            ftppeer::AnswerQuit(connection, commands);
    });
    ftp->UserID = "zimbril";
    ftp->Password = "qzuv";
    const std::string local = LocalPath("zimbril.add");
    WriteFile(local, "42 Ann\r\n");
    ftp->Connect();
    ftp->UploadAppend(local, "zimbril.tmp");
    ASSERT_TRUE(PumpUntil([&] { return ftp->ReadStreamSize() > 0; }));
    EXPECT_EQ(Raised([&] { ftp->Download("zimbril.tmp", LocalPath("list.tmp")); }),
              "421 Timeout.\r\n");
    EXPECT_EQ(ftp->DataSocket, nullptr);
    Raised([&] { ftp->Disconnect(); });
    const auto sent = Sent();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[3], "APPE zimbril.tmp");
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 4, sent.end()),
              closes ? std::vector<std::string>{} : std::vector<std::string>{"QUIT"});
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpAbortBetweenTransfers,
                         testing::Values(BetweenCase{"ServerCloses", true},
                                         BetweenCase{"ServerStaysForTheQuit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A late reply is taken whole before the next command, however long it is: its lines are not
// taken for the next command's reply.
TEST_F(FtpTransfer, LongLateReplyIsReadWholeBeforeTheNextTransfer) {
    std::string late = "211-Notes follow\r\n";
    while (late.size() < 100000)
        late += "a note of the server, one of many lines\r\n";
    late += "211 End\r\n";
    StartScript([&, this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        std::string port = ftppeer::AwaitTransfer(connection, commands, "150 Ok\r\n");
        {
            Connection data(ftppeer::OpenData(port));
            received = data.ReceiveAll();
        }
        connection.SendAll("226 Stored\r\n" + late);
        port = ftppeer::AwaitTransfer(connection, commands, "150 Here\r\n");
        {
            Connection data(ftppeer::OpenData(port));
            data.SendAll("1 list\r\n");
        }
        connection.SendAll("226 Sent\r\n");
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->UserID = "zimbril";
    ftp->Password = "qzuv";
    const std::string local = LocalPath("zimbril.add");
    WriteFile(local, "42 Ann\r\n");
    ftp->Connect();
    ftp->UploadAppend(local, "zimbril.tmp");
    ASSERT_TRUE(PumpUntil([&] { return ftp->ReadStreamSize() == std::int64_t(late.size()); }));
    EXPECT_EQ(Raised([&] { ftp->Download("zimbril.tmp", LocalPath("list.tmp")); }), "");
    EXPECT_EQ(ReadFile(LocalPath("list.tmp")), "1 list\r\n");
    EXPECT_EQ(ftp->LastReply, "226 Sent\r\n");
    ftp->Disconnect();
    EXPECT_EQ(Sent().back(), "QUIT");
}

// ---- Data connections ----

TEST_F(FtpTransfer, DataConnectionThatNeverComesEndsAfterTheStallTime) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        ftppeer::AwaitTransfer(connection, commands, "150 Here\r\n"); // and never connects
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->StallTimeOut = 300;
    ftp->Connect();
    EXPECT_EQ(Raised([&] { ftp->Download("zimbril.tmp", LocalPath("list.tmp")); }),
              "Zeitüberschreitung beim Warten auf die Datenverbindung");
    EXPECT_EQ(ftp->DataSocket, nullptr);
}

// Someone else racing the server to the announced port is turned away; the server's own
// connection still carries the file.
TEST_F(FtpTransfer, DataConnectionFromAnotherAddressIsRefused) {
    std::string foreignGot = "not closed";
    bool intruderConnected = false;
    StartScript([&, this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        const std::string port = ftppeer::AwaitTransfer(connection, commands, "150 Here\r\n");
        {
            Connection intruder(ftppeer::OpenData(port, "127.0.0.2"));
            intruderConnected = intruder.Handle() >= 0;
            try {
                intruder.SendAll("forged list\r\n");
                foreignGot = intruder.ReceiveAll();
            } catch (const std::exception&) {
                foreignGot = ""; // turned away before its bytes went out
            }
        }
        {
            Connection data(ftppeer::OpenData(port));
            data.SendAll("real list\r\n");
        }
        connection.SendAll("226 Done\r\n");
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->Connect();
    ftp->Download("zimbril.tmp", LocalPath("list.tmp"));
    EXPECT_EQ(ReadFile(LocalPath("list.tmp")), "real list\r\n");
    ftp->Disconnect();
    peer->Join();
    EXPECT_TRUE(intruderConnected);
    EXPECT_EQ(foreignGot, "");
}

TEST_F(FtpTransfer, DownloadPastItsLimitStopsAndKeepsWhatCame) {
    Script("150 Here\r\n", Send(std::string(300000, 'z')), "226 Done\r\n");
    ftp->MaxDownloadSize = 100000;
    ftp->Connect();
    EXPECT_EQ(Raised([&] { ftp->Download("zimbril.tmp", LocalPath("list.tmp")); }),
              "Download abgebrochen: größer als 100000 Byte");
    const std::string kept = ReadFile(LocalPath("list.tmp"));
    EXPECT_GT(kept.size(), 0u); // what came before the limit stays
    EXPECT_LE(kept.size(), 100000u);
    EXPECT_EQ(kept, std::string(kept.size(), 'z'));
}

struct FloodCase {
    const char* name;
    const char* line; // repeated on the control connection while the data step runs
    // What the transfer fails with when the flood fills the receive buffer first, or else, for
    // a flood of abort replies read as fast as they come, the first of them.
    const char* raised;
    const char* orRaised;
};
using zk_test::PrintTo;

class FtpControlFlood : public FtpTransfer, public testing::WithParamInterface<FloodCase> {};

// A server that floods the control connection while the data moves ends the exchange, and the
// data connection is freed before the failure leaves the transfer, however the flood is read.
TEST_P(FtpControlFlood, EndsTheTransferAndFreesTheDataConnection) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        const std::string port = ftppeer::AwaitTransfer(connection, commands, "150 Here\r\n");
        Connection data(ftppeer::OpenData(port));
        std::string flood;
        while (flood.size() < 64 * 1024)
            flood += GetParam().line;
        for (int i = 0; i < 8; ++i)
            connection.SendAll(flood);
        data.WaitForClose();
    });
    ftp->ReadBufferLimit = 256 * 1024;
    ftp->Connect();
    const std::string raised = Raised([&] { ftp->Download("zimbril.tmp", LocalPath("list.tmp")); });
    EXPECT_TRUE(raised == GetParam().raised || raised == GetParam().orRaised) << raised;
    EXPECT_LT(ftp->ReadStreamSize(), 256 * 1024 + TPowersock::ChunkSize);
    EXPECT_EQ(ftp->DataSocket, nullptr);
    EXPECT_EQ(OpenSocketCount(), socketsBefore + 1);             // the control connection alone
    EXPECT_EQ(platform::HiddenWindowCount(), windowsBefore + 2); // its window and its timer's
    if (raised == GetParam().raised)
        EXPECT_EQ(Raised([&] { ftp->Disconnect(); }), GetParam().raised);
    else
        Raised([&] { ftp->Disconnect(); });
    EXPECT_FALSE(ftp->Connected);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, FtpControlFlood,
    testing::Values(FloodCase{"EmptyLines", "\n",
                              "Empfangspuffer voll: mehr als 262144 Byte ungelesen",
                              "Empfangspuffer voll: mehr als 262144 Byte ungelesen"},
                    FloodCase{"AbortReplies", "421 Go away\r\n",
                              "Empfangspuffer voll: mehr als 262144 Byte ungelesen",
                              "421 Go away\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpTransfer, CancelledDataStepRaisesTheAbort) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        const std::string port = ftppeer::AwaitTransfer(connection, commands, "150 Here\r\n");
        Connection data(ftppeer::OpenData(port));
        data.SendAll("some");
        data.WaitForClose();
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->OnTransactionStart = [this](Psock::TComponent&) {
        ftp->Abort(); // as a click inside the transfer would
    };
    ftp->Connect();
    EXPECT_EQ(Raised([&] { ftp->Download("zimbril.tmp", LocalPath("list.tmp")); }),
              "Socket-send abgebrochen");
    EXPECT_EQ(ftp->DataSocket, nullptr);
}

// ---- ParseByteCount ----

TEST(FtpParseByteCount, NumberBeforeTheWordBytes) {
    const struct {
        const char* line;
        std::int32_t count;
    } cases[] = {
        {"150 Opening data connection (2048 bytes).\r\n", 2048},
        {"150 Opening BINARY mode data connection for x (12 BYTES)\r\n", 12},
        {"150 Bytes follow\r\n", 150},      // the nearest digits may be the code
        {"150 Here comes the list\r\n", 0}, // no BYTE
        {"Bytes: none\r\n", 0},             // no digit before it
        {"150 (2147483647 bytes)\r\n", 2147483647},
        {"150 (2147483648 bytes)\r\n", 0},    // does not fit
        {"150 size 77; total bytes\r\n", 77}, // nearest digits to the left
        {"150 12 34bytes\r\n", 34},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TNMFTP::ParseByteCount(c.line), c.count) << c.line;
}
