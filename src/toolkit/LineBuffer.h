#pragma once
// The lines of a hidden text edit used as a buffer: filled and emptied by the program, saved
// with CR LF after every line, loaded with each line of the file whole.

#include <string>
#include <vector>

class TLineBuffer {
public:
    void Clear() { lines_.clear(); }
    void Add(const std::string& line) { lines_.push_back(line); }
    const std::vector<std::string>& Lines() const { return lines_; }

    // File names as the game gives them ("c:\zimbril.add"); errors are file exceptions.
    void SaveToFile(const std::string& name) const;
    // A final line end adds no empty line; a last line without one still counts.
    void LoadFromFile(const std::string& name);
    // The same from the file's bytes.
    void LoadFromBytes(const std::string& bytes);

private:
    std::vector<std::string> lines_;
};
