#include "ProxySetting.h"

#include <gtest/gtest.h>

TEST(ProxySetting, FtpEntryOrElseTheFirstEntryForEveryProtocol) {
    const struct {
        const char* setting;
        std::optional<std::string> proxy; // nullopt: the proxy stays as it was
    } cases[] = {
        {"", std::nullopt},
        {"gate1:8080", "gate1"},
        {"ftp=gate2:21;http=gate1:8080", "gate2"},
        {"http=gate1:8080;ftp=gate2:21", "gate2"},
        {"HTTP=gate1:8080;FTP=gate2:21", "gate2"},
        {"http=gate1:8080", std::nullopt},
        {"gate1", std::nullopt},
        {":8080", ""},
        {"ab;gate1:80", "gate1"},
        {"ftp=gate3;gate1:80", std::nullopt}, // the FTP entry is chosen, and names no port
        {"http=gate1:80;gate4:3128", "gate4"},
        {";;", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProxyFromSetting(c.setting), c.proxy) << c.setting;
}
