// The proxy host and port cut out of the player's "ProxyServer" setting.

#include "ProxySetting.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string setting(reinterpret_cast<const char*>(data), size);
    const std::optional<ProxyAddress> proxy = ProxyFromSetting(setting);
    if (!proxy)
        return 0;
    // The host is a piece of the setting, without a port or an entry separator; a port taken
    // from the setting is a real one.
    const std::string& host = proxy->host;
    if (host.size() > setting.size() || host.find_first_of(":;") != std::string::npos)
        std::abort();
    if (proxy->port && *proxy->port == 0)
        std::abort();
    return 0;
}
