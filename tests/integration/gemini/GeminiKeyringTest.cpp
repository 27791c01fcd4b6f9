// The client's key from the real desktop keyring: an empty environment
// variable falls through to the keyring, the stored key goes in the header,
// and no key anywhere gives the missing-key error naming the variable.
#include "core/VantorError.h"
#include "backends/gemini/GeminiClient.h"
#include "config/KeychainStore.h"
#include "gemini_mock/GeminiMock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace talvex {
namespace {

TEST(GeminiKeyring, KeyFromTheKeyringOrMissingKeyError) {
    testing::GeminiMock mock;
    ::setenv("TALVEX_GEMINI_BASE_URL", mock.baseURL().c_str(), 1);
    FlowConfig config;
    config.apiKeyEnvVar = "TALVEX_IT_GEMINI_KEY";
    config.keychainService = "talvex-gemini-test";
    ::setenv("TALVEX_IT_GEMINI_KEY", "", 1);  // set but empty: not a key

    KeychainStore::remove(config.keychainService, config.keychainAccount);
    try {
        GeminiClient client(config);
        FAIL() << "no key anywhere must fail";
    } catch (const VantorError& e) {
        EXPECT_EQ(e.kind(), VantorError::Kind::missingGeminiAPIKey);
        EXPECT_EQ(e.payload(), "TALVEX_IT_GEMINI_KEY");
    }

    KeychainStore::save("keyring-key-31", config.keychainService, config.keychainAccount);
    GeminiClient client(config);
    EXPECT_EQ(client.transformText("p", "s", 10), "ok");
    EXPECT_EQ(mock.requests().at(0).header("x-goog-api-key"), "keyring-key-31");
    KeychainStore::remove(config.keychainService, config.keychainAccount);
    ::unsetenv("TALVEX_GEMINI_BASE_URL");
    ::unsetenv("TALVEX_IT_GEMINI_KEY");
}

}  // namespace
}  // namespace talvex
