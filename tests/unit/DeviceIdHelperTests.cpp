/*
 * Checks where the device identifier comes from and how it is kept. The keychain item is used
 * first, then the older appUUID default, and only then is a new UUID made; what is found is
 * returned in lower case, and an identifier not yet in the keychain is saved there. Each test
 * works on a keychain and defaults inside its own temporary folder, so calling the helper again on
 * them stands for a later launch. A wrapper keychain that refuses additions covers the failed
 * save.
 */
#include "TidewellKeelsonUpdater/Server/DeviceIdHelper.h"

#include "Platform/Store/UserDefaults.h"
#include "Platform/Store/detail/FileKeychain.h"
#include "Platform/Text/Uuid.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>

using platform::FileKeychain;
using platform::Keychain;
using platform::KeychainBytes;
using platform::KeychainStatus;
using tidewell::DeviceIdHelper;

namespace {

// The file keychain, except that adding an item fails with the given status.
class RefusingKeychain final : public Keychain {
public:
    // Only a reference to the wrapped keychain is kept, so that keychain must outlive this object.
    RefusingKeychain(Keychain& inner, KeychainStatus failure) : inner_(inner), failure_(failure) {}
    std::string_view backendName() const override { return "refusing"; }

protected:
    KeychainStatus addItem(const std::string&, const std::string&, std::span<const std::uint8_t>,
                           const std::string&) override
    {
        // Nothing is passed on, so the wrapped keychain stays unchanged, while queries and
        // removals still reach it.
        return failure_;
    }
    platform::KeychainQueryResult queryItem(const std::string& service, const std::string& account) override
    {
        return inner_.query(service, account);
    }
    KeychainStatus removeItem(const std::string& service, const std::string& account) override
    {
        return inner_.remove(service, account);
    }

private:
    Keychain& inner_;
    KeychainStatus failure_;
};

class DeviceId : public testing::Test {
protected:
    std::string deviceId() { return DeviceIdHelper::getOrCreateDeviceId(keychain, defaults); }

    // The assertion leaves only this helper when it fails, not the calling test. The access class
    // given here differs from the one the helper under test uses for its own items.
    void storeItem(std::string_view text)
    {
        ASSERT_EQ(keychain.add(DeviceIdHelper::keychainService, DeviceIdHelper::keychainAccount,
                               KeychainBytes(text.begin(), text.end()), "whenUnlocked"),
                  KeychainStatus::success);
    }

    platform::KeychainQueryResult item()
    {
        return keychain.query(DeviceIdHelper::keychainService, DeviceIdHelper::keychainAccount);
    }

    // Parsing alone would not settle the letter case, so the UUID is written back in lower case
    // and must equal the input exactly.
    static bool isLowerCaseUuid(const std::string& text)
    {
        auto uuid = platform::Uuid::parse(text);
        return uuid && uuid->toString(platform::Uuid::LetterCase::lower) == text;
    }

    // The folder comes first because the two stores below build their paths from it, and members
    // are initialized in this order and destroyed in reverse.
    testing_support::TemporaryDirectory folder;
    FileKeychain keychain{folder.path() / "Keychain"};
    platform::UserDefaults defaults{folder.path() / "Preferences" / "defaults.json"};
};

TEST_F(DeviceId, FirstLaunchStoresANewLowerCaseUuidThatLaterCallsReturn)
{
    std::string first;
    // A successful first launch prints nothing.
    EXPECT_EQ(testing_support::printedBy([&] { first = deviceId(); }), "");
    EXPECT_TRUE(isLowerCaseUuid(first)) << first;

    auto stored = item();
    ASSERT_EQ(platform::statusOf(stored), KeychainStatus::success);
    EXPECT_EQ(std::string(stored->data.begin(), stored->data.end()), first);
    EXPECT_EQ(stored->accessibility, "afterFirstUnlockThisDeviceOnly");
    EXPECT_EQ(deviceId(), first);
    // The new identifier goes to the keychain only; the older default is not written.
    EXPECT_FALSE(defaults.object("appUUID"));
}

TEST_F(DeviceId, AnUpperCaseItemIsReturnedLowerCased)
{
    storeItem("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // A different default is present as well, which shows that the keychain item wins.
    defaults.set("appUUID", std::string("11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(deviceId(), "0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST_F(DeviceId, TheOlderAppUuidDefaultIsTakenOverLowerCased)
{
    defaults.set("appUUID", std::string("ABCDEF01-2345-6789-ABCD-EF0123456789"));
    EXPECT_EQ(deviceId(), "abcdef01-2345-6789-abcd-ef0123456789");
    // The stored copy must be in lower case too, not just the returned text.
    auto stored = item();
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->data.begin(), stored->data.end()), "abcdef01-2345-6789-abcd-ef0123456789");
}

TEST_F(DeviceId, AnEmptyAppUuidOrAnUnreadableItemGivesWayToANewIdentifier)
{
    defaults.set("appUUID", std::string(""));
    // The bytes FF FE are not valid UTF-8, so the item exists but cannot be read as text. The
    // empty default counts as absent, which leaves only a new identifier.
    ASSERT_EQ(keychain.add(DeviceIdHelper::keychainService, DeviceIdHelper::keychainAccount, KeychainBytes{0xFF, 0xFE},
                           "whenUnlocked"),
              KeychainStatus::success);
    std::string created = deviceId();
    EXPECT_TRUE(isLowerCaseUuid(created)) << created;
    // The unreadable item was replaced.
    EXPECT_EQ(deviceId(), created);
}

TEST_F(DeviceId, AFailedSaveIsReportedAndTheIdentifierStillReturned)
{
    defaults.set("appUUID", std::string("ABCDEF01-2345-6789-ABCD-EF0123456789"));
    // Reading still works and finds no item, so the default is taken over and the failure strikes
    // only when it is saved.
    RefusingKeychain refusing(keychain, KeychainStatus::interactionNotAllowed);
    std::string returned;
    std::string printed =
        testing_support::printedBy([&] { returned = DeviceIdHelper::getOrCreateDeviceId(refusing, defaults); });
    EXPECT_EQ(returned, "abcdef01-2345-6789-abcd-ef0123456789");
    EXPECT_EQ(printed, "Failed to save device ID to Keychain: -25308\n");
    // Looks in the wrapped keychain, which must still be empty after the refused save.
    EXPECT_EQ(platform::statusOf(item()), KeychainStatus::itemNotFound);
}

} // namespace
