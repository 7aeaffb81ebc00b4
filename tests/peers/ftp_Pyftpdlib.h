#pragma once
// pyftpdlib as a real FTP server peer: one account with full rights on its served folder. Works
// without root (except on ports below 1024).

#include "ftp_Peer.h"

namespace ftppeer {

struct PyftpdlibOptions {
    std::string user = "tester";
    std::string password = "secret";
    // 0: a free port chosen at each start. A fixed port (e.g. 21 for the proxy's "name@host"
    // form) is held under a lock file shared by all test processes while the server lives.
    std::uint16_t port = 0;
};

class PyftpdlibServer : public ServerPeer {
public:
    explicit PyftpdlibServer(PyftpdlibOptions options = {})
        : ServerPeer("pyftpdlib", options.port) {
        user_ = std::move(options.user);
        password_ = std::move(options.password);
    }
    ~PyftpdlibServer() override { Stop(); }

protected:
    bool Available() override {
        if (access(PythonPath, X_OK) != 0)
            return Fail(std::string("pyftpdlib: ") + PythonPath + " is missing", false);
        return true;
    }

    bool Prepare() override {
        std::error_code problem;
        fs::create_directories(Root(), problem);
        if (problem)
            return Fail("pyftpdlib: cannot create " + Root().string() + ": " + problem.message(),
                        false);
        return true;
    }

    std::vector<std::string> Command() const override {
        // -V logs every command and reply, which is what one wants to see when a test fails.
        return {PythonPath,
                "-I",
                "-m",
                "pyftpdlib",
                "-i",
                "127.0.0.1",
                "-p",
                std::to_string(Port()),
                "-w",
                "-d",
                Root().string(),
                "-u",
                user_,
                "-P",
                password_,
                "-V"};
    }
};

} // namespace ftppeer
