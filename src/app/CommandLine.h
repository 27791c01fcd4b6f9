#pragma once
// The command line: which of the program's commands to run.
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {

struct StartupCommand {
    enum class Kind {
        run,
        setAPIKey,       // payload: the key exactly as typed
        setAPIKeyStdin,
        clearAPIKey,
        help,
        version,         // extra: print the version
        postProcess,     // extra: clean text from standard input
        transcribe,      // extra: payload is the audio or video file
    };
    Kind kind = Kind::run;
    std::string payload;
    bool operator==(const StartupCommand&) const = default;
};

class CLIError : public std::runtime_error {
public:
    static CLIError missingArgument(const std::string& flag);
    static CLIError unknownArgument(const std::string& argument);
    static CLIError emptyAPIKey();
    static CLIError apiKeyNotUTF8();

private:
    using std::runtime_error::runtime_error;
};

// Only the first argument is examined; arguments after the ones consumed are ignored.
StartupCommand parseCommand(const std::vector<std::string>& arguments);

// Reads `in` to its end; trimmed UTF-8 key, or CLIError::emptyAPIKey /
// CLIError::apiKeyNotUTF8.
std::string readAPIKeyFromStdin(std::istream& in);

// A key given on the command line: CLIError::apiKeyNotUTF8 unless it is UTF-8 text.
void requireUTF8APIKey(const std::string& key);

// The usage block printed by --help.
std::string usageText(const std::string& programName);

}  // namespace talvex
