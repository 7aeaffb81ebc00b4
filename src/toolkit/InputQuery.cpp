/*
 * Builds and runs the modal text-input dialog. A DialogUnits object measures the dialog's font
 * once, and every position and size is converted through it, so the layout follows the font. The
 * caller's string changes only when the dialog is accepted.
 */
#include "InputQuery.h"

#include "Fonts.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Dialog units: a quarter of the font's average letter width across, an eighth of its
// height down.
class DialogUnits {
public:
    // The 52 letters' total advance is divided with integer division, so any fraction of a pixel
    // is dropped.
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const QString letters =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        averageWidth_ = metrics.horizontalAdvance(letters) / 52;
        height_ = metrics.height();
    }
    // With an average width of 6 px and a height of 16 px, the dialog's X(180) is 180*6/4 = 270 px
    // wide and its Y(63) is 63*16/8 = 126 px tall.
    int X(int units) const { return units * averageWidth_ / 4; }
    int Y(int units) const { return units * height_ / 8; }
    QRect Rect(int left, int top, int width, int height) const {
        return {X(left), Y(top), X(width), Y(height)};
    }

private:
    int averageWidth_;
    int height_;
};

} // namespace

bool InputQuery(const QString& caption, const QString& prompt, QString& value, int maxLength) {
    QDialog dialog;
    dialog.setWindowTitle(caption);
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    dialog.setFont(ScreenFont(FontFace::MsSansSerif, 11));
    const DialogUnits units(dialog.font());
    dialog.setFixedSize(units.X(180), units.Y(63));

    auto* label = new QLabel(prompt, &dialog);
    label->move(units.X(8), units.Y(8));
    label->adjustSize();
    auto* edit = new QLineEdit(&dialog);
    edit->setMaxLength(maxLength);
    // The field's height comes from its own size hint rather than from dialog units.
    edit->setGeometry(units.X(8), units.Y(19), units.X(164), edit->sizeHint().height());
    edit->setText(value.left(maxLength));
    edit->selectAll();
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setGeometry(units.Rect(38, 41, 50, 14));
    // Cancel may not become the default when it has focus, so Enter still goes to OK.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), &dialog);
    cancel->setGeometry(units.Rect(92, 41, 50, 14));
    cancel->setAutoDefault(false);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    edit->setFocus();

    // The widgets are children of the dialog on the stack and die with it, so the text is read
    // before returning.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = edit->text();
    return true;
}
