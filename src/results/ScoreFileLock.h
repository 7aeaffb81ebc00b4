#pragma once
// The score file held for one exchange. Two copies of the game (or two machines sharing one
// home) write and read the same score file and list copy: while one copy's exchange runs, the
// other's "Upload Result" is turned away with a message instead of writing its line over the
// first one's, so that neither uploads the other's score nor shows the other's list.

#include "FileHandle.h"

#include <string>

inline constexpr char ExchangeBusyText[] =
    "Another copy of Zimbril knocking is uploading its score. Try again when it has finished";

class ScoreFileLock {
public:
    // Opens (creating it if needed, never emptying it) and locks the file of the game's name
    // `name`. Raises the file's create error when it cannot be opened, and ExchangeBusyText
    // when another exchange holds it.
    explicit ScoreFileLock(const std::string& name);

private:
    platform::FileHandle file_; // the lock goes with the descriptor, also when a copy dies
};
