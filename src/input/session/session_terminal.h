// What an editing session asks of the terminal it draws on besides bytes:
// the Terminal of a real run, a model in the tests.
#pragma once

#include <cstddef>
#include <string_view>

namespace input {

class SessionTerminal {
  public:
    // Whether frames may be wrapped in synchronized output.
    virtual bool synchronized_output() const = 0;
    // An answer or report of the terminal (a TerminalReport key's text).
    virtual void take_report(std::string_view seq) = 0;
    // After each frame: how many of its rows are below the cursor, so that a
    // signal or the process exit can leave the cursor below it.
    virtual void set_rows_below_cursor(std::size_t rows) = 0;

  protected:
    ~SessionTerminal() = default;
};

}  // namespace input
