// The terminal of an editing run: the one place that touches its descriptors.
// It holds raw mode, waits for input or a window-size change with a deadline,
// reads bytes for the key decoder, writes, and reads the window size.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

#include "input/keys.h"
#include "input/layout.h"

namespace input {

// Throws std::runtime_error("<operation>: <strerror(errno)>").
[[noreturn]] void throw_os_error(const char* operation);

// Writes all of `bytes` to `fd`, continuing after partial writes and
// repeating on EINTR; any other failure throws "write: ...".
void write_all(std::string_view bytes, int fd);

// Bytes from a descriptor. Keys are read one byte per read(), so whatever
// follows a key stays queued for whoever reads next (the program, after the
// run); a paste is read in large chunks, and what came after its end marker
// is kept here, in front of the descriptor, for the next keys. End of input
// throws "read: Input/output error", a failed read or wait "read: ..." or
// "poll: ...".
class FdReader final : public ByteSource {
  public:
    explicit FdReader(int fd) : fd_(fd) {}
    std::optional<unsigned char> next(int wait_ms) override;
    std::size_t next_chunk(std::string& out, int wait_ms) override;
    void unread(std::string_view bytes) override;
    // Bytes put back and not read again yet.
    std::size_t buffered() const { return kept_.size() - head_; }
    // Takes those bytes out.
    std::string take_buffered();

  private:
    // Waits up to `wait_ms` (negative: no limit) for the descriptor to be
    // readable; false when the time ran out or only an error or hang-up is
    // reported.
    bool readable(int wait_ms) const;

    int fd_;
    std::string kept_;
    std::size_t head_ = 0;  // kept_[head_..] are still to be read
};

enum class WaitResult {
    Input,    // bytes to read
    Expired,  // the time ran out
    Resized,  // the window size changed
    Hangup,   // only an error or hang-up is reported: nothing to read
};

class Terminal final : public ByteSource {
  public:
    // Puts the terminal on `in` into raw mode (throws "stdin is not a TTY"
    // when it is none), turns bracketed paste on (on `out`) and watches for
    // window-size changes; the destructor undoes all three, on every way out
    // of a run, bracketed paste before the terminal attributes. Bytes read
    // ahead and not used by a run are read first by the next run on the same
    // terminal.
    explicit Terminal(int in = 0, int out = 1);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Waits up to `timeout_ms` (at least 0) for input or a size change. A
    // signal resumes the wait with the time that is left. Bytes kept from a
    // paste's last chunk are input at once.
    WaitResult wait(int timeout_ms);

    std::optional<unsigned char> next(int wait_ms) override { return reader_.next(wait_ms); }
    std::size_t next_chunk(std::string& out, int wait_ms) override {
        return reader_.next_chunk(out, wait_ms);
    }
    void unread(std::string_view bytes) override { reader_.unread(bytes); }
    void write(std::string_view bytes) { write_all(bytes, out_); }

    // The window size, 24x80 when the query fails, 24 rows or 80 columns
    // for a zero.
    TerminalSize size() const;

  private:
    int in_;
    int out_;
    FdReader reader_;
    termios saved_{};
    int wake_read_ = -1;
    int wake_write_ = -1;
};

}  // namespace input
