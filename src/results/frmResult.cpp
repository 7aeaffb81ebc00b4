#include "frmResult.h"

#include "Application.h"
#include "Fonts.h"
#include "InputQuery.h"
#include "ListText.h"
#include "ProxySetting.h"
#include "ScoreServer.h"
#include "files.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "registry.h"

#include <QCloseEvent>

#include <filesystem>
#include <system_error>
#include <utility>

TResult* Result = nullptr;
QString PlayerName;

namespace {

constexpr int MaxNameLength = 255;
constexpr char ScoreFile[] = "c:\\zimbril.add";
constexpr char ListCopy[] = "c:\\zimbril.tmp";
constexpr char RemoteList[] = "zimbril.tmp";

// The failure as the status panel shows it: its text without the reply's line end.
QString StatusOfFailure(const std::exception& error) {
    QString text = QString::fromUtf8(error.what());
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    return text;
}

} // namespace

// Marks an exchange as running for as long as it runs, however it ends.
class TResult::ExchangeScope {
public:
    explicit ExchangeScope(std::optional<Exchange>& running) : running_(running) {
        running_.emplace();
    }
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;
    ~ExchangeScope() { running_.reset(); }

private:
    std::optional<Exchange>& running_;
};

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
    WorldData.Add(ScoreLine());
    WorldData.SaveToFile(ScoreFile);
    SetStatus(QStringLiteral("Connecting to the zimbril server!"));
    const ExchangeScope exchange(Running);
    try {
        FTP->Connect();
    } catch (const std::exception& error) {
        if (!Running->cancelled) {
            SetStatus(StatusOfFailure(error)); // not the step that seemed to be going on
            throw;
        }
    }
    if (Running->cancelled) {
        // The player left while it ran (maybe as it ended): a cancel is no error, and the
        // screen starts afresh.
        SetStatus(QString());
        WorldList->Clear();
        WorldList->hide();
        CmdWorldWide->setEnabled(true);
    }
}

// The score, a blank and the name, as one line: a control character in the name (a pasted
// line end, say) would start a second, forged score line, so each becomes a blank.
std::string TResult::ScoreLine() const {
    std::string name = PlayerName.toStdString();
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return LabelScore->text().toStdString() + " " + name;
}

void TResult::FTPConnect(Psock::TComponent&) {
    SetStatus(QStringLiteral("Uploading ") + LabelScore->text() + QStringLiteral(" zimbrils!"));
    FTP->UploadAppend(ScoreFile, RemoteList);
    StopIfCancelled();
    SetStatus(QStringLiteral("Downloading the world wide zimbrils!"));
    // A copy of an earlier download must never pass for this one.
    std::error_code ignored;
    std::filesystem::remove(platform::MapFileName(ListCopy), ignored);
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
    TApplication::ProcessMessages();
    return !(Running && Running->cancelled);
}

void TResult::SetStatus(const QString& text) {
    StatusBar->SetPanelText(text);
}

// Leaving the screen while an exchange runs ends the exchange: whatever it waits for is
// cancelled, its connection closed with QUIT, and nothing of it is shown later.
void TResult::CancelExchange() {
    if (!Running)
        return;
    Running->cancelled = true;
    FTP->Cancel();
    FTP->Abort();
}

void TResult::LeaveExchange() {
    if (!Running)
        return;
    CancelExchange();
    FTP->CloseSocket(); // no QUIT: nobody is left to wait for its reply
}

void TResult::StopIfCancelled() const {
    if (Running && Running->cancelled)
        throw EAbortError(NMConst::sSendAborted);
}

// Each showing starts with an empty status, and the proxy of the user's Internet settings,
// looked up at every round's end; a setting that names none brings the build's back.
void TResult::FormShow(QObject*) {
    SetStatus(QString());
    const std::string setting = platform::ReadUserText(
        "Software\\Microsoft\\Windows\\CurrentVersion", "Internet Settings", "ProxyServer");
    const std::optional<ProxyAddress> proxy = ProxyFromSetting(setting);
    FTP->Proxy = proxy ? proxy->host : std::string(ZIMBRIL_SCORE_PROXY);
    FTP->ProxyPort = proxy && proxy->port ? *proxy->port : ZIMBRIL_SCORE_PROXY_PORT;
}

void TResult::CmdPlayClick(QObject*) {
    CancelExchange();
    WorldList->Clear();
    WorldList->hide();
    // An exchange still winding down keeps it off until it has closed its connection.
    CmdWorldWide->setEnabled(!Running);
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

// Closing the window by its frame ends the program: the exchange goes at once.
void TResult::closeEvent(QCloseEvent* event) {
    LeaveExchange();
    TForm::closeEvent(event);
}
