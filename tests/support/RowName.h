#pragma once
// A row of a table of test cases prints as its name, so that a failing case says which row it
// was instead of showing its bytes. Brought in beside each row type with
// `using zk_test::PrintTo;` (the test framework finds a printer in the row type's namespace).

#include <ostream>

namespace zk_test {

template <class Row>
requires requires(const Row& row, std::ostream& out) {
    out << row.name;
}
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

} // namespace zk_test
