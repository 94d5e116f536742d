// The key store: one read of the credential store off the message thread, the key served
// from memory afterwards, saves that reach the store, a real Secret Service (started by
// tests/with-secret-service.sh) keeping the key across a restart, and the run-only fallback.

#include "chat/ApiKeyStore.h"
#include "tests/chat/ChatPaneSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

using namespace nemro::chat::test;

namespace
{
// Started as a child by the restart tests: do the one job, print the outcome, exit before
// any test runs. The child is a fresh process, so nothing of the parent's store survives in
// memory.
const int childJob = [] {
    const char* job = std::getenv("NEMRO_KEYSTORE_CHILD");
    if (job == nullptr)
        return 0;
    const std::string what = job;
    ApiKeyStore store;
    if (what.rfind("save:", 0) == 0)
        store.setKey(juce::String(what.substr(5)));
    store.waitUntilSettled(nemro::test::waitLimitMs(10000));
    const char* keeping = store.keeping() == ApiKeyStore::Keeping::CredentialStore ? "store"
                          : store.keeping() == ApiKeyStore::Keeping::ThisRunOnly ? "run-only"
                                                                                    : "loading";
    std::printf("keeping=%s key=%s\n", keeping, store.key().toRawUTF8());
    std::fflush(stdout);
    std::_Exit(0);
    return 1;
}();

// Runs this test program as a child with the job (and extra environment) and returns its line.
std::string runChild(const std::string& job, const std::string& environment = {})
{
    return runThisProgram(environment + " NEMRO_KEYSTORE_CHILD='" + job + "'");
}
} // namespace

TEST(ApiKeyStore, ReadsTheStoreOnceOffTheMessageThreadThenServesTheKeyFromMemory)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto shared = std::make_shared<GatedStore::Shared>();
    ApiKeyStore store(std::make_unique<GatedStore>(shared));
    int changes = 0;
    store.onChange = [&changes] {
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        ++changes;
    };

    // The store is still being read: nothing blocks, nothing is known yet.
    EXPECT_EQ(store.keeping(), ApiKeyStore::Keeping::Loading);
    EXPECT_EQ(store.key(), "");
    GatedStore::open(*shared);
    ASSERT_TRUE(pumpUntil([&] { return changes == 1; }, 5000));
    EXPECT_EQ(store.key(), "sk-from-store");
    EXPECT_TRUE(store.hasOwnKey());
    EXPECT_EQ(store.keeping(), ApiKeyStore::Keeping::CredentialStore);

    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(store.key(), "sk-from-store");
    store.setKey("sk-new");
    EXPECT_EQ(store.key(), "sk-new");   // memory at once
    ASSERT_TRUE(pumpUntil([&] { return changes == 2; }, 5000));

    const std::lock_guard<std::mutex> lock(shared->mutex);
    EXPECT_EQ(shared->reads, 1);
    EXPECT_EQ(shared->writes, std::vector<std::string> { "sk-new" });
    for (const auto& caller : shared->callers)
        EXPECT_NE(caller, std::this_thread::get_id());
}

TEST(ApiKeyStore, ASaveMadeWhileReadingIsNotUndoneByTheRead)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto shared = std::make_shared<GatedStore::Shared>();
    shared->held = "sk-old";
    {
        ApiKeyStore store(std::make_unique<GatedStore>(shared));
        store.setKey("sk-typed");
        GatedStore::open(*shared);
        ASSERT_TRUE(store.waitUntilSettled(nemro::test::waitLimitMs(5000)));
        EXPECT_EQ(store.key(), "sk-typed");
        store.setKey("");
        // Closing right after a save still lets it reach the store.
    }
    EXPECT_EQ(shared->writes, (std::vector<std::string> { "sk-typed", "" }));
}

TEST(ApiKeyStore, WithoutACredentialStoreTheKeyIsKeptForThisRunAndTheCallerToldOnce)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto shared = std::make_shared<GatedStore::Shared>();
    shared->answer = CredentialStore::Result::Unavailable;
    shared->open = true;
    for (auto* backend : { static_cast<CredentialStore*>(new GatedStore(shared)), static_cast<CredentialStore*>(nullptr) })
    {
        ApiKeyStore store { std::unique_ptr<CredentialStore>(backend) };
        ASSERT_TRUE(store.waitUntilSettled(nemro::test::waitLimitMs(5000)));
        EXPECT_EQ(store.keeping(), ApiKeyStore::Keeping::ThisRunOnly);
        EXPECT_FALSE(store.takeThisRunOnlyNotice()) << "nothing to lose yet";
        store.setKey("sk-typed");
        ASSERT_TRUE(store.waitUntilSettled(nemro::test::waitLimitMs(5000)));
        EXPECT_EQ(store.key(), "sk-typed");
        EXPECT_TRUE(store.takeThisRunOnlyNotice());
        EXPECT_FALSE(store.takeThisRunOnlyNotice());
    }
}

TEST(ApiKeyStore, SecretServiceKeepsTheKeyAcrossARestartAndNowhereElse)
{
    ScopedTestHome home;
    const std::string key = "sk-restart-test-Q7z";
    EXPECT_EQ(runChild("save:" + key), "keeping=store key=" + key + "\n");
    EXPECT_EQ(runChild("read"), "keeping=store key=" + key + "\n");

    // The preferences and every other file under HOME hold no trace of it; the keyring's own
    // file holds it encrypted.
    EXPECT_TRUE(filesHolding(home.home(), key).isEmpty()) << filesHolding(home.home(), key).joinIntoString(", ");
    const char* keyringData = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(keyringData, nullptr);
    EXPECT_TRUE(juce::File(keyringData).getChildFile("keyrings").getNumberOfChildFiles(juce::File::findFiles) > 0);
    EXPECT_TRUE(filesHolding(juce::File(keyringData), key).isEmpty());

    EXPECT_EQ(runChild("save:"), "keeping=store key=\n");
    EXPECT_EQ(runChild("read"), "keeping=store key=\n");
}

TEST(ApiKeyStore, NoSessionBusMeansTheKeyIsKeptForThisRunOnly)
{
    EXPECT_EQ(runChild("save:sk-lonely", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"),
              "keeping=run-only key=sk-lonely\n");
}
