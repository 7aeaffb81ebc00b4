#include "frmResult.h"

#include "Fonts.h"
#include "frmAbout.h"
#include "frmMain.h"

TResult* Result = nullptr;

TResult::TResult() : TForm(QStringLiteral("Results"), 376, 219, Border::Dialog) {
    const auto centred = Qt::AlignHCenter | Qt::AlignTop;
    Bevel1 = new TBevel(this, 8, 8, 361, 9);
    Label2 = new TLabel(this, QStringLiteral("You've killed"), 8, 16, 273, 13, centred);
    LabelScore = new TLabel(this, QStringLiteral("0"), 8, 48, 273, 105, centred);
    LabelScore->setFont(ScreenFont(FontFace::Arial, 96, /*bold=*/true));
    Label3 = new TLabel(this, QStringLiteral("zimbrils"), 8, 168, 273, 13, centred);
    Bevel2 = new TBevel(this, 64, 192, 305, 9);
    Label1 = new TLabel(this, QStringLiteral("Quembrist"), 8, 185);
    Label1->setEnabled(false);

    ImageZimbril = new TImage(this, 312, 124, 35, 48);
    ImageZimbril->SetAutoSize(true);
    ImageZimbril->SetTransparent(true);
    ImageZimbril->SetPicture(StoredPicture(QStringLiteral("zimbril-up.bmp")));

    CmdOK = new TButton(this, QStringLiteral("Give up"), 288, 80, 81, 25);
    CmdWorldWide = new TButton(this, QStringLiteral("Upload Result"), 288, 48, 81, 25);
    CmdPlay = new TButton(this, QStringLiteral("Play again"), 288, 16, 81, 25);
    WorldList = new TListBox(this, 8, 16, 273, 169, 13);
    WorldList->hide();
    StatusBar = new TStatusBar(this, 0, 200, 376, 19);

    setTabOrder(CmdOK, CmdWorldWide);
    setTabOrder(CmdWorldWide, CmdPlay);
    setTabOrder(CmdPlay, WorldList);
    // The first activation puts the focus on the first button in tab order.
    CmdOK->setFocus();
    SetCancelButton(CmdOK);
    // No way back from a closed results screen: closing it by its frame ends the program.
    SetFrameCloseEndsProgram(true);

    CmdOK->OnClick = [this](QObject* s) { CmdOKClick(s); };
    CmdPlay->OnClick = [this](QObject* s) { CmdPlayClick(s); };
    OnClose = [this](QObject* s) { FormClose(s); };
}

void TResult::CmdPlayClick(QObject*) {
    WorldList->Clear();
    WorldList->hide();
    CmdWorldWide->setEnabled(true);
    Hide();
    Main->Show();
    Main->TimerZimbril->SetEnabled(true);
}

void TResult::CmdOKClick(QObject*) {
    About->Show();
    Close();
}

void TResult::FormClose(QObject*) {}
