#pragma once
// The playing field: the main window, its round rules and its look.

#include "Form.h"
#include "Image.h"
#include "Label.h"
#include "MediaPlayer.h"
#include "Panel.h"
#include "Timer.h"

#include <cstdint>
#include <string>

// Round state, kept across showings of the field.
extern std::int32_t PopStep;    // step of the pop-up cycle, 0..3 between ticks
extern std::int32_t TimeLeft;   // seconds on the round clock; negative after the round end
extern std::int32_t Score;      // zimbrils knocked in this round
extern std::int32_t BonusCount; // knocks since the last bonus second
// Directory of the program file, where the two sounds lie.
extern std::string ProgramDir;

class TMain : public TForm {
public:
    enum {
        FieldWidth = 650,
        FieldHeight = 179,
        HitDistance = 20,       // hammer and zimbril Left closer than this: a knock
        HammerGrip = 60,        // the pointer holds the hammer at (52, 60): X - 60 in grid terms
        HammerLowestGripY = 80, // from here down the hammer stays at
        HammerLowTop = 15,      // this Top
        HammerRaisedTop = 8,    // a hammer Top of 8 or less cannot knock
        RoundSeconds = 60,
        BonusEvery = 5,
        ZimbrilPlaces = 620,
    };

    TMain();
    ~TMain() override;

    // Handlers, in the order the playing field's rules give them.
    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void TimerZimbrilTimer(QObject* Sender);
    void TimerKilledTimer(QObject* Sender);
    void TimerTimeTimer(QObject* Sender);
    void PanelDesktopMouseMove(QObject* Sender, int X, int Y);
    void ImageGridMouseDown(QObject* Sender);
    void ImageGridMouseUp(QObject* Sender);

    // Picture holders, never shown.
    TPicture ImageSource0; // zimbril knocked
    TPicture ImageSource1; // zimbril low
    TPicture ImageSource2; // zimbril half up
    TPicture ImageSource3; // zimbril fully up
    TPicture ImageSource4; // hammer raised
    TPicture ImageSource5; // hammer striking

    // Controls, back to front.
    TPanel* Playground;
    TImage* Image4; // the ground strip
    TImage* ImageHammer;
    TImage* ImageZimbril;
    TLabel* Label1;
    TLabel* LabelZimbril;
    TLabel* Label2;
    TLabel* LabelTime;
    TLabel* Label3;
    TImage* ImageGrid;
    TMediaPlayer* ZimbrilOw;
    TMediaPlayer* ZimbrilOh;

    TTimer* TimerZimbril;
    TTimer* TimerKilled;
    TTimer* TimerTime;

    // The sound set-up of every show: the program's directory, then both players opened.
    void OpenSounds();
    void OpenSoundPlayers();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void PlayKnockSound();
};

extern TMain* Main;

// The directory of a program path, ending with its separator, or `current` when the path holds
// no separator. A backslash path has its A-Z lower-cased (harmless on a file system that does
// not tell case apart); a path of this system is kept as it is, since lower-casing it would name
// another directory whenever it holds a capital letter.
std::string ProgramDirOf(const std::string& path, const std::string& current);
