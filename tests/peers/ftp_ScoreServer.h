#pragma once
// The score server (scripts/score-server) as a test peer: on 127.0.0.1 at a free port, with its
// own account and list folder. Needs no root.
//
// Usage:
//     ftppeer::ScoreServerPeer server(ZIMBRIL_SCORE_SERVER_SCRIPT, {"--budget", "67108864"});
//     if (!server.Start()) FAIL() << server.Error();
//     // client → 127.0.0.1:server.Port(), server.User(), server.Password();
//     // server.ReadServedFile("zimbril.tmp"), server.LogTail() on failure.

#include "ftp_Peer.h"

namespace ftppeer {

inline constexpr std::string_view ScoreListName = "zimbril.tmp";

class ScoreServerPeer : public ServerPeer {
public:
    explicit ScoreServerPeer(fs::path script, std::vector<std::string> options = {})
        : ServerPeer("score-server", 0), script_(std::move(script)), options_(std::move(options)) {
        user_ = "zimbril";
        password_ = RandomText(12);
    }
    ~ScoreServerPeer() override { Stop(); }

    bool WriteList(std::string_view bytes) { return WriteServedFile(ScoreListName, bytes); }

    // The names in the list's folder.
    std::vector<std::string> ServedNames() const {
        std::vector<std::string> names;
        std::error_code problem;
        for (const fs::directory_entry& entry : fs::directory_iterator(Root(), problem))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The command that starts the server as Start() does, on the port chosen last.
    std::vector<std::string> Command() const override {
        std::vector<std::string> command = {PythonPath,
                                            "-I",
                                            script_.string(),
                                            "--port",
                                            std::to_string(Port()),
                                            "--root",
                                            Root().string(),
                                            "--user",
                                            user_,
                                            "--password",
                                            password_};
        command.insert(command.end(), options_.begin(), options_.end());
        return command;
    }

protected:
    bool Prepare() override {
        std::error_code problem;
        fs::create_directories(Root(), problem);
        if (problem)
            return Fail("score-server: cannot create " + Root().string(), false);
        return true;
    }

private:
    fs::path script_;
    std::vector<std::string> options_;
};

} // namespace ftppeer
