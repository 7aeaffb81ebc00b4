// The field's pointer as Qt delivers it: moves without a button, presses of every button, and
// the second press of a double click.

#include "Screens.h"

#include <QApplication>
#include <QMouseEvent>

namespace {

// Moves and releases report no buttons held, presses report the pressed one, as Qt delivers them;
// the global position is mapped from the target so handlers reading either agree.
void Send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
                                      ? Qt::NoButton
                                      : Qt::MouseButtons(button);
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

using FieldPointer = ScreensTest;

TEST_F(FieldPointer, PlainMoveOverTheGridPlacesTheHammer) {
    // Without mouse tracking the grid would get no moves while no button is held.
    EXPECT_TRUE(Main->ImageGrid->hasMouseTracking());
    Send(Main->ImageGrid, QEvent::MouseMove, {300, 100}, Qt::NoButton);
    // Hammer Left is grid X minus 60, giving 240; at Y 100, which is 80 or more, its top stays at
    // 15.
    EXPECT_EQ(Main->ImageHammer->pos(), QPoint(240, 15));
}

TEST_F(FieldPointer, EveryButtonKnocksAndTheDoubleClicksSecondPressCounts) {
    const Qt::MouseButton buttons[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
    for (Qt::MouseButton button : buttons) {
        Main->ImageZimbril->move(200, 72);
        // The pointer at grid X 260 puts the hammer's Left at 200, right over the zimbril.
        Send(Main->ImageGrid, QEvent::MouseMove, {260, 100}, Qt::NoButton);
        Send(Main->ImageGrid, QEvent::MouseButtonPress, {260, 100}, button);
        EXPECT_EQ(Main->ImageHammer->Picture(), Main->ImageSource5);
        Send(Main->ImageGrid, QEvent::MouseButtonRelease, {260, 100}, button);
        EXPECT_EQ(Main->ImageHammer->Picture(), Main->ImageSource4);
        // Ends the knocked phase so the next button's press can score again.
        Main->TimerKilledTimer(Main->TimerKilled);
    }
    EXPECT_EQ(Score, 3);

    Main->ImageZimbril->move(200, 72);
    // A double click arrives without a press before it, and that second press must count as a
    // knock.
    Send(Main->ImageGrid, QEvent::MouseButtonDblClick, {260, 100}, Qt::LeftButton);
    EXPECT_EQ(Score, 4);
}

TEST_F(FieldPointer, GridLeavesTheRightmostEightColumnsOfTheField) {
    // The grid starts 8 left of the field and is as wide as the panel.
    EXPECT_EQ(Main->ImageGrid->geometry(), QRect(-8, 0, 649, 177));
    // The grid's right edge is at field x 640, so a pointer at 644 reaches no grid and moves no
    // hammer.
    EXPECT_NE(Main->Playground->childAt(644, 100), Main->ImageGrid) << "the hammer stays put there";
    EXPECT_EQ(Main->Playground->childAt(600, 100), Main->ImageGrid);
}
