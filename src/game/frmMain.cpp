/*
 * Runs one round of the knocking game on a fixed field, driven by three timers. One timer steps
 * the creature's pop-up animation, a second brings the creature back after a hit, and the third
 * counts down the round clock. Pointer moves drag the hammer sprite, and each press tests for a
 * hit against the creature's position. Score, time left, bonus count and animation step are
 * globals that the handlers share, and they are reset on each show. When the clock runs out, the
 * score goes to the results screen and the field hides.
 */
#include "frmMain.h"

#include "Fonts.h"
#include "Random.h"
#include "files.h"
#include "frmResult.h"

// Animation step of the pop-up, from 0 to 3. The pop timer wraps it at 4, and a hit resets it to
// 0.
std::int32_t PopStep = 0;
std::int32_t TimeLeft = 0;
std::int32_t Score = 0;
// Hits since the last bonus second; when it reaches BonusEvery it goes back to 0.
std::int32_t BonusCount = 0;
std::string ProgramDir;

TMain* Main = nullptr;

namespace {

const QColor Azure(0, 128, 255);
const QColor DesignSilver(192, 192, 192);

TLabel* WhiteLabel(QWidget* parent, const QString& caption, int left, FontFace face) {
    auto* label = new TLabel(parent, caption, left, 160);
    label->SetFont(ScreenFont(face, 11));
    label->SetColor(Qt::white);
    return label;
}

TImage* SpriteImage(QWidget* parent, int left, int top, int width, int height) {
    auto* image = new TImage(parent, left, top, width, height);
    image->SetTransparent(true);
    return image;
}

} // namespace

// Six pictures are loaded once and swapped in by the handlers. For the creature, 0 is knocked, 1
// low, 2 half and 3 up; for the hammer, 4 is raised and 5 striking.
TMain::TMain()
    : TForm(QStringLiteral("Zimbril knocking"), FieldWidth, FieldHeight, Border::Single,
            /*stayOnTop=*/true),
      ImageSource0(StoredPicture(QStringLiteral("zimbril-knocked.bmp"))),
      ImageSource1(StoredPicture(QStringLiteral("zimbril-low.bmp"))),
      ImageSource2(StoredPicture(QStringLiteral("zimbril-half.bmp"))),
      ImageSource3(StoredPicture(QStringLiteral("zimbril-up.bmp"))),
      ImageSource4(StoredPicture(QStringLiteral("hammer-raised.bmp"))),
      ImageSource5(StoredPicture(QStringLiteral("hammer-striking.bmp"))) {
    // Starts silver; FormShow turns it azure.
    Playground = new TPanel(this, 0, 0, 649, 177, DesignSilver);

    Image4 = new TImage(Playground, 0, 96, 649, 87);
    Image4->SetStretch(true);
    Image4->SetPicture(StoredPicture(QStringLiteral("ground.bmp")));

    ImageHammer = SpriteImage(Playground, 16, 8, 80, 80);
    ImageHammer->SetPicture(ImageSource4);
    ImageZimbril = SpriteImage(Playground, 168, 72, 33, 57);

    Label1 = WhiteLabel(Playground, QStringLiteral("Zimbrils:"), 112, FontFace::MsSansSerif);
    LabelZimbril = WhiteLabel(Playground, QStringLiteral("0"), 168, FontFace::MsSansSerif);
    Label2 = WhiteLabel(Playground, QStringLiteral("Time:"), 8, FontFace::MsSansSerif);
    LabelTime = WhiteLabel(Playground, QStringLiteral("120"), 40, FontFace::MsSansSerif);
    Label3 = WhiteLabel(Playground, QStringLiteral("Knock them back into the ground!  © Quembrist"),
                        248, FontFace::Arial);

    // Frontmost and without a picture: it takes the pointer over the whole field.
    ImageGrid = new TImage(Playground, -8, 0, 649, 177);
    ImageGrid->OnMouseMove = [this](QObject* s, int x, int y) { PanelDesktopMouseMove(s, x, y); };
    ImageGrid->OnMouseDown = [this](QObject* s) { ImageGridMouseDown(s); };
    ImageGrid->OnMouseUp = [this](QObject* s) { ImageGridMouseUp(s); };
    ZimbrilOw = new TMediaPlayer(this);
    ZimbrilOh = new TMediaPlayer(this);

    // The pop cycle takes four ticks of TimerZimbril. TimerKilled is switched on by a hit and
    // switches itself off on its first tick. TimerTime counts the round down.
    TimerZimbril = new TTimer(this, 150);
    TimerKilled = new TTimer(this, 300);
    TimerTime = new TTimer(this, 1000);
    TimerZimbril->OnTimer = [this](QObject* s) { TimerZimbrilTimer(s); };
    TimerKilled->OnTimer = [this](QObject* s) { TimerKilledTimer(s); };
    TimerTime->OnTimer = [this](QObject* s) { TimerTimeTimer(s); };

    OnShow = [this](QObject* s) { FormShow(s); };
    // Called last, so every widget and handler exists when it runs.
    FormCreate(this);
}

TMain::~TMain() = default;

void TMain::FormCreate(QObject*) {}

void TMain::FormShow(QObject*) {
    Playground->SetColor(Azure);
    // Reset here rather than in the constructor, so each showing starts a fresh round.
    TimeLeft = RoundSeconds;
    Score = 0;
    BonusCount = 0;
    // The labels tell the new round from its first frame, not the last round's clock and score.
    LabelTime->SetCaption(QString::number(TimeLeft));
    LabelZimbril->SetCaption(QString::number(Score));
    // Reopened on each show, after the program folder has been worked out again.
    OpenSounds();
}

void TMain::TimerZimbrilTimer(QObject*) {
    // Steps 1, 2 and 3 show half, up and half. Step 4 puts the creature back low at a new spot and
    // restarts at 0, so one pop takes four ticks.
    PopStep = PopStep + 1;
    if (PopStep == 1)
        ImageZimbril->SetPicture(ImageSource2);
    if (PopStep == 2)
        ImageZimbril->SetPicture(ImageSource3);
    if (PopStep == 3)
        ImageZimbril->SetPicture(ImageSource2);
    if (PopStep == 4) {
        PopStep = 0;
        ImageZimbril->SetPicture(ImageSource1);
        // Only the left moves, to RandomBelow(ZimbrilPlaces); the top stays where it was.
        ImageZimbril->move(RandomBelow(ZimbrilPlaces), ImageZimbril->y());
    }
}

// After a hit, this restarts the pop cycle from the low picture at a new spot and turns itself
// off, so the knocked picture stays up for one of its ticks.
void TMain::TimerKilledTimer(QObject*) {
    TimerZimbril->SetEnabled(true);
    ImageZimbril->SetPicture(ImageSource1);
    ImageZimbril->move(RandomBelow(ZimbrilPlaces), ImageZimbril->y());
    TimerKilled->SetEnabled(false);
}

void TMain::TimerTimeTimer(QObject*) {
    TimeLeft = TimeLeft - 1;
    // The round ends at -1, not at 0, so 0 stays on the clock for a full tick. A start of 120
    // shows 120 down to 0 and ends on the 121st tick.
    if (TimeLeft == -1) {
        // With the pop timer stopped, any later press misses, because a hit needs it enabled.
        TimerZimbril->SetEnabled(false);
        // The results screen is up (its show handler has run) before the field goes away.
        Result->Show();
        Result->LabelScore->SetCaption(QString::number(Score));
        Hide();
    }
    LabelTime->SetCaption(QString::number(TimeLeft));
}

void TMain::PanelDesktopMouseMove(QObject*, int X, int Y) {
    // Above HammerLowestGripY the hammer follows the pointer by its grip offset. Below that line,
    // its top is held at HammerLowTop.
    const int top = Y < HammerLowestGripY ? Y - HammerGrip : HammerLowTop;
    ImageHammer->move(X - HammerGrip, top);
}

void TMain::ImageGridMouseDown(QObject*) {
    // The striking picture shows on every press, hit or miss; the release handler brings back the
    // raised one.
    ImageHammer->SetPicture(ImageSource5);
    // The test uses where the last move left the hammer, not where the press happened.
    const int hammerLeft = ImageHammer->x();
    const int zimbrilLeft = ImageZimbril->x();
    // A hit needs three things. The hammer's left must be strictly within HitDistance of the
    // creature's; with the creature at 168, that means between 168-HitDistance and
    // 168+HitDistance. The hammer's top must be below HammerRaisedTop, and the pop timer must be
    // running, so a knocked creature or a finished round cannot score.
    const bool knocked = hammerLeft < zimbrilLeft + HitDistance &&
                         hammerLeft > zimbrilLeft - HitDistance &&
                         ImageHammer->y() > HammerRaisedTop && TimerZimbril->Enabled();
    if (!knocked)
        return;
    ImageZimbril->SetPicture(ImageSource0);
    // Reset so that the next pop after TimerKilled starts again from step 1.
    PopStep = 0;
    TimerZimbril->SetEnabled(false);
    TimerKilled->SetEnabled(true);
    Score = Score + 1;
    BonusCount = BonusCount + 1;
    // Every BonusEvery-th hit adds one second and restarts the count.
    if (BonusCount == BonusEvery) {
        BonusCount = 0;
        TimeLeft = TimeLeft + 1;
    }
    // Played after the score has changed, and any failure is dropped inside, so the sound cannot
    // cost the hit.
    PlayKnockSound();
    LabelZimbril->SetCaption(QString::number(Score));
    LabelTime->SetCaption(QString::number(TimeLeft));
}

void TMain::ImageGridMouseUp(QObject*) {
    ImageHammer->SetPicture(ImageSource4);
}

// Closing the field by its frame ends the program, also while a cancelled exchange still
// waits for the server's goodbye: the exchange goes at once.
void TMain::closeEvent(QCloseEvent* event) {
    // The results screen may not exist yet when the field closes.
    if (Result)
        Result->LeaveExchange();
    TForm::closeEvent(event);
}

// Sound is an extra: nothing here may stop a round.
void TMain::OpenSounds() {
    ProgramDir = ProgramDirOf(platform::ProgramFilePath(), ProgramDir);
    OpenSoundPlayers();
}

// One guarded block: a failure ends it at once, so without "Ow.wav" neither player opens.
void TMain::OpenSoundPlayers() {
    try {
        ZimbrilOw->FileName = ProgramDir + "Ow.wav";
        ZimbrilOh->FileName = ProgramDir + "Oh.wav";
        ZimbrilOw->Open();
        ZimbrilOh->Open();
    } catch (...) {
    }
}

void TMain::PlayKnockSound() {
    try {
        // Picks one of the two cries at random for each hit.
        if (RandomBelow(2) == 1)
            ZimbrilOw->Play();
        else
            ZimbrilOh->Play();
    } catch (...) {
    }
}

std::string ProgramDirOf(const std::string& path, const std::string& current) {
    // A path of this system starts at "/" and may hold a backslash in a folder's name.
    const bool backslashPath = !path.starts_with('/') && path.find('\\') != std::string::npos;
    const std::size_t last = path.find_last_of(backslashPath ? '\\' : '/');
    // A path with no separator keeps the folder found before.
    if (last == std::string::npos)
        return current;
    // Using last + 1 keeps the trailing separator, so OpenSoundPlayers can append file names
    // directly.
    std::string dir = path.substr(0, last + 1);
    // Only ASCII capitals are folded, and only for backslash paths.
    if (backslashPath)
        for (char& c : dir)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    return dir;
}
