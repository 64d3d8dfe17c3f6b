// Editing the text in the user's own editor: the command taken from VISUAL or
// EDITOR, the text written to a private temporary file, the editor run on the
// terminal with the file's name, and the text read back when it is done.
//
// The terminal itself is the caller's business: it hands the terminal over
// before the call and takes it back after (see Terminal::lend). This module
// runs the editor in the caller's process group, the terminal's foreground
// group, so that the editor can read the terminal and a stop at the terminal
// (Ctrl+Z) stops the whole job, as a shell would have it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace input {

// The reason shown when neither variable names an editor: no editor is
// guessed, as the user may not know how to leave it.
inline constexpr std::string_view kNoEditorReason = "set VISUAL or EDITOR to edit in your editor";

// The editor command: VISUAL when it is set and not blank, else EDITOR when
// it is set and not blank; no value when neither is (null: unset).
std::optional<std::string> editor_command(const char* visual, const char* editor);

// Splits a command into words as a shell does, without expanding anything:
// blanks (space, tab, newline) separate words; a backslash outside quotes
// keeps the next character as it is (a backslash before a newline joins the
// lines); single quotes keep everything up to the next single quote; double
// quotes keep everything up to the next unescaped double quote, where a
// backslash only escapes $ ` " \ and a newline; a quoted empty string is a
// word. Variables, "~", globs and command substitution are not expanded:
// "$HOME" stays those five characters. No value when a quote is not closed.
std::optional<std::vector<std::string>> split_words(std::string_view command);

// What the file holds for `text`: the text ending in a newline (none for
// an empty text), so that an editor finds a well-formed last line.
std::string file_text_for(std::string_view text);

// The text of the file an editor wrote: valid UTF-8 (ill-formed bytes become
// U+FFFD), CR LF and lone CR line ends as LF, and one final newline dropped
// (the one file_text_for added, or that the editor added).
std::string text_from_file(std::string bytes);

// The outcome of an edit: the new text, or a one-line reason why there is
// none.
struct ExternalEdit {
    std::optional<std::string> text;
    std::string failure;
};

// Called when the editor has stopped (WUNTRACED told so); returns once the
// job is to go on, and the editor is then continued. Empty: the editor is
// continued at once.
using EditorStopped = std::function<void(pid_t editor)>;

// The editor's command from the environment (VISUAL, EDITOR) split into
// words, or the one-line reason there is none: neither variable names one,
// or a quote in it is not closed.
struct EditorWords {
    std::vector<std::string> words;  // not empty without a failure
    std::string failure;
};
EditorWords editor_from_environment();

// The terminal the editor runs on, and how the caller takes part in the
// wait for it.
struct LentTerminal {
    // The terminal's descriptors: the editor gets the terminal of `in`,
    // opened afresh by its name, as its standard input, output and error,
    // whatever this process's own are (standard output redirected to a
    // file, for one). When it cannot be named: `in` and `out` as its input
    // and output, and this process's standard error.
    int in = 0;
    int out = 1;
    // Readable when a signal came for the caller (a run's self-pipe), or -1.
    int wake_fd = -1;
    // Called once wake_fd is readable: empties it and handles what came.
    // It may throw to end the edit: the editor is then hung up on (SIGHUP,
    // then SIGKILL after a grace period) and the file removed.
    std::function<void()> woken;
};

// Runs the editor `words` on a new private temporary file (mode 0600, a
// ".md" suffix, in TMPDIR or /tmp) that holds `text`, with the file's name
// as its last argument, on `terminal` and with no other descriptor of this
// process, and waits for it. While it runs SIGINT and SIGQUIT are ignored
// here, as a shell ignores them while a command runs in the foreground, and
// an ignored SIGCHLD is set to its default so that the exit status arrives.
// The editor starts with every signal at its default and none blocked. The
// file is removed on every way out, and by a deadly signal that ends the
// process meanwhile (keep_while_lent).
ExternalEdit edit_in_external_editor(const std::vector<std::string>& words, std::string_view text,
                                     const EditorStopped& stopped = {},
                                     const LentTerminal& terminal = {});

}  // namespace input
