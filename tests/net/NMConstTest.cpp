// The network client's texts: ErrorText and the tables behind it.
#include "NMConst.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Zero gives the empty string, a code in the table gives "code:message", and any other code (a gap
// between rows, or one below or above the table) gives the German unknown text with the number.
TEST(NMConst, ErrorTextGivesCodeColonMessageOrTheUnknownText) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, ""},
        {10035, "10035:Operation would block"},
        {10061, "10061:Connection refused"},
        {10004, "10004:Interrupted system call"},                      // first row
        {11004, "11004:Valid name, no data record of requested type"}, // last row
        {10093, "10093:Successful WSAStartup not yet performed"},
        {11003, "11003:Non-Recoverable error: FORMERR, REFUSED, NOTIMP"},
        {12345, "Unbekannte Fehlernummer 12345"},
        {10005, "Unbekannte Fehlernummer 10005"}, // a gap between rows
        {10072, "Unbekannte Fehlernummer 10072"},
        {11000, "Unbekannte Fehlernummer 11000"},
        {1, "Unbekannte Fehlernummer 1"},
        {65535, "Unbekannte Fehlernummer 65535"},
    };
    // Streaming the code into the failure message names the row that failed.
    for (const auto& c : cases)
        EXPECT_EQ(NMConst::ErrorText(c.code), c.text) << c.code;
}

TEST(NMConst, ErrorTableRisesAndKeepsItsMessagesShort) {
    // Starting at 0 means the first code must be positive; each later code must be strictly
    // larger, so duplicated or out-of-order rows fail.
    int previous = 0;
    for (const auto& row : NMConst::WinsockErrors) {
        EXPECT_GT(row.Code, previous);
        previous = row.Code;
        // ASSERT ends the test on a null message before strlen would read it.
        ASSERT_NE(row.Message, nullptr);
        EXPECT_GT(std::strlen(row.Message), 0u) << row.Code;
        // strlen counts bytes, so a UTF-8 letter counts twice against the limit of 51.
        EXPECT_LE(std::strlen(row.Message), 51u) << row.Code;
        // Each row is looked up through ErrorText, so a row the lookup cannot find fails here.
        EXPECT_EQ(NMConst::ErrorText(row.Code), std::to_string(row.Code) + ":" + row.Message);
    }
}

// Each German text with a letter outside ASCII, as the UTF-8 bytes it must be.
TEST(NMConst, UmlautsAreStoredAsUtf8) {
    // The literals are split after hex escapes because a following hex-digit letter such as "e" or
    // "b" would otherwise join the escape.
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {NMConst::sCloseSocket, "Schlie\xC3\x9F"
                                "en des Socket anfordern"},
        {NMConst::sCheckError, "\xC3\x9C"
                               "berpr\xC3\xBC"
                               "fung eines Fehlers im Fehler-Manager"},
        {NMConst::sResolveHost, "Auf Host zur\xC3\xBC"
                                "ckschreiben"},
        {NMConst::sInfoMaxUdpDg, "Max Udp Pack.-Gr\xC3\xB6\xC3\x9F"
                                 "e= "},
        {NMConst::sTimerFired, "Zeitgeber ausgel\xC3\xB6st"},
        {NMConst::sDestroying, "L\xC3\xB6schen"},
        {NMConst::sLookupTimedOut, "Zeit\xC3\xBC"
                                   "berschreitung bei Host-Lookup"},
        {NMConst::sConnectTimedOut, "Zeit\xC3\xBC"
                                    "berschreitung bei Verbindung"},
    };
    // EXPECT_STREQ compares the characters, not the pointers.
    for (const auto& c : cases)
        EXPECT_STREQ(c.text, c.bytes);
}

} // namespace
