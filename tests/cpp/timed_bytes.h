// A byte source on a simulated clock, for decoder tests and fuzzing: each
// byte arrives at a given time; a wait that ends before the next byte's
// arrival moves the clock on by the wait and gives nothing, and a wait that
// reaches it moves the clock to the arrival. Nothing sleeps.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "input/text/keys.h"

namespace testing_support {

class TimedBytes final : public input::ByteSource {
  public:
    // `bytes` arrive `gap_ms` after the bytes added before them.
    TimedBytes& then(long long gap_ms, std::string_view bytes) {
        last_ += gap_ms;
        for (const char c : bytes) bytes_.push_back({last_, static_cast<unsigned char>(c)});
        return *this;
    }

    std::optional<unsigned char> next(int wait_ms) override {
        if (!arrives_within(wait_ms)) return std::nullopt;
        const unsigned char byte = bytes_.front().value;
        bytes_.pop_front();
        return byte;
    }

    std::size_t next_chunk(std::string& out, int wait_ms) override {
        if (!arrives_within(wait_ms)) return 0;
        std::size_t n = 0;
        while (!bytes_.empty() && bytes_.front().at <= now_) {
            out.push_back(static_cast<char>(bytes_.front().value));
            bytes_.pop_front();
            ++n;
        }
        return n;
    }

    void unread(std::string_view bytes) override {
        for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
            bytes_.push_front({now_, static_cast<unsigned char>(*it)});
        }
    }

    long long now() const { return now_; }
    std::size_t left() const { return bytes_.size(); }
    // The bytes not read yet.
    std::string rest() const {
        std::string out;
        for (const Byte& b : bytes_) out.push_back(static_cast<char>(b.value));
        return out;
    }

  private:
    struct Byte {
        long long at;
        unsigned char value;
    };

    // Waits for the next byte up to `wait_ms` (negative: no limit); whether
    // it came. With nothing left, a wait without limit is end of input.
    bool arrives_within(int wait_ms) {
        if (bytes_.empty()) {
            if (wait_ms < 0) throw std::runtime_error("read: end of input");
            now_ += wait_ms;
            return false;
        }
        const long long at = bytes_.front().at;
        if (wait_ms >= 0 && at > now_ + wait_ms) {
            now_ += wait_ms;
            return false;
        }
        now_ = std::max(now_, at);
        return true;
    }

    std::deque<Byte> bytes_;
    long long now_ = 0;
    long long last_ = 0;
};

}  // namespace testing_support
