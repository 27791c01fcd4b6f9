// `talvex --post-process`: text in, cleaned text out, with the user's switches.
#include "text/PostProcessCommand.h"
#include "config/FlowConfig.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talvex {
namespace {

TEST(PostProcessCommand, CleansAllOfStandardInput) {
    std::istringstream in("um hello comma world\nnew paragraph second part full stop\n");
    std::ostringstream out;
    EXPECT_EQ(runPostProcessCommand(FlowConfig::defaults(), in, out), 0);
    EXPECT_EQ(out.str(), "hello, world\n\nsecond part.\n");
}

TEST(PostProcessCommand, UsesTheGivenConfiguration) {
    FlowConfig config = FlowConfig::defaults();
    config.stripFillers = false;
    config.replacements = {{"asap", "as soon as possible"}};
    std::istringstream in("um reply asap");
    std::ostringstream out;
    EXPECT_EQ(runPostProcessCommand(config, in, out), 0);
    EXPECT_EQ(out.str(), "um reply as soon as possible\n");
}

TEST(PostProcessCommand, EmptyInputPrintsNothing) {
    std::istringstream in("  \n ");
    std::ostringstream out;
    EXPECT_EQ(runPostProcessCommand(FlowConfig::defaults(), in, out), 0);
    EXPECT_EQ(out.str(), "");
}

TEST(PostProcessCommand, InvalidBytesComeOutReplaced) {
    std::istringstream in(std::string("caf\xC3 ok\xFF"));
    std::ostringstream out;
    EXPECT_EQ(runPostProcessCommand(FlowConfig::defaults(), in, out), 0);
    EXPECT_EQ(out.str(), "caf\xEF\xBF\xBD ok\xEF\xBF\xBD\n");
}

}  // namespace
}  // namespace talvex
