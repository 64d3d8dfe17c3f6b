// clipboard::set_text and clipboard::get_text: run the chosen tool and report
// what happened on standard error when asked to.
#include "clipboard/clipboard.h"

#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>

#include "clipboard/runner.h"
#include "clipboard/tools.h"

namespace clipboard {

namespace {

// One line on standard error, written at once.
void say(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (std::string_view part : parts) line.append(part);
    line.push_back('\n');
    std::cerr << line;
}

std::string read_text(bool warn_tty, bool debug, const Cancellation* cancel) {
    const ToolChoice& tool = selected_tools().for_get;
    if (tool.family == nullptr) {
        if (debug) say({"clipboard: get failed: ", tool.why_none});
        return {};
    }
    const ToolCommand& command = tool.family->get;
    RunResult run = run_capture(tool.program.c_str(), command.argv, {}, cancel);
    if (!run.succeeded() || run.output.empty()) {
        // An empty clipboard and a failing tool look the same to the caller.
        if (debug) {
            const std::string why = run.succeeded() ? "gave no text" : describe_failure(run);
            say({"clipboard: get failed: ", command.label, " ", why});
        }
        return {};
    }
    if (debug) say({"clipboard: ", command.label});
    if (tool.backend() == ClipboardBackend::Tmux && warn_tty) {
        std::cerr << "clipboard: read via tmux buffer\n";
    }
    if (run.output.back() == '\n') run.output.pop_back();
    return std::move(run.output);
}

}  // namespace

bool set_text(std::string_view text, bool warn_tty, bool debug) {
    const ToolChoice& tool = selected_tools().for_set;
    if (tool.family == nullptr) {
        if (debug) say({"clipboard: set failed: ", tool.why_none});
        return false;
    }
    const ToolCommand& command = tool.family->set;
    const RunResult run = run_with_input(tool.program.c_str(), command.argv, text);
    if (!run.succeeded()) {
        if (debug) say({"clipboard: set failed: ", command.label, " ", describe_failure(run)});
        return false;
    }
    if (debug) say({"clipboard: ", command.label});
    if (tool.backend() == ClipboardBackend::Tmux && warn_tty) {
        std::cerr << "clipboard: set via tmux buffer\n";
    }
    return true;
}

std::string get_text(bool warn_tty, bool debug) {
    return read_text(warn_tty, debug, nullptr);
}

std::string get_text(bool warn_tty, bool debug, const Cancellation& cancel) {
    return read_text(warn_tty, debug, &cancel);
}

}  // namespace clipboard
