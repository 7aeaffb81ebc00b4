// The knock sounds: opened afresh at every show, chosen by a coin on each knock, and never in
// the way of the round.

#include "Screens.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>

namespace {

// Copies the game's sound into the folder under the given name.
void PutSound(const QTemporaryDir& folder, const char* asset, const char* name) {
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZIMBRIL_ASSETS "/") + asset, folder.filePath(name)));
}

} // namespace

class KnockSounds : public ScreensTest {
protected:
    void OpenIn(const QTemporaryDir& folder) {
        ProgramDir = QDir(folder.path()).absolutePath().toStdString() + "/";
        Main->OpenSoundPlayers();
    }
    QTemporaryDir folder;
};

TEST(ProgramDirOf, DirectoryOfTheProgramFile) {
    struct Case {
        std::string path, current, dir;
    } cases[] = {
        {"C:\\Games\\Z\\Knock.exe", "", "c:\\games\\z\\"},
        {"C:\\ÄRGER\\Knock.exe", "", "c:\\Ärger\\"}, // only A to Z change
        {"Knock.exe", "c:\\old\\", "c:\\old\\"},
        {"/home/Ann/Games/zimbril-knocking", "", "/home/Ann/Games/"},
        {"/zimbril-knocking", "", "/"},
        {"/opt/A\\b/bin/zimbril-knocking", "", "/opt/A\\b/bin/"}, // a backslash in a name
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgramDirOf(c.path, c.current), c.dir) << c.path;
}

TEST_F(KnockSounds, ShowFindsTheSoundsBesideTheProgramFile) {
    Main->Show();
    EXPECT_EQ(ProgramDir, QCoreApplication::applicationDirPath().toStdString() + "/");
    EXPECT_EQ(Main->ZimbrilOw->FileName, ProgramDir + "Ow.wav");
    EXPECT_EQ(Main->ZimbrilOh->FileName, ProgramDir + "Oh.wav");
}

TEST_F(KnockSounds, WhichPlayersOpenDependsOnWhichFilesAreThere) {
    struct Case {
        bool ow, oh, owOpen, ohOpen;
    } cases[] = {
        {true, true, true, true},
        {false, true, false, false}, // the block ends at the first failure
        {true, false, true, false},
        {false, false, false, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir here;
        if (c.ow)
            PutSound(here, "Ow.wav", "Ow.wav");
        if (c.oh)
            PutSound(here, "Oh.wav", "Oh.wav");
        // As at the first show of a run: nothing open from an earlier round.
        Main->ZimbrilOw->Close();
        Main->ZimbrilOh->Close();
        OpenIn(here);
        EXPECT_EQ(Main->ZimbrilOw->IsOpen(), c.owOpen) << c.ow << c.oh;
        EXPECT_EQ(Main->ZimbrilOh->IsOpen(), c.ohOpen) << c.ow << c.oh;
    }
    EXPECT_TRUE(reports.empty()) << "sound failures are silent";
}

TEST_F(KnockSounds, KnockWithoutSoundsStillScoresAndUpdatesBothLabels) {
    OpenIn(folder); // an empty folder: no sounds at all
    Main->Show();
    Main->LabelTime->SetCaption("x");
    for (int knock = 1; knock <= 4; ++knock)
        KnockAndRecover();
    EXPECT_EQ(Score, 4);
    EXPECT_EQ(Main->LabelZimbril->text(), "4");
    EXPECT_EQ(Main->LabelTime->text(), "60");
    EXPECT_TRUE(reports.empty());
}

TEST_F(KnockSounds, ALongRunOfKnocksPlaysBothSounds) {
    PutSound(folder, "Ow.wav", "Ow.wav");
    PutSound(folder, "Oh.wav", "Oh.wav");
    OpenIn(folder);
    bool owPlayed = false, ohPlayed = false;
    for (int knock = 0; knock < 20 && !(owPlayed && ohPlayed); ++knock) {
        KnockAndRecover();
        owPlayed = owPlayed || Main->ZimbrilOw->Playing() || Main->ZimbrilOw->Position() > 0;
        ohPlayed = ohPlayed || Main->ZimbrilOh->Playing() || Main->ZimbrilOh->Position() > 0;
    }
    EXPECT_TRUE(owPlayed);
    EXPECT_TRUE(ohPlayed);
}

TEST_F(KnockSounds, OpeningTheSoundsLeavesTheStopSignalsToTheSystem) {
    PutSound(folder, "Ow.wav", "Ow.wav");
    PutSound(folder, "Oh.wav", "Oh.wav");
    OpenIn(folder);
    KnockAndRecover();
    // So that a plain kill (or Ctrl+C in a terminal) still ends the game.
    for (int signal : {SIGTERM, SIGINT}) {
        struct sigaction current {};
        ASSERT_EQ(sigaction(signal, nullptr, &current), 0);
        EXPECT_EQ(current.sa_handler, SIG_DFL) << "signal " << signal;
    }
}
