// Editing the text in the user's own editor (see external_editor.h).
//
// The editor is started with posix_spawnp, which searches PATH and reports a
// failed exec as its own error, and runs in this process's group: the job a
// shell sees is this process and its editor together. A stop at the terminal
// stops both; an editor that stops on its own is reported through WUNTRACED
// to the caller, which stops the job as Ctrl+Z would, and is continued
// afterwards. The wait for it is a poll on the editor's pidfd and the
// caller's self-pipe, so that the program's own signal handlers run while
// the editor is open; a stop is looked for a few times a second.
#include "input/features/external_editor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "input/terminal/process_signals.h"
#include "input/text/text.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace input {
namespace {

using platform::UniqueFd;

bool blank_only(const char* value) {
    for (; *value != '\0'; ++value) {
        if (!is_blank(*value)) return false;
    }
    return true;
}

std::string os_error(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// A new file that is removed when its owner goes, or by a deadly signal
// that ends the process while it exists (keep_while_lent).
struct TempFile {
    std::string path;
    TempFile() = default;
    ~TempFile() {
        if (path.empty()) return;
        ::unlink(path.c_str());
        keep_while_lent(nullptr);
    }
    void set(std::string name) {
        path = std::move(name);
        keep_while_lent(path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

// The directory for the file: TMPDIR when set and not empty, else /tmp.
std::string temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

constexpr std::string_view kFileSuffix = ".md";

// Creates the file (mode 0600: mkstemps makes it so) and writes `bytes` to
// it; an empty string, or why not.
std::string create_file(TempFile& file, std::string_view bytes) {
    const std::string dir = temp_directory();
    std::string name = dir + "/vesk-edit-XXXXXX" + std::string(kFileSuffix);
    const UniqueFd fd(::mkostemps(name.data(), static_cast<int>(kFileSuffix.size()), O_CLOEXEC));
    if (!fd.valid()) return os_error("cannot create a file in " + dir, errno);
    file.set(std::move(name));
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("cannot write " + file.path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Reads the whole file at `path` into `out`; an empty string, or why not.
std::string read_file(const std::string& path, std::string& out) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return "the edited file is gone";
        return os_error("cannot read the edited file", errno);
    }
    char chunk[64 * 1024];
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("cannot read the edited file", errno);
        }
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

// One signal's disposition for one scope; the one before is put back after.
class ScopedDisposition {
  public:
    ScopedDisposition(int signal, void (*handler)(int)) : signal_(signal) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        active_ = ::sigaction(signal, &action, &previous_) == 0;
    }
    ~ScopedDisposition() {
        if (active_) ::sigaction(signal_, &previous_, nullptr);
    }
    ScopedDisposition(const ScopedDisposition&) = delete;
    ScopedDisposition& operator=(const ScopedDisposition&) = delete;

  private:
    int signal_;
    struct sigaction previous_ {};
    bool active_ = false;
};

// Whether the exit status of a child would be lost: SIGCHLD ignored, or
// handled with SA_NOCLDWAIT, reaps children without a status.
bool child_status_lost() {
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) != 0) return false;
    if ((current.sa_flags & SA_NOCLDWAIT) != 0) return true;
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

// The spawn attributes: every signal at its default, none blocked.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        ok_ = ::posix_spawnattr_init(&attr_) == 0;
        if (!ok_) return;
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attr_, &all);
        ::posix_spawnattr_setsigmask(&attr_, &none);
        ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return ok_ ? &attr_ : nullptr; }

  private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

// A started editor: reaped on every way out. Waiting for it normally leaves
// nothing to do; after an error or an interruption in between it is hung up
// on as a terminal going away would, and killed if it is still there after
// a grace period.
struct Child {
    pid_t pid = -1;
    Child() = default;
    ~Child() {
        lent_program(0);
        if (pid <= 0) return;
        ::kill(pid, SIGHUP);
        ::kill(pid, SIGCONT);
        for (int waited_ms = 0; waited_ms < kHangUpGraceMs; waited_ms += 10) {
            const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) return;
            ::poll(nullptr, 0, 10);
        }
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    static constexpr int kHangUpGraceMs = 1000;
};

// Every descriptor from 3 up closed in the child, after the actions before.
void close_from_3(posix_spawn_file_actions_t& actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#else
    // No closefrom among the file actions (glibc before 2.34, musl, bionic):
    // the descriptors open now, as /proc lists them; a close of one that
    // another thread closes meanwhile fails harmlessly in the child.
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return;
    const int listing = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd < 3 || fd == listing) continue;
        ::posix_spawn_file_actions_addclose(&actions, static_cast<int>(fd));
    }
    ::closedir(dir);
#endif
}

// For the editor's file actions: the terminal as its descriptors 0, 1 and 2
// and nothing else of this process.
class FileActions {
  public:
    explicit FileActions(const LentTerminal& terminal) {
        ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        if (!ok_) return;
        char name[256];
        if (::ttyname_r(terminal.in, name, sizeof name) == 0) {
            // A description of its own: blocking, whatever this process set
            // on its own.
            tty_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        }
        if (tty_.valid()) {
            for (int fd = 0; fd <= 2; ++fd)
                ::posix_spawn_file_actions_adddup2(&actions_, tty_.get(), fd);
        } else {
            ::posix_spawn_file_actions_adddup2(&actions_, terminal.in, 0);
            ::posix_spawn_file_actions_adddup2(&actions_, terminal.out, 1);
        }
        close_from_3(actions_);
    }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    const posix_spawn_file_actions_t* get() const { return ok_ ? &actions_ : nullptr; }

  private:
    posix_spawn_file_actions_t actions_{};
    platform::UniqueFd tty_;
    bool ok_ = false;
};

// How often a running editor is looked at for a stop, which its pidfd does
// not report.
constexpr int kStopLookMs = 50;

// Runs `words` with `path` added on `terminal` and waits for it; an empty
// string when it exited with status 0, else why not.
std::string run_and_wait(const std::vector<std::string>& words, const std::string& path,
                         const EditorStopped& stopped, const LentTerminal& terminal) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 2);
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(path.c_str()));
    argv.push_back(nullptr);

    // As a shell running a command in the foreground: an interrupt or quit
    // typed at the terminal is the editor's, not this process's.
    const ScopedDisposition no_interrupt(SIGINT, SIG_IGN);
    const ScopedDisposition no_quit(SIGQUIT, SIG_IGN);
    std::optional<ScopedDisposition> child_status;
    if (child_status_lost()) child_status.emplace(SIGCHLD, SIG_DFL);

    const std::string& name = words.front();
    const SpawnAttributes attributes;
    const FileActions actions(terminal);
    Child child;
    const int error =
        ::posix_spawnp(&child.pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    if (error != 0) {
        child.pid = -1;
        return os_error(name, error);
    }
    lent_program(child.pid);  // a deadly signal hangs up on it
    // Readable once the editor exits; without pidfds (an old kernel) the
    // wait below looks every kStopLookMs all the same.
    platform::UniqueFd exited;
#ifdef SYS_pidfd_open
    exited.reset(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
#endif
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(child.pid, &status, WNOHANG | WUNTRACED);
        if (done < 0) {
            if (errno == EINTR) continue;
            const int wait_error = errno;
            child.pid = -1;
            return os_error("lost " + name, wait_error);
        }
        if (done == child.pid) {
            if (!WIFSTOPPED(status)) break;
            if (stopped) stopped(child.pid);
            ::kill(child.pid, SIGCONT);
            continue;
        }
        pollfd entries[2] = {{exited.get(), POLLIN, 0}, {terminal.wake_fd, POLLIN, 0}};
        if (::poll(entries, 2, kStopLookMs) > 0 && (entries[1].revents & POLLIN) != 0 &&
            terminal.woken) {
            terminal.woken();  // may throw: the child is hung up on
        }
    }
    child.pid = -1;
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        return name + " exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) return name + " ended by signal " + std::to_string(WTERMSIG(status));
    return name + " ended";
}

ExternalEdit failed(std::string reason) {
    ExternalEdit edit;
    edit.failure = std::move(reason);
    return edit;
}

}  // namespace

std::optional<std::string> editor_command(const char* visual, const char* editor) {
    if (visual != nullptr && !blank_only(visual)) return std::string(visual);
    if (editor != nullptr && !blank_only(editor)) return std::string(editor);
    return std::nullopt;
}

std::optional<std::vector<std::string>> split_words(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;  // a word is started (a quoted empty string is one)
    std::size_t i = 0;
    const std::size_t n = command.size();
    while (i < n) {
        const char c = command[i];
        if (is_blank(c)) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++i;
        } else if (c == '\\') {
            if (i + 1 == n) {
                word += '\\';  // nothing to escape: kept
                in_word = true;
                ++i;
            } else if (command[i + 1] == '\n') {
                i += 2;  // joins the lines
            } else {
                word += command[i + 1];
                in_word = true;
                i += 2;
            }
        } else if (c == '\'') {
            const std::size_t close = command.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(command, i + 1, close - i - 1);
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            in_word = true;
            ++i;
            while (true) {
                if (i == n) return std::nullopt;
                const char d = command[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < n) {
                    const char e = command[i + 1];
                    if (e == '\n') {
                        i += 2;
                        continue;
                    }
                    if (e == '$' || e == '`' || e == '"' || e == '\\') {
                        word += e;
                        i += 2;
                        continue;
                    }
                }
                word += d;
                ++i;
            }
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::string file_text_for(std::string_view text) {
    std::string bytes(text);
    if (!bytes.empty()) bytes += '\n';
    return bytes;
}

std::string text_from_file(std::string bytes) {
    std::string text = normalise_line_ends(valid_utf8(std::move(bytes)));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

EditorWords editor_from_environment() {
    EditorWords editor;
    const std::optional<std::string> command =
        editor_command(std::getenv("VISUAL"), std::getenv("EDITOR"));
    if (!command) {
        editor.failure = kNoEditorReason;
        return editor;
    }
    std::optional<std::vector<std::string>> words = split_words(*command);
    if (!words) {
        editor.failure = "unclosed quote in the editor command: " + *command;
    } else {
        editor.words = std::move(*words);  // a command that is not blank has a word
    }
    return editor;
}

ExternalEdit edit_in_external_editor(const std::vector<std::string>& words, std::string_view text,
                                     const EditorStopped& stopped, const LentTerminal& terminal) {
    if (words.empty()) return failed(std::string(kNoEditorReason));
    TempFile file;
    if (std::string why = create_file(file, file_text_for(text)); !why.empty()) {
        return failed(std::move(why));
    }
    if (std::string why = run_and_wait(words, file.path, stopped, terminal); !why.empty()) {
        return failed(std::move(why));
    }
    std::string bytes;
    if (std::string why = read_file(file.path, bytes); !why.empty()) return failed(std::move(why));
    ExternalEdit edit;
    edit.text = text_from_file(std::move(bytes));
    return edit;
}

}  // namespace input
