#pragma once
// The results screen: the round's score and the three ways on.

#include "Bevel.h"
#include "Button.h"
#include "Form.h"
#include "Image.h"
#include "Label.h"
#include "LineBuffer.h"
#include "ListBox.h"
#include "StatusBar.h"

#include <string>

class TResult : public TForm {
public:
    TResult();

    void CmdPlayClick(QObject* Sender);
    void CmdOKClick(QObject* Sender);
    void FormClose(QObject* Sender);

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
};

extern TResult* Result;
