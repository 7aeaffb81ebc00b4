#pragma once
// ftp-proxy as the real FTP proxy peer: relays "USER name@host:port" to host:port, "USER name@host"
// to host:21 (always 21, whatever DestinationPort says) and a plain "USER name" to
// destinationAddress:destinationPort. Active mode works without further config: it connects to the
// client's PORT address (it must be the client's own address), from port 20 when it runs as root.

#include "ftp_Peer.h"

namespace ftppeer {

struct ProxyOptions {
    // 0: a free port chosen at each start; a fixed port is held under a shared lock file.
    std::uint16_t port = 0;
    // Where a login without "@host" goes. Loopback only.
    std::string destinationAddress = "127.0.0.1";
    std::uint16_t destinationPort = 21;
    // Lines sent as "220-..." before the greeting's last line (WelcomeMessage).
    std::vector<std::string> welcomeLines;
    // The greeting's last line after "220 "; empty: the proxy's own ("HOST FTP server (Version
    // ...) ready.").
    std::string welcomeString;
    // Lines appended to the generated config.
    std::vector<std::string> extraConfig;
};

class FtpProxy : public Peer {
public:
    explicit FtpProxy(ProxyOptions options = {})
        : Peer("ftp-proxy", options.port), options_(std::move(options)) {}
    ~FtpProxy() override { Stop(); }

    // The USER argument that sends a login through the proxy to a server on 127.0.0.1.
    static std::string LoginName(std::string_view user, std::uint16_t serverPort) {
        return std::string(user) + "@127.0.0.1:" + std::to_string(serverPort);
    }

    // The proxy's own log (what it received, what the server answered).
    std::string ProxyLog() const { return LogText(ProxyLogPath()); }

protected:
    bool Available() override {
        if (access(ProxyPath, X_OK) != 0)
            return Fail(std::string("ftp-proxy: ") + ProxyPath + " is missing (package ftp-proxy)",
                        false);
        return true;
    }

    bool Prepare() override {
        if (!IsLoopbackName(options_.destinationAddress))
            return Fail("ftp-proxy: destination " + options_.destinationAddress +
                            " is not a loopback address",
                        false);
        return true;
    }

    bool WriteConfig() override {
        std::vector<std::string> lines = {
            "[-Global-]",
            "ServerType standalone",
            "Listen 127.0.0.1",
            "Port " + std::to_string(Port()),
            "DestinationAddress " + options_.destinationAddress,
            "DestinationPort " + std::to_string(options_.destinationPort),
            "AllowMagicUser yes",
            "LogDestination " + ProxyLogPath().string(),
            "LogLevel DBG",
            "PidFile " + (Folder() / "ftp-proxy.pid").string(),
            // The default of 40 connections a minute is soon reached by a test suite.
            "ForkLimit 100000",
            "MaxClients 512",
            "TimeOut 600",
        };
        if (!options_.welcomeLines.empty()) {
            const fs::path welcome = Folder() / "welcome.txt";
            if (!WriteBytes(welcome, JoinLines(options_.welcomeLines)))
                return Fail("ftp-proxy: cannot write " + welcome.string(), false);
            lines.push_back("WelcomeMessage " + welcome.string());
        }
        if (!options_.welcomeString.empty())
            lines.push_back("WelcomeString " + options_.welcomeString);
        lines.insert(lines.end(), options_.extraConfig.begin(), options_.extraConfig.end());
        const fs::path path = Folder() / "ftp-proxy.conf";
        if (!WriteBytes(path, JoinLines(lines)))
            return Fail("ftp-proxy: cannot write " + path.string(), false);
        return true;
    }

    std::vector<std::string> Command() const override {
        // -d: standalone daemon, -n: in the foreground (the keeper watches it).
        return {ProxyPath, "-d", "-n", "-f", (Folder() / "ftp-proxy.conf").string()};
    }

    std::vector<fs::path> LogFiles() const override { return {OutputLog(), ProxyLogPath()}; }

private:
    fs::path ProxyLogPath() const { return Folder() / "ftp-proxy.log"; }

    ProxyOptions options_;
};

} // namespace ftppeer
