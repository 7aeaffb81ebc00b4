#include "frmResult.h"

#include "Fonts.h"
#include "InputQuery.h"
#include "ListText.h"
#include "ProxySetting.h"
#include "ScoreServer.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "messages.h"
#include "registry.h"

#include <utility>

TResult* Result = nullptr;
QString PlayerName;

namespace {

constexpr int MaxNameLength = 255;
constexpr char ScoreFile[] = "c:\\zimbril.add";
constexpr char ListCopy[] = "c:\\zimbril.tmp";
constexpr char RemoteList[] = "zimbril.tmp";

} // namespace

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
    WorldList->SetLineText(ListEntryText);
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

    FTP = std::make_unique<TNMFTP>();
    FTP->Host = ZIMBRIL_SCORE_HOST;
    FTP->Port = ZIMBRIL_SCORE_PORT;
    FTP->ReportLevel = 0;
    FTP->UserID = ZIMBRIL_SCORE_USER;
    FTP->Password = ZIMBRIL_SCORE_PASSWORD;
    FTP->Vendor = TNMFTP::DefaultVendor;
    FTP->ParseList = false;
    FTP->Proxy = ZIMBRIL_SCORE_PROXY;
    FTP->ProxyPort = ZIMBRIL_SCORE_PROXY_PORT;
    FTP->OnConnect = [this](Psock::TComponent& s) { FTPConnect(s); };

    CmdOK->OnClick = [this](QObject* s) { CmdOKClick(s); };
    CmdWorldWide->OnClick = [this](QObject* s) { CmdWorldWideClick(s); };
    CmdPlay->OnClick = [this](QObject* s) { CmdPlayClick(s); };
    OnShow = [this](QObject* s) { FormShow(s); };
    OnClose = [this](QObject* s) { FormClose(s); };
}

void TResult::CmdWorldWideClick(QObject*) {
    QString name = PlayerName;
    if (!InputQuery(QStringLiteral("Zimbril"), QStringLiteral("Your name:"), name, MaxNameLength))
        return;
    PlayerName = name;
    if (PlayerName.isEmpty())
        return;
    CmdWorldWide->setEnabled(false);
    WorldData.Clear();
    WorldData.Add(LabelScore->text().toStdString() + " " + PlayerName.toStdString());
    WorldData.SaveToFile(ScoreFile);
    SetStatus(QStringLiteral("Connecting to the zimbril server!"));
    Exchanging = true;
    ExchangeCancelled = false;
    try {
        FTP->Connect();
    } catch (const std::exception&) {
        Exchanging = false;
        if (!std::exchange(ExchangeCancelled, false))
            throw;
        // The player left while it ran: a cancel is no error, and the screen starts afresh.
        CmdWorldWide->setEnabled(true);
        return;
    }
    Exchanging = false;
}

void TResult::FTPConnect(Psock::TComponent&) {
    SetStatus(QStringLiteral("Uploading ") + LabelScore->text() + QStringLiteral(" zimbrils!"));
    FTP->UploadAppend(ScoreFile, RemoteList);
    StopIfCancelled();
    SetStatus(QStringLiteral("Downloading the world wide zimbrils!"));
    FTP->Download(RemoteList, ListCopy);
    StopIfCancelled();
    LoadWorldList();
    SetStatus(QStringLiteral("OK"));
    WorldList->show();
    WorldList->SetTopIndex(WorldList->Count() - 1);
    FTP->Disconnect();
}

// The list copy is read into WorldData, whose lines the list box then takes over in their
// sorted places, so that the buffer holds none of them afterwards. A long list is read and
// sorted in steps with the message loop running between them, so the screen stays alive.
void TResult::LoadWorldList() {
    SetStatus(QStringLiteral("Loading data..."));
    WorldData.Clear();
    WorldData.LoadFromFile(ListCopy, [this] { return KeepLoading(); });
    StopIfCancelled();
    SetStatus(QStringLiteral("Sorting data..."));
    WorldList->AddBatch(WorldData.TakeLines(), [this] { return KeepLoading(); });
    StopIfCancelled();
}

bool TResult::KeepLoading() {
    platform::ProcessMessages();
    return !ExchangeCancelled;
}

void TResult::SetStatus(const QString& text) {
    StatusBar->SetPanelText(text);
}

// Leaving the screen while an exchange runs ends the exchange: whatever it waits for is
// cancelled, its connection closed, and nothing of it is shown later.
void TResult::CancelExchange() {
    if (!Exchanging)
        return;
    ExchangeCancelled = true;
    FTP->Cancel();
    FTP->Abort();
}

void TResult::StopIfCancelled() const {
    if (ExchangeCancelled)
        throw EAbortError(NMConst::sSendAborted);
}

// The proxy of the user's Internet settings, looked up at every round's end.
void TResult::FormShow(QObject*) {
    const std::string setting = platform::ReadUserText(
        "Software\\Microsoft\\Windows\\CurrentVersion", "Internet Settings", "ProxyServer");
    if (const std::optional<std::string> proxy = ProxyFromSetting(setting))
        FTP->Proxy = *proxy;
}

void TResult::CmdPlayClick(QObject*) {
    CancelExchange();
    WorldList->Clear();
    WorldList->hide();
    // An exchange still winding down keeps it off until it has closed its connection.
    CmdWorldWide->setEnabled(!Exchanging);
    Hide();
    Main->Show();
    Main->TimerZimbril->SetEnabled(true);
}

void TResult::CmdOKClick(QObject*) {
    CancelExchange();
    About->Show();
    Close();
}

void TResult::FormClose(QObject*) {}
