// A private Dovecot for tests: one instance in a temporary folder of its own (configuration,
// passwd-file, maildir mailboxes, base_dir, state and logs), serving POP3 and IMAP4 on
// 127.0.0.1 only, on free ports chosen when it starts (or on the ports asked for). The
// constructor returns once both ports greet; the destructor stops the master and its
// children and removes the folder.
//
// Two instances behind one gateway: make two TDovecotInstance objects with different
// instance names and users; each picks its own ports, so list both Pop3Address() (or
// ImapAddress()) texts as the gateway's forward hosts:
//
//     PW_SKIP_WITHOUT_DOVECOT();
//     TDovecotInstance first({"first", {{"anna", "secret-a"}}});
//     TDovecotInstance second({"second", {{"bert", "secret-b"}}});
//     // forward hosts: first.Pop3Address(), second.Pop3Address()
//
// The instance also stops when the thread that made it ends (through a parent-death
// signal), so make it on the test's own thread. Runs as the current user: as root the login
// processes run as dovenull, the internal ones as dovecot and the mailboxes belong to the user
// "mail" (Dovecot refuses mail access as root); otherwise everything runs as the current user
// without a chroot.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pw::test {

inline constexpr const char* kDovecotProgram = "/usr/sbin/dovecot";

// Skips the running test when Dovecot is not installed.
#define PW_SKIP_WITHOUT_DOVECOT()                                                                  \
    do {                                                                                           \
        if (!::pw::test::TDovecotInstance::IsInstalled())                                          \
            GTEST_SKIP() << ::pw::test::kDovecotProgram << " is not installed";                    \
    } while (false)

struct TDovecotUser {
    std::string Name;
    std::string Password;
    // The one message of the user's INBOX; empty: DefaultMessage(Name).
    std::string Message = {};
};

struct TDovecotOptions {
    // Names the instance in its greeting, its log and its folder; letters and digits.
    std::string InstanceName;
    std::vector<TDovecotUser> Users;
    // login_greeting; empty: "Veltrane mail server <InstanceName> ready".
    std::string Greeting = {};
    // 0: a free port is picked.
    std::uint16_t Pop3Port = 0;
    std::uint16_t ImapPort = 0;
};

class TDovecotInstance {
public:
    static bool IsInstalled() { return access(kDovecotProgram, X_OK) == 0; }

    // The message a user's INBOX holds unless one is given: headers, CR LF line ends.
    static std::string DefaultMessage(const std::string& user) {
        return "From: sender@example.test\r\n"
               "To: " +
               user +
               "@example.test\r\n"
               "Subject: Test message for " +
               user +
               "\r\n"
               "Message-ID: <" +
               user +
               "@example.test>\r\n"
               "\r\n"
               "Hello " +
               user + ", this is the only message.\r\n";
    }

    // Starts the instance; raises std::runtime_error with the end of Dovecot's log when it
    // does not come up within 60 seconds, a bound that only ends a stuck start (three tries, each
    // on fresh ports, when the ports are picked here).
    explicit TDovecotInstance(TDovecotOptions options) : FOptions(std::move(options)) {
        if (FOptions.Greeting.empty())
            FOptions.Greeting = "Veltrane mail server " + FOptions.InstanceName + " ready";
        std::filesystem::permissions(FFolder.Path(), std::filesystem::perms(0755));
        PickAccounts();
        WriteMailboxes();
        // A port picked here may be taken by a test running beside this one before Dovecot
        // binds it; Dovecot then exits at once, and a new try picks fresh ports.
        const bool pickPorts = FOptions.Pop3Port == 0 || FOptions.ImapPort == 0;
        const int tries = pickPorts ? kStartTries : 1;
        std::string lastError;
        for (int attempt = 0; attempt < tries; ++attempt) {
            {
                // Both held while they are picked, so that they differ.
                const TBoundLoopbackPort pop3, imap;
                FPop3Port = FOptions.Pop3Port ? FOptions.Pop3Port : pop3.Port();
                FImapPort = FOptions.ImapPort ? FOptions.ImapPort : imap.Port();
            }
            WriteConfig();
            if (Launch(lastError))
                return;
        }
        throw std::runtime_error("dovecot " + FOptions.InstanceName + " did not start (" +
                                 std::to_string(tries) + (tries == 1 ? " try" : " tries") +
                                 "): " + lastError);
    }

    ~TDovecotInstance() { Stop(); }
    TDovecotInstance(const TDovecotInstance&) = delete;
    TDovecotInstance& operator=(const TDovecotInstance&) = delete;

    std::uint16_t Pop3Port() const { return FPop3Port; }
    std::uint16_t ImapPort() const { return FImapPort; }
    // "127.0.0.1:<port>", the form of a forward host's address.
    std::string Pop3Address() const { return "127.0.0.1:" + std::to_string(FPop3Port); }
    std::string ImapAddress() const { return "127.0.0.1:" + std::to_string(FImapPort); }
    const std::string& Greeting() const { return FOptions.Greeting; }
    const std::vector<TDovecotUser>& Users() const { return FOptions.Users; }
    const std::string& Folder() const { return FFolder.Path(); }
    // The instance's log (Dovecot's own log and what the master wrote to stderr).
    std::string LogText() const { return ReadFile(LogPath()) + ReadFile(StderrPath()); }

    // Stops the master (SIGTERM; SIGKILL to the process group after 10 seconds) and
    // every process left in its group. Called by the destructor; may be called earlier.
    void Stop() {
        if (!FMaster)
            return;
        FMaster->Stop(std::chrono::seconds(10));
        FMaster->KillGroup(); // children that outlived their master
        FMaster.reset();
    }

private:
    static constexpr int kStartTries = 3;

    struct TAccount {
        std::string Name;
        uid_t Uid;
        gid_t Gid;
    };

    static TAccount AccountOf(const char* name, const TAccount& fallback) {
        const passwd* entry = getpwnam(name);
        return entry ? TAccount{name, entry->pw_uid, entry->pw_gid} : fallback;
    }

    void PickAccounts() {
        const passwd* self = getpwuid(geteuid());
        if (!self)
            throw std::runtime_error("no passwd entry for the current user");
        const TAccount current{self->pw_name, self->pw_uid, self->pw_gid};
        FIsRoot = geteuid() == 0;
        if (!FIsRoot) {
            FInternal = FLogin = FMail = current;
            return;
        }
        const TAccount nobody = AccountOf("nobody", current);
        FInternal = AccountOf("dovecot", nobody);
        FLogin = AccountOf("dovenull", nobody);
        FMail = AccountOf("mail", nobody);
    }

    std::string Path(const std::string& name) const { return FFolder.Path() + "/" + name; }
    std::string LogPath() const { return Path("dovecot.log"); }
    std::string StderrPath() const { return Path("dovecot.stderr"); }
    std::string ConfigPath() const { return Path("dovecot.conf"); }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }

    void Own(const std::filesystem::path& path) const {
        if (FIsRoot && chown(path.c_str(), FMail.Uid, FMail.Gid) != 0)
            throw std::runtime_error("cannot chown " + path.string());
    }

    // passwd-file lines "user:{PLAIN}password:uid:gid::home::" and one maildir per user
    // with its message in cur/ (already seen by no one: no flags).
    void WriteMailboxes() {
        std::string passwdFile;
        const std::filesystem::path homes = Path("home");
        std::filesystem::create_directories(homes);
        int serial = 0;
        for (const TDovecotUser& user : FOptions.Users) {
            const std::filesystem::path home = homes / user.Name;
            const std::filesystem::path maildir = home / "Maildir";
            for (const char* sub : {"cur", "new", "tmp"})
                std::filesystem::create_directories(maildir / sub);
            const std::filesystem::path message =
                maildir / "cur" / (std::to_string(1700000000 + serial++) + ".M1P1.test:2,");
            WriteFile(message, user.Message.empty() ? DefaultMessage(user.Name) : user.Message);
            for (const std::filesystem::path& path :
                 {home, maildir, maildir / "cur", maildir / "new", maildir / "tmp", message})
                Own(path);
            passwdFile += user.Name + ":{PLAIN}" + user.Password + ":" + std::to_string(FMail.Uid) +
                          ":" + std::to_string(FMail.Gid) + "::" + home.string() + "::\n";
        }
        WriteFile(Path("passwd"), passwdFile);
        std::filesystem::permissions(Path("passwd"), std::filesystem::perms(0644));
    }

    void WriteConfig() const {
        const std::string base = Path("run");
        std::filesystem::create_directories(base);
        std::filesystem::create_directories(Path("state"));
        std::ostringstream conf;
        conf << "instance_name = pw-" << FOptions.InstanceName << "\n"
             << "protocols = pop3 imap\n"
             << "listen = 127.0.0.1\n"
             << "base_dir = " << base << "\n"
             << "state_dir = " << Path("state") << "\n"
             << "log_path = " << LogPath() << "\n"
             << "info_log_path = " << LogPath() << "\n"
             << "debug_log_path = " << LogPath() << "\n"
             << "login_greeting = " << FOptions.Greeting << "\n"
             << "default_internal_user = " << FInternal.Name << "\n"
             << "default_login_user = " << FLogin.Name << "\n"
             << InternalGroupLine() << "first_valid_uid = " << FMail.Uid << "\n"
             << "last_valid_uid = " << FMail.Uid << "\n"
             << "first_valid_gid = 0\n"
             << "ssl = no\n"
             << "disable_plaintext_auth = no\n"
             << "auth_mechanisms = plain\n"
             << "auth_verbose = yes\n"
             // A refused login answers at once: no delay, and "nodelay" set for every login by
             // a passdb that decides nothing, so that a refusal is not held back to Dovecot's
             // next look at the delayed ones (up to half a second).
             << "auth_failure_delay = 0\n"
             << "mail_location = maildir:~/Maildir\n"
             << "shutdown_clients = yes\n"
             << "passdb {\n  driver = static\n  args = nodelay=y nopassword=y\n"
             << "  result_success = continue-fail\n}\n"
             << "passdb {\n  driver = passwd-file\n  args = " << Path("passwd") << "\n}\n"
             << "userdb {\n  driver = passwd-file\n  args = " << Path("passwd") << "\n}\n"
             << "service pop3-login {\n"
             << "  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " << FPop3Port
             << "\n  }\n"
             << "  inet_listener pop3s {\n    port = 0\n  }\n"
             << (FIsRoot ? "" : "  chroot =\n") << "}\n"
             << "service imap-login {\n"
             << "  inet_listener imap {\n    address = 127.0.0.1\n    port = " << FImapPort
             << "\n  }\n"
             << "  inet_listener imaps {\n    port = 0\n  }\n"
             << (FIsRoot ? "" : "  chroot =\n")
             << "}\n"
             // No growing delay for repeated failures from one address (all are local).
             << "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n"
             << (FIsRoot ? "" : "  chroot =\n") << "}\n";
        WriteFile(ConfigPath(), conf.str());
    }

    // Not root: the sockets of the internal services belong to the current user's group.
    std::string InternalGroupLine() const {
        if (FIsRoot)
            return "";
        const group* entry = getgrgid(getegid());
        return entry ? "default_internal_group = " + std::string(entry->gr_name) + "\n" : "";
    }

    // Whether the port accepts and greets within two seconds: the login processes hold
    // their greeting back until the auth service is ready.
    static bool Greets(std::uint16_t port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        timeval wait{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        char greeting[8] = {};
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                        recv(fd, greeting, sizeof greeting, 0) > 0 &&
                        (greeting[0] == '+' || greeting[0] == '*');
        close(fd);
        return ok;
    }

    // Starts "dovecot -F -c <config>" in a process group of its own, told to stop (SIGTERM)
    // when the thread that made it ends, so that a test process that dies leaves no
    // instance behind; then waits until both ports greet. False (with the reason) when the
    // master exits or time runs out.
    bool Launch(std::string& error) {
        FMaster = std::make_unique<TChildProcess>(
            TChildProcess::TOptions{.Args = {kDovecotProgram, "-F", "-c", ConfigPath()},
                                    .OutputPath = StderrPath(),
                                    .Group = TChildProcess::TGroup::OwnGroup});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!FMaster->IsRunning()) {
                Stop();
                error = "the master exited; log:\n" + LastLines(LogText());
                return false;
            }
            if (Greets(FPop3Port) && Greets(FImapPort))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Stop();
        error = "its ports did not accept within 60 s; log:\n" + LastLines(LogText());
        return false;
    }

    static std::string LastLines(const std::string& text) {
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }

    TDovecotOptions FOptions;
    TTempFolder FFolder;
    bool FIsRoot = false;
    TAccount FInternal, FLogin, FMail;
    std::uint16_t FPop3Port = 0;
    std::uint16_t FImapPort = 0;
    std::unique_ptr<TChildProcess> FMaster;
};

} // namespace pw::test
