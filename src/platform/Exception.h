#pragma once
// The exception family of the whole program: every failure is an exception carrying a message.

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A file that cannot be created or opened.
class EFileError : public Exception {
public:
    using Exception::Exception;
};

// A value that does not fit where it has to go (an integer out of its range).
class ERangeError : public Exception {
public:
    using Exception::Exception;
};
