// The proxy host cut out of the player's "ProxyServer" setting.

#include "ProxySetting.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string setting(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> proxy = ProxyFromSetting(setting);
    // The host is a piece of the setting, without a port or an entry separator.
    if (proxy &&
        (proxy->size() > setting.size() || proxy->find_first_of(":;") != std::string::npos))
        std::abort();
    return 0;
}
