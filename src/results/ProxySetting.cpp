#include "ProxySetting.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> Entries(std::string_view setting) {
    std::vector<std::string_view> entries;
    for (;;) {
        const std::size_t end = setting.find(';');
        entries.push_back(setting.substr(0, end));
        if (end == std::string_view::npos)
            return entries;
        setting.remove_prefix(end + 1);
    }
}

bool StartsWithFtp(std::string_view entry) {
    if (entry.size() < 4 || entry[3] != '=')
        return false;
    for (std::size_t i = 0; i < 3; ++i) {
        if ((entry[i] | 0x20) != "ftp"[i])
            return false;
    }
    return true;
}

std::optional<std::string_view> ChosenEntry(std::string_view setting) {
    const std::vector<std::string_view> entries = Entries(setting);
    for (std::string_view entry : entries) {
        if (StartsWithFtp(entry))
            return entry.substr(4);
    }
    for (std::string_view entry : entries) {
        if (!entry.empty() && entry.find('=') == std::string_view::npos)
            return entry;
    }
    return std::nullopt;
}

// A port of 1 to 65535 written in full; anything else is none.
std::optional<std::uint16_t> PortOf(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::optional<ProxyAddress> ProxyFromSetting(const std::string& setting) {
    const std::optional<std::string_view> entry = ChosenEntry(setting);
    if (!entry)
        return std::nullopt;
    const std::size_t colon = entry->find(':');
    if (colon == std::string_view::npos)
        return ProxyAddress{std::string(*entry), std::nullopt};
    return ProxyAddress{std::string(entry->substr(0, colon)), PortOf(entry->substr(colon + 1))};
}
