/*
 * Turns the program's arguments into one StartupCommand, builds the CLIError messages that the
 * parser and the key readers throw, checks that an API key is UTF-8 text, and formats the --help
 * block. parseCommand decides on the first argument alone, and the two flags that take a value
 * read the second argument as the payload. A key typed on the command line goes through
 * requireUTF8APIKey. A key piped in is read to the end of the stream, checked, trimmed, and
 * refused when it is empty.
 */
#include "app/CommandLine.h"

#include <QString>

#include <iterator>

namespace talvex {

CLIError CLIError::missingArgument(const std::string& flag) { return CLIError("Missing value for " + flag + "."); }
CLIError CLIError::unknownArgument(const std::string& argument) {
    return CLIError("Unknown argument: " + argument + ". Use --help to list commands.");
}
CLIError CLIError::emptyAPIKey() { return CLIError("API key cannot be empty."); }
CLIError CLIError::apiKeyNotUTF8() { return CLIError("API key must be valid UTF-8 text."); }

namespace {
// Bytes count as UTF-8 when decoding and re-encoding gives back the same bytes. Invalid sequences
// become replacement characters when decoded, so the round trip no longer matches.
bool isUTF8(const QByteArray& bytes) { return QString::fromUtf8(bytes).toUtf8() == bytes; }
}  // namespace

void requireUTF8APIKey(const std::string& key) {
    if (!isUTF8(QByteArray::fromStdString(key))) throw CLIError::apiKeyNotUTF8();
}

StartupCommand parseCommand(const std::vector<std::string>& arguments) {
    using Kind = StartupCommand::Kind;
    // With no arguments at all the program runs normally, with an empty payload.
    if (arguments.empty()) return {Kind::run, {}};
    const std::string& first = arguments.front();
    if (first == "--set-api-key") {
        // The value must be the next argument, so "--set-api-key" on its own throws. Its value is
        // not checked for UTF-8 here; requireUTF8APIKey does that separately.
        if (arguments.size() < 2) throw CLIError::missingArgument("--set-api-key");
        return {Kind::setAPIKey, arguments[1]};
    }
    if (first == "--set-api-key-stdin") return {Kind::setAPIKeyStdin, {}};
    if (first == "--clear-api-key") return {Kind::clearAPIKey, {}};
    if (first == "--help" || first == "-h") return {Kind::help, {}};
    if (first == "--version") return {Kind::version, {}};
    if (first == "--post-process") return {Kind::postProcess, {}};
    if (first == "--transcribe") {
        if (arguments.size() < 2) throw CLIError::missingArgument("--transcribe");
        return {Kind::transcribe, arguments[1]};
    }
    throw CLIError::unknownArgument(first);
}

std::string readAPIKeyFromStdin(std::istream& in) {
    // Reads every byte up to the end of the stream, so a trailing newline from echo is included
    // here and removed by trimmed() below.
    const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const QByteArray bytes = QByteArray::fromStdString(raw);
    if (!isUTF8(bytes)) throw CLIError::apiKeyNotUTF8();
    const QString decoded = QString::fromUtf8(bytes);
    const QString key = decoded.trimmed();
    // Input of only whitespace, e.g. "\n", trims to an empty string and is refused.
    if (key.isEmpty()) throw CLIError::emptyAPIKey();
    return key.toStdString();
}

std::string usageText(const std::string& programName) {
    return programName + " usage:\n" +
           "  " + programName + "                                   # run Talvex\n" +
           "  " + programName + " --set-api-key <KEY>               # (less secure: may end up in shell history)\n" +
           "  printf '%s' 'KEY' | " + programName + " --set-api-key-stdin\n" +
           "  " + programName + " --clear-api-key\n" +
           "  " + programName + " --version                         # print the version\n" +
           "  " + programName + " --post-process < in.txt           # clean up text with your settings\n" +
           "  " + programName + " --transcribe FILE                 # print the transcript of an audio or video file\n";
}

}  // namespace talvex
