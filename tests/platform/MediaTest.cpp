/*
 * Checks platform::Sound against WAV files written into a fresh temporary folder for each test.
 * Opening a bad path must raise an Exception whose German text names the path and the cause. An
 * opened sound must report its length, its position and whether it is playing. Most tests run on
 * the dummy SDL driver that the test main selects. AudioDriver swaps in another driver for one
 * test and resets the output around it. MediaRendered uses SDL's disk driver to capture what
 * reaches the device, and checks that overlapping sounds are mixed by summing the sample energy of
 * the file.
 */
#include "media.h"
#include "Exception.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "SoundFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Switches SDL to another audio driver for one test, and back to the test main's dummy driver.
class AudioDriver {
public:
    // Every extra variable and the driver name are set before ResetAudioOutputForTesting is
    // called, so they are already in the environment when the reset runs.
    explicit AudioDriver(const char* driver,
                         std::vector<std::pair<const char*, std::string>> settings = {}) {
        for (auto& [name, value] : settings) {
            setenv(name, value.c_str(), 1);
            // Only the name pointer is stored, for the destructor to unset. Callers pass string
            // literals, which outlive this object.
            extra_.push_back(name);
        }
        setenv("SDL_AUDIODRIVER", driver, 1);
        ResetAudioOutputForTesting();
    }
    // Each extra variable is unset rather than given back an earlier value, so this class assumes
    // none of them was set before.
    ~AudioDriver() {
        ResetAudioOutputForTesting(); // closes the device: the disk driver's file is complete
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        for (const char* name : extra_)
            unsetenv(name);
    }

private:
    std::vector<const char*> extra_;
};

// Constructs a Sound and gives back the Exception's message, or "(opened)" if opening succeeded,
// so a failing expectation prints readable text. Exceptions of any other type pass through to the
// test.
std::string OpenFailure(const std::string& path) {
    try {
        Sound sound(path);
    } catch (const Exception& error) {
        return error.what();
    }
    return "(opened)";
}

// Each test gets its own QTemporaryDir, which is deleted with the fixture. Path gives the full
// name of a file inside it.
class Media : public testing::Test {
protected:
    std::string Path(const std::string& name) const {
        return dir.filePath(name.c_str()).toStdString();
    }
    QTemporaryDir dir;
};

} // namespace

// make prepares whatever should sit at the path before the open. reason is a phrase the error
// message must contain.
struct OpenFailureCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;
};

// Makes gtest print only the case name, instead of the raw bytes of the std::function member.
void PrintTo(const OpenFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class MediaOpenFailure : public Media, public testing::WithParamInterface<OpenFailureCase> {};

// Both parts must appear: the general phrase containing the full path, and the reason that belongs
// to this case.
TEST_P(MediaOpenFailure, NamesTheFileAndWhatFailed) {
    const std::string path = Path("Ow.wav");
    GetParam().make(path);
    const std::string message = OpenFailure(path);
    EXPECT_NE(message.find("Sounddatei " + path + " kann nicht geöffnet werden"), std::string::npos)
        << message;
    EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Files, MediaOpenFailure,
    testing::Values(
        OpenFailureCase{"Missing", [](const std::string&) {}, "Datei nicht gefunden"},
        OpenFailureCase{"Directory", [](const std::string& p) { mkdir(p.c_str(), 0755); },
                        "ist ein Verzeichnis"},
        OpenFailureCase{"Pipe", [](const std::string& p) { mkfifo(p.c_str(), 0644); },
                        "keine Datei"},
        OpenFailureCase{"Empty", [](const std::string& p) { std::ofstream{p}; }, "keine WAV-Datei"},
        OpenFailureCase{"Text",
                        [](const std::string& p) { std::ofstream{p} << "Ow! Oh! not a sound\n"; },
                        "keine WAV-Datei"},
        OpenFailureCase{
            "WaveHeaderWithoutChunks",
            [](const std::string& p) {
                // The length 12 is given explicitly because the literal contains NUL bytes, and a
                // plain C-string conversion would stop at the first one. The result is a RIFF/WAVE
                // header with no chunks after it, so the file is recognised as WAV but has no
                // readable data.
                std::ofstream{p, std::ios::binary} << std::string("RIFF\4\0\0\0WAVE", 12);
            },
            "WAV-Daten unlesbar"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Media, UnreadableFileIsAccessDenied) {
    // In a child that gives up root, where file permissions hold.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe death-test style re-runs the test binary, so the uid change and the
    // permission check happen only in that child. The folder is opened up to 0755 because
    // QTemporaryDir creates it with 0700, and the other user could not reach the file otherwise. A
    // root process ignores file modes, so root first drops to another uid and exits with 2 if that
    // fails. _Exit skips destructors, so the child never removes the parent's folder. The message
    // goes to stderr, which EXPECT_EXIT matches.
    EXPECT_EXIT(
        {
            chmod(dir.path().toLocal8Bit().constData(), 0755);
            const std::string path = Path("Oh.wav");
            WriteSine(path, 200);
            chmod(path.c_str(), 0);
            if (geteuid() == 0 && setuid(65534) != 0)
                std::_Exit(2);
            std::fputs(OpenFailure(path).c_str(), stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "kann nicht geöffnet werden: Zugriff verweigert");
}

// ms is both the length written and the length expected back from Length().
struct LengthCase {
    const char* name;
    WavShape shape;
    int ms;
};

void PrintTo(const LengthCase& c, std::ostream* out) {
    *out << c.name;
}

class MediaLength : public Media, public testing::WithParamInterface<LengthCase> {};

// A freshly opened sound must be stopped and at position 0. Its length may differ from the written
// length by at most 1 ms.
TEST_P(MediaLength, IsTheSoundsDurationAndPositionStartsAtZero) {
    WriteSine(Path("s.wav"), GetParam().ms, 440, 0.3, GetParam().shape);
    Sound sound(Path("s.wav"));
    // Resampling to the output rate may add or drop a frame or two at the edges.
    EXPECT_NEAR(sound.Length(), GetParam().ms, 1);
    EXPECT_EQ(sound.Position(), 0u);
    EXPECT_FALSE(sound.Playing());
}

// The cases cover mono and stereo, 8 and 16 bits, and sample rates below, at and above 44100.
INSTANTIATE_TEST_SUITE_P(Formats, MediaLength,
                         testing::Values(LengthCase{"Mono22050", {22050, 1, 16}, 200},
                                         LengthCase{"Stereo44100", {44100, 2, 16}, 250},
                                         LengthCase{"EightBit8000", {8000, 1, 8}, 125},
                                         LengthCase{"Stereo48000", {48000, 2, 16}, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// Play must return before the sound ends: right after the call the sound is playing and short of
// its end. Once it finishes, Position must equal Length exactly.
TEST_F(Media, PlayReturnsAtOnceAndRunsToTheEnd) {
    WriteSine(Path("s.wav"), 500);
    Sound sound(Path("s.wav"));
    sound.Play();
    EXPECT_TRUE(sound.Playing());
    EXPECT_LT(sound.Position(), sound.Length());
    ASSERT_TRUE(WaitUntil([&] { return !sound.Playing(); }));
    EXPECT_EQ(sound.Position(), sound.Length());
}

TEST_F(Media, PlayWhilePlayingGoesOnFromWhereItIs) {
    WriteSine(Path("s.wav"), 1000);
    Sound sound(Path("s.wav"));
    sound.Play();
    // Playback is allowed to advance to at least 50 ms first, so that a restart to 0 on the second
    // Play would show as a drop.
    ASSERT_TRUE(WaitUntil([&] { return sound.Position() >= 50; }));
    const auto before = sound.Position();
    sound.Play();
    EXPECT_GE(sound.Position(), before);
    EXPECT_TRUE(sound.Playing());
    ASSERT_TRUE(WaitUntil([&] { return !sound.Playing(); }));
    EXPECT_EQ(sound.Position(), sound.Length());
}

// Play at the end is a no-op and leaves the position at Length. Only SeekToStart makes the sound
// playable again.
TEST_F(Media, PlayAtTheEndStaysThereUntilSeekToStart) {
    WriteSine(Path("s.wav"), 100);
    Sound sound(Path("s.wav"));
    sound.Play();
    ASSERT_TRUE(WaitUntil([&] { return !sound.Playing(); }));
    sound.Play();
    EXPECT_FALSE(sound.Playing());
    EXPECT_EQ(sound.Position(), sound.Length());

    sound.SeekToStart();
    EXPECT_EQ(sound.Position(), 0u);
    sound.Play();
    EXPECT_TRUE(sound.Playing());
    ASSERT_TRUE(WaitUntil([&] { return !sound.Playing(); }));
    EXPECT_EQ(sound.Position(), sound.Length());
}

TEST_F(Media, SeekToStartStopsAPlayingSound) {
    WriteSine(Path("s.wav"), 1000);
    Sound sound(Path("s.wav"));
    sound.Play();
    ASSERT_TRUE(WaitUntil([&] { return sound.Position() > 0; }));
    sound.SeekToStart();
    EXPECT_FALSE(sound.Playing());
    // The 50 ms pause shows that playback does not keep advancing in the background after the
    // stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sound.Position(), 0u);
}

// Both sounds must be playing and advancing at the same moment. A player that queued the second
// sound behind the first would fail this test.
TEST_F(Media, TwoSoundsPlayAtOnce) {
    WriteSine(Path("ow.wav"), 1000, 440);
    WriteSine(Path("oh.wav"), 1000, 660);
    Sound ow(Path("ow.wav"));
    Sound oh(Path("oh.wav"));
    ow.Play();
    oh.Play();
    EXPECT_TRUE(WaitUntil(
        [&] { return ow.Playing() && oh.Playing() && ow.Position() > 0 && oh.Position() > 0; }));
}

// The same file is open in two Sound objects. The inner one is destroyed while still playing, and
// the outer one must keep advancing afterwards.
TEST_F(Media, ClosingAPlayingSoundLeavesTheOthersPlaying) {
    WriteSine(Path("s.wav"), 1000);
    Sound keeps(Path("s.wav"));
    keeps.Play();
    {
        Sound closed(Path("s.wav"));
        closed.Play();
        ASSERT_TRUE(WaitUntil([&] { return closed.Position() > 0; }));
    }
    const auto before = keeps.Position();
    EXPECT_TRUE(WaitUntil([&] { return keeps.Position() > before; }));
}

// The static Sound is destroyed during exit processing while it is still playing. The child must
// end with code 0, and the empty pattern accepts any stderr output.
TEST_F(Media, ProgramEndWhileASoundPlaysExitsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            WriteSine(Path("s.wav"), 1000);
            // Destroyed at exit, in whatever order against the output device.
            static Sound sound(Path("s.wav"));
            sound.Play();
            WaitUntil([] { return sound.Position() > 0; });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// The driver name matches no driver. Opening and measuring must still work, but Play must throw
// with "kein Audiogerät". The sound then stays stopped at position 0, which the check after the 50
// ms pause confirms.
TEST_F(Media, WithoutAudioDeviceSoundsOpenButEveryPlayFails) {
    AudioDriver missing("zk-no-such-driver");
    WriteSine(Path("s.wav"), 200);
    Sound sound(Path("s.wav"));
    EXPECT_NEAR(sound.Length(), 200, 1);
    try {
        sound.Play();
        ADD_FAILURE() << "played without a device";
    } catch (const Exception& error) {
        EXPECT_NE(std::string(error.what()).find("kein Audiogerät"), std::string::npos)
            << error.what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sound.Position(), 0u);
    EXPECT_FALSE(sound.Playing());
}

TEST_F(Media, AFailingSoundLibraryPrintsNothing) {
    // ALSA's own error printer complains on stderr about a device it cannot find.
    AudioDriver alsa("alsa", {{"AUDIODEV", "zk_no_such_pcm"}});
    WriteSine(Path("s.wav"), 200);
    testing::internal::CaptureStderr();
    // std::optional makes it possible to destroy the sound with reset() before the captured stderr
    // is read, so anything printed when the sound closes is caught too.
    std::optional<Sound> sound(std::in_place, Path("s.wav"));
    EXPECT_THROW(sound->Play(), Exception);
    sound.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// What the device is given, rendered by SDL's disk driver: raw signed 16-bit mono at 44100 Hz.
class MediaRendered : public Media {
protected:
    // Reads native-endian int16 samples until the file ends. A trailing odd byte is dropped.
    std::vector<std::int16_t> Rendered() {
        std::ifstream in(Path("out.raw"), std::ios::binary);
        std::vector<std::int16_t> samples;
        std::int16_t sample;
        while (in.read(reinterpret_cast<char*>(&sample), sizeof sample))
            samples.push_back(sample);
        return samples;
    }

    // Sum of squared samples, accumulated in double so that long captures cannot overflow the
    // total.
    static double Energy(const std::vector<std::int16_t>& samples) {
        double sum = 0;
        for (std::int16_t s : samples)
            sum += double(s) * s;
        return sum;
    }
};

TEST_F(MediaRendered, OverlappingPlaysMixIntoOneOutput) {
    WriteSine(Path("ow.wav"), 200, 440, 0.3);
    WriteSine(Path("oh.wav"), 200, 660, 0.3);
    std::vector<std::int16_t> rendered;
    {
        // The disk driver writes the device's output to out.raw. Leaving this scope destroys the
        // driver, which closes the device so the file is complete before Rendered reads it.
        AudioDriver disk("disk", {{"SDL_DISKAUDIOFILE", Path("out.raw")}});
        Sound ow(Path("ow.wav"));
        Sound oh(Path("oh.wav"));
        ow.Play();
        ASSERT_TRUE(WaitUntil([&] { return !ow.Playing(); }));
        ow.SeekToStart();
        ow.Play();
        oh.Play();
        ASSERT_TRUE(WaitUntil([&] { return !ow.Playing() && !oh.Playing(); }));
    }
    // Read only after the scope has closed, when the file is complete.
    rendered = Rendered();
    // One sine alone, then two at once: three sines' worth of sound, each 200 ms at 0.3 of
    // full scale, whose energy is frames * amplitude^2 / 2.
    const double oneSine = 0.2 * 44100 * std::pow(0.3 * 32767, 2) / 2;
    // For one sine, 0.2 × 44100 × (0.3 × 32767)² / 2 ≈ 4.26e11. The cross term of two different
    // frequencies averages out, so the overlap contributes two sines' worth and the total should
    // be 3.0, allowed to fall between 2.7 and 3.3.
    EXPECT_NEAR(Energy(rendered) / oneSine, 3.0, 0.3);
    int peak = 0;
    for (std::int16_t s : rendered)
        peak = std::max(peak, std::abs(int(s)));
    // A single sine peaks near 9830. The threshold of about 11796 can only be passed where the two
    // sines were summed sample by sample.
    EXPECT_GT(peak, 0.3 * 32767 * 1.2) << "the two sines never added up";
}
