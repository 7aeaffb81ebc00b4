#include "frmResult.h"

#include "Application.h"
#include "Fonts.h"
#include "InputQuery.h"
#include "ListText.h"
#include "ProxySetting.h"
#include "ScoreFileLock.h"
#include "ScoreServer.h"
#include "files.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "registry.h"

#include <QCloseEvent>

#include <algorithm>
#include <filesystem>
#include <string_view>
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

// The name as the score line carries it: a character that would break the line (a pasted line
// end starts a second, forged score line) or turn or hide it in the others' lists becomes a
// blank.
QString UploadedName(QString name) {
    for (QChar& c : name) {
        if (DisturbsALine(c.unicode()))
            c = u' ';
    }
    return name;
}

// A name of blanks only names no one.
bool NamesNoOne(const QString& name) {
    const QString uploaded = UploadedName(name);
    return std::all_of(uploaded.begin(), uploaded.end(), [](QChar c) { return c.isSpace(); });
}

// The server's own refusal of the store (a 4xx or 5xx reply to APPE), which tells that it has
// not stored the line. A 421 or 426 is no such word: the connection broke, and what had come
// by then may have been kept.
bool StoreRefused(const std::exception& error) {
    if (!dynamic_cast<const FTPException*>(&error))
        return false;
    const std::string_view reply = error.what();
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (reply.size() < 4 || (reply[0] != '4' && reply[0] != '5') || !digit(reply[1]) ||
        !digit(reply[2]) || (reply[3] != ' ' && reply[3] != '-'))
        return false;
    return !reply.starts_with("421") && !reply.starts_with("426");
}

} // namespace

// Marks an exchange as running for as long as it runs, however it ends. Meanwhile no key
// ends it: the focus stays with the window, not on a button ("Upload Result" going off would
// hand it on to "Play again", and a second Enter or Space after the name dialog would press
// that), and Esc presses "Give up" again only once the score is on the list.
class TResult::ExchangeScope {
public:
    explicit ExchangeScope(TResult& screen) : screen_(screen) {
        screen_.Running.emplace();
        screen_.setFocus();
        screen_.SetCancelButton(nullptr);
    }
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;
    ~ExchangeScope() {
        screen_.SetCancelButton(screen_.CmdOK);
        screen_.Running.reset();
    }

private:
    TResult& screen_;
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
    // A host that never answers (its SYNs dropped, or a name server that hangs) gives its box
    // within the stall time, not after the system's own minutes.
    FTP->TimeOut = FTP->StallTimeOut;
    FTP->UserID = ZIMBRIL_SCORE_USER;
    FTP->Password = ZIMBRIL_SCORE_PASSWORD;
    FTP->Vendor = TNMFTP::DefaultVendor;
    FTP->ParseList = false;
    FTP->Proxy = DefaultProxy = ZIMBRIL_SCORE_PROXY;
    FTP->ProxyPort = DefaultProxyPort = ZIMBRIL_SCORE_PROXY_PORT;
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
    if (NamesNoOne(PlayerName))
        return;
    // The score file and the list copy are this exchange's until it ends.
    const ScoreFileLock lock(ScoreFile);
    const ExchangeScope exchange(*this);
    CmdWorldWide->setEnabled(false);
    try {
        WorldData.Clear();
        WorldData.Add(ScoreLine());
        WorldData.SaveToFile(ScoreFile);
    } catch (const std::exception&) {
        CmdWorldWide->setEnabled(true); // nothing has gone out
        throw;
    }
    SetStatus(QStringLiteral("Connecting to the zimbril server!"));
    try {
        FTP->Connect();
    } catch (const std::exception& error) {
        if (!Running->cancelled) {
            SetStatus(StatusOfFailure(error)); // not the step that seemed to be going on
            // Another try with the same score, unless the list may hold it already: one round
            // never puts two lines on the world list.
            CmdWorldWide->setEnabled(LineCertainlyNotStored(error));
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

// The score, a blank and the name, as one line.
std::string TResult::ScoreLine() const {
    return LabelScore->text().toStdString() + " " + UploadedName(PlayerName).toStdString();
}

// A failed exchange has certainly not stored the line when it failed before the store, or
// before the upload's data went out, or when the server refused the store in its reply.
bool TResult::LineCertainlyNotStored(const std::exception& error) const {
    switch (Running->stage) {
    case Stage::BeforeUpload:
        return true;
    case Stage::Uploading:
        return !FTP->UploadDataSent() || StoreRefused(error);
    case Stage::Uploaded:
        return false;
    }
    return false;
}

void TResult::FTPConnect(Psock::TComponent&) {
    SetStatus(QStringLiteral("Uploading ") + LabelScore->text() + QStringLiteral(" zimbrils!"));
    SetStage(Stage::Uploading);
    FTP->UploadAppend(ScoreFile, RemoteList);
    SetStage(Stage::Uploaded);
    StopIfCancelled();
    SetCancelButton(CmdOK); // the score is on the list: Esc may give up again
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
    // The list stands: the goodbye is short, and nothing the server says to it (or fails to
    // say) takes the list away or puts a box over it.
    FTP->TakeLeave();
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

void TResult::SetStage(Stage stage) {
    if (Running)
        Running->stage = stage;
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
    // Cut to what the component looks up, it would name another host.
    if (proxy && proxy->host.size() > TPowersock::MaxHostNameLength)
        throw Exception("The proxy host in 'ProxyServer' is longer than " +
                        std::to_string(TPowersock::MaxHostNameLength) + " characters");
    FTP->Proxy = proxy ? proxy->host : DefaultProxy;
    FTP->ProxyPort = proxy && proxy->port ? *proxy->port : DefaultProxyPort;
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
