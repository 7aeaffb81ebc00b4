// WSAAsyncGetHostByName: results in the caller's buffer, errors in the message, and never a write
// for a caller that has gone.
#include "WinsockTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

using namespace winsocktest;

namespace {

// Every test that starts a lookup owns a buffer the lookup writes into, so TearDown waits until
// none is pending before the fixture and its buffer go away.
class WinsockLookup : public WinsockTest {
protected:
    void TearDown() override {
        EXPECT_TRUE(RunUntil([] { return PendingLookupCount() == 0; }));
        WinsockTest::TearDown();
    }

    // Looks `name` up and waits for the message; returns its error word.
    int LookUp(const char* name, char* buffer, int length) {
        // The reply's wParam carries this task handle; LookUp keeps it in lastTask so a test can
        // also read the event word through Finished.
        const HANDLE task = WSAAsyncGetHostByName(window, LookupMessage, name, buffer, length);
        EXPECT_NE(task, 0u);
        lastTask = task;
        EXPECT_TRUE(RunUntil([&] { return Done(task); }));
        return Finished(task).error;
    }

    // Replies are matched by message and task handle, because several lookups may report to the
    // same window.
    bool Done(HANDLE task) const {
        for (const Notification& n : received)
            if (n.message == LookupMessage && n.wParam == task)
                return true;
        return false;
    }

    Notification Finished(HANDLE task) const {
        for (const Notification& n : received)
            if (n.message == LookupMessage && n.wParam == task)
                return n;
        // A reply that never came gives event and error -1, so a test that reads it fails its
        // comparison rather than passing on zeros.
        return {0, 0, -1, -1};
    }

    static std::uint32_t FirstAddress(const char* buffer) {
        hostent entry;
        // The entry is copied out of the char buffer; h_addr_list[0] points at four address bytes
        // in network byte order, compared directly with inet_addr's result.
        std::memcpy(&entry, buffer, sizeof entry);
        std::uint32_t address;
        std::memcpy(&address, entry.h_addr_list[0], 4);
        return address;
    }

    // alignas lets the tests treat the start of the buffer as a hostent; MAXGETHOSTSTRUCT is the
    // buffer size Winsock callers pass for a whole host entry.
    alignas(hostent) char buffer[MAXGETHOSTSTRUCT] = {};
    HANDLE lastTask = 0;
};

TEST_F(WinsockLookup, LoopbackNamesAndAddressesResolveToLoopback) {
    for (const char* name : {"localhost", "LocalHost", "127.0.0.1", "127.1"}) {
        // Cleared on each pass so that fields left from the previous name cannot satisfy this
        // name's checks.
        std::memset(buffer, 0, sizeof buffer);
        ASSERT_EQ(LookUp(name, buffer, sizeof buffer), 0) << name;
        EXPECT_EQ(Finished(lastTask).event, 0) << "the low word of a found host is 0";
        const auto* entry = reinterpret_cast<const hostent*>(buffer);
        EXPECT_EQ(entry->h_addrtype, AF_INET) << name;
        EXPECT_EQ(entry->h_length, 4) << name;
        ASSERT_NE(entry->h_addr_list[0], nullptr) << name;
        EXPECT_EQ(FirstAddress(buffer), inet_addr("127.0.0.1")) << name;
        EXPECT_GT(std::strlen(entry->h_name), 0u) << name;
        ASSERT_NE(entry->h_aliases, nullptr);
        // The alias list must exist and be empty, not be a null pointer.
        EXPECT_EQ(entry->h_aliases[0], nullptr);
        // The lists and the name lie inside the caller's buffer.
        const char* end = buffer + sizeof buffer;
        EXPECT_TRUE(entry->h_name > buffer && entry->h_name < end) << name;
        EXPECT_TRUE(entry->h_addr_list[0] > buffer && entry->h_addr_list[0] < end) << name;
    }
}

TEST_F(WinsockLookup, DottedAddressKeepsItsTextAsName) {
    ASSERT_EQ(LookUp("127.0.0.1", buffer, sizeof buffer), 0);
    const auto* entry = reinterpret_cast<const hostent*>(buffer);
    EXPECT_STREQ(entry->h_name, "127.0.0.1");
    // A dotted address gives exactly one address: the list ends at index 1.
    EXPECT_EQ(entry->h_addr_list[1], nullptr);
}

// Tests reach a server on a public-looking address inside the namespaces they build.
TEST_F(WinsockLookup, DocumentationNetworksResolveInEveryBuild) {
    // These pass even a loopback-only build, which admits the documentation networks besides
    // loopback.
    for (const char* name : {"192.0.2.1", "198.51.100.2", "203.0.113.254"}) {
        ASSERT_EQ(LookUp(name, buffer, sizeof buffer), 0) << name;
        const auto* entry = reinterpret_cast<const hostent*>(buffer);
        std::uint32_t address;
        std::memcpy(&address, entry->h_addr_list[0], sizeof address);
        EXPECT_EQ(address, inet_addr(name));
    }
}

TEST_F(WinsockLookup, FailuresArriveAsTheErrorWord) {
    const struct {
        const char* name;
        int error;
        bool loopbackOnly;
    } cases[] = {
        {"no.such.host.invalid", WSAHOST_NOT_FOUND, false},
        {"", WSAHOST_NOT_FOUND, false},
        {"192.0.3.1", WSAENETUNREACH, true},
        {"198.51.99.255", WSAENETUNREACH, true},
        {"255.255.255.255", WSAENETUNREACH, true},
        {"example.com", WSAHOST_NOT_FOUND, true}, // a name outside the hosts file: no DNS
    };
    for (const auto& c : cases) {
        // These cases hold only when the build refuses everything beyond loopback, the
        // documentation networks and the hosts file; elsewhere the address or name might be
        // reached, so they are skipped.
        if (c.loopbackOnly && !LoopbackOnly())
            continue;
        // The 0x5A fill shows any write: a failed lookup must leave at least the first byte as it
        // was.
        std::memset(buffer, 0x5A, sizeof buffer);
        EXPECT_EQ(LookUp(c.name, buffer, sizeof buffer), c.error) << c.name;
        EXPECT_EQ(buffer[0], 0x5A) << c.name << ": a failed lookup wrote into the buffer";
    }
}

TEST_F(WinsockLookup, TooSmallBufferGetsNoBufsAndTheNeededLength) {
    std::vector<char> small(sizeof(hostent), 0x5A);
    const HANDLE task = WSAAsyncGetHostByName(window, LookupMessage, "127.0.0.1", small.data(),
                                              static_cast<int>(small.size()));
    ASSERT_NE(task, 0u);
    ASSERT_TRUE(RunUntil([&] { return Done(task); }));
    EXPECT_EQ(Finished(task).error, WSAENOBUFS);
    // With WSAENOBUFS the low word of lParam carries the length the entry needs, which must exceed
    // the length that was given.
    EXPECT_GT(static_cast<std::size_t>(Finished(task).event), small.size());
    EXPECT_EQ(small, std::vector<char>(sizeof(hostent), 0x5A));
}

TEST_F(WinsockLookup, EachLookupHasItsOwnTaskHandle) {
    // A second buffer, because both lookups are outstanding at once and each writes its own
    // result.
    alignas(hostent) char other[MAXGETHOSTSTRUCT];
    const HANDLE first =
        WSAAsyncGetHostByName(window, LookupMessage, "127.0.0.1", buffer, sizeof buffer);
    const HANDLE second =
        WSAAsyncGetHostByName(window, LookupMessage, "localhost", other, sizeof other);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    // Both replies must arrive; the order in which they are delivered is not checked.
    ASSERT_TRUE(RunUntil([&] { return Done(first) && Done(second); }));
    EXPECT_EQ(Finished(first).error, 0);
    EXPECT_EQ(Finished(second).error, 0);
}

TEST_F(WinsockLookup, LookupForAWindowThatIsGoneWritesNothing) {
    // This window has its own procedure, so nothing sent to it lands in received.
    HWND gone = CreateHiddenWindow([](HWND, UINT, WPARAM, LPARAM) { return LRESULT{0}; });
    std::vector<char> kept(MAXGETHOSTSTRUCT, 0x5A);
    ASSERT_NE(WSAAsyncGetHostByName(gone, LookupMessage, "localhost", kept.data(),
                                    static_cast<int>(kept.size())),
              0u);
    DestroyWindow(gone);
    // Destroying the window must drop the pending lookup; RunAWhile then leaves time for a late
    // write into kept to show.
    ASSERT_TRUE(RunUntil([] { return PendingLookupCount() == 0; }));
    RunAWhile();
    EXPECT_EQ(kept, std::vector<char>(MAXGETHOSTSTRUCT, 0x5A));
}

TEST_F(WinsockLookup, LastCleanupDropsLookupsNotYetDelivered) {
    ASSERT_NE(WSAAsyncGetHostByName(window, LookupMessage, "localhost", buffer, sizeof buffer), 0u);
    // The cleanup that balances SetUp's startup must drop the lookup still pending, so no reply is
    // ever posted.
    ASSERT_EQ(WSACleanup(), 0);
    EXPECT_EQ(PendingLookupCount(), 0u);
    RunAWhile();
    EXPECT_TRUE(received.empty());
    WSADATA data;
    // Started again so that TearDown's WSACleanup is balanced.
    ASSERT_EQ(WSAStartup(0x0101, &data), 0); // for TearDown's clean-up
}

TEST_F(WinsockLookup, MissingNameOrBufferFailsAtOnce) {
    // A null name or buffer returns 0 at once with WSAEFAULT, before any lookup is started.
    EXPECT_EQ(WSAAsyncGetHostByName(window, LookupMessage, nullptr, buffer, sizeof buffer), 0u);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(WSAAsyncGetHostByName(window, LookupMessage, "localhost", nullptr, 0), 0u);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

} // namespace
