// A score server that converts line ends as FTP servers do in ASCII mode (the game sends no
// TYPE): what is appended is stored with LF line ends, and a download turns every LF into
// CR LF, so that a line stored with CR LF arrives ending in CR CR LF. The list reads clean.

#include "UploadTest.h"

#include "../peers/ftp_Scripted.h"

namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

class AsciiModeServer : public UploadTest {};

TEST_F(AsciiModeServer, ListLinesEndingInSeveralCrsReadClean) {
    // Written earlier by a client whose lines the server kept with CR LF.
    std::string stored = "9 Ann\r\n100 Bob\r\n21 J\xC3\xBCrgen\r\n";
    ftppeer::Commands commands;
    std::string sent;
    psockpeer::Server scripted([&](ftppeer::Connection& connection) {
        ftppeer::LogIn(connection, commands);
        std::string port = ftppeer::AwaitTransfer(connection, commands, "150 Ok\r\n");
        {
            ftppeer::Connection data(ftppeer::OpenData(port));
            stored += Replaced(data.ReceiveAll(), "\r\n", "\n");
        }
        connection.SendAll("226 Stored\r\n");
        port = ftppeer::AwaitTransfer(connection, commands, "150 Here\r\n");
        sent = Replaced(stored, "\n", "\r\n");
        {
            ftppeer::Connection data(ftppeer::OpenData(port));
            data.SendAll(sent);
        }
        connection.SendAll("226 Sent\r\n");
        ftppeer::AnswerQuit(connection, commands);
    });
    UseServer(scripted.Port(), "zimbril", "qzuv");
    Result->FTP->StallTimeOut = 5000;
    Main->Show();
    EndRoundWithScore(0);
    PlayerName = "";
    Upload("x");
    scripted.Join();
    EXPECT_EQ(sent, "9 Ann\r\r\n100 Bob\r\r\n21 J\xC3\xBCrgen\r\r\n0 x\r\n");
    EXPECT_EQ(ListShown(),
              (QStringList{"0 x", "9 Ann", QString::fromUtf8("21 Jürgen"), "100 Bob"}));
    EXPECT_EQ(Result->StatusBar->PanelText(), "OK");
}
