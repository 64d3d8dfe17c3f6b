// What the layout hands the renderer: the window size and frames made of
// rows of cells. A cell is one character as the terminal shows it (its
// bytes, its width in columns and its style), with the control sequences
// written before it. The layout builds cells once; the renderer compares
// them and writes their bytes, and parses nothing.
//
// This header depends on nothing of the editor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace input {

// The window size the frames are laid out for; a value below 1 counts as 1.
struct TerminalSize {
    int rows = 24;
    int columns = 80;
};

// The SGR state of a terminal: what the next character is drawn with. The
// one model of styles, for the layout that reads them from the prompt and
// the renderer that sets them.
struct Style {
    std::uint16_t attributes = 0;  // bold, dim, italic, underline, blink, reverse, hidden, strike
    std::uint32_t foreground = 0;  // 0: default; else a kind in the top byte and a value
    std::uint32_t background = 0;
    std::uint32_t extra = 0;  // interned list of SGR parameters not modelled here; 0: none
    friend bool operator==(const Style&, const Style&) = default;
};

namespace style {
// Attribute bits, in the order of their SGR codes 1-5, 7-9.
inline constexpr std::uint16_t kBold = 1 << 0;
inline constexpr std::uint16_t kDim = 1 << 1;
inline constexpr std::uint16_t kReverse = 1 << 5;
// Colour kinds, in the top byte of a foreground or background.
inline constexpr std::uint32_t kIndexed = 1u << 24;
inline constexpr std::uint32_t kRgb = 2u << 24;
}  // namespace style

// Applies the parameters of one SGR sequence ("ESC [ params m") as a
// terminal does: an empty parameter is 0; 38 and 48 take their colour
// parameters; parameters this model does not know are kept, in order, so
// that the style can be set again exactly.
void apply_sgr(std::string_view params, Style& style);

// The sequence that sets `style` whatever was set before: "ESC [ m" for the
// default style, else "ESC [ 0 ; ... m".
std::string style_sequence(const Style& style);

// One character of a row. Its bytes are those of the row from `begin` to
// `end`: the control sequences before the character (from `begin`), the
// character (from `glyph`) and any zero-width characters drawn onto it.
struct Cell {
    std::uint32_t begin = 0, glyph = 0, end = 0;
    std::uint32_t column = 1;  // 1-based
    std::uint32_t width = 0;
    // The character's style and the style after its bytes, as indexes into
    // the row's styles.
    std::uint32_t style = 0, after = 0;
    bool plain_prefix = true;  // only SGR sequences before the character
};

// One row of a frame: its bytes, cut into cells. A row is entered with the
// style the row above left (the default for a frame's first row).
struct ScreenRow {
    std::string bytes;
    std::vector<Cell> cells;
    std::vector<Style> styles;  // what the cells' style indexes name
    Style start, end;           // the style before and after the row's bytes
    std::uint32_t width = 0;    // columns used
    bool plain_tail = true;     // only SGR sequences after the last cell

    const Style& style_of(const Cell& cell) const { return styles[cell.style]; }
    const Style& style_after(const Cell& cell) const { return styles[cell.after]; }
};

// What the window shows: rows from the top of the window down (never none),
// and the cursor. The rows belong to whoever made the frame and stay valid
// until it makes the next one.
struct ScreenFrame {
    std::vector<const ScreenRow*> rows;
    std::size_t cursor_row = 0;  // 0-based
    std::size_t cursor_col = 1;  // 1-based
};

// Builds a row from the bytes in the order the terminal gets them. The one
// place where control sequences meet the style model.
class RowBuilder {
  public:
    // Starts `row` afresh, entered with `start`.
    void begin(ScreenRow& row, const Style& start);
    // Starts `row` as a copy of `from` that goes on where it ends, as the
    // builder that made it stood at `end` (its mark when it finished).
    struct Mark;
    void resume(ScreenRow& row, const ScreenRow& from, const Mark& end);

    // A well-formed control sequence (ESC "[" ... final byte): copied, no
    // column; an SGR one ("m") changes the style.
    void control(std::string_view sequence);
    // Bytes that the terminal takes but does not show (DEL).
    void hidden(std::string_view bytes);
    // One character of `width` columns; one of width 0 is drawn onto the
    // character before it. A cell holds at most kMaxCellBytes of them: the
    // zero-width part past that (marks stacked on one letter, a run of
    // zero-width spaces) is not drawn, as a terminal would not show it, so
    // that a key costs the same output however many came before it. Once a
    // part did not fit whole, the cell is full: nothing more is drawn onto
    // it, however short.
    void glyph(std::string_view bytes, int width);
    // More than any emoji sequence takes, more marks than a terminal stacks
    // on one cell.
    static constexpr std::size_t kMaxCellBytes = 96;
    // A character of one byte and one column.
    void glyph(char byte);
    // Characters of one byte and one column each, as many cells.
    void glyphs(std::string_view ascii);

    // Ends the row: its end style, width and tail.
    void finish();

    const Style& style() const { return style_; }
    std::size_t size() const { return row_->bytes.size(); }
    // Whether a character of width 0 would add nothing now: the cell it
    // would go onto is full.
    bool full() const { return full_; }

    // A point to come back to: everything after it is taken back.
    struct Mark {
        std::size_t bytes = 0, cells = 0, styles = 0;
        std::uint32_t prefix = 0, column = 1, cell_from = 0;
        bool plain = true;
        bool full = false;
        Style style;
    };
    Mark mark() const;
    void back_to(const Mark& mark);

  private:
    std::uint32_t style_index();
    // Where the builder stood at `m`, in the row as it is.
    void stand_at(const Mark& m);

    static constexpr std::uint32_t kNoIndex = ~std::uint32_t{0};

    ScreenRow* row_ = nullptr;
    std::uint32_t index_ = kNoIndex;  // the index of style_ in the row's styles, when known
    Style style_;
    std::uint32_t prefix_ = 0;  // where the bytes of the next cell begin
    // Where the bytes of the cell being drawn (or of the zero-width
    // characters before any) begin, for the bound on a cell's bytes.
    std::uint32_t cell_from_ = 0;
    bool full_ = false;  // a part of that cell did not fit
    std::uint32_t column_ = 1;
    bool plain_ = true;
};

}  // namespace input
