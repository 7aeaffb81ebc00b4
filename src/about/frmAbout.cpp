/*
 * Builds the about screen and runs its behaviour. The constructor lays out the labels, the bevels,
 * the black banner panel and the OK button, then wires the timer, the three banner pictures and
 * the two link labels to the handlers below. Each banner or link click hands a fixed target to
 * LaunchFile. The banner timer only ever swaps the two ad pictures, so the logo shows from opening
 * until the first tick. Leaving the screen, by OK or by the frame, first lets the results screen
 * drop its exchange; OK then closes the main field.
 */
#include "frmAbout.h"

#include "ErrorReport.h"
#include "FmxUtils.h"
#include "Fonts.h"
#include "frmMain.h"
#include "frmResult.h"

// Defined once for the whole program, so the alternation carries on across openings: the first
// tick turns it true and shows the first ad, the second tick shows the second ad, and so on.
bool AdToggle = false;
TAbout* About = nullptr;

const char* const HomePage = "http://www.quembrist.de/";
const char* const MailTarget = "mailto:zimbril@quembrist.de";
const char* const Ad1Target = "http://www.spielwiese.de/go.asp?refid=quembrist";
const char* const Ad2Target = "http://www.spielwiese.com/go.asp?refid=quembrist";

namespace {

QFont Arial12() {
    return ScreenFont(FontFace::Arial, 12);
}

// A fixed-size label for text blocks such as the title line; the alignment defaults to top-left.
TLabel* ArialLabel(QWidget* parent, const QString& caption, int left, int top, int width,
                   int height, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
    auto* label = new TLabel(parent, caption, left, top, width, height, alignment);
    label->setFont(Arial12());
    return label;
}

// Sized to its text, as the contact labels are.
TLabel* ArialLabel(QWidget* parent, const QString& caption, int left, int top) {
    auto* label = new TLabel(parent, caption, left, top);
    label->SetFont(Arial12());
    return label;
}

// Built on the sized-to-text overload, then underlined and coloured blue; the click itself is
// wired in the constructor through SetClickable.
TLabel* LinkLabel(QWidget* parent, const QString& caption, int left, int top) {
    TLabel* label = ArialLabel(parent, caption, left, top);
    QFont font = label->font();
    font.setUnderline(true);
    label->SetFont(font);
    label->SetColor(Qt::blue);
    return label;
}

// A banner picture in the panel. A picture that cannot be decoded leaves the banner black
// and is reported; the screen works without it.
TImage* Banner(QWidget* panel, const QString& file) {
    // 468 by 60 at (1, 1) leaves a one-pixel edge of the 470 by 62 black panel showing. All three
    // banners share this place, so only the one that is not hidden gets the click.
    auto* image = new TImage(panel, 1, 1, 468, 60);
    image->setCursor(Qt::PointingHandCursor);
    platform::Guarded([&] { image->SetPicture(StoredJpeg(file)); });
    return image;
}

} // namespace

TAbout::TAbout() : TForm(QStringLiteral("About"), 482, 224, Border::Dialog) {
    Label1 = ArialLabel(this, QStringLiteral("Zimbril knocking \u00a9 2026 by Quembrist"), 8, 80,
                        470, 25, Qt::AlignHCenter | Qt::AlignTop);
    Bevel1 = new TBevel(this, 8, 72, 470, 9);
    Label2 = new TLabel(this,
                        QStringLiteral("Dieses Spiel ist Freeware. Es darf beliebig kopiert und "
                                       "an Freunde weitergegeben werden, solange es dabei nicht "
                                       "ver\u00e4ndert wird."),
                        16, 152, 457, 57, Qt::AlignLeft | Qt::AlignTop, /*wordWrap=*/true);
    Label2->setFont(Arial12());
    Label4 = ArialLabel(this, QStringLiteral("UIN 48151623"), 80, 128);
    Label4->SetColor(Qt::black);
    Label3 = LinkLabel(this, QStringLiteral("www.quembrist.de"), 80, 96);
    Label5 = LinkLabel(this, QStringLiteral("zimbril@quembrist.de"), 80, 112);
    Label6 = ArialLabel(this, QStringLiteral("Contact:"), 16, 96);
    Bevel2 = new TBevel(this, 72, 212, 321, 9);
    Label7 = new TLabel(this, QStringLiteral("Quembrist"), 16, 204);
    Label7->setEnabled(false);

    // The logo starts visible and both ads hidden, stacked in the same spot inside this panel.
    PanelAd = new TPanel(this, 8, 8, 470, 62, Qt::black, /*loweredBevel=*/true);
    ImageLogo = Banner(PanelAd, QStringLiteral("logo.jpg"));
    ImageLogo->SetCenter(true);
    ImageAd1 = Banner(PanelAd, QStringLiteral("ad1.jpg"));
    ImageAd1->hide();
    ImageAd2 = Banner(PanelAd, QStringLiteral("ad2.jpg"));
    ImageAd2->hide();

    CmdOK = new TButton(this, QStringLiteral("OK"), 400, 190, 75, 25);
    SetDefaultButton(CmdOK);
    CmdOK->setFocus();
    // No way back from a closed about screen: closing it by its frame ends the program, as OK.
    SetFrameCloseEndsProgram(true);

    // Ticks every AdInterval, which is 4000, and swaps the banner in TimerAdTimer.
    TimerAd = new TTimer(this, AdInterval);

    TimerAd->OnTimer = [this](QObject* s) { TimerAdTimer(s); };
    ImageLogo->OnClick = [this](QObject* s) { ImageLogoClick(s); };
    ImageAd1->OnClick = [this](QObject* s) { ImageAd1Click(s); };
    ImageAd2->OnClick = [this](QObject* s) { ImageAd2Click(s); };
    Label3->SetClickable([this](QObject* s) { Label3Click(s); });
    Label5->SetClickable([this](QObject* s) { Label5Click(s); });
    CmdOK->OnClick = [this](QObject* s) { CmdOKClick(s); };
}

// Hides all three first, so exactly one banner is visible after any tick, whichever one was
// showing before.
void TAbout::TimerAdTimer(QObject*) {
    ImageLogo->hide();
    ImageAd1->hide();
    ImageAd2->hide();
    AdToggle = !AdToggle;
    if (AdToggle)
        ImageAd1->show();
    else
        ImageAd2->show();
}

// The logo and the web address label both lead to HomePage.
void TAbout::ImageLogoClick(QObject*) {
    LaunchFile(HomePage, "", "", SW_SHOWDEFAULT);
}
void TAbout::ImageAd1Click(QObject*) {
    LaunchFile(Ad1Target, "", "", SW_SHOWDEFAULT);
}
void TAbout::ImageAd2Click(QObject*) {
    LaunchFile(Ad2Target, "", "", SW_SHOWDEFAULT);
}
void TAbout::Label3Click(QObject*) {
    LaunchFile(HomePage, "", "", SW_SHOWDEFAULT);
}
void TAbout::Label5Click(QObject*) {
    LaunchFile(MailTarget, "", "", SW_SHOWDEFAULT);
}

// Closing the screen by its frame ends the program as OK does, at once.
void TAbout::closeEvent(QCloseEvent* event) {
    // The exchange is left before the base class closes the window.
    Result->LeaveExchange();
    TForm::closeEvent(event);
}

// OK ends the program by closing the main field, once the exchange has been left.
void TAbout::CmdOKClick(QObject*) {
    Result->LeaveExchange(); // a cancelled exchange may still wait for its goodbye
    Main->Close();
}
