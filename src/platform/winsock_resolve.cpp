// The name lookup as the worker thread runs it. Touches nothing but its arguments and files.
#include "winsock_internal.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace platform::winsock::detail {
namespace {

// Read only in loopback-only mode, so such a build never asks DNS.
constexpr const char* HostsFile = "/etc/hosts";
// Names longer than this, and the empty name, are reported as not found without any lookup.
constexpr std::size_t LongestName = 255;

// Compares case-insensitively; the sizes must match first, since std::equal reads as many
// characters of b as a has.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Found gives 0; a status outside the enum falls through to WSANO_RECOVERY.
int ToWinsock(sys::LookupStatus status) {
    switch (status) {
    case sys::LookupStatus::Found:
        return 0;
    case sys::LookupStatus::NotFound:
        return WSAHOST_NOT_FOUND;
    case sys::LookupStatus::TryAgain:
        return WSATRY_AGAIN;
    case sys::LookupStatus::NoRecovery:
        return WSANO_RECOVERY;
    case sys::LookupStatus::NoData:
        return WSANO_DATA;
    }
    return WSANO_RECOVERY;
}

} // namespace

sys::LookupAnswer ResolveFromHostsFile(const std::string& name, const std::string& path) {
    sys::LookupAnswer answer;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string addressText, official, alias;
        std::uint32_t address;
        // IPv6 lines do not parse as IPv4 and are left out.
        if (!(fields >> addressText >> official) || !ParseIPv4(addressText.c_str(), address))
            continue;
        bool matches = SameName(official, name);
        while (!matches && fields >> alias)
            matches = SameName(alias, name);
        if (!matches)
            continue;
        // The official name of the first matching line becomes the answer's name; later matching
        // lines only add new addresses.
        if (answer.addresses.empty())
            answer.name = official;
        if (std::find(answer.addresses.begin(), answer.addresses.end(), address) ==
            answer.addresses.end())
            answer.addresses.push_back(address);
    }
    // A missing or unreadable file reads as no lines and yields NotFound.
    answer.status =
        answer.addresses.empty() ? sys::LookupStatus::NotFound : sys::LookupStatus::Found;
    return answer;
}

Resolution Resolve(const std::string& name) {
    Resolution result;
    std::uint32_t numeric;
    sys::LookupAnswer answer;
    if (name.empty() || name.size() > LongestName) {
        answer.status = sys::LookupStatus::NotFound;
    } else if (ParseIPv4(name.c_str(), numeric)) {
        answer.status = sys::LookupStatus::Found;
        answer.name = name;
        answer.addresses.push_back(numeric);
    } else if (LoopbackOnly()) {
        answer = ResolveFromHostsFile(name, HostsFile); // never DNS
    } else {
        answer = sys::ResolveWithSystem(name);
    }
    result.error = ToWinsock(answer.status);
    result.name = answer.name;
    result.addresses = answer.addresses;
    // Even a found answer is filtered: in loopback-only mode, addresses outside loopback and the
    // documentation networks are dropped, and if none remain, WSAENETUNREACH replaces success.
    if (result.error == 0 && LoopbackOnly()) {
        std::erase_if(result.addresses, [](std::uint32_t a) { return !TestBuildMayReach(a); });
        if (result.addresses.empty())
            result.error = WSAENETUNREACH;
    }
    return result;
}

} // namespace platform::winsock::detail
