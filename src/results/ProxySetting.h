#pragma once
// The FTP proxy host named by the user's Internet setting "ProxyServer": either one proxy for
// everything ("gate1:8080") or a list of entries per protocol ("ftp=gate2:21;http=gate1:8080").

#include <optional>
#include <string>

// The host of the entry for FTP, or else of the first entry for every protocol; the port is
// dropped. No such entry, or one without a port: nothing (the proxy stays as it was).
std::optional<std::string> ProxyFromSetting(const std::string& setting);
