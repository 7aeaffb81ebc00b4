/*
 * Picks a proxy host and optional port out of a setting of ";"-separated entries: an "ftp=" entry
 * that names a host wins, else the first entry with a host and no "=" at all. The entries are
 * views into the caller's string until the host is copied out; a port that does not parse leaves
 * the host with no port.
 */
#include "ProxySetting.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace {

// Blank-only text yields an empty view; "  a:1 " yields "a:1".
std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An entry's host: what stands before its ":", without blanks.
std::string_view HostOf(std::string_view entry) {
    return Trimmed(entry.substr(0, entry.find(':')));
}

// Always yields at least one entry: "" gives one empty entry, and "a;;b" gives "a", "" and "b".
std::vector<std::string_view> Entries(std::string_view setting) {
    std::vector<std::string_view> entries;
    for (;;) {
        const std::size_t end = setting.find(';');
        entries.push_back(Trimmed(setting.substr(0, end)));
        if (end == std::string_view::npos)
            return entries;
        setting.remove_prefix(end + 1);
    }
}

bool StartsWithFtp(std::string_view entry) {
    if (entry.size() < 4 || entry[3] != '=')
        return false;
    for (std::size_t i = 0; i < 3; ++i) {
        // Setting bit 0x20 lowercases ASCII letters, so "FTP=" and "Ftp=" match too.
        if ((entry[i] | 0x20) != "ftp"[i])
            return false;
    }
    return true;
}

// An entry that names no host (":8080", "ftp=") is no entry.
std::optional<std::string_view> ChosenEntry(std::string_view setting) {
    const std::vector<std::string_view> entries = Entries(setting);
    for (std::string_view entry : entries) {
        if (StartsWithFtp(entry) && !HostOf(entry.substr(4)).empty())
            return entry.substr(4);
    }
    for (std::string_view entry : entries) {
        if (!HostOf(entry).empty() && entry.find('=') == std::string_view::npos)
            return entry;
    }
    return std::nullopt;
}

// A port of 1 to 65535 written in full; anything else is none.
std::optional<std::uint16_t> PortOf(std::string_view text) {
    unsigned value = 0;
    // from_chars accepts no sign or blank, and the end check rejects trailing text such as "80x".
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
        return ProxyAddress{std::string(HostOf(*entry)), std::nullopt};
    // "proxy:abc" still yields host "proxy", only without a port.
    return ProxyAddress{std::string(HostOf(*entry)), PortOf(Trimmed(entry->substr(colon + 1)))};
}
