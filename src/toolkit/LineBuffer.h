#pragma once
// The lines of a hidden text edit used as a buffer: filled and emptied by the program, saved
// with CR LF after every line, loaded with each line of the file whole.

#include "Steps.h"
#include "TextLines.h"

#include <string>
#include <string_view>

class TLineBuffer {
public:
    void Clear() { lines_.Clear(); }
    void Add(std::string_view line) { lines_.Add(line); }
    std::size_t Count() const { return lines_.Count(); }
    std::string_view Line(std::size_t index) const { return lines_.Line(index); }
    // Hands the lines over, leaving the buffer empty.
    TextLines TakeLines();

    // File names as the game gives them ("c:\zimbril.add"); errors are file exceptions.
    void SaveToFile(const std::string& name) const;
    // A line ends at LF, together with any CRs before it (servers that convert line ends send
    // CR CR LF for a stored CR LF). A final line end adds no empty line; a last line without
    // one still counts. The file is read and split in steps with `keepGoing` between them;
    // false (and an empty buffer) when it said stop.
    bool LoadFromFile(const std::string& name, const KeepGoing& keepGoing = {});
    // The same from the file's bytes.
    void LoadFromBytes(std::string_view bytes);

private:
    void Split(std::string_view piece);
    void EndLastLine();

    TextLines lines_;
};
