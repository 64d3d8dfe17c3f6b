// clipboard::set_text and clipboard::get_text: run the chosen tool and report
// what happened on standard error when asked to.
#include "clipboard/clipboard.h"

#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "clipboard/runner.h"

namespace clipboard {

namespace {

// One tool invocation and the line printed after it succeeds.
struct Command {
    std::span<const char* const> argv;
    const char* debug_line = nullptr;
};

constexpr const char* termux_set[] = {"termux-clipboard-set"};
constexpr const char* termux_get[] = {"termux-clipboard-get"};
constexpr const char* wayland_set[] = {"wl-copy"};
constexpr const char* wayland_get[] = {"wl-paste"};
constexpr const char* xclip_set[] = {"xclip", "-selection", "clipboard"};
constexpr const char* xclip_get[] = {"xclip", "-selection", "clipboard", "-o"};
constexpr const char* xsel_set[] = {"xsel", "--clipboard", "--input"};
constexpr const char* xsel_get[] = {"xsel", "--clipboard", "--output"};
constexpr const char* pasteboard_set[] = {"pbcopy"};
constexpr const char* pasteboard_get[] = {"pbpaste"};
constexpr const char* tmux_set[] = {"tmux", "load-buffer", "-"};
constexpr const char* tmux_get[] = {"tmux", "show-buffer"};

Command write_command(ClipboardBackend backend) {
    switch (backend) {
        case ClipboardBackend::Termux:
            return {termux_set, "clipboard: termux-clipboard-set"};
        case ClipboardBackend::Wayland:
            return {wayland_set, "clipboard: wl-copy"};
        case ClipboardBackend::Xclip:
            return {xclip_set, "clipboard: xclip"};
        case ClipboardBackend::Xsel:
            return {xsel_set, "clipboard: xsel"};
        case ClipboardBackend::MacPasteboard:
            return {pasteboard_set, "clipboard: pbcopy"};
        case ClipboardBackend::Tmux:
            return {tmux_set, "clipboard: tmux load-buffer"};
        case ClipboardBackend::Unavailable:
            break;
    }
    return {};
}

Command read_command(ClipboardBackend backend) {
    switch (backend) {
        case ClipboardBackend::Termux:
            return {termux_get, "clipboard: termux-clipboard-get"};
        case ClipboardBackend::Wayland:
            return {wayland_get, "clipboard: wl-paste"};
        case ClipboardBackend::Xclip:
            return {xclip_get, "clipboard: xclip"};
        case ClipboardBackend::Xsel:
            return {xsel_get, "clipboard: xsel"};
        case ClipboardBackend::MacPasteboard:
            return {pasteboard_get, "clipboard: pbpaste"};
        case ClipboardBackend::Tmux:
            return {tmux_get, "clipboard: tmux show-buffer"};
        case ClipboardBackend::Unavailable:
            break;
    }
    return {};
}

}  // namespace

bool set_text(std::string_view text, bool warn_tty, bool debug) {
    const ClipboardBackend backend = select_clipboard_backends().for_set;
    const Command command = write_command(backend);
    if (command.argv.empty() || run_with_input(command.argv, text) != 0) {
        if (debug) std::cerr << "clipboard: set failed\n";
        return false;
    }
    if (debug) std::cerr << command.debug_line << '\n';
    if (backend == ClipboardBackend::Tmux && warn_tty) {
        std::cerr << "clipboard: set via tmux buffer\n";
    }
    return true;
}

std::string get_text(bool warn_tty, bool debug) {
    const ClipboardBackend backend = select_clipboard_backends().for_get;
    const Command command = read_command(backend);
    std::string text;
    if (!command.argv.empty()) text = capture_output(command.argv);
    if (text.empty()) {
        if (debug) std::cerr << "clipboard: get failed\n";
        return text;
    }
    if (debug) std::cerr << command.debug_line << '\n';
    if (backend == ClipboardBackend::Tmux && warn_tty) {
        std::cerr << "clipboard: read via tmux buffer\n";
    }
    if (text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace clipboard
