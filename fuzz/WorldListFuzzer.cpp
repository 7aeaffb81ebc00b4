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
    buffer.LoadFromBytes(std::string(reinterpret_cast<const char*>(data), size));
    QStringList entries;
    for (const std::string& line : buffer.Lines()) {
        const QString text = ListEntryText(line);
        if (text.size() > MaxListEntryLength + 1)
            std::abort(); // an entry never grows past what can be shown
        entries.push_back(text);
    }
    static SortedEntries list; // its collator is made once: that is the slow part
    list.Clear();
    if (!list.AddBatch(entries) || list.Count() != entries.size())
        std::abort(); // every line becomes one entry
    return 0;
}
