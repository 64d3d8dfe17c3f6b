// clipboard::set_text and clipboard::get_text: run the chosen tool, fall back
// to the next family when it cannot reach its display, and report what
// happened on standard error when asked to.
#include "clipboard/clipboard.h"

#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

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

// One direction's tools in the order they are tried: the chosen one, then
// its fallbacks, leaving out the families passed over. The chosen one is
// tried when every family is passed over, so that a failure names a tool.
std::vector<ToolOption> tools_to_try(const ToolChoice& choice) {
    std::vector<ToolOption> tools;
    if (choice.family == nullptr) return tools;
    if (!passed_over(choice.family->backend)) tools.push_back({choice.family, choice.program});
    for (const ToolOption& option : choice.fallbacks) {
        if (!passed_over(option.family->backend)) tools.push_back(option);
    }
    if (tools.empty()) tools.push_back({choice.family, choice.program});
    return tools;
}

// A failure that another family would not have: the tool ran and failed,
// and its display does not answer.
bool display_failure(const RunResult& run, const ToolFamily& family) {
    return (run.end == RunEnd::Exited || run.end == RunEnd::Signalled) && !run.succeeded() &&
           !display_reachable(family.needs);
}

struct Outcome {
    const ToolFamily* family = nullptr;  // the family that ran last
    RunResult run;
};

// Runs one direction's tools with `run_one` (ToolOption -> RunResult) until
// one does not fail for its display. When a fallback works, the families
// that failed before it are passed over from then on.
template <class Run>
Outcome run_tools(const ToolChoice& choice, const ToolCommand ToolFamily::*direction, bool debug,
                  Run run_one) {
    const std::vector<ToolOption> tools = tools_to_try(choice);
    Outcome outcome;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const ToolFamily& family = *tools[i].family;
        outcome.family = &family;
        outcome.run = run_one(tools[i]);
        const bool last = i + 1 == tools.size();
        if (outcome.run.succeeded() || last || !display_failure(outcome.run, family)) break;
        if (debug) {
            say({"clipboard: ", (family.*direction).label, " ", describe_failure(outcome.run),
                 " and ", display_setting(family.needs), " cannot be reached; trying ",
                 (tools[i + 1].family->*direction).label});
        }
    }
    if (outcome.run.succeeded()) {
        for (const ToolOption& tool : tools) {
            if (tool.family == outcome.family) break;
            pass_over(tool.family->backend);
        }
    }
    return outcome;
}

std::string read_text(bool warn_tty, bool debug, const Cancellation* cancel) {
    const ToolChoice& choice = selected_tools().for_get;
    if (choice.family == nullptr) {
        if (debug) say({"clipboard: get failed: ", choice.why_none});
        return {};
    }
    Outcome outcome = run_tools(choice, &ToolFamily::get, debug, [cancel](const ToolOption& tool) {
        return run_capture(tool.program.c_str(), tool.family->get.argv, {}, cancel);
    });
    const ToolCommand& command = outcome.family->get;
    RunResult& run = outcome.run;
    if (!run.succeeded() || run.output.empty()) {
        // An empty clipboard and a failing tool look the same to the caller.
        if (debug) {
            const std::string why = run.succeeded() ? "gave no text" : describe_failure(run);
            say({"clipboard: get failed: ", command.label, " ", why});
        }
        return {};
    }
    if (debug) say({"clipboard: ", command.label});
    if (outcome.family->backend == ClipboardBackend::Tmux && warn_tty) {
        std::cerr << "clipboard: read via tmux buffer\n";
    }
    if (run.output.back() == '\n') run.output.pop_back();
    return std::move(run.output);
}

}  // namespace

bool set_text(std::string_view text, bool warn_tty, bool debug) {
    const ToolChoice& choice = selected_tools().for_set;
    if (choice.family == nullptr) {
        if (debug) say({"clipboard: set failed: ", choice.why_none});
        return false;
    }
    const Outcome outcome =
        run_tools(choice, &ToolFamily::set, debug, [text](const ToolOption& tool) {
            return run_with_input(tool.program.c_str(), tool.family->set.argv, text);
        });
    const ToolCommand& command = outcome.family->set;
    if (!outcome.run.succeeded()) {
        if (debug) {
            say({"clipboard: set failed: ", command.label, " ", describe_failure(outcome.run)});
        }
        return false;
    }
    if (debug) say({"clipboard: ", command.label});
    if (outcome.family->backend == ClipboardBackend::Tmux && warn_tty) {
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
