#include "platform/console/host/terminal/TerminalInput.h"

#include "platform/console/host/HostText.h"
#include "platform/console/runtime/Timers.h"

#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace pw::host {

namespace {

volatile std::sig_atomic_t gStop = 0;
volatile std::sig_atomic_t gInterrupt = 0;
std::function<void()> gBeforeWait;

void OnStop(int) {
    gStop = 1;
}

void OnInterrupt(int) {
    gInterrupt = 1;
}

// A waiting poll returns on the signal whatever the flags; restart keeps a Ctrl-C from
// failing what a command is doing meanwhile (the session goes on after it).
void Catch(int signal, void (*handler)(int), bool restart) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    ::sigaction(signal, &action, nullptr);
}

// Holds back the signals that end or interrupt the input while it lives (they stay pending);
// Before is the mask to wait with, which lets them in.
class THeldSignals {
public:
    THeldSignals() {
        sigemptyset(&FHeld);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&FHeld, signal);
        ::pthread_sigmask(SIG_BLOCK, &FHeld, &FBefore);
    }
    ~THeldSignals() { Release(); }
    THeldSignals(const THeldSignals&) = delete;
    THeldSignals& operator=(const THeldSignals&) = delete;

    const sigset_t& Before() const { return FBefore; }
    void Hold() { ::pthread_sigmask(SIG_BLOCK, &FHeld, nullptr); }
    void Release() { ::pthread_sigmask(SIG_SETMASK, &FBefore, nullptr); }

private:
    sigset_t FHeld, FBefore;
};

// The line editor shows and measures characters by the locale's character type.
void UseUtf8Locale() {
    if (std::setlocale(LC_CTYPE, "") && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

void Write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace

void CatchSignals(bool interruptible) {
    Catch(SIGTERM, OnStop, false);
    Catch(SIGHUP, OnStop, false);
    Catch(SIGINT, interruptible ? OnInterrupt : OnStop, interruptible);
}

bool StopRequested() {
    return gStop != 0;
}

void SetBeforeWaitHook(std::function<void()> hook) {
    gBeforeWait = std::move(hook);
}

struct TTerminalInput::TEditor {
    EditLine* line = nullptr;
    HistoryW* history = nullptr;
    bool editing = false; // inside el_wgets: the terminal is in the editor's raw mode

    ~TEditor() {
        if (line)
            el_end(line);
        if (history)
            history_wend(history);
    }
};

namespace {

TTerminalInput* InputOf(EditLine* line) {
    void* data = nullptr;
    el_get(line, EL_CLIENTDATA, &data);
    return static_cast<TTerminalInput*>(data);
}

} // namespace

TTerminalInput::TTerminalInput() {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
        return;
    UseUtf8Locale();
    auto editor = std::make_unique<TEditor>();
    editor->line = el_init("portdesk-host", stdin, stdout, stderr);
    editor->history = history_winit();
    if (editor->line == nullptr || editor->history == nullptr)
        return;
    HistEventW event;
    history_w(editor->history, &event, H_SETSIZE, 500);
    history_w(editor->history, &event, H_SETUNIQUE, 1);
    EditLine* line = editor->line;
    el_set(line, EL_CLIENTDATA, this);
    el_set(line, EL_EDITOR, "emacs");
    el_set(
        line, EL_PROMPT, +[](EditLine* e) { return InputOf(e)->FPrompt.data(); });
    el_set(
        line, EL_GETCFN, +[](EditLine* e, wchar_t* out) { return InputOf(e)->ReadCharacter(out); });
    el_wset(line, EL_HIST, history_w, editor->history);
    el_set(line, EL_BIND, "^R", "em-inc-search-prev", nullptr);
    el_source(line, nullptr); // the person's own bindings (~/.editrc)
    FEditor = std::move(editor);
}

TTerminalInput::~TTerminalInput() = default;

std::optional<std::string> TTerminalInput::Next(std::string_view prompt) {
    FPrompt = prompt;
    FInterrupted = false;
    gInterrupt = 0; // a Ctrl-C while no prompt waited interrupted nothing
    while (true) {
        std::optional<std::string> line = FEditor ? NextEdited() : NextPlain();
        // The line editor takes lines of any length; the kernel's line mode does not.
        if (line && !FEditor && line->size() >= kTerminalLineLimit && ::isatty(STDIN_FILENO)) {
            WriteLine("the terminal cut this line at " + std::to_string(kTerminalLineLimit) +
                      " characters, so it was not run: type a long text in parts (a field's "
                      "text with set, then type)");
            continue;
        }
        return line;
    }
}

void TTerminalInput::WriteLine(const std::string& text) {
    bool raw = FEditor && FEditor->editing;
    if (FPromptShown) {
        // The prompt and what was typed give way; the editor shows them again after.
        Write(raw ? "\r\x1b[K" : "\n");
        FPromptShown = false;
    }
    Write(text + (raw ? "\r\n" : "\n"));
}

bool TTerminalInput::WaitForInput() {
    // The signals are held from the look at their flags to the wait, which lets them in: one
    // that comes in between ends the wait at once, not at the next key or timer.
    THeldSignals held;
    while (true) {
        if (gStop) {
            FEnd = true;
            return false;
        }
        if (gInterrupt) {
            gInterrupt = 0;
            FInterrupted = true;
            return false;
        }
        std::optional<timespec> timeout;
        if (std::optional<rt::TTimerClock::time_point> due = rt::NextTimerDue()) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                *due - rt::TTimerClock::now());
            long long ms = std::clamp<long long>(wait.count(), 0, 60000);
            timeout =
                timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
        }
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (gBeforeWait)
            gBeforeWait();
        int ready = ::ppoll(&fd, 1, timeout ? &*timeout : nullptr, &held.Before());
        if (ready < 0 && errno != EINTR) {
            FEnd = true;
            return false;
        }
        if (ready > 0)
            return true;
        if (ready == 0) {
            // The timers run the snap-in's code, which may wait for input itself.
            held.Release();
            Idle();
            held.Hold();
        }
    }
}

void TTerminalInput::Idle() {
    if (!FIdle || !FIdle())
        return;
    if (FEditor && FEditor->editing) {
        el_set(FEditor->line, EL_REFRESH);
        FPromptShown = true;
    } else {
        ShowPrompt();
    }
}

void TTerminalInput::ShowPrompt() {
    Write(FPrompt);
    FPromptShown = true;
}

// The editor's next character: UTF-8 from the terminal, what is no character as U+FFFD;
// -1 for an interrupt (Ctrl-C as a signal or as the character the editor's mode passes on).
int TTerminalInput::ReadCharacter(wchar_t* out) {
    std::string bytes = std::exchange(FPending, {});
    while (true) {
        if (!bytes.empty()) {
            size_t at = 0;
            char32_t code = DecodeUtf8(bytes, at);
            auto lead = static_cast<unsigned char>(bytes[0]);
            bool incomplete =
                code == kNoCharacter && at == bytes.size() && lead >= 0xC2 && lead <= 0xF4;
            if (!incomplete) {
                FPending = bytes.substr(at);
                *out = static_cast<wchar_t>(code == kNoCharacter ? 0xFFFD : code);
                return 1;
            }
        }
        if (!WaitForInput()) {
            errno = EINTR;
            return -1;
        }
        char byte = 0;
        ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            FEnd = true;
            return got == 0 ? 0 : -1;
        }
        if (byte == '\x03') {
            FInterrupted = true;
            errno = EINTR;
            return -1;
        }
        bytes.push_back(byte);
    }
}

std::optional<std::string> TTerminalInput::NextEdited() {
    if (FEnd)
        return std::nullopt;
    int count = 0;
    FEditor->editing = true;
    FPromptShown = true;
    const wchar_t* typed = el_wgets(FEditor->line, &count);
    FEditor->editing = false;
    FPromptShown = false;
    if (typed == nullptr) {
        if (!FInterrupted)
            FEnd = true;
        Write("\n"); // the interrupted or ended line stays as it was
        return std::nullopt;
    }
    std::wstring line(typed);
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r'))
        line.pop_back();
    if (line.find_first_not_of(L" \t") != std::wstring::npos) {
        HistEventW event;
        history_w(FEditor->history, &event, H_ENTER, line.c_str());
    }
    std::string text;
    for (wchar_t c : line)
        AppendUtf8(text, static_cast<char32_t>(c));
    return text;
}

std::optional<std::string> TTerminalInput::NextPlain() {
    ShowPrompt();
    while (true) {
        if (size_t end = FBuffer.find('\n'); end != std::string::npos) {
            std::string line = FBuffer.substr(0, end);
            FBuffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            FPromptShown = false;
            return line;
        }
        if (FEnd) {
            FPromptShown = false;
            if (!FBuffer.empty())
                return std::exchange(FBuffer, {});
            Write("\n");
            return std::nullopt;
        }
        if (!WaitForInput()) {
            if (!FInterrupted)
                continue; // the end: what is left is the last line
            FBuffer.clear();
            FPromptShown = false;
            Write("\n");
            return std::nullopt;
        }
        char chunk[4096];
        ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            FEnd = true;
        else
            FBuffer.append(chunk, static_cast<size_t>(got));
    }
}

} // namespace pw::host
