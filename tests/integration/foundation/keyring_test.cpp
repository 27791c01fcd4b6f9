// Runs against the real keyring of the headless desktop (scripts/with-desktop.sh).
#include "config/KeychainStore.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

using namespace talvex;

namespace {
// How many items the keyring holds for this service and account, whatever their schema says.
int itemCount(const std::string& service, const std::string& account) {
    // The table only borrows its keys and values and has no destroy functions. The strings must
    // outlive the search, which they do here.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    // No schema is passed, so matching uses only the two attributes. SECRET_SEARCH_ALL returns
    // every match instead of the first one.
    GList* items = secret_service_search_sync(nullptr, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        // -1 never equals an expected count, so the caller's check fails as well.
        return -1;
    }
    const int n = static_cast<int>(g_list_length(items));
    // The list holds one reference per item; all of them and the list itself are released here.
    g_list_free_full(items, g_object_unref);
    return n;
}
}  // namespace

// Removing first keeps an item left by an earlier run from changing the count.
TEST(KeychainStore, SaveTwiceLeavesOneItemWithTheSecondValue) {
    KeychainStore::remove("talvex-test", "k1");
    KeychainStore::save("first", "talvex-test", "k1");
    KeychainStore::save("  second value  ", "talvex-test", "k1");
    // One item after two saves shows that save replaces the stored value instead of adding a
    // second entry.
    EXPECT_EQ(itemCount("talvex-test", "k1"), 1);
    // The surrounding spaces come back unchanged, so values are stored without trimming.
    EXPECT_EQ(KeychainStore::read("talvex-test", "k1"), "  second value  ");
    KeychainStore::remove("talvex-test", "k1");
    EXPECT_EQ(KeychainStore::read("talvex-test", "k1"), std::nullopt);
    EXPECT_NO_THROW(KeychainStore::remove("talvex-test", "k1"));  // missing is not an error
    EXPECT_EQ(itemCount("talvex-test", "k1"), 0);
}

// Same account under another service, and another account under the same service, each keep their
// own value; removing one leaves the others readable.
TEST(KeychainStore, ItemsAreKeptApartByServiceAndAccount) {
    KeychainStore::save("gemini", "svc-a", "gemini_api_key");
    KeychainStore::save("openai", "svc-a", kOpenAIKeychainAccount);
    KeychainStore::save("other", "svc-b", "gemini_api_key");
    EXPECT_EQ(KeychainStore::read("svc-a", "gemini_api_key"), "gemini");
    EXPECT_EQ(KeychainStore::read("svc-a", kOpenAIKeychainAccount), "openai");
    EXPECT_EQ(KeychainStore::read("svc-b", "gemini_api_key"), "other");
    KeychainStore::remove("svc-a", "gemini_api_key");
    EXPECT_EQ(KeychainStore::read("svc-a", kOpenAIKeychainAccount), "openai");
    KeychainStore::remove("svc-a", kOpenAIKeychainAccount);
    KeychainStore::remove("svc-b", "gemini_api_key");
}

TEST(KeyLookup, EnvironmentWinsUnlessEmptyAndServiceMovesTheLookup) {
    FlowConfig config = FlowConfig::defaults();
    config.apiKeyEnvVar = "TALVEX_TEST_GEMINI_KEY";
    config.keychainService = "talvex-lookup";
    KeychainStore::save("from-keyring", config.keychainService, config.keychainAccount);
    KeychainStore::save("openai-key", config.keychainService, kOpenAIKeychainAccount);

    ::setenv("TALVEX_TEST_GEMINI_KEY", "from-env", 1);
    EXPECT_EQ(lookupGeminiAPIKey(config), "from-env");
    ::setenv("TALVEX_TEST_GEMINI_KEY", "", 1);
    EXPECT_EQ(lookupGeminiAPIKey(config), "from-keyring");
    ::unsetenv("TALVEX_TEST_GEMINI_KEY");
    EXPECT_EQ(lookupGeminiAPIKey(config), "from-keyring");
    EXPECT_EQ(lookupOpenAIAPIKey(config), "openai-key");

    // With a service that holds nothing, the two lookups report absence differently: the Gemini
    // key as nullopt and the OpenAI key as an empty string.
    config.keychainService = "talvex-elsewhere";
    EXPECT_EQ(lookupGeminiAPIKey(config), std::nullopt);
    EXPECT_EQ(lookupOpenAIAPIKey(config), "");

    // The literal service name is used because config.keychainService was changed above.
    KeychainStore::remove("talvex-lookup", config.keychainAccount);
    KeychainStore::remove("talvex-lookup", kOpenAIKeychainAccount);
}
