// The player's settings file (REGEDIT4 text): any bytes give values or a clear error.

#include "registry.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        platform::CheckStoreText(std::string_view(reinterpret_cast<const char*>(data), size),
                                 "user.reg");
    } catch (const Exception&) {
        // a malformed file is a clear error
    }
    return 0;
}
