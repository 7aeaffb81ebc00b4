/*
 * Exercises TMediaPlayer against two generated WAV files in a temporary directory: the closed
 * state, open failures, replaying, several players at once, destruction while playing and a
 * missing audio device. The fixture writes the sounds anew for each test, and OpenOn stops a
 * test's setup early if a player fails to open. Playing and Position keep changing after Play
 * returns, so the playback checks poll them through WaitUntil.
 */
#include "MediaPlayer.h"
#include "ErrorReport.h"
#include "Exception.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "SoundFiles.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

class MediaPlayer : public testing::Test {
protected:
    MediaPlayer() {
        // Short.wav is the sound whose Length the reopen test expects near 400; Long.wav is
        // longer, so it is still playing while a test checks it.
        WriteSine(Path("Short.wav"), 400);
        WriteSine(Path("Long.wav"), 1000);
    }
    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }

    // An open player of one of the fixture sounds.
    void OpenOn(TMediaPlayer& player, const char* name) {
        // An ASSERT inside a void helper returns only from the helper; the calling test goes on
        // with the fatal failure recorded.
        player.FileName = Path(name);
        player.Open();
        ASSERT_TRUE(player.IsOpen());
    }

    // QTemporaryDir deletes the directory and the sounds when the fixture is destroyed.
    QTemporaryDir dir;
};

} // namespace

TEST_F(MediaPlayer, StartsClosedWithRewindOnAndSharingOff) {
    TMediaPlayer player;
    EXPECT_FALSE(player.IsOpen());
    EXPECT_TRUE(player.AutoRewind);
    EXPECT_FALSE(player.Shareable);
}

// Each case has a name, a step that prepares the path before Open, and text the error message must
// contain.
struct OpenFailureCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;
};

// Lets gtest print a case by its name, since the std::function member has no printer.
void PrintTo(const OpenFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class MediaPlayerOpenFailure : public MediaPlayer,
                               public testing::WithParamInterface<OpenFailureCase> {};

TEST_P(MediaPlayerOpenFailure, RaisesTheMediaErrorAndLeavesThePlayerClosed) {
    TMediaPlayer player;
    OpenOn(player, "Short.wav"); // open before: a failed open closes it
    player.FileName = Path("Ow.wav");
    GetParam().make(player.FileName);
    try {
        player.Open();
        // Reached only if Open did not throw.
        ADD_FAILURE() << "opened";
    } catch (const Exception& error) {
        const std::string message = error.what();
        // The message must name both the file and the cause.
        EXPECT_NE(message.find(player.FileName), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
    // Checked after the try, so the closed state is verified whether Open threw or not.
    EXPECT_FALSE(player.IsOpen());
    EXPECT_THROW(player.Play(), Exception);
}

// The name lambda gives each case its suffix, such as
// Files/MediaPlayerOpenFailure.RaisesTheMediaErrorAndLeavesThePlayerClosed/Missing.
INSTANTIATE_TEST_SUITE_P(
    Files, MediaPlayerOpenFailure,
    testing::Values(
        OpenFailureCase{"Missing", [](const std::string&) {}, "Datei nicht gefunden"},
        OpenFailureCase{"Directory", [](const std::string& p) { mkdir(p.c_str(), 0755); },
                        "ist ein Verzeichnis"},
        OpenFailureCase{"NotWav",
                        [](const std::string& p) { std::ofstream{p} << "BM not a sound"; },
                        "keine WAV-Datei"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaPlayer, PlayOfAClosedPlayerRaises) {
    TMediaPlayer never;
    EXPECT_THROW(never.Play(), Exception);

    TMediaPlayer closed;
    OpenOn(closed, "Short.wav");
    closed.Close();
    EXPECT_FALSE(closed.IsOpen());
    EXPECT_THROW(closed.Play(), Exception);
    // A refused Play must not leave the player marked as playing.
    EXPECT_FALSE(closed.Playing());
}

TEST_F(MediaPlayer, ReopenClosesAndStartsAgainFromTheBeginning) {
    TMediaPlayer player;
    OpenOn(player, "Long.wav");
    player.Play();
    // Waits until playback has advanced, so the reopen below interrupts a running sound.
    ASSERT_TRUE(WaitUntil([&] { return player.Position() > 0; }));

    player.FileName = Path("Short.wav");
    player.Open();
    EXPECT_TRUE(player.IsOpen());
    EXPECT_FALSE(player.Playing());
    EXPECT_EQ(player.Position(), 0u);
    // The new length shows that the player really switched to Short.wav.
    EXPECT_NEAR(player.Length(), 400, 1);
}

// playsAgain says whether a second Play at the end starts the sound again.
struct RewindCase {
    const char* name;
    bool autoRewind;
    bool playsAgain;
};

void PrintTo(const RewindCase& c, std::ostream* out) {
    *out << c.name;
}

class MediaPlayerRewind : public MediaPlayer, public testing::WithParamInterface<RewindCase> {};

TEST_P(MediaPlayerRewind, PlayAfterTheEnd) {
    TMediaPlayer player;
    player.AutoRewind = GetParam().autoRewind;
    OpenOn(player, "Short.wav");
    player.Play();
    ASSERT_TRUE(WaitUntil([&] { return !player.Playing(); }));
    // After playing to its end, the position must sit exactly at the length.
    ASSERT_EQ(player.Position(), player.Length());

    player.Play();
    EXPECT_EQ(player.Playing(), GetParam().playsAgain);
    if (GetParam().playsAgain) {
        EXPECT_LT(player.Position(), player.Length());
        EXPECT_TRUE(WaitUntil([&] { return !player.Playing(); }));
    }
    // Either way the player finishes at the end: it replayed to its finish, or it never moved.
    EXPECT_EQ(player.Position(), player.Length());
}

INSTANTIATE_TEST_SUITE_P(Options, MediaPlayerRewind,
                         testing::Values(RewindCase{"RewindOnStartsAtTheBeginning", true, true},
                                         RewindCase{"RewindOffStaysAtTheEnd", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaPlayer, PlayWhileStillPlayingGoesOnWithoutRestarting) {
    TMediaPlayer player;
    OpenOn(player, "Long.wav");
    player.Play();
    // Waiting for a position of at least 50 makes a restart to 0 visible below.
    ASSERT_TRUE(WaitUntil([&] { return player.Position() >= 50; }));
    const auto before = player.Position();
    player.Play();
    EXPECT_TRUE(player.Playing());
    // A restart would drop Position below before.
    EXPECT_GE(player.Position(), before);
    EXPECT_TRUE(WaitUntil([&] { return player.Position() > before; }));
}

TEST_F(MediaPlayer, BothPlayersPlayAtOnce) {
    TMediaPlayer ow;
    TMediaPlayer oh;
    OpenOn(ow, "Long.wav");
    OpenOn(oh, "Long.wav");
    ow.Play();
    oh.Play();
    EXPECT_TRUE(WaitUntil(
        [&] { return ow.Playing() && oh.Playing() && ow.Position() > 0 && oh.Position() > 0; }));
}

TEST_F(MediaPlayer, DestroyingAPlayingPlayerStopsIt) {
    auto player = std::make_unique<TMediaPlayer>();
    OpenOn(*player, "Long.wav");
    player->Play();
    ASSERT_TRUE(WaitUntil([&] { return player->Position() > 0; }));
    // Destroys the player while its sound is still going.
    player.reset();
    // The output goes on mixing what is left: another player still plays to its end.
    TMediaPlayer other;
    OpenOn(other, "Short.wav");
    other.Play();
    EXPECT_TRUE(WaitUntil([&] { return !other.Playing(); }));
    // Position equals Length only if playback reached the end instead of stalling.
    EXPECT_EQ(other.Position(), other.Length());
}

TEST_F(MediaPlayer, WithoutAudioDeviceAPlayIsASilentFailure) {
    // SDL reads SDL_AUDIODRIVER when it opens audio; a driver that does not exist makes the output
    // fail, and the reset makes the player meet that setting.
    setenv("SDL_AUDIODRIVER", "zk-no-such-driver", 1);
    platform::ResetAudioOutputForTesting();
    std::vector<std::string> reports;
    // Collects every report made while no device is present; the previous reporter is kept so it
    // can be restored.
    auto previous =
        platform::SetErrorReporter([&](const std::string& message) { reports.push_back(message); });
    {
        TMediaPlayer player;
        OpenOn(player, "Short.wav");
        EXPECT_NO_THROW(player.Play());
        EXPECT_NO_THROW(player.Play());
        EXPECT_FALSE(player.Playing());
        EXPECT_EQ(player.Position(), 0u);
    }
    platform::SetErrorReporter(previous);
    // Switches back to the dummy driver and resets again, so later tests have a working output.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    platform::ResetAudioOutputForTesting();
    // Checked only after restoring, so a failure here does not leave the environment broken.
    EXPECT_TRUE(reports.empty());
}
