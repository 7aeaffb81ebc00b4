#pragma once
// The about screen: credits, contact links and two banners that take turns.

#include "Bevel.h"
#include "Button.h"
#include "Form.h"
#include "Image.h"
#include "Label.h"
#include "Panel.h"
#include "Timer.h"

// Which banner the next tick shows; kept for the whole run.
extern bool AdToggle;

class TAbout : public TForm {
public:
    enum { AdInterval = 4000 };

    TAbout();

    void TimerAdTimer(QObject* Sender);
    void ImageLogoClick(QObject* Sender);
    void ImageAd1Click(QObject* Sender);
    void ImageAd2Click(QObject* Sender);
    void Label3Click(QObject* Sender);
    void Label5Click(QObject* Sender);
    void CmdOKClick(QObject* Sender);

    TLabel* Label1;
    TBevel* Bevel1;
    TLabel* Label2;
    TLabel* Label4;
    TLabel* Label3;
    TLabel* Label5;
    TLabel* Label6;
    TBevel* Bevel2;
    TLabel* Label7;
    TPanel* PanelAd;
    TImage* ImageLogo;
    TImage* ImageAd1;
    TImage* ImageAd2;
    TButton* CmdOK;
    TTimer* TimerAd;

protected:
    void closeEvent(QCloseEvent* event) override;
};

extern TAbout* About;

// Where the links lead.
extern const char* const HomePage;
extern const char* const MailTarget;
extern const char* const Ad1Target;
extern const char* const Ad2Target;
