// The choice of the data connection's way from the control connection's two addresses, and the
// port of a 227 reply.

#include "NMFtpAddress.h"

#include <array>
#include <cctype>

namespace NMFtpAddress {
namespace {

// Host order, so that the networks read as they are written.
std::uint32_t HostOrder(std::uint32_t networkOrder) {
    const auto* b = reinterpret_cast<const unsigned char*>(&networkOrder);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
           std::uint32_t{b[3]};
}

bool In(std::uint32_t host, std::uint32_t network, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (host & mask) == network;
}

constexpr std::uint32_t Net(std::uint32_t a, std::uint32_t b, std::uint32_t c = 0) {
    return a << 24 | b << 16 | c << 8;
}

// One decimal number of at most three digits, then (unless it is the last) a comma; blanks may
// stand around the comma.
bool ReadNumber(const std::string& text, std::size_t& at, unsigned& value) {
    std::size_t digits = 0;
    value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        if (++digits > 3)
            return false;
        value = value * 10 + static_cast<unsigned>(text[at++] - '0');
    }
    return digits > 0;
}

bool ReadComma(const std::string& text, std::size_t& at) {
    while (at < text.size() && text[at] == ' ')
        ++at;
    if (at >= text.size() || text[at] != ',')
        return false;
    ++at;
    while (at < text.size() && text[at] == ' ')
        ++at;
    return true;
}

// The six numbers starting at `at`, when they are there.
std::optional<std::array<unsigned, 6>> SixNumbersAt(const std::string& text, std::size_t at) {
    std::array<unsigned, 6> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if ((i > 0 && !ReadComma(text, at)) || !ReadNumber(text, at, numbers[i]))
            return std::nullopt;
    }
    // A seventh number would make the run something other than an address and a port.
    std::size_t after = at;
    if (ReadComma(text, after))
        return std::nullopt;
    if (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
        return std::nullopt;
    return numbers;
}

// A run of numbers begins here: no digit and no comma (blanks aside) stands right before it.
bool StartsRun(const std::string& text, std::size_t at) {
    if (std::isdigit(static_cast<unsigned char>(text[at - 1])))
        return false;
    std::size_t before = at;
    while (before > 0 && text[before - 1] == ' ')
        --before;
    return before == 0 || text[before - 1] != ',';
}

} // namespace

Reach ReachOf(std::uint32_t address) {
    const std::uint32_t host = HostOrder(address);
    if (In(host, Net(127, 0), 8))
        return Reach::Loopback;
    if (In(host, Net(10, 0), 8) || In(host, Net(172, 16), 12) || In(host, Net(192, 168), 16))
        return Reach::Private;
    if (In(host, Net(100, 64), 10))
        return Reach::Shared;
    if (In(host, Net(169, 254), 16))
        return Reach::LinkLocal;
    return Reach::Public;
}

DataWay ChooseDataWay(std::uint32_t local, std::uint32_t peer) {
    const Reach near = ReachOf(local);
    const Reach far = ReachOf(peer);
    if (near == Reach::Loopback || far == Reach::Loopback || near == Reach::Public)
        return DataWay::Active;
    // The local address is one the peer cannot reach unless it is in private space too.
    return far == Reach::Public ? DataWay::Passive : DataWay::Active;
}

std::optional<std::uint16_t> PassivePort(const std::string& Reply) {
    // The reply code itself is no part of the numbers.
    for (std::size_t at = Reply.size() > 3 ? 3 : Reply.size(); at < Reply.size(); ++at) {
        if (!std::isdigit(static_cast<unsigned char>(Reply[at])) || !StartsRun(Reply, at))
            continue;
        const std::optional<std::array<unsigned, 6>> numbers = SixNumbersAt(Reply, at);
        if (!numbers)
            continue;
        for (unsigned n : *numbers) {
            if (n > 255)
                return std::nullopt;
        }
        const unsigned port = (*numbers)[4] * 256 + (*numbers)[5];
        if (port == 0)
            return std::nullopt;
        return static_cast<std::uint16_t>(port);
    }
    return std::nullopt;
}

} // namespace NMFtpAddress
