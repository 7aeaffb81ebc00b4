#pragma once
// Event types of the toolkit: a handler fires only when assigned, and takes the control that
// raised the event as its first argument.

#include <functional>

class QObject;

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TMouseEvent = std::function<void(QObject* Sender, int X, int Y)>;

// Calls a handler under the application's error report: nothing escapes into Qt.
void CallHandler(const TNotifyEvent& handler, QObject* sender);
void CallHandler(const TMouseEvent& handler, QObject* sender, int x, int y);
