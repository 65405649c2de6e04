/*
 * Exercises turning sync on and off and the status reported for it, against a credential store and
 * a fake service. Turning on validates or draws a code, stores it and starts a run in the
 * background; turning off deletes the code, resets the status and can send an erase. Tests
 * therefore wait for runs to end before reading the status or counting requests. The later ones
 * cover a store that refuses changes and an erase that meets an upload in progress.
 */
#include "services/sync_commands.h"

#include <gtest/gtest.h>

#include <atomic>

#include "sync/code.h"
#include "sync/key.h"
#include "sync_fixture.h"
#include "testing/gate.h"

namespace quintava {
namespace {

using sync_testing::SyncFixture;
using Call = testing::FakeSyncService::Call;

class SyncCommandsTest : public SyncFixture {};

TEST_F(SyncCommandsTest, StatusBeforeSyncWasEverOn) {
  EXPECT_EQ(serialize_sync_status(sync_status_impl()),
            R"({"on":false,"code":"","lastSynced":null,"error":null,"busy":false})");
  SyncStatus both{true, "ABCD-EFGH", "09:05", "Unexpected reply from sync.", true};
  EXPECT_EQ(serialize_sync_status(both),
            R"({"on":true,"code":"ABCD-EFGH","lastSynced":"09:05","error":"Unexpected reply from sync.","busy":true})");
}

TEST_F(SyncCommandsTest, TurningOnWithoutACodeDrawsOneStoresItAndSyncs) {
  auto reply = sync_turn_on_with_code(app_, settings_, std::nullopt);
  ASSERT_TRUE(reply.code) << reply.error;
  // Sixteen symbols in four groups joined by three hyphens make 19 characters. The stored form is
  // the validated one, not this display form.
  EXPECT_EQ(reply.code->size(), 19u);
  EXPECT_EQ(credential_get(kSyncCodeEntry), validate_sync_code(*reply.code));
  wait_for_runs();
  SyncStatus status = sync_status_impl();
  EXPECT_TRUE(status.on);
  EXPECT_EQ(status.code, *reply.code);
  EXPECT_TRUE(status.lastSynced);
  EXPECT_EQ(service_.count("PUT"), 1u);
  EXPECT_EQ(service_.calls()[0].id, derive_sync_key(*reply.code)->id);
}

TEST_F(SyncCommandsTest, TurningOnTakesTheCodeAsTypedOrRefusesIt) {
  for (std::string typed : {"abcd efgh jkmn pqrs", "ABCD-EFGH-JKMN-PQRS", "abcd-efgh-jkmn-pqr5"}) {
    auto reply = sync_turn_on_with_code(app_, settings_, typed);
    ASSERT_TRUE(reply.code) << typed;
    EXPECT_EQ(*reply.code, format_sync_code(*validate_sync_code(typed)));
    wait_for_runs();
  }
  // Look-alike letters are read as digits in either case: "o" becomes 0, and "I", "l" and "L"
  // become 1, so "oIlL" turns into "0111".
  EXPECT_EQ(sync_turn_on_with_code(app_, settings_, "oIlL-0000-0000-0000").code, "0111-0000-0000-0000");
  wait_for_runs();
  const std::string stored = credential_get(kSyncCodeEntry);
  // Resetting the run state leaves the stored code alone, which is why the status below still
  // reports sync as on.
  sync_state().reset();
  const std::size_t requests = service_.calls().size();

  // The last two entries are one code in two spellings, so its refusal does not depend on hyphens
  // or capitals.
  for (std::string typed : {"", "ABCD-EFGH-JKMN-PQR", "ABCD-EFGH-JKMN-PQRU", "5TNW-8HPZ-RY4J-KVX6", "5tnw8hpzry4jkvx6"}) {
    auto reply = sync_turn_on_with_code(app_, settings_, typed);
    EXPECT_FALSE(reply.code) << typed;
    EXPECT_EQ(reply.error, kSyncCodeInvalid);
  }
  EXPECT_EQ(credential_get(kSyncCodeEntry), stored);
  EXPECT_TRUE(sync_status_impl().on);
  wait_for_runs();
  EXPECT_EQ(service_.calls().size(), requests);
}

// A credential store that reads through to another but refuses every change.
class ReadOnlyStore : public platform::Credentials {
 public:
  explicit ReadOnlyStore(std::shared_ptr<platform::Credentials> inner) : inner_(std::move(inner)) {}
  // Reads still reach the real store, so the status can go on finding the code stored before the
  // swap.
  platform::CredentialRead read(std::string_view service, std::string_view name) override {
    return inner_->read(service, name);
  }
  // The returned text is the failure reason, and it ends up at the tail of the reply's error
  // message.
  std::optional<std::string> store(std::string_view, std::string_view, std::string_view) override {
    return "the keyring is locked";
  }
  std::optional<std::string> remove(std::string_view, std::string_view) override { return "the keyring is locked"; }

 private:
  std::shared_ptr<platform::Credentials> inner_;
};

TEST_F(SyncCommandsTest, ACodeThatCouldNotBeStoredIsNeverAnswered) {
  ASSERT_TRUE(sync_turn_on_with_code(app_, settings_, "ABCD-EFGH-JKMN-PQRS").code);
  // The first run must be over before the snapshot: busy and lastSynced are part of the later
  // comparison and would otherwise change by themselves.
  wait_for_runs();
  const SyncStatus before = sync_status_impl();
  ASSERT_TRUE(before.lastSynced);
  const std::size_t requests = service_.calls().size();

  std::shared_ptr<platform::Credentials> store = std::make_shared<ReadOnlyStore>(platform::current().credentials);
  // After this swap the local pointer holds the original store, and the second swap puts it back.
  // No ASSERT may stand between the two: its early return would leave the read-only store in place
  // when TearDown clears the code.
  std::swap(platform::current().credentials, store);
  auto fresh = sync_turn_on_with_code(app_, settings_, std::nullopt);
  auto typed = sync_turn_on_with_code(app_, settings_, "WXYZ-WXYZ-WXYZ-WXYZ");
  const SyncStatus after = sync_status_impl();
  std::swap(platform::current().credentials, store);

  for (const auto& reply : {fresh, typed}) {
    EXPECT_EQ(reply.code, std::nullopt);
    EXPECT_EQ(reply.error, "Couldn't store the sync code: the keyring is locked");
  }
  EXPECT_EQ(after, before);  // the old code still syncs, its state untouched, and no run started
  wait_for_runs();
  EXPECT_EQ(service_.calls().size(), requests);
}

TEST_F(SyncCommandsTest, TurningOffDeletesTheCodeAndErasesOnlyWhenAsked) {
  sync_turn_off_impl(app_, true);  // off already, nothing stored: nothing to erase
  credential_set(kSyncCodeEntry, "ABCDEFGHJKMNPQRS");
  sync_turn_off_impl(app_, false);
  EXPECT_EQ(credential_get(kSyncCodeEntry), "");
  EXPECT_EQ(serialize_sync_status(sync_status_impl()),
            R"({"on":false,"code":"","lastSynced":null,"error":null,"busy":false})");

  // Stored with hyphens and in lower case, the code must still lead to the same id as its plain
  // form, which the last check derives.
  credential_set(kSyncCodeEntry, "abcd-efgh-jkmn-pqrs");
  sync_turn_off_impl(app_, true);
  EXPECT_FALSE(sync_status_impl().on);
  // The erase is sent in the background, so the status is already off while the request may still
  // be on its way.
  ASSERT_TRUE(service_.wait_answered("DELETE", 1));
  auto calls = service_.calls();  // the turn-offs before sent nothing
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "DELETE");
  EXPECT_EQ(calls[0].id, derive_sync_key("ABCDEFGHJKMNPQRS")->id);
}

TEST_F(SyncCommandsTest, AnEraseWaitsForTheUploadUnderWay) {
  testing::Gate gate;
  std::atomic<bool> stored = false, erased_after_store = false;
  // Returning false leaves the answer to the fake service, so a DELETE is noted here and then
  // really removes the copy. Returning true replaces the service's answer, so the PUT branch has
  // to store the copy itself. It sets the flag only afterwards, which lets the DELETE branch tell
  // the order.
  service_.intercept([&](const Call& call, httplib::Response& response) {
    if (call.method == "DELETE") erased_after_store = stored.load();
    if (call.method != "PUT") return false;
    gate.wait();
    service_.put_copy(nlohmann::json::parse(call.body)["id"], "stored");
    stored = true;
    response.status = 200;
    return true;
  });
  ASSERT_TRUE(sync_turn_on_with_code(app_, settings_, "ABCD-EFGH-JKMN-PQRS").code);
  gate.wait_arrived();  // the run is storing its copy

  // Turning off returns although the upload is still held at the gate, and the status stops being
  // busy at once. An erase sent now could be undone by the upload finishing after it, leaving a
  // copy on the service.
  sync_turn_off_impl(app_, true);
  EXPECT_FALSE(sync_status_impl().busy);
  // Given time to overtake the upload, the erase does not.
  EXPECT_FALSE(service_.wait_answered("DELETE", 1, std::chrono::milliseconds(300)));
  gate.open();
  ASSERT_TRUE(service_.wait_answered("DELETE", 1));

  EXPECT_TRUE(erased_after_store);
  EXPECT_FALSE(service_.copy(derive_sync_key("ABCDEFGHJKMNPQRS")->id));
  // The run that ended after the turn-off wrote nothing over the reset status.
  EXPECT_EQ(serialize_sync_status(sync_status_impl()),
            R"({"on":false,"code":"","lastSynced":null,"error":null,"busy":false})");
}

}  // namespace
}  // namespace quintava
