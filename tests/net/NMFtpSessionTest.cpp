// The FTP session against a scripted server: greeting, login directly and through a proxy,
// multi-line replies, the guard around the login and OnConnect, QUIT, the server-abort watch,
// arguments that would break the command line, and replies that never come.

#include "FtpFixture.h"
#include "RowName.h"

#include <chrono>
#include <thread>

using namespace ftptest;
using ftppeer::Connection;

namespace {

class FtpSession : public FtpFixture {
protected:
    void CountEvents() {
        ftp->OnConnect = [this](Psock::TComponent& Sender) {
            EXPECT_EQ(&Sender, ftp.get());
            EXPECT_TRUE(ftp->Connected);
            ++connects;
        };
        ftp->OnConnectionFailed = [this](Psock::TComponent&) { ++failures; };
    }

    // A server that greets with `greeting`, answers USER and PASS as given, then QUIT.
    void ScriptLogin(std::string greeting, std::string userReply, std::string passReply = "") {
        StartScript([=, this](Connection& connection) {
            connection.SendAll(greeting);
            commands.Next(connection);
            connection.SendAll(userReply);
            if (!passReply.empty()) {
                commands.Next(connection);
                connection.SendAll(passReply);
            }
            ftppeer::AnswerQuit(connection, commands);
        });
        ftp->UserID = "zimbril";
        ftp->Password = "qzuv";
    }

    int connects = 0;
    int failures = 0;
};

} // namespace

TEST_F(FtpSession, NewComponentHasTheFtpDefaults) {
    EXPECT_EQ(ftp->Port, 21);
    EXPECT_EQ(ftp->Vendor, 2411);
    EXPECT_FALSE(ftp->ParseList);
    EXPECT_EQ(ftp->DataSocket, nullptr);
    EXPECT_EQ(ftp->TimeOut, 0);
}

struct LoginCase {
    const char* name;
    const char* greeting;
    const char* userReply;
    const char* passReply; // "" when no PASS may go out
    std::vector<std::string> sent;
};
using zk_test::PrintTo;

class FtpLogin : public FtpSession, public testing::WithParamInterface<LoginCase> {};

TEST_P(FtpLogin, LogsInWithTheCommandsItsRepliesCallFor) {
    CountEvents();
    const LoginCase& c = GetParam();
    ScriptLogin(c.greeting, c.userReply, c.passReply);
    ftp->Connect();
    EXPECT_EQ(connects, 1);
    EXPECT_TRUE(ftp->Connected);
    ftp->Disconnect();
    EXPECT_FALSE(ftp->Connected);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FtpLogin,
    testing::Values(
        LoginCase{"UserThenPassword",
                  "220 Hi\r\n",
                  "331 Password\r\n",
                  "230 In\r\n",
                  {"USER zimbril", "PASS qzuv", "QUIT"}},
        LoginCase{"UserAloneIsEnough", "220 Hi\r\n", "230 In\r\n", "", {"USER zimbril", "QUIT"}},
        LoginCase{"AccountWantedButNeverSent",
                  "220 Hi\r\n",
                  "332 Account\r\n",
                  "",
                  {"USER zimbril", "QUIT"}},
        // The greeting is read whole before USER goes out, whatever its lines look like.
        LoginCase{"GreetingOfSeveralLines",
                  "220-Welcome\r\n lines that begin with a blank\r\n"
                  "220-still more\r\n220 ready\r\n",
                  "331 Password\r\n",
                  "230 In\r\n",
                  {"USER zimbril", "PASS qzuv", "QUIT"}},
        LoginCase{"MultiLineUserReply",
                  "220 Hi\r\n",
                  "331-first\r\n 230 a blank keeps it open\r\n"
                  "331 last\r\n",
                  "230 In\r\n",
                  {"USER zimbril", "PASS qzuv", "QUIT"}},
        // Between its first line and the line of the same code and a blank, a reply's lines
        // may say anything.
        LoginCase{"GreetingWithPlainTextLines",
                  "220-Welcome to the scores\r\nPlease be kind.\r\n220 ready\r\n",
                  "331 Password\r\n",
                  "230 In\r\n",
                  {"USER zimbril", "PASS qzuv", "QUIT"}},
        LoginCase{"GreetingWithLinesOfOtherCodes",
                  "220-Welcome\r\n331 not the end\r\n220-nor this\r\n220 ready\r\n",
                  "331 Password\r\n",
                  "230 In\r\n",
                  {"USER zimbril", "PASS qzuv", "QUIT"}},
        // A server not ready yet says so first; its real greeting follows before USER goes.
        LoginCase{"PreliminaryGreetingThenReady",
                  "120 ready in a minute\r\n220 ready\r\n",
                  "331 Password\r\n",
                  "230 In\r\n",
                  {"USER zimbril", "PASS qzuv", "QUIT"}},
        LoginCase{"PreliminaryGreetingOfSeveralLines",
                  "120-wait\r\nplease\r\n120 a minute\r\n220 ready\r\n",
                  "331 Password\r\n",
                  "230 In\r\n",
                  {"USER zimbril", "PASS qzuv", "QUIT"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpSession, RefusedPasswordClosesWithQuitAndRaisesTheReplyLine) {
    CountEvents();
    ScriptLogin("220 Hi\r\n", "331 Password\r\n", "530 Login incorrect.\r\n");
    EXPECT_EQ(Raised([&] { ftp->Connect(); }), "530 Login incorrect.\r\n");
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(connects, 0);
    EXPECT_FALSE(ftp->Connected);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"USER zimbril", "PASS qzuv", "QUIT"}));
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses.back(), "Verbindung unterbrochen");
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "PASS "), 1); // never the password
}

TEST_F(FtpSession, RefusedUserIsAnFtpExceptionWithoutPass) {
    ScriptLogin("220 Hi\r\n", "530 Not this user\r\n");
    try {
        ftp->Connect();
        FAIL() << "logged in with a refused user";
    } catch (const FTPException& error) {
        EXPECT_STREQ(error.what(), "530 Not this user\r\n");
    }
    EXPECT_EQ(Sent(), (std::vector<std::string>{"USER zimbril", "QUIT"}));
}

TEST_F(FtpSession, StatusReportsFollowTheLogin) {
    ScriptLogin("220 Hi\r\n", "331 Password\r\n", "230 In\r\n");
    ftp->Connect();
    ftp->Disconnect();
    EXPECT_EQ(statuses, (std::vector<std::string>{"220 Hi\r\n", "USER zimbril", "331 Password\r\n",
                                                  "PASS ", "230 In\r\n", "QUIT", "221 Bye\r\n"}));
}

TEST_F(FtpSession, ConnectWhileConnectedReturnsAtOnce) {
    CountEvents();
    ScriptLogin("220 Hi\r\n", "230 In\r\n");
    ftp->Connect();
    ftp->Connect();
    EXPECT_EQ(connects, 1);
    ftp->Disconnect();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"USER zimbril", "QUIT"}));
}

TEST_F(FtpSession, DisconnectWithoutConnectionSendsAndRaisesNothing) {
    EXPECT_EQ(Raised([&] { ftp->Disconnect(); }), "");
    EXPECT_TRUE(statuses.empty());
}

TEST_F(FtpSession, ExceptionInOnConnectClosesWithQuitBeforeItReachesTheCaller) {
    ScriptLogin("220 Hi\r\n", "230 In\r\n");
    ftp->OnConnect = [](Psock::TComponent&) { throw Exception("transfer failed"); };
    EXPECT_EQ(Raised([&] { ftp->Connect(); }), "transfer failed");
    EXPECT_FALSE(ftp->Connected);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"USER zimbril", "QUIT"}));
}

TEST_F(FtpSession, RefusedQuitRaisesAndClosesAnyway) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        commands.Next(connection);
        connection.SendAll("500 No quitting\r\n");
        connection.WaitForClose();
    });
    ftp->Connect();
    EXPECT_EQ(Raised([&] { ftp->Disconnect(); }), "500 No quitting\r\n");
    EXPECT_FALSE(ftp->Connected);
}

TEST_F(FtpSession, EmptyUserWithoutHandlerSendsAnEmptyUser) {
    ScriptLogin("220 Hi\r\n", "230 In\r\n");
    ftp->UserID = "";
    ftp->Connect();
    ftp->Disconnect();
    EXPECT_EQ(Sent().front(), "USER ");
}

TEST_F(FtpSession, AuthenticationHandlerFillsInTheAccountOnce) {
    ScriptLogin("220 Hi\r\n", "331 Password\r\n", "230 In\r\n");
    ftp->Password = "";
    int asked = 0;
    ftp->OnAuthenticationNeeded = [&](bool&) {
        ++asked;
        ftp->UserID = "late";
        ftp->Password = "secret";
    };
    ftp->Connect();
    ftp->Disconnect();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"USER late", "PASS secret", "QUIT"}));
}

// What the handler filled in is checked like what was there before.
TEST_F(FtpSession, AccountFromTheAuthenticationHandlerIsCheckedToo) {
    ScriptLogin("220 Hi\r\n", "331 Password\r\n", "230 In\r\n");
    ftp->Password = "";
    ftp->OnAuthenticationNeeded = [&](bool&) {
        ftp->UserID = "late\r\nDELE zimbril.tmp";
        ftp->Password = "secret";
    };
    EXPECT_EQ(Raised([&] { ftp->Connect(); }),
              "Unzulässiges Zeichen (CR, LF oder NUL) im Argument von USER");
    EXPECT_FALSE(ftp->Connected);
    EXPECT_EQ(Sent().front(), "QUIT"); // no USER went out
}

struct ProxyCase {
    const char* name;
    std::int32_t serverPort;
    const char* user;
};
using zk_test::PrintTo;

class FtpProxyUser : public FtpSession, public testing::WithParamInterface<ProxyCase> {};

// The connection goes to the proxy; the user name tells the proxy where to go on to.
TEST_P(FtpProxyUser, UserNameCarriesTheServer) {
    ScriptLogin("220 Proxy\r\n", "230 In\r\n");
    ftp->Proxy = "127.0.0.1";
    ftp->ProxyPort = ftp->Port; // the scripted server plays the proxy
    ftp->Host = "scores.example";
    ftp->Port = GetParam().serverPort;
    ftp->Connect();
    ftp->Disconnect();
    EXPECT_EQ(Sent().front(), GetParam().user);
}

INSTANTIATE_TEST_SUITE_P(Ports, FtpProxyUser,
                         testing::Values(ProxyCase{"FtpPort", 21, "USER zimbril@scores.example"},
                                         ProxyCase{"OtherPort", 2121,
                                                   "USER zimbril@scores.example:2121"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ArgumentCase {
    const char* name;
    std::string TNMFTP::*field;
    std::string value;
    const char* error;
};
using zk_test::PrintTo;

class FtpBadArgument : public FtpSession, public testing::WithParamInterface<ArgumentCase> {};

// A line end inside an argument would let its rest pass as a command of its own.
TEST_P(FtpBadArgument, IsRefusedBeforeAnythingIsSent) {
    ScriptLogin("220 Hi\r\n", "331 Password\r\n", "230 In\r\n");
    ftp->Proxy = "127.0.0.1";
    ftp->ProxyPort = ftp->Port;
    ftp->Host = "127.0.0.1";
    ftp->Port = 21;
    (*ftp).*GetParam().field = GetParam().value;
    EXPECT_EQ(Raised([&] { ftp->Connect(); }), GetParam().error);
    EXPECT_FALSE(ftp->Connected);
    peer->Stop();
    EXPECT_TRUE(commands.Seen().empty() || commands.Seen() == std::vector<std::string>{""});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, FtpBadArgument,
    testing::Values(ArgumentCase{"UserWithLineEnd", &TNMFTP::UserID, "x\r\nDELE zimbril.tmp",
                                 "Unzulässiges Zeichen (CR, LF oder NUL) im Argument von USER"},
                    ArgumentCase{"PasswordWithLf", &TNMFTP::Password, "qz\nuv",
                                 "Unzulässiges Zeichen (CR, LF oder NUL) im Argument von PASS"},
                    ArgumentCase{"PasswordWithNul", &TNMFTP::Password, std::string("qz\0uv", 5),
                                 "Unzulässiges Zeichen (CR, LF oder NUL) im Argument von PASS"},
                    ArgumentCase{"HostWithCr", &TNMFTP::Host, "h\rQUIT",
                                 "Unzulässiges Zeichen (CR, LF oder NUL) im Argument von USER"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Waits that end ----

struct ReplyFaultCase {
    const char* name;
    std::function<void(Connection&)> server; // from the connection on; no login
    const char* error;
};
using zk_test::PrintTo;

class FtpReplyFault : public FtpSession, public testing::WithParamInterface<ReplyFaultCase> {};

TEST_P(FtpReplyFault, EndsTheLoginWithTheServersFault) {
    StartScript(GetParam().server);
    ftp->UserID = "zimbril";
    ftp->Password = "qzuv";
    ftp->StallTimeOut = 300;
    // A long reply is ended by its own limit, before the receive buffer would be.
    ftp->ReadBufferLimit = 4 * TNMFTP::MaxReplySize;
    EXPECT_EQ(Raised([&] { ftp->Connect(); }), GetParam().error);
    EXPECT_FALSE(ftp->Connected);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpReplyFault,
    testing::Values(
        ReplyFaultCase{"GreetingThatNeverComes", [](Connection& c) { c.WaitForClose(); },
                       "Zeitüberschreitung beim Warten auf eine Antwort"},
        ReplyFaultCase{"ClosedMidReply",
                       [](Connection& c) { c.SendAll("220-Hello\r\n220 no end"); },
                       "Verbindung von der Gegenstelle geschlossen"},
        // Every line is progress; the reply as a whole still has to end.
        ReplyFaultCase{"EndlessContinuationLines",
                       [](Connection& c) {
                           do
                               c.SendAll("220-more\r\n");
                           while (!psockpeer::WaitFor(c.Handle(), POLLIN, 20));
                       },
                       "Antwort ohne Ende: der Server schließt seine Antwort nicht ab"},
        ReplyFaultCase{"ReplyPastOneMebibyte",
                       [](Connection& c) {
                           const std::string line = "220-" + std::string(1020, 'x') + "\r\n";
                           for (int i = 0; i < 1100; ++i)
                               c.SendAll(line);
                           c.WaitForClose();
                       },
                       "Antwort des Servers länger als 1048576 Byte"},
        // A server that is closing says so in its greeting; that line is what the caller sees.
        ReplyFaultCase{"GreetingOf421",
                       [](Connection& c) { c.SendAll("421 Too many users, try later\r\n"); },
                       "421 Too many users, try later\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line without end in one session must not swallow the next server's greeting.
TEST_F(FtpSession, LineWithoutEndLeavesNothingForTheNextSession) {
    StartScript([](Connection& c) {
        c.SendAll(std::string(TPowersock::MaxLineLength + 10, 'x'));
        c.WaitForClose();
    });
    ftp->StallTimeOut = 300;
    EXPECT_NE(Raised([&] { ftp->Connect(); }), "");
    peer->Stop();
    ScriptLogin("220 Hi\r\n", "230 In\r\n");
    ftp->Connect();
    EXPECT_TRUE(ftp->Connected);
    ftp->Disconnect();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"USER zimbril", "QUIT"}));
}

// After a failure the QUIT only takes leave: it waits briefly, and what it meets does not hide
// the failure.
TEST_F(FtpSession, RefusedLoginThenSilenceShowsTheRefusalAfterOneShortQuit) {
    StartScript([this](Connection& connection) {
        connection.SendAll("220 Hi\r\n");
        commands.Next(connection);
        connection.SendAll("530 Not this user\r\n");
        commands.Next(connection); // QUIT, unanswered
        connection.WaitForClose();
    });
    ftp->UserID = "zimbril";
    ftp->Password = "qzuv";
    ftp->QuitTimeOut = 100;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Raised([&] { ftp->Connect(); }), "530 Not this user\r\n");
    // Well below the stall time of 5 s that the QUIT would have waited before.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(ftp->Connected);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"USER zimbril", "QUIT"}));
}

// A server silent after its greeting costs the stall time once: the QUIT after it is short.
TEST_F(FtpSession, SilentServerCostsOneWait) {
    StartScript([this](Connection& connection) {
        connection.SendAll("220 Hi\r\n");
        commands.Next(connection);
        commands.Next(connection); // QUIT, unanswered
        connection.WaitForClose();
    });
    ftp->UserID = "zimbril";
    ftp->Password = "qzuv";
    ftp->StallTimeOut = 2000;
    ftp->QuitTimeOut = 100;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Raised([&] { ftp->Connect(); }), "Zeitüberschreitung beim Warten auf eine Antwort");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"USER zimbril", "QUIT"}));
}

// The component goes with its owner: the QUIT it still sends reaches none of its handlers.
TEST_F(FtpSession, DestroyingAConnectedComponentFiresNoHandler) {
    ScriptLogin("220 Hi\r\n", "230 In\r\n");
    ftp->Connect();
    statuses.clear();
    bool disconnected = false;
    ftp->OnDisconnect = [&](Psock::TComponent&) { disconnected = true; };
    ftp.reset();
    EXPECT_TRUE(statuses.empty()) << statuses.front();
    EXPECT_FALSE(disconnected);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"USER zimbril", "QUIT"}));
}

// The server has gone (a reset the component has not heard of yet): the QUIT of the
// destructor fails, and still reaches none of the owner's handlers, OnError included.
TEST_F(FtpSession, DestroyingAfterTheServerWentFiresNoHandler) {
    ftppeer::Signal loggedIn;
    StartScript([&, this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        loggedIn.Wait();
        connection.Reset();
    });
    ftp->UserID = "zimbril";
    ftp->Password = "qzuv";
    ftp->Connect();
    loggedIn.Set();
    peer->Join(); // reset, with no message run since
    ASSERT_TRUE(ftp->Connected);
    std::vector<std::string> fired;
    ftp->OnError = [&](Psock::TComponent&, std::uint16_t, const std::string& text) {
        fired.push_back("error " + text);
    };
    ftp->OnDisconnect = [&](Psock::TComponent&) { fired.push_back("disconnect"); };
    ftp->OnStatus = [&](Psock::TComponent&, const std::string& text) {
        fired.push_back("status " + text);
    };
    ftp->ReportLevel = 255;
    ftp.reset();
    EXPECT_TRUE(fired.empty()) << fired.front();
}

TEST_F(FtpSession, ReplyNumberBeyondSixteenBitsIsARangeError) {
    ScriptLogin("220 Hi\r\n", "99999 Odd\r\n");
    EXPECT_EQ(Raised([&] { ftp->Connect(); }),
              "Antwortnummer 99999 liegt außerhalb von -32768..32767");
    EXPECT_FALSE(ftp->Connected);
}

// ---- The server-abort watch ----

TEST_F(FtpSession, AbortReplyAsTheOldestUnreadDataCancels) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        connection.SendAll("421 Service closing\r\n");
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->Connect();
    ASSERT_TRUE(PumpUntil([&] { return ftp->Canceled; }));
    EXPECT_EQ(Raised([&] { ftp->ReadLn(); }), "Socket-readln abgebrochen");
}

TEST_F(FtpSession, AbortReplyBehindAnUnreadLineWaitsUntilItIsTheOldest) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        connection.SendAll("200 Unread\r\n426 Aborted\r\n");
        commands.Next(connection); // NOOP
        connection.SendAll("200 More\r\n");
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->Connect();
    ASSERT_TRUE(PumpUntil([&] { return ftp->ReadStreamSize() == 25; }));
    EXPECT_FALSE(ftp->Canceled);
    EXPECT_EQ(ftp->ReadLn(), "200 Unread\r\n");
    EXPECT_FALSE(ftp->Canceled); // nothing came in since
    ftp->Writeln("NOOP");
    ASSERT_TRUE(PumpUntil([&] { return ftp->Canceled; })); // a later chunk finds it first
}

// After a server abort the QUIT still gets its reply: the cancel must not deafen the socket.
TEST_F(FtpSession, DisconnectAfterAServerAbortHearsTheQuitReply) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        connection.SendAll("426 Aborted\r\n");
        connection.ReceiveLine(); // NOOP, in vain
        connection.SendAll("200 late\r\n");
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->Connect();
    ASSERT_TRUE(PumpUntil([&] { return ftp->Canceled; }));
    ftp->Canceled = false;
    ftp->Writeln("NOOP");
    ASSERT_TRUE(PumpUntil([&] { return ftp->Canceled; })); // the answer comes while canceled
    ftp->Disconnect();
    EXPECT_EQ(statuses.back(), "221 Bye\r\n");
    EXPECT_EQ(Sent().back(), "QUIT");
}

// The abort watch cancels the control connection; what comes after must not deafen it to the
// server's close, which a data connection's wait looks for.
TEST_F(FtpSession, ServerAbortStillHearsTheClose) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        connection.SendAll("421 Closing\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connection.SendAll("421 Really closing\r\n"); // a later chunk, while canceled
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    ftp->Connect();
    ASSERT_TRUE(PumpUntil([&] { return ftp->Canceled; }));
    EXPECT_TRUE(PumpUntil([&] { return !ftp->Connected; }, 3000));
}
