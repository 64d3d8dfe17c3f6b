// Widths as terminals give them where they disagree, as data for the layout
// tests and fuzz targets: the layout, the reference layout and the model
// terminal are all given the same width function.
#pragma once

#include <string_view>

#include "input/text/cluster_width.h"
#include "input/text/grapheme.h"

namespace test_widths {

inline constexpr int kVariants = 3;

// Variant 0: the Unicode widths. 1: a terminal that draws sequences apart
// (each code point at its own width, as tmux and xterm draw a family joined
// by ZWJ). 2: odd widths, zero and three columns among them.
inline int width(int variant, std::string_view cluster, input::GraphemeInfo unicode) {
    using input::ClusterKind;
    if (variant == 1) {
        if (unicode.kind == ClusterKind::Flag || unicode.kind == ClusterKind::Ambiguous ||
            unicode.kind == ClusterKind::Other) {
            return unicode.width;
        }
        return input::apart_width(cluster);
    }
    if (variant == 2) {
        switch (unicode.kind) {
            case ClusterKind::Ambiguous:
                return 2;
            case ClusterKind::Flag:
                return 4;
            case ClusterKind::Keycap:
                return 3;
            case ClusterKind::Vs16Sequence:
                return 1;
            case ClusterKind::Other:
                return static_cast<int>(cluster.size() % 3);
            default:
                return unicode.width + 1;
        }
    }
    return unicode.width;
}

inline input::ClusterWidth function(int variant) {
    if (variant == 0) return {};
    return [variant](std::string_view cluster, input::GraphemeInfo unicode) {
        return width(variant, cluster, unicode);
    };
}

}  // namespace test_widths
