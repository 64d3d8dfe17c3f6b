// Cost per cluster of segmenting a text and measuring its clusters' widths:
// grapheme.h's next_grapheme (one pass) against grapheme_end +
// grapheme_width.
//
// Build and run from the repository root (one command line):
//   g++ -O2 -std=c++20 -Isrc -o /tmp/grapheme_bench bench/grapheme_bench.cpp
//       src/input/text/grapheme.cpp src/input/text/unicode_tables.cpp src/input/text/text.cpp
//   /tmp/grapheme_bench                 times of every method on every text
//   /tmp/grapheme_bench TEXT METHOD     one pass, for callgrind: METHOD is one,
//                                       two, or none (the set-up alone)
// On a busy machine callgrind's instruction counts are steadier than times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "input/text/grapheme.h"

namespace {

std::string repeat(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
}

using Step = std::size_t (*)(std::string_view, std::size_t, int&);

std::size_t one_pass_step(std::string_view s, std::size_t i, int& width) {
    const input::Grapheme g = input::next_grapheme(s, i);
    width = g.width;
    return g.end;
}
std::size_t two_pass_step(std::string_view s, std::size_t i, int& width) {
    const std::size_t e = input::grapheme_end(s, i);
    width = input::grapheme_width(s.substr(i, e - i));
    return e;
}

// Best of `runs` passes, in nanoseconds per cluster.
double ns_per_cluster(std::string_view text, Step step, int runs) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        long clusters = 0;
        long columns = 0;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < text.size();) {
            int width = 0;
            i = step(text, i, width);
            columns += width;
            ++clusters;
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (columns < 0) std::puts("");  // keeps the widths
        best = std::min(best, ns / static_cast<double>(clusters));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const bool one_pass_only = argc == 3;
    const std::size_t size = one_pass_only ? 1 << 16 : 1 << 20;
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"ascii", repeat("The quick brown fox jumps over the lazy dog; print(f\"{x!r}\")\n", size)},
        {"latin", repeat("Déjà vu, señor: naïve café crème brûlée. ", size)},
        {"cjk", repeat("日本語のテキストと한국어 텍스트, 中文文本。", size)},
        {"emoji",
         repeat(
             "ok 🤖 > ✓ done ★ ♥ ⚠️ ✨ 👍🏽 👨‍👩‍👧 🇫🇷 #️⃣ "
             "❤️ ",
             size)},
    };
    if (one_pass_only) {
        const std::string name = argv[1], method = argv[2];
        for (const auto& t : texts) {
            if (name != t.name) continue;
            if (method == "one") ns_per_cluster(t.text, one_pass_step, 1);
            if (method == "two") ns_per_cluster(t.text, two_pass_step, 1);
            long clusters = 0;
            for (std::size_t i = 0; i < t.text.size(); i = input::grapheme_end(t.text, i)) {
                ++clusters;
            }
            std::printf("%s: %ld clusters\n", t.name, clusters);
        }
        return 0;
    }
    std::printf("%-6s %14s %22s\n", "text", "next_grapheme", "grapheme_end+width");
    for (const auto& t : texts) {
        std::printf("%-6s %11.1f ns %19.1f ns\n", t.name, ns_per_cluster(t.text, one_pass_step, 7),
                    ns_per_cluster(t.text, two_pass_step, 7));
    }
}
