#include "input/session/session_input.h"

#include <utility>

namespace input {

void SessionInput::append(std::string_view bytes, Clock::time_point now) {
    if (bytes.empty()) return;
    // What was read is dropped once it is a good part of the buffer.
    if (mark_ > 4096 && mark_ * 2 > bytes_.size()) {
        bytes_.erase(0, mark_);
        head_ -= mark_;
        mark_ = 0;
    }
    bytes_.append(bytes);
    fresh_ = true;
    gap_ = now - last_bytes_;
    last_bytes_ = now;
}

bool SessionInput::ready(Clock::time_point now) const {
    return available() > 0 && (fresh_ || now >= wait_until_);
}

std::optional<KeyEvent> SessionInput::read(OpenPaste& paste, Clock::time_point now) {
    expired_ = now >= wait_until_;
    mark_ = head_;
    // A paste left open goes on; its bytes paused long enough only when
    // nothing came for the paste's quiet time.
    if (paste.open) paste.quiet = gap_ >= std::chrono::milliseconds(kPasteQuietMs);
    try {
        KeyEvent event = read_key(*this, paste);
        expired_ = false;
        wait_until_ = Clock::time_point::max();
        return event;
    } catch (const Starved& starved) {
        head_ = mark_;
        if (fresh_ || wait_until_ == Clock::time_point::max()) {
            wait_until_ = starved.wait_ms < 0 ? Clock::time_point::max()
                                              : now + std::chrono::milliseconds(starved.wait_ms);
        }
        fresh_ = false;
        return std::nullopt;
    }
}

void SessionInput::unread_last() {
    head_ = mark_;
}

std::string SessionInput::take_unused() {
    std::string unused = bytes_.substr(head_);
    bytes_.clear();
    head_ = mark_ = 0;
    return unused;
}

std::optional<unsigned char> SessionInput::next(int wait_ms) {
    if (available() > 0) return static_cast<unsigned char>(bytes_[head_++]);
    if (expired_) return std::nullopt;
    throw Starved{wait_ms};
}

std::size_t SessionInput::next_chunk(std::string& out, int /*wait_ms*/) {
    // A paste's bytes are taken as they come: the paste stays open between
    // them (OpenPaste), never read again from its start.
    const std::size_t n = available();
    out.append(bytes_, head_, n);
    head_ = bytes_.size();
    return n;
}

void SessionInput::unread(std::string_view bytes) {
    if (bytes.size() <= head_ &&
        std::string_view(bytes_).substr(head_ - bytes.size(), bytes.size()) == bytes) {
        head_ -= bytes.size();
        return;
    }
    bytes_.insert(head_, bytes);
}

}  // namespace input
