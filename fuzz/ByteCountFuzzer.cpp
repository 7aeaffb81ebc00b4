// The byte count of a RETR reply line.

#include "NMFtp.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    if (TNMFTP::ParseByteCount(line) < 0)
        std::abort(); // a count is never negative
    return 0;
}
