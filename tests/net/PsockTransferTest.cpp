// Sending and receiving over an established connection: lines, counted reads, text writes,
// transactions, and what a cancel or a broken connection does to a waiting operation.

#include "NMConst.h"
#include "PsockFixture.h"
#include "RowName.h"

#include <string>

using namespace psocktest;

namespace {

using Connection = psockpeer::Connection;

class PowersockTransfer : public SocketFixture {};

} // namespace

// ---- ReadLn ----

TEST_F(PowersockTransfer, ReadLnWithTwoLinesBufferedTakesOneLineAtATime) {
    ConnectToPeer([](Connection& connection) {
        connection.SendAll("first\r\nsecond\r\n");
        connection.WaitForClose();
    });
    WaitBuffered(15);
    EXPECT_EQ(sock->ReadLn(), "first\r\n");
    EXPECT_EQ(sock->ReadStreamSize(), 8); // the second line stays buffered
    EXPECT_EQ(sock->ReadLn(), "second\r\n");
    EXPECT_EQ(sock->ReadStreamSize(), 0);
}

TEST_F(PowersockTransfer, ReadLnWaitsForTheLineEnd) {
    ConnectToPeer([](Connection& connection) {
        connection.SendAll("22");
        connection.ReceiveLine(); // until the component has seen the first part
        connection.SendAll("0 ready\n");
        connection.WaitForClose();
    });
    WaitBuffered(2);
    sock->Writeln("more");
    EXPECT_EQ(sock->ReadLn(), "220 ready\n");
}

TEST_F(PowersockTransfer, ReadLnKeepsNulBytesInTheLine) {
    ConnectToPeer([](Connection& connection) {
        connection.SendAll(std::string("a\0b\n", 4));
        connection.WaitForClose();
    });
    EXPECT_EQ(sock->ReadLn(), std::string("a\0b\n", 4));
}

// A peer must not grow the receive buffer for ever with a line that never ends: past 64 KiB
// without an LF the line is dropped, also the part of it that comes later.
TEST_F(PowersockTransfer, ReadLnDropsALineLongerThan64KiB) {
    ConnectToPeer([](Connection& connection) {
        connection.SendAll(std::string(70000, 'x'));
        connection.ReceiveLine(); // the component has given up on the line
        connection.SendAll(std::string(5000, 'y') + "\r\nnext\r\n");
        connection.WaitForClose();
    });
    try {
        sock->ReadLn();
        FAIL() << "a line without end was accepted";
    } catch (const EAbortError&) {
        FAIL() << "reported as a cancel";
    } catch (const ESockError& error) {
        EXPECT_STREQ(error.what(), "Socket-readln: Zeile länger als 65536 Byte ohne Zeilenende");
    }
    EXPECT_LE(sock->ReadStreamSize(), 16383 * 8); // what came after the check, at most
    sock->Writeln("go on");
    EXPECT_EQ(sock->ReadLn(), "next\r\n");
}

TEST_F(PowersockTransfer, ReadLnDropsALongLineWhoseEndIsAlreadyBuffered) {
    const std::string longLine = std::string(65537, 'x') + "\n";
    ConnectToPeer([&](Connection& connection) {
        connection.SendAll(longLine + "short\n");
        connection.WaitForClose();
    });
    WaitBuffered(static_cast<std::int64_t>(longLine.size()) + 6);
    EXPECT_THROW(sock->ReadLn(), ESockError);
    EXPECT_EQ(sock->ReadLn(), "short\n");
}

TEST_F(PowersockTransfer, ReadLnAcceptsALineOfExactly64KiB) {
    const std::string line = std::string(65536, 'x') + "\n";
    ConnectToPeer([&](Connection& connection) {
        connection.SendAll(line);
        connection.WaitForClose();
    });
    EXPECT_EQ(sock->ReadLn(), line);
}

// A status handler that lets messages run while a chunk handler is busy: the data that arrives
// then must still be read later (the socket announces data only once until it is read).
TEST_F(PowersockTransfer, DataArrivingWhileAChunkHandlerRunsIsReadLater) {
    ConnectToPeer([](Connection& connection) {
        connection.ReceiveLine();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connection.SendAll("reply\r\n");
        connection.WaitForClose();
    });
    sock->Writeln("request");
    sock->ReportLevel = 8;
    sock->OnStatus = [&](Psock::TComponent&, const std::string& Status) {
        if (Status == "WriteFromStream") {
            sock->OnStatus = nullptr;
            PumpFor(200); // the reply comes in while the handler is busy
        }
    };
    sock->Writeln("more");
    CancelLater cancel(*sock, 3000);
    EXPECT_EQ(sock->ReadLn(), "reply\r\n");
}

TEST_F(PowersockTransfer, OnDataAvailableFiresForReceivedDataOutsideATransfer) {
    std::int64_t bufferedAtEvent = 0;
    int packets = 0;
    sock->OnDataAvailable = [&](Psock::TComponent&) { bufferedAtEvent = sock->ReadStreamSize(); };
    sock->OnPacketRecvd = [&](Psock::TComponent&) { ++packets; };
    ConnectToPeer([](Connection& connection) {
        connection.SendAll("250 OK\r\n");
        connection.WaitForClose();
    });
    EXPECT_TRUE(PumpUntil([&] { return bufferedAtEvent == 8; }));
    EXPECT_EQ(packets, 0); // packets are counted only while a file is captured
    EXPECT_EQ(sock->BytesRecvd, 0);
}

// ---- Read ----

TEST_F(PowersockTransfer, ReadZeroTakesEverythingBufferedWithoutWaiting) {
    ConnectToPeer([](Connection& connection) {
        connection.SendAll("12345");
        connection.WaitForClose();
    });
    WaitBuffered(5);
    EXPECT_EQ(sock->Read(0), "12345");
    EXPECT_EQ(sock->ReadStreamSize(), 0);
    EXPECT_EQ(sock->Read(0), ""); // nothing buffered: nothing, at once
}

TEST_F(PowersockTransfer, ReadWaitsForItsCountAndLeavesTheRest) {
    ConnectToPeer([](Connection& connection) {
        connection.SendAll("ab");
        connection.ReceiveLine(); // the component has seen the first two bytes
        connection.SendAll("cde");
        connection.WaitForClose();
    });
    WaitBuffered(2);
    sock->Writeln("more");
    EXPECT_EQ(sock->Read(3), "abc");
    WaitBuffered(2);
    EXPECT_EQ(sock->Read(0), "de");
}

// ---- Writing ----

struct WriteCase {
    const char* name;
    std::string text;
    std::string arrives;
};
using zk_test::PrintTo;

class PowersockWrite : public PowersockTransfer, public testing::WithParamInterface<WriteCase> {};

TEST_P(PowersockWrite, PeerReceivesWhatWriteSends) {
    std::string received;
    ConnectToPeer([&](Connection& connection) { received = connection.ReceiveAll(); });
    sock->Write(GetParam().text);
    sock->Disconnect();
    peer->Join();
    EXPECT_EQ(received.size(), GetParam().arrives.size());
    EXPECT_EQ(received, GetParam().arrives);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PowersockWrite,
    testing::Values(WriteCase{"Short", "USER zimbril\r\n", "USER zimbril\r\n"},
                    WriteCase{"Empty", "", ""},
                    WriteCase{"UpToNul", std::string("PASS\0secret", 11), "PASS"},
                    WriteCase{"LongerThan16384", std::string(20000, 'z'), std::string(16384, 'z')},
                    WriteCase{"Exactly16384", std::string(16384, 'q'), std::string(16384, 'q')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowersockTransfer, WritelnAddsCrLf) {
    std::string received;
    ConnectToPeer([&](Connection& connection) { received = connection.ReceiveLine(); });
    sock->Writeln("QUIT");
    peer->Join();
    EXPECT_EQ(received, "QUIT\r\n");
}

TEST_F(PowersockTransfer, SendBufferSendsLengthBytesAndCountsThem) {
    std::string received;
    ConnectToPeer([&](Connection& connection) { received = connection.ReceiveAll(); });
    const std::string bytes("ab\0cdef", 7);
    sock->SendBuffer(bytes, 5); // a NUL inside counts when the length is given
    sock->SendBuffer("xyz", 0); // length 0: up to the first NUL
    EXPECT_EQ(sock->BytesSent, 8);
    sock->Disconnect();
    peer->Join();
    EXPECT_EQ(received, std::string("ab\0cdxyz", 8));
}

TEST_F(PowersockTransfer, CancelBeforeSendBufferSendsNothingAndRaisesNothing) {
    std::string received = "not closed";
    ConnectToPeer([&](Connection& connection) { received = connection.ReceiveAll(); });
    sock->Cancel();
    EXPECT_NO_THROW(sock->SendBuffer("lost\r\n", 0));
    sock->Disconnect();
    peer->Join();
    EXPECT_EQ(received, "");
}

// ---- Cancel inside a wait ----

TEST_F(PowersockTransfer, CancelDuringReadLnRaisesAndKeepsCanceled) {
    std::string received = "not closed";
    ConnectToPeer([&](Connection& connection) { received = connection.ReceiveAll(); });
    CancelLater cancel(*sock, 30);
    try {
        sock->ReadLn();
        FAIL() << "ReadLn returned without a line";
    } catch (const EAbortError& error) {
        EXPECT_STREQ(error.what(), "Socket-readln abgebrochen");
    }
    EXPECT_TRUE(sock->Canceled);
    sock->Writeln("NOOP"); // still canceled: sends nothing
    sock->Disconnect();
    peer->Join();
    EXPECT_EQ(received, "");
}

TEST_F(PowersockTransfer, CancelDuringReadRaisesSendCanceledAndClearsCanceled) {
    ConnectToPeer([](Connection& connection) { connection.WaitForClose(); });
    CancelLater cancel(*sock, 30);
    try {
        sock->Read(10);
        FAIL() << "Read returned without its bytes";
    } catch (const EAbortError& error) {
        EXPECT_STREQ(error.what(), "Socket-send abgebrochen");
    }
    EXPECT_FALSE(sock->Canceled);
}

TEST_F(PowersockTransfer, CancelDuringSendBufferToAPeerThatDoesNotReadRaises) {
    ConnectToPeer([](Connection& connection) { connection.WaitForCloseUnread(); });
    const std::string block(65535, 'b');
    CancelLater cancel(*sock, 100);
    try {
        // The socket buffers fill up; then SendBuffer waits until the cancel.
        for (int i = 0; i < 4000; ++i)
            sock->SendBuffer(block, 65535);
        FAIL() << "256 MB went into a peer that reads nothing";
    } catch (const EAbortError& error) {
        EXPECT_STREQ(error.what(), "Socket-send abgebrochen");
    }
    EXPECT_FALSE(sock->Canceled);
}

// A send given up on leaves nothing behind: the next one sends only its own bytes, so a peer
// never receives a command its sender cancelled, and its reply is not taken for the next.
TEST_F(PowersockTransfer, CancelledSendIsNotSentWithTheNextOne) {
    std::string received = "not closed";
    ConnectToPeer([&](Connection& connection) { received = connection.ReceiveAll(); });
    bool cancelled = false;
    sock->ReportLevel = 8;
    sock->OnStatus = [&](Psock::TComponent&, const std::string& Status) {
        if (Status == NMConst::sWriteFromStream && !cancelled) {
            cancelled = true;
            sock->Cancel(); // as a click would, just before the first chunk goes
        }
    };
    try {
        sock->Writeln("DELE zimbril.tmp");
        FAIL() << "the cancelled send completed";
    } catch (const EAbortError& error) {
        EXPECT_STREQ(error.what(), "Socket-send abgebrochen");
    }
    sock->Writeln("NOOP");
    sock->Disconnect();
    peer->Join();
    EXPECT_EQ(received, "NOOP\r\n");
}

// ---- A connection that breaks while sending ----

struct BrokenPeerCase {
    const char* name;
    bool reset;
};
using zk_test::PrintTo;

class PowersockBrokenPeer : public PowersockTransfer,
                            public testing::WithParamInterface<BrokenPeerCase> {};

// The send error must end the wait: OnError tells it, and SendBuffer raises it.
TEST_P(PowersockBrokenPeer, SendBufferRaisesTheSendError) {
    ConnectToPeer([reset = GetParam().reset](Connection& connection) {
        connection.ReceiveLine();
        if (reset)
            connection.Reset();
        else
            connection.Close();
    });
    std::vector<std::string> errors;
    sock->OnError = [&](Psock::TComponent&, std::uint16_t Errno, const std::string& Errmsg) {
        EXPECT_EQ(Errmsg.rfind(std::to_string(Errno) + ":", 0), 0u) << Errmsg;
        errors.push_back(Errmsg);
    };
    sock->Writeln("go");
    peer->Join();
    const std::string block(65535, 'b');
    try {
        for (int i = 0; i < 4000; ++i)
            sock->SendBuffer(block, 65535);
        FAIL() << "256 MB went into a closed connection";
    } catch (const EAbortError&) {
        FAIL() << "reported as a cancel";
    } catch (const ESockError& error) {
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(error.what(), errors.back());
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, PowersockBrokenPeer,
                         testing::Values(BrokenPeerCase{"Closes", false},
                                         BrokenPeerCase{"Resets", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Transaction ----

struct ReplyCase {
    const char* name;
    std::string reply;
    int replyNumber;
};
using zk_test::PrintTo;

class PowersockTransaction : public PowersockTransfer,
                             public testing::WithParamInterface<ReplyCase> {
protected:
    void ConnectToReplier(const std::string& reply) {
        ConnectToPeer([this, reply](Connection& connection) {
            command = connection.ReceiveLine();
            connection.SendAll(reply);
            connection.WaitForClose();
        });
    }
    std::string command;
};

TEST_P(PowersockTransaction, ReplyNumberComesFromTheLeadingDigits) {
    ConnectToReplier(GetParam().reply);
    EXPECT_EQ(sock->Transaction("NOOP"), GetParam().reply);
    EXPECT_EQ(sock->LastReply, GetParam().reply);
    EXPECT_EQ(sock->ReplyNumber, GetParam().replyNumber);
    sock->Disconnect();
    peer->Join();
    EXPECT_EQ(command, "NOOP\r\n");
}

INSTANTIATE_TEST_SUITE_P(Replies, PowersockTransaction,
                         testing::Values(ReplyCase{"ThreeDigits", "220 Service ready\r\n", 220},
                                         ReplyCase{"Letter", "Hello\r\n", 0},
                                         ReplyCase{"DigitsThenDash", "230-Welcome\r\n", 230},
                                         ReplyCase{"LargestNumber", "32767 x\r\n", 32767},
                                         ReplyCase{"ElevenDigitsReadAsTen", "00000000017\r\n", 1},
                                         ReplyCase{"OnlyLineEnd", "\r\n", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A number that does not fit 16 bits is a range error; the reply itself is kept.
class PowersockTransactionRange : public PowersockTransaction {};

TEST_P(PowersockTransactionRange, NumberOutsideSixteenBitsIsARangeError) {
    ConnectToReplier(GetParam().reply);
    EXPECT_THROW(sock->Transaction("NOOP"), ERangeError);
    EXPECT_EQ(sock->LastReply, GetParam().reply);
    EXPECT_EQ(sock->ReplyNumber, 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, PowersockTransactionRange,
                         testing::Values(ReplyCase{"JustTooLarge", "32768 x\r\n", 0},
                                         ReplyCase{"TenDigits", "1234567890\r\n", 0},
                                         ReplyCase{"ElevenDigits", "12345678901\r\n", 0}),
                         [](const auto& info) { return std::string(info.param.name); });
