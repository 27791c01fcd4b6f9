// Process entry: parse the command line, load (or create) the configuration,
// then run one key command or the service.
#include "core/AppVersion.h"
#include "app/CommandLine.h"
#include "text/PostProcessCommand.h"
#include "app/SignalBridge.h"
#include "app/VantorService.h"
#include "backends/parakeet/ParakeetServerClient.h"
#include "config/ConfigStore.h"
#include "config/KeychainStore.h"
#include "core/PlatformText.h"
#include "core/TalvexLogger.h"
#include "hud/VisualCueHUD.h"
#include "platform/Clipboard.h"
#include "platform/FileLock.h"
#include "platform/Privacy.h"
#include "platform/SessionType.h"
#include "platform/TempDirectory.h"
#include "ui/ApplicationActivation.h"
#include "ui/AutostartEntry.h"
#include "ui/DesktopLook.h"
#include "ui/StatusSymbols.h"

#include <QApplication>
#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <iostream>

namespace {

int runCommand(int argc, char** argv) {
    using namespace talvex;
    using Kind = StartupCommand::Kind;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const StartupCommand command = parseCommand(arguments);

    // One service per user: the lock is the service's very first step, before
    // the configuration, the log or the purge of the temporary folder. Command-
    // line commands take no such lock.
    ConfigStore store;
    std::optional<FileLock> instance;
    if (command.kind == Kind::run) {
        std::error_code ec;
        std::filesystem::create_directories(store.configDirectory(), ec);
        instance = FileLock::tryExclusive(store.configDirectory() / "talvex.lock");
        if (!instance) {
            // Launched again from the desktop: the running Talvex comes forward
            // with its Settings window.
            QCoreApplication app(argc, argv);
            std::string why;
            if (activateRunningTalvex(why)) {
                std::cout << "Talvex is already running; its Settings window is open." << std::endl;
                return 0;
            }
            std::cerr << "Talvex is already running (it did not answer on the session bus: " << why << ")."
                      << std::endl;
            return 1;
        }
        // Recordings and notes of earlier versions were readable by all; the
        // service's memory (audio, keys) never goes to a core file.
        platform::restrictDataFolderToOwner(store.configDirectory());
        platform::disableCoreDumps();
    }

    // Every command, the usage included, creates the configuration on first use.
    FlowConfig config = store.loadOrCreate();
    const std::string where = config.keychainService + "/" + config.keychainAccount;

    switch (command.kind) {
        case Kind::run: {
            SignalBridge::installHandlers();
            switch (platform::qtPlatformChoice()) {
                case platform::QtPlatformChoice::useXcb: ::setenv("QT_QPA_PLATFORM", "xcb", 0); break;
                case platform::QtPlatformChoice::waylandClient:
                    std::cout << platformText::waylandClientCosts << std::endl;
                    break;
                case platform::QtPlatformChoice::leaveAsIs: break;
            }
            QApplication app(argc, argv);
            QApplication::setApplicationName("Talvex");
            QApplication::setOrganizationName("talvex");
            // The launcher entry's name: desktops match windows and the tray item to it.
            QGuiApplication::setDesktopFileName(QString::fromLatin1(autostart::kApplicationID));
            QApplication::setApplicationVersion(QString::fromStdString(AppVersion::shortVersion()));
            QApplication::setWindowIcon(applicationIcon());
            // Light or dark as the desktop is, for every window of ours.
            applyDesktopLook();
            // Said once; dictation goes on with the local engines meanwhile.
            KeychainStore::onUnansweredKeyring(
                [] { VisualCueHUD::shared().show(kKeyringLockedMessage, SystemColor::orange, 4.0); });
            auto service = VantorService::create(store);
            std::weak_ptr<VantorService> weak = service;
            SignalBridge quitOnSignal([weak] {
                if (auto s = weak.lock()) s->quitFromMenu();
            });
            const int status = service->run();
            // The local recogniser's server and what it started end with us.
            ParakeetServerClient::shared()->stop();
            // Text Talvex leaves on the clipboard (a file transcript, a history
            // copy) stays pasteable: the desktop's clipboard manager takes it
            // over, within a second, since Qt's own hand-off never runs here.
            if (platform::clipboard::handOverToClipboardManager(1.0))
                TalvexLogger::shared().log("clipboard_handed_to_manager");
            // Quitting never waits: a transcription still queued or a request
            // in flight is dropped with the process, not drained. Stores write
            // atomically, so an interrupted write leaves the old file.
            TalvexLogger::shared().flush();
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            std::_Exit(status);
        }
        case Kind::setAPIKey:
        case Kind::setAPIKeyStdin: {
            const std::string key = command.kind == Kind::setAPIKey ? command.payload : readAPIKeyFromStdin(std::cin);
            requireUTF8APIKey(key);
            KeychainStore::save(key, config.keychainService, config.keychainAccount);
            std::cout << "Gemini API key saved to " << platformText::keyringName << " (" << where << ")." << std::endl;
            return 0;
        }
        case Kind::clearAPIKey:
            KeychainStore::remove(config.keychainService, config.keychainAccount);
            std::cout << "Gemini API key removed from " << platformText::keyringName << " (" << where << ")."
                      << std::endl;
            return 0;
        case Kind::help:
            std::cout << usageText(std::filesystem::path(argv[0]).filename().string()) << std::flush;
            return 0;
        case Kind::version:
            std::cout << "Talvex " << AppVersion::shortVersion() << " (" << AppVersion::buildNumber() << ")"
                      << std::endl;
            return 0;
        case Kind::postProcess:
            return runPostProcessCommand(config, STDIN_FILENO, std::cout, std::cerr);
        case Kind::transcribe: {
            // Ended by a signal, the command leaves no extracted sound track behind.
            removeNotedFilesOnTerminationSignals();
            QCoreApplication app(argc, argv);
            // The same event log as the service's: a local recognition adds its timings.
            TalvexLogger::shared().bootstrap(store.configDirectory() / "logs");
            auto service = VantorService::create(store);
            const std::string text = service->transcribeFileForCommandLine(command.payload);
            TalvexLogger::shared().flush();  // written before the exit
            if (text.empty()) {
                std::cerr << "No speech detected in file." << std::endl;
                return 0;
            }
            std::cout << text << std::endl;
            return 0;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: a failed check inside whisper.cpp's tensor
    // library must end with its message, not by attaching a debugger to print
    // a backtrace.
    ::setenv("GGML_NO_BACKTRACE", "1", 1);
    // Everything Talvex writes (recordings, notes, logs, exports) is the user's alone.
    talvex::platform::createFilesForOwnerOnly();
    try {
        return runCommand(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "Fatal error: " << e.what() << "\n" << std::flush;
        return 1;
    }
}
