// Frames for tests: a frame of cells as text, and a frame of cells made from
// rows of text, cut into cells as a terminal reads the bytes (a control
// sequence runs to its final byte; other control bytes show nothing).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/screen/screen.h"
#include "input/text/grapheme.h"
#include "input/text/text.h"

namespace frames {

// Each row's bytes.
inline std::vector<std::string> texts(const input::ScreenFrame& frame) {
    std::vector<std::string> out;
    for (const input::ScreenRow* row : frame.rows) out.push_back(row->bytes);
    return out;
}

// A frame as text: each row's bytes, and the cursor.
struct TextFrame {
    std::vector<std::string> rows;
    std::size_t cursor_row = 0;
    std::size_t cursor_col = 1;

    TextFrame() = default;
    TextFrame(std::vector<std::string> r, std::size_t row, std::size_t col)
        : rows(std::move(r)), cursor_row(row), cursor_col(col) {}
    // NOLINTNEXTLINE: frames of cells read as text wherever tests compare rows
    TextFrame(const input::ScreenFrame& frame)
        : rows(texts(frame)), cursor_row(frame.cursor_row), cursor_col(frame.cursor_col) {}
};

// The row of `bytes` entered with `start`.
inline void build_row(input::ScreenRow& row, std::string_view bytes, const input::Style& start) {
    input::RowBuilder builder;
    builder.begin(row, start);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[pos]);
        if (b == 0x1B && pos + 1 < bytes.size() && bytes[pos + 1] == '[') {
            std::size_t end = pos + 2;
            while (end < bytes.size() &&
                   !input::is_csi_final(static_cast<unsigned char>(bytes[end]))) {
                ++end;
            }
            if (end < bytes.size()) {
                builder.control(bytes.substr(pos, end + 1 - pos));
            } else {
                builder.hidden(bytes.substr(pos));
            }
            pos = end + 1;
            continue;
        }
        if (b < 0x20 || b == 0x7F) {
            builder.hidden(bytes.substr(pos, 1));
            ++pos;
            continue;
        }
        const input::Grapheme g = input::next_grapheme(bytes, pos);
        builder.glyph(bytes.substr(pos, g.end - pos), g.width);
        pos = g.end;
    }
    builder.finish();
}

// A frame of cells that owns its rows; copies share them.
struct Frame {
    std::shared_ptr<std::vector<input::ScreenRow>> rows;
    input::ScreenFrame frame;
    operator const input::ScreenFrame&() const { return frame; }
};

// The frame of `rows`, each entered with the style the one above left.
inline Frame make(const std::vector<std::string>& rows, std::size_t cursor_row,
                  std::size_t cursor_col) {
    Frame out{std::make_shared<std::vector<input::ScreenRow>>(rows.size()), {}};
    input::Style style;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        build_row((*out.rows)[i], rows[i], style);
        style = (*out.rows)[i].end;
        out.frame.rows.push_back(&(*out.rows)[i]);
    }
    out.frame.cursor_row = cursor_row;
    out.frame.cursor_col = cursor_col;
    return out;
}

}  // namespace frames
