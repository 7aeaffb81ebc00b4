#pragma once
// The results screen: the round's score and the three ways on, the upload of the score to the
// world-wide list with the list shown, and the proxy taken from the user's settings.

#include "Bevel.h"
#include "Button.h"
#include "Form.h"
#include "Image.h"
#include "Label.h"
#include "LineBuffer.h"
#include "ListBox.h"
#include "NMConst.h"
#include "NMFtp.h"
#include "StatusBar.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TResult : public TForm {
public:
    TResult();

    void CmdWorldWideClick(QObject* Sender);
    void FTPConnect(Psock::TComponent& Sender);
    void FormShow(QObject* Sender);
    void CmdPlayClick(QObject* Sender);
    void CmdOKClick(QObject* Sender);
    void FormClose(QObject* Sender);
    // Loads the local list copy into WorldData and hands its lines to WorldList (the list's
    // load and sort steps).
    void LoadWorldList();
    // The program is ending: an exchange that still runs is dropped at once, without waiting
    // for the server's goodbye.
    void LeaveExchange();

    TBevel* Bevel1;
    TLabel* Label2;
    TLabel* LabelScore;
    TLabel* Label3;
    TBevel* Bevel2;
    TLabel* Label1;
    TImage* ImageZimbril;
    TButton* CmdOK;
    TButton* CmdWorldWide;
    TButton* CmdPlay;
    TLineBuffer WorldData; // a hidden edit used only as the buffer of the score files
    TListBox* WorldList;
    TStatusBar* StatusBar;
    std::unique_ptr<TNMFTP> FTP;
    // The build's proxy: FTP's until the user's setting names one, and again whenever the
    // setting names none.
    std::string DefaultProxy;
    std::int32_t DefaultProxyPort = 0;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // How far an exchange has come: whether the world list may hold its line.
    enum class Stage { BeforeUpload, Uploading, Uploaded };
    // The exchange that runs, from the click on "Upload Result" to its end.
    struct Exchange {
        bool cancelled = false; // the player left the screen while it ran
        Stage stage = Stage::BeforeUpload;
    };
    class ExchangeScope;

    std::string ScoreLine() const;
    bool LineCertainlyNotStored(const std::exception& error) const;
    void SetStage(Stage stage);
    void SetStatus(const QString& text);
    void CancelExchange();
    void StopIfCancelled() const;
    // Handles the waiting messages between two steps of the list's load; false once the
    // exchange is cancelled.
    bool KeepLoading();

    std::optional<Exchange> Running;
};

extern TResult* Result;
// The last name confirmed in the name dialog; it fills the dialog the next time.
extern QString PlayerName;
