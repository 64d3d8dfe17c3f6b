// The bytes fed to a session, as the key decoder's source. The decoder pulls
// bytes and waits a while for the rest of a key (an escape sequence, a
// character split by the link); a session cannot wait, so a key whose bytes
// have not all come is read again from its first byte once more come, or as
// it stands once the decoder's wait for them has run out.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "input/text/keys.h"

namespace input {

class SessionInput final : public ByteSource {
  public:
    using Clock = std::chrono::steady_clock;

    // Bytes read from the terminal at `now`.
    void append(std::string_view bytes, Clock::time_point now);
    // Whether bytes wait to be read, or a key's wait has run out.
    bool ready(Clock::time_point now) const;

    // The next key; none when its bytes have not all come and the decoder's
    // wait for them runs until deadline(). `paste` is the terminal paste
    // left open by an earlier key.
    std::optional<KeyEvent> read(OpenPaste& paste, Clock::time_point now);
    // Puts the bytes of the key read last back in front.
    void unread_last();
    // Whether the bytes of a key that has not all come are held.
    bool holding() const { return available() > 0; }
    // When the wait for the rest of a key runs out; max() when none is due.
    Clock::time_point deadline() const { return wait_until_; }

    // The bytes not read yet, taken out.
    std::string take_unused();

    std::optional<unsigned char> next(int wait_ms) override;
    std::size_t next_chunk(std::string& out, int wait_ms) override;
    void unread(std::string_view bytes) override;

  private:
    // Thrown by next() where the decoder would wait.
    struct Starved {
        int wait_ms;
    };
    std::size_t available() const { return bytes_.size() - head_; }

    std::string bytes_;
    std::size_t head_ = 0;  // bytes_[head_..] are still to be read
    std::size_t mark_ = 0;  // where the key being read began
    // The decoder's wait has run out: a read that finds no byte gets none.
    bool expired_ = false;
    bool fresh_ = false;  // bytes came since the last read that starved
    Clock::time_point wait_until_ = Clock::time_point::max();
    Clock::time_point last_bytes_{};
    Clock::duration gap_{};  // between the last two arrivals of bytes
};

}  // namespace input
