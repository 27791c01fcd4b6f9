#include "text/PostProcessCommand.h"

#include "config/FlowConfig.h"
#include "text/TranscriptPostProcessor.h"

#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace talvex {

int runPostProcessCommand(const FlowConfig& config, std::istream& in, std::ostream& out) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        std::cerr << "Could not read the text from standard input. Pipe or redirect the text into "
                     "talvex --post-process."
                  << std::endl;
        return 1;
    }
    const std::string result = postProcess(buffer.str(), config);
    if (!result.empty()) out << result << '\n';
    out.flush();
    if (!out) {
        std::cerr << "Could not write the result to standard output." << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace talvex
