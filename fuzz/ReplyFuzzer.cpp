// The FTP client's reply reader: lines taken from the control connection's receive buffer
// (ReadLn), the reply number of a first line, and the rest of a multi-line reply, as a login
// or a transfer reads them.

#include "NMFtp.h"

#include <QCoreApplication>

#include <cstdint>
#include <memory>
#include <string>

namespace {

// The component with its receive buffer filled from the fuzzer's bytes, as if they had come in.
class BufferedFtp : public TNMFTP {
public:
    void Feed(const std::uint8_t* data, std::size_t size) {
        ReadStream->Clear();
        ReadStream->Append(std::string_view(reinterpret_cast<const char*>(data), size));
    }

    // Replies one after the other until the bytes run out or one is refused.
    void ReadReplies() {
        for (;;) {
            TakeReply(ReadLn());
            ReadReplyRest(LastReply);
            ParseByteCount(LastReply);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static BufferedFtp ftp; // not connected: a read past the bytes ends at once
    ftp.Feed(data, size);
    try {
        ftp.ReadReplies();
    } catch (const std::exception&) {
        // every way out is an exception with a text: the end of the bytes, a line too long,
        // a reply number out of range
    }
    return 0;
}
