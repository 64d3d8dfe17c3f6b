// Tests of editing in the user's editor: the command and its words, the
// text's way into and out of the file, and whole runs of stand-in editors
// (shell scripts) with the file left nowhere afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/features/external_editor.h"
#include "scoped_env.h"

namespace {

using namespace input;
using Words = std::vector<std::string>;

TEST(ExternalEditor, CommandIsVisualThenEditor) {
    struct Case {
        const char* visual;
        const char* editor;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"vim", "nano", "vim"},  {nullptr, "nano", "nano"}, {"", "nano", "nano"},
        {" \t", "nano", "nano"}, {"vim", nullptr, "vim"},   {nullptr, nullptr, std::nullopt},
        {"", " ", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editor_command(c.visual, c.editor), c.want)
            << (c.visual ? c.visual : "(unset)") << " / " << (c.editor ? c.editor : "(unset)");
    }
}

TEST(ExternalEditor, WordsSplitAsAShellDoesWithoutExpanding) {
    struct Case {
        const char* command;
        std::optional<Words> want;
    };
    const Case cases[] = {
        {"vim", Words{"vim"}},
        {"code --wait", Words{"code", "--wait"}},
        {"  emacs\t-nw  ", Words{"emacs", "-nw"}},
        {"'/opt/My Editor/bin/ed' -x", Words{"/opt/My Editor/bin/ed", "-x"}},
        {"\"/opt/My Editor/ed\"", Words{"/opt/My Editor/ed"}},
        {"a\\ b c", Words{"a b", "c"}},
        {"a'b'\"c\"d", Words{"abcd"}},
        {"vim ''", Words{"vim", ""}},
        {"vim \"\"", Words{"vim", ""}},
        {"'a\\b'", Words{"a\\b"}},
        {"\"a\\b\\\"c\\$d\\\\e\"", Words{"a\\b\"c$d\\e"}},
        {"a\\\nb", Words{"ab"}},
        {"\"a\\\nb\"", Words{"ab"}},
        {"a\\", Words{"a\\"}},
        {"\"it's\"", Words{"it's"}},
        // Nothing is expanded and no shell runs: these are plain characters.
        {"$EDITOR ~/x *.md $(rm -rf /) `id` a;b|c",
         Words{"$EDITOR", "~/x", "*.md", "$(rm", "-rf", "/)", "`id`", "a;b|c"}},
        {"", Words{}},
        {"vim 'unclosed", std::nullopt},
        {"vim \"unclosed", std::nullopt},
        {"vim \"ends in a backslash\\\"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(split_words(c.command), c.want) << c.command;
}

TEST(ExternalEditor, TextGoesOutWithANewlineAndComesBackWithoutOne) {
    struct Case {
        const char* text;
        const char* file;
    };
    // The file for each text, and that file read back gives the text again.
    const Case round_trips[] = {
        {"", ""}, {"a", "a\n"}, {"a\nb", "a\nb\n"}, {"a\n", "a\n\n"}, {"\n\n", "\n\n\n"},
    };
    for (const Case& c : round_trips) {
        EXPECT_EQ(file_text_for(c.text), c.file) << c.text;
        EXPECT_EQ(text_from_file(c.file), c.text) << c.text;
    }
    // What editors write back.
    const Case read_back[] = {
        {"new", "new"},          // no final newline
        {"new", "new\n"},        // one dropped
        {"new\n", "new\n\n"},    // only one
        {"a\nb", "a\r\nb\r\n"},  // CR LF line ends
        {"a\nb", "a\rb"},        // lone CR
        {"\xEF\xBF\xBD"
         "x",
         "\xFFx\n"},  // ill-formed UTF-8
        {"", "\n"},
    };
    for (const Case& c : read_back) EXPECT_EQ(text_from_file(c.file), c.text) << c.file;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Stand-in editors: shell scripts that record what they got in a scratch
// directory, with TMPDIR pointing at a directory of its own.
class EditorRun : public ::testing::Test {
  protected:
    test_support::TempDir scratch;
    test_support::TempDir tmp;
    test_support::EnvOverride tmpdir{"TMPDIR", tmp.path().c_str()};
    test_support::EnvOverride visual{"VISUAL", nullptr};
    test_support::EnvOverride editor{"EDITOR", nullptr};

    // A script named `name` with `body` after a line that records its
    // arguments, the file's text and its mode; returns its path.
    std::string script(const std::string& name, const std::string& body) {
        const std::string path =
            scratch.write(name,
                          "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                              scratch.file("argv") + "'\n" + "for f; do :; done\n" +
                              "cat \"$f\" > '" + scratch.file("got") + "'\n" +
                              "stat -c %a \"$f\" > '" + scratch.file("mode") + "'\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // An edit with the editor of the environment, as the editor run makes it.
    static ExternalEdit edit(std::string_view text, const EditorStopped& stopped = {}) {
        const EditorWords editor = editor_from_environment();
        if (!editor.failure.empty()) return ExternalEdit{std::nullopt, editor.failure};
        return edit_in_external_editor(editor.words, text, stopped);
    }
    bool tmp_empty() const { return std::filesystem::is_empty(tmp.path()); }
    std::vector<std::string> argv() const {
        std::vector<std::string> lines;
        std::istringstream in(slurp(scratch.file("argv")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(EditorRun, RoundTripThroughAPrivateFile) {
    const std::string path = script("ed it", "printf 'new\\ntext\\n' > \"$f\"\n");
    test_support::EnvOverride set_visual("VISUAL", ("'" + path + "' --wait -x").c_str());
    test_support::EnvOverride set_editor("EDITOR", "/bin/false");
    const ExternalEdit edit = this->edit("old\ntext");
    ASSERT_TRUE(edit.text) << edit.failure;
    EXPECT_EQ(*edit.text, "new\ntext");
    EXPECT_EQ(slurp(scratch.file("got")), "old\ntext\n");
    EXPECT_EQ(slurp(scratch.file("mode")), "600\n");
    const std::vector<std::string> args = argv();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "--wait");
    EXPECT_EQ(args[1], "-x");
    EXPECT_EQ(args[2].rfind(tmp.path().string() + "/", 0), 0u) << args[2];
    EXPECT_EQ(args[2].substr(args[2].size() - 3), ".md");
    EXPECT_TRUE(tmp_empty());
}

TEST_F(EditorRun, FailuresGiveAReasonAndLeaveNoFile) {
    struct Case {
        const char* name;
        const char* visual;
        const char* editor;
        std::string body;
        std::string want;  // the start of the reason; @ED@ stands for the script
    };
    const Case cases[] = {
        {"status", nullptr, "@ED@", "exit 3\n", "@ED@ exited with status 3"},
        {"signal", "@ED@", nullptr, "kill -TERM $$\n", "@ED@ ended by signal 15"},
        {"file gone", "@ED@", nullptr, "rm \"$f\"\n", "the edited file is gone"},
        {"not found", "no-such-editor-here -w", "@ED@", "",
         "no-such-editor-here: No such file or directory"},
        {"unclosed quote", "'@ED@", nullptr, "", "unclosed quote in the editor command: '"},
        {"none", nullptr, "  ", "", std::string(kNoEditorReason)},
    };
    for (const Case& c : cases) {
        const std::string path = script("editor", c.body);
        auto with_path = [&](const char* value) -> std::optional<std::string> {
            if (value == nullptr) return std::nullopt;
            std::string s = value;
            if (const auto at = s.find("@ED@"); at != std::string::npos) s.replace(at, 4, path);
            return s;
        };
        const std::optional<std::string> v = with_path(c.visual), e = with_path(c.editor);
        test_support::EnvOverride set_visual("VISUAL", v ? v->c_str() : nullptr);
        test_support::EnvOverride set_editor("EDITOR", e ? e->c_str() : nullptr);
        const ExternalEdit edit = this->edit("text");
        EXPECT_FALSE(edit.text) << c.name;
        std::string want = c.want;
        if (const auto at = want.find("@ED@"); at != std::string::npos) want.replace(at, 4, path);
        EXPECT_EQ(edit.failure.substr(0, want.size()), want) << c.name << ": " << edit.failure;
        EXPECT_EQ(edit.failure.find('\n'), std::string::npos) << c.name;
        EXPECT_TRUE(tmp_empty()) << c.name;
    }
}

TEST_F(EditorRun, AStoppedEditorIsHandedOnAndContinued) {
    const std::string path = script("editor", "kill -STOP $$\nprintf 'after stop' > \"$f\"\n");
    test_support::EnvOverride set_editor("EDITOR", path.c_str());
    int stops = 0;
    pid_t stopped_pid = 0;
    const ExternalEdit edit = this->edit("x", [&](pid_t pid) {
        ++stops;
        stopped_pid = pid;
    });
    ASSERT_TRUE(edit.text) << edit.failure;
    EXPECT_EQ(*edit.text, "after stop");
    EXPECT_EQ(stops, 1);
    EXPECT_GT(stopped_pid, 0);
    EXPECT_TRUE(tmp_empty());
}

// A wake of the caller while the editor runs is handled at once; when the
// caller ends the edit there, the editor is hung up on and the file removed.
TEST_F(EditorRun, AWakeIsHandledWhileTheEditorRunsAndMayEndTheEdit) {
    const std::string path =
        script("editor", "echo $$ > '" + scratch.file("pid") + "'\nexec sleep 30\n");
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    struct Ended {};
    int woken = 0;
    LentTerminal terminal;
    terminal.wake_fd = wake[0];
    terminal.woken = [&] {
        char byte;
        ASSERT_EQ(::read(wake[0], &byte, 1), 1);
        if (++woken == 2) throw Ended{};
    };
    // Woken twice: the first goes on, the second ends the edit.
    std::thread waker([&] {
        for (int i = 0; i < 2; ++i) {
            while (slurp(scratch.file("pid")).empty()) ::usleep(10000);
            ::usleep(100000);
            ASSERT_EQ(::write(wake[1], "w", 1), 1);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(edit_in_external_editor({path}, "text", {}, terminal), Ended);
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(tmp_empty());
    const pid_t editor = std::stoi(slurp(scratch.file("pid")));
    EXPECT_EQ(::kill(editor, 0), -1);  // hung up on and reaped
    ::close(wake[0]);
    ::close(wake[1]);
}

TEST_F(EditorRun, NoTempDirectoryIsAReason) {
    test_support::EnvOverride set_editor("EDITOR", "/bin/true");
    test_support::EnvOverride missing("TMPDIR", scratch.file("missing").c_str());
    const ExternalEdit edit = this->edit("x");
    EXPECT_FALSE(edit.text);
    EXPECT_EQ(edit.failure.rfind("cannot create a file in " + scratch.file("missing") + ": ", 0),
              0u)
        << edit.failure;
}

}  // namespace
