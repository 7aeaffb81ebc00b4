#pragma once
// The FTP proxy named by the user's Internet setting "ProxyServer": either one proxy for
// everything ("gate1:8080") or a list of entries per protocol ("ftp=gate2:21;http=gate1:8080").

#include <cstdint>
#include <optional>
#include <string>

struct ProxyAddress {
    std::string host;
    std::optional<std::uint16_t> port; // none: the setting names no usable port

    bool operator==(const ProxyAddress&) const = default;
};

// The entry for FTP, or else the first entry for every protocol, blanks around its host and
// port left out. No such entry, or none that names a host: nothing.
std::optional<ProxyAddress> ProxyFromSetting(const std::string& setting);
