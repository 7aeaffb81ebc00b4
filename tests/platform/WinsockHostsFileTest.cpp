// The hosts file as the loopback-only lookup reads it instead of asking DNS.
#include "winsock_internal.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

using namespace platform::winsock;

namespace {

// Each test gets a fresh temporary folder with its own hosts file, so no lookup here reads the
// system's hosts file.
class WinsockHostsFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The lines cover a comment line, tab and multi-space separators, a trailing comment, an
        // IPv6 line, one name on two lines, an address that does not parse and a blank line; the
        // expectations below rely on each of them.
        std::ofstream(path) << "# test hosts\n"
                               "127.0.0.1\tlocalhost\n"
                               "127.0.1.1   box.example box   # this machine\n"
                               "::1         localhost ip6-localhost\n"
                               "192.0.2.9   printer\n"
                               "127.0.0.3   box\n"
                               "not-an-address  broken\n"
                               "\n";
    }

    QTemporaryDir folder;
    // Declared after folder, so it is initialised from the folder that already exists; the file
    // itself appears only when SetUp writes it.
    std::string path = folder.filePath("hosts").toStdString();
};

TEST_F(WinsockHostsFile, NamesAndAliasesResolveCaseInsensitively) {
    const struct {
        const char* name;
        const char* official;
        std::vector<const char*> addresses;
    } cases[] = {
        {"localhost", "localhost", {"127.0.0.1"}}, // the IPv6 line is left out
        {"LOCALHOST", "localhost", {"127.0.0.1"}},
        {"box", "box.example", {"127.0.1.1", "127.0.0.3"}}, // every line that names it
        {"box.example", "box.example", {"127.0.1.1"}},
        {"printer", "printer", {"192.0.2.9"}},
    };
    for (const auto& c : cases) {
        const auto answer = detail::ResolveFromHostsFile(c.name, path);
        ASSERT_EQ(answer.status, sys::LookupStatus::Found) << c.name;
        EXPECT_EQ(answer.name, c.official) << c.name;
        // inet_addr yields network byte order, so the comparison also checks the order in which
        // the answer stores each address.
        std::vector<std::uint32_t> expected;
        for (const char* address : c.addresses)
            expected.push_back(inet_addr(address));
        EXPECT_EQ(answer.addresses, expected) << c.name;
    }
}

TEST_F(WinsockHostsFile, UnknownCommentedOrBrokenNamesAreNotFound) {
    // "this" and "machine" sit in a trailing comment, "broken" follows an address that does not
    // parse, "ip6-localhost" is only on the IPv6 line, and "#" starts a comment; none of them may
    // match.
    for (const char* name : {"nowhere", "this", "machine", "broken", "ip6-localhost", "#"})
        EXPECT_EQ(detail::ResolveFromHostsFile(name, path).status, sys::LookupStatus::NotFound)
            << name;
    // A hosts file that does not exist gives NotFound, the same answer as an unknown name.
    EXPECT_EQ(
        detail::ResolveFromHostsFile("localhost", folder.filePath("missing").toStdString()).status,
        sys::LookupStatus::NotFound);
}

} // namespace
