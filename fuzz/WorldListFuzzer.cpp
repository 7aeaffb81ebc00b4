// The downloaded world list: split into lines, each line read as text, all of them sorted into
// the list's order.

#include "LineBuffer.h"
#include "ListBox.h"
#include "ListText.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TLineBuffer buffer;
    buffer.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::size_t lines = buffer.Count();
    for (std::size_t i = 0; i < lines; ++i) {
        if (ListEntryText(buffer.Line(i)).size() > MaxListEntryLength + 1)
            std::abort(); // an entry never grows past what can be shown
    }
    static SortedEntries list; // its collator is made once: that is the slow part
    list.SetLineText(ListEntryText);
    list.Clear();
    if (!list.AddBatch(buffer.TakeLines()) || std::size_t(list.Count()) != lines)
        std::abort(); // every line becomes one entry
    return 0;
}
