// The real portwarden program under the service manager: installing, starting, pausing,
// continuing and stopping it, and the ways its start can fail. Each test has its own
// state folder and data folder; the configuration uses loopback ports chosen now, chosen
// again when another test took one before the service bound it.
#include "platform/ServiceTestSupport.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"
#include "platform/svc/ServiceManager.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pw {
namespace {

using namespace std::chrono_literals;
using pw::testing::ReadText;
using pw::testing::WaitUntil;

// Runs portwarden with arguments and extra environment, output discarded; its exit status.
int RunPortwarden(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment) {
    std::vector<std::string> args{PW_PORTWARDEN};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env(environment);
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    pid_t pid;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a client gets the SMTP greeting at port.
bool IsServing(uint16_t port) {
    try {
        auto connection = ConnectTcp("127.0.0.1", port, 2000);
        connection->SetReadTimeout(5000);
        return connection->ReadLine().rfind("220 ", 0) == 0;
    } catch (const Exception&) {
        return false;
    }
}

class ServiceProcessTest : public ::testing::Test {
protected:
    std::string ConfigPath() const { return FData.Path() + "/test-config.xml"; }

    // Writes a configuration with one SMTP gateway per port.
    void WriteConfig(const std::vector<uint16_t>& smtpPorts) {
        std::string text = "<config><gateways>";
        for (uint16_t port : smtpPorts)
            text += "<gateway type=\"smtp\"><address>127.0.0.1:" + std::to_string(port) +
                    "</address><hostName>gw.test</hostName></gateway>";
        text += "<gateway type=\"other\"/><!-- a comment is no gateway --></gateways>"
                "<rules><dictionaryAttack><failCount>3</failCount></dictionaryAttack></rules>"
                "</config>";
        std::ofstream(ConfigPath(), std::ios::binary) << text;
    }

    // Installs portwarden with the manager, optionally on ConfigPath.
    TServiceHandle Install(bool withConfigSwitch = true) {
        TServiceRecord record;
        record.Name = "VeltraneGateway";
        record.DisplayName = "Veltrane Cluster Gateway";
        record.ProgramPath = PW_PORTWARDEN;
        if (withConfigSwitch)
            record.Arguments = {"-config", ConfigPath()};
        record.Environment = {"PROGRAMDATA=" + FData.Path(), "PW_SERVICE_SYSLOG=0"};
        return FManager.CreateService(record);
    }

    // The service installed on a configuration with one SMTP gateway per port of FPorts
    // (gateways of them, picked now) and running. A test running beside this one may take a
    // picked port before the service binds it: that start fails on the bind, and the next
    // try picks fresh ports. Raises with what each try logged when none came up.
    TServiceHandle StartServing(std::size_t gateways) {
        TServiceHandle service = Install();
        std::string failures;
        for (int attempt = 1; attempt <= kStartTries; ++attempt) {
            FPorts.clear();
            {
                // All held while they are picked, so that they differ.
                std::vector<std::unique_ptr<test::TBoundLoopbackPort>> held;
                for (std::size_t i = 0; i < gateways; ++i) {
                    held.push_back(std::make_unique<test::TBoundLoopbackPort>());
                    FPorts.push_back(held.back()->Port());
                }
            }
            WriteConfig(FPorts);
            const std::size_t logged = EventLog().size();
            try {
                service.Start();
            } catch (const EServiceError& e) {
                failures += e.what() + std::string("\n");
            }
            WaitUntil(
                [&] {
                    const uint32_t state = StateOf(service);
                    return state == SERVICE_RUNNING || state == SERVICE_STOPPED;
                },
                20s);
            if (StateOf(service) == SERVICE_RUNNING)
                return service;
            const std::string log = EventLog().substr(logged);
            failures += "try " + std::to_string(attempt) + ": " + log +
                        ReadText(service.OutputPath()) + "\n";
            if (log.find("Address already in use") == std::string::npos)
                break;
        }
        throw std::runtime_error("the service did not start:\n" + failures);
    }

    uint32_t StateOf(const TServiceHandle& service) const {
        return service.QueryStatus().dwCurrentState;
    }
    bool WaitForState(const TServiceHandle& service, uint32_t state) const {
        return WaitUntil([&] { return StateOf(service) == state; }, 20s);
    }
    std::string EventLog() const { return ReadText(FState.File("events.log")); }

    static constexpr int kStartTries = 3;

    pw::testing::TTempFolder FState;
    test::TTempDataFolder FData;
    std::vector<uint16_t> FPorts;
    TServiceManager FManager{FState.Path()};
};

TEST_F(ServiceProcessTest, InstallAndUninstallSwitchesRecordTheService) {
    const std::vector<std::string> env{"PW_SERVICE_STATE=" + FState.Path(),
                                       "PROGRAMDATA=" + FData.Path()};
    ASSERT_EQ(RunPortwarden({"-INSTALL", "/silent"}, env), 0);
    const TServiceRecord record = FManager.OpenService("veltranegateway").QueryConfig();
    EXPECT_EQ(record.Name, "VeltraneGateway");
    EXPECT_EQ(record.DisplayName, "Veltrane Cluster Gateway");
    EXPECT_EQ(record.StartType, SERVICE_AUTO_START);

    ASSERT_EQ(RunPortwarden({"/uninstall", "-silent"}, env), 0);
    EXPECT_EQ(pw::testing::ErrorOf([&] { FManager.OpenService("VeltraneGateway"); }),
              ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceProcessTest, RunsPausesContinuesAndStops) {
    TServiceHandle service = StartServing(2);
    const uint16_t first = FPorts[0], second = FPorts[1];
    EXPECT_TRUE(IsServing(first));
    EXPECT_TRUE(IsServing(second));

    service.Control(SERVICE_CONTROL_PAUSE);
    ASSERT_TRUE(WaitForState(service, SERVICE_PAUSED));
    EXPECT_TRUE(IsServing(first)) << "pausing changes only the reported state";
    service.Control(SERVICE_CONTROL_CONTINUE);
    ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));

    service.Control(SERVICE_CONTROL_STOP);
    ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
    EXPECT_FALSE(IsServing(first));
    EXPECT_EQ(EventLog().find("Service failed"), std::string::npos);
}

TEST_F(ServiceProcessTest, TwoGatewaysOnOnePortFailTheStart) {
    const uint16_t port = test::FreeLoopbackPort();
    WriteConfig({port, port});
    TServiceHandle service = Install();
    try {
        service.Start();
    } catch (const EServiceError&) {
        // The start may be seen failing before the first report came back.
    }
    ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
    EXPECT_NE(EventLog().find("Service failed on start: "), std::string::npos) << EventLog();
    // The stopped state is reported before the process has ended; its listener goes with it.
    EXPECT_TRUE(WaitUntil([&] { return !IsServing(port); }, 20s))
        << "the first gateway is closed when the process ends";
}

TEST_F(ServiceProcessTest, MissingConfigurationIsCreated) {
    TServiceHandle service = Install(/*withConfigSwitch=*/false);
    service.Start();
    ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING)) << ReadText(service.OutputPath());
    EXPECT_EQ(ReadText(FData.Path() + "/VeltraneGateway/config.xml"),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<config/>\r\n");
    service.Control(SERVICE_CONTROL_STOP);
    EXPECT_TRUE(WaitForState(service, SERVICE_STOPPED));
}

TEST_F(ServiceProcessTest, MalformedConfigurationEndsTheProgramBeforeAnyStatus) {
    std::ofstream(ConfigPath(), std::ios::binary) << "<config><gateways></config>";
    TServiceHandle service = Install();
    EXPECT_NE(pw::testing::ErrorOf([&] { service.Start(); }), ERROR_SUCCESS);
    EXPECT_EQ(StateOf(service), SERVICE_STOPPED);
    EXPECT_NE(ReadText(service.OutputPath()).find("mismatch"), std::string::npos)
        << ReadText(service.OutputPath());
}

TEST_F(ServiceProcessTest, StopClosesOpenConnections) {
    TServiceHandle service = StartServing(1);
    const uint16_t port = FPorts[0];
    auto client = ConnectTcp("127.0.0.1", port, 2000);
    client->SetReadTimeout(10000);
    ASSERT_EQ(client->ReadLine().rfind("220 ", 0), 0u);

    service.Control(SERVICE_CONTROL_STOP);
    ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
    EXPECT_EQ(client->ReadLine(), "421 4.3.2 service shutting down, closing connection");
    EXPECT_THROW(client->ReadLine(), EConnClosedGracefully)
        << "the session's connection was closed";
}

TEST_F(ServiceProcessTest, ADataFolderThatCannotBeWrittenFailsTheStart) {
    WriteConfig({test::FreeLoopbackPort()});
    // A file where the data folder belongs: nothing can be made in it, not even by root.
    const std::string folder = FData.Path() + "/VeltraneGateway";
    std::filesystem::remove_all(folder);
    std::ofstream(folder, std::ios::binary) << "not a folder";
    TServiceHandle service = Install();
    try {
        service.Start();
    } catch (const EServiceError&) {
        // The start may be seen failing before the first report came back.
    }
    ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
    EXPECT_NE(EventLog().find("Service failed on start: Cannot write to the data folder " + folder +
                              ": Not a directory"),
              std::string::npos)
        << EventLog();
}

TEST_F(ServiceProcessTest, AServiceKilledFromOutsideReadsAsStopped) {
    TServiceHandle service = StartServing(1);
    const pid_t pid = static_cast<pid_t>(service.QueryStatus().dwProcessId);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(WaitForState(service, SERVICE_STOPPED));
    EXPECT_EQ(pw::testing::ErrorOf([&] { service.Control(SERVICE_CONTROL_STOP); }),
              ERROR_SERVICE_NOT_ACTIVE);
}

} // namespace
} // namespace pw
