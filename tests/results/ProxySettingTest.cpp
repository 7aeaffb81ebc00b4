#include "ProxySetting.h"

#include <gtest/gtest.h>

TEST(ProxySetting, FtpEntryOrElseTheFirstEntryForEveryProtocolThatNamesAHost) {
    const struct {
        const char* setting;
        std::optional<ProxyAddress> proxy; // nullopt: the setting names no proxy
    } cases[] = {
        {"", std::nullopt},
        {"gate1:8080", ProxyAddress{"gate1", 8080}},
        {"ftp=gate2:2121;http=gate1:8080", ProxyAddress{"gate2", 2121}},
        {"http=gate1:8080;ftp=gate2:21", ProxyAddress{"gate2", 21}},
        {"HTTP=gate1:8080;FTP=gate2:21", ProxyAddress{"gate2", 21}},
        {"http=gate1:8080", std::nullopt},
        {"gate1", ProxyAddress{"gate1", std::nullopt}},
        {"gate1:http", ProxyAddress{"gate1", std::nullopt}},
        {"gate1:70000", ProxyAddress{"gate1", std::nullopt}},
        // No host: no proxy named, whatever else the entry says.
        {":8080", std::nullopt},
        {"ftp=;http=gate1:80", std::nullopt},
        {"ftp=:2121", std::nullopt},
        {"ftp= :2121;gate4:3128", ProxyAddress{"gate4", 3128}},
        // Blanks around a host, a port or an entry are no part of them.
        {" gate1 : 8080 ", ProxyAddress{"gate1", 8080}},
        {"http=gate1:80; ftp= gate2 :21", ProxyAddress{"gate2", 21}},
        {"ab;gate1:80", ProxyAddress{"ab", std::nullopt}},
        {"ftp=gate3;gate1:80", ProxyAddress{"gate3", std::nullopt}},
        {"http=gate1:80;gate4:3128", ProxyAddress{"gate4", 3128}},
        {";;", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProxyFromSetting(c.setting), c.proxy) << c.setting;
}
