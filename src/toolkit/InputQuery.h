#pragma once
// The toolkit's modal text-input dialog: a caption, a prompt, one edit field and the buttons
// "OK" and "Abbrechen", laid out in dialog units of the default font.

#include <QString>

// Shows the dialog with `value` in the field, all selected. "OK" (Enter) returns true with the
// edited text in `value`; "Abbrechen", Esc and the title bar's close return false and leave
// `value` as it was.
bool InputQuery(const QString& caption, const QString& prompt, QString& value, int maxLength);
