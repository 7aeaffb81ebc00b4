// Whole files through a connection: SendFile and CaptureFile, with 64 MB, with bytes already
// buffered, with bytes still in the socket at the peer's close, and with files that fail.

#include "PsockFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

using namespace psocktest;

namespace {

using Connection = psockpeer::Connection;

constexpr std::size_t BigFileSize = 64u * 1024 * 1024;

// Bytes that show where they belong: a misplaced or lost chunk changes the content.
std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 random(4711);
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class PowersockFile : public SocketFixture {
protected:
    void TearDown() override {
        SocketFixture::TearDown();
        std::filesystem::remove(path);
    }

    void WriteFile(const std::string& bytes) {
        std::ofstream file(path, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::filesystem::path path = std::filesystem::path(testing::TempDir()) /
                                 ("psock_" + std::to_string(::getpid()) + ".bin");
};

} // namespace

// ---- SendFile ----

// The file goes out in blocks larger than a chunk, one packet event per send call; a block
// that the socket takes only in part is sent on from where it stopped.
TEST_F(PowersockFile, SendFileOf64MBArrivesByteForByteInFileBlocks) {
    const std::string bytes = PatternBytes(BigFileSize);
    WriteFile(bytes);
    std::string received;
    ConnectToPeer([&](Connection& connection) { received = connection.ReceiveAll(); });
    int packets = 0;
    std::int32_t counted = 0, largestStep = 0;
    sock->OnPacketSent = [&](Psock::TComponent&) {
        ++packets;
        largestStep = std::max(largestStep, sock->BytesSent - counted);
        counted = sock->BytesSent;
    };
    sock->SendFile(path.string());
    EXPECT_EQ(sock->BytesTotal, static_cast<std::int32_t>(BigFileSize));
    EXPECT_EQ(sock->BytesSent, static_cast<std::int32_t>(BigFileSize));
    EXPECT_GE(packets, static_cast<int>(BigFileSize / TPowersock::MaxFileBlock));
    EXPECT_GT(largestStep, static_cast<std::int32_t>(TPowersock::ChunkSize));
    EXPECT_LE(largestStep, static_cast<std::int32_t>(TPowersock::MaxFileBlock));
    sock->Disconnect();
    peer->Join();
    ASSERT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes) << "the content differs";
}

// SendFile returns once the socket layer holds the last bytes; closing right after must not
// throw away those still waiting in it (the first socket closes hard, dropping unsent data).
TEST_F(PowersockFile, DisconnectRightAfterSendFileStillDeliversTheWholeFile) {
    const std::string bytes = PatternBytes(16u * 1024 * 1024);
    WriteFile(bytes);
    std::string received;
    ConnectToPeer([&](Connection& connection) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the socket buffers fill
        received = connection.ReceiveAll();
    });
    sock->SendFile(path.string());
    sock->Disconnect();
    peer->Join();
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes) << "the content differs";
}

TEST_F(PowersockFile, DisconnectRightAfterSendBufferStillDeliversTheBytes) {
    std::string received;
    ConnectToPeer([&](Connection& connection) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        received = connection.ReceiveAll();
    });
    const std::string block(65535, 'b');
    std::size_t sent = 0;
    for (; sent < 8u * 1024 * 1024; sent += block.size())
        sock->SendBuffer(block, 65535);
    sock->Disconnect();
    peer->Join();
    EXPECT_EQ(received.size(), sent);
}

TEST_F(PowersockFile, SendFileOfAnEmptyFileSendsNothingAndReturns) {
    WriteFile("");
    std::string received = "not closed";
    ConnectToPeer([&](Connection& connection) { received = connection.ReceiveAll(); });
    sock->SendFile(path.string());
    EXPECT_EQ(sock->BytesTotal, 0);
    sock->Disconnect();
    peer->Join();
    EXPECT_EQ(received, "");
}

TEST_F(PowersockFile, SendFileOfAMissingFileRaisesTheOpenError) {
    try {
        sock->SendFile(path.string());
        FAIL() << "sent a file that does not exist";
    } catch (const EFileError& error) {
        EXPECT_EQ(error.what(), "Datei " + path.string() + " kann nicht geöffnet werden");
    }
    // Memory mode again: a text still goes out.
    std::string received;
    ConnectToPeer([&](Connection& connection) { received = connection.ReceiveLine(); });
    sock->Writeln("after");
    peer->Join();
    EXPECT_EQ(received, "after\r\n");
}

TEST_F(PowersockFile, SendFileToAPeerThatResetsRaisesTheSendError) {
    WriteFile(PatternBytes(BigFileSize));
    ConnectToPeer([](Connection& connection) {
        connection.ReceiveExactly(1024 * 1024);
        connection.Reset();
    });
    try {
        sock->SendFile(path.string());
        FAIL() << "the whole file went into a reset connection";
    } catch (const EAbortError&) {
        FAIL() << "reported as a cancel";
    } catch (const ESockError& error) {
        EXPECT_EQ(std::string(error.what()).find(':'), 5u) << error.what(); // "10054:..."
    }
    // Memory mode again, and the file is closed: it can be removed and written anew.
    EXPECT_NO_THROW(WriteFile("x"));
}

TEST_F(PowersockFile, CancelDuringSendFileRaisesAndRestoresTheSendBuffer) {
    WriteFile(PatternBytes(BigFileSize));
    ConnectToPeer([](Connection& connection) { connection.WaitForCloseUnread(); });
    CancelLater cancel(*sock, 50);
    try {
        sock->SendFile(path.string());
        FAIL() << "64 MB went into a peer that reads nothing";
    } catch (const EAbortError& error) {
        EXPECT_STREQ(error.what(), "Socket-send abgebrochen");
    }
    EXPECT_FALSE(sock->Canceled);
    EXPECT_LT(sock->BytesSent, static_cast<std::int32_t>(BigFileSize));
}

// ---- CaptureFile ----

// A long capture reads ever larger blocks while the data keeps coming, one packet event each,
// up to MaxFileBlock bytes.
TEST_F(PowersockFile, CaptureFileOf64MBArrivesByteForByteInGrowingBlocks) {
    const std::string bytes = PatternBytes(BigFileSize);
    ConnectToPeer([&](Connection& connection) {
        connection.ReceiveLine();
        connection.SendAll(bytes);
    });
    int packets = 0;
    std::int32_t counted = 0, largestStep = 0;
    sock->OnPacketRecvd = [&](Psock::TComponent&) {
        ++packets;
        largestStep = std::max(largestStep, sock->BytesRecvd - counted);
        counted = sock->BytesRecvd;
    };
    sock->Writeln("RETR");
    sock->CaptureFile(path.string());
    EXPECT_FALSE(sock->Connected);
    EXPECT_LE(sock->BytesRecvd, static_cast<std::int32_t>(BigFileSize));
    EXPECT_GT(packets, 0);
    EXPECT_GT(largestStep, static_cast<std::int32_t>(TPowersock::ChunkSize));
    EXPECT_LE(largestStep, static_cast<std::int32_t>(TPowersock::MaxFileBlock));
    const std::string file = ReadWholeFile(path);
    ASSERT_EQ(file.size(), bytes.size());
    EXPECT_TRUE(file == bytes) << "the content differs";
    EXPECT_EQ(sock->ReadStreamSize(), 0);
}

TEST_F(PowersockFile, CaptureFileWritesTheBufferedBytesFirstAndCountsThem) {
    const std::string first = PatternBytes(100);
    const std::string rest(50000, 'r');
    ConnectToPeer([&](Connection& connection) {
        connection.SendAll(first);
        connection.ReceiveLine(); // the component holds the first 100 bytes
        connection.SendAll(rest);
    });
    WaitBuffered(100);
    std::vector<std::int32_t> countsAtPackets;
    sock->OnPacketRecvd = [&](Psock::TComponent&) { countsAtPackets.push_back(sock->BytesRecvd); };
    sock->Writeln("go");
    sock->CaptureFile(path.string());
    ASSERT_FALSE(countsAtPackets.empty());
    EXPECT_GT(countsAtPackets.front(), 100); // counting started at 100
    EXPECT_EQ(sock->BytesRecvd, 50100);
    EXPECT_EQ(ReadWholeFile(path), first + rest);
}

// Bytes still in the socket when the close is noticed are drained into the file, uncounted.
TEST_F(PowersockFile, BytesDrainedAtThePeersCloseAreInTheFileButNotCounted) {
    const std::string bytes = PatternBytes(100000);
    ConnectToPeer([&](Connection& connection) {
        connection.ReceiveLine();
        connection.SendAll(bytes);
    });
    sock->Writeln("RETR");
    peer->Join();          // all sent and closed, nothing read yet
    PostPeerClosed(*sock); // the close comes before any "data there"
    sock->CaptureFile(path.string());
    EXPECT_EQ(sock->BytesRecvd, 0);
    EXPECT_TRUE(ReadWholeFile(path) == bytes);
}

TEST_F(PowersockFile, CaptureFileThatCannotBeCreatedRaisesTheCreateError) {
    const std::string name = (path / "no" / "such" / "folder").string();
    try {
        sock->CaptureFile(name);
        FAIL() << "created a file in a folder that does not exist";
    } catch (const EFileError& error) {
        EXPECT_EQ(error.what(), "Datei " + name + " kann nicht erstellt werden");
    }
}

TEST_F(PowersockFile, CancelDuringCaptureFileRaisesAndKeepsWhatCame) {
    ConnectToPeer([](Connection& connection) {
        connection.SendAll("partial");
        connection.WaitForClose();
    });
    WaitBuffered(7);
    CancelLater cancel(*sock, 30);
    try {
        sock->CaptureFile(path.string());
        FAIL() << "the capture ended without the peer's close";
    } catch (const EAbortError& error) {
        EXPECT_STREQ(error.what(), "Socket-send abgebrochen");
    }
    EXPECT_FALSE(sock->Canceled);
    EXPECT_EQ(ReadWholeFile(path), "partial");
    EXPECT_EQ(sock->ReadStreamSize(), 0); // the receive buffer is memory again
}
