// The assistant key commands against the real Secret Service of the test's
// private session (gnome-keyring, unlocked by scripts/test-session).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>

#include "core/handle.hpp"
#include "key_calls.hpp"
#include "platform/secret_store.hpp"
#include "support/temp_dir.hpp"

namespace quill::test {
namespace {

using item_list_ptr = g_list_ptr<g_object_unref>;

// The password scripts/test-session gave the private login keyring.
std::string keyring_password() {
  const char* password = std::getenv("QUILL_TEST_KEYRING_PASSWORD");
  if (!password) throw std::runtime_error("not inside scripts/test-session");
  return password;
}

g_object_ptr<SecretService> service() {
  g_error_ptr error;
  auto s =
      g_object_ptr<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
  if (!s) throw std::runtime_error(std::string("no secret service: ") + error->message);
  return s;
}

// Every item with the key's attributes, whatever schema made it.
item_list_ptr key_items(SecretSearchFlags extra = SECRET_SEARCH_NONE) {
  g_hash_table_ptr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>("Quillory"));
  g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>("assistant-api-key"));
  g_error_ptr error;
  item_list_ptr items(secret_service_search_sync(service().get(), nullptr, attributes.get(),
                                                 static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | extra), nullptr,
                                                 error.out()));
  if (error) throw std::runtime_error(error->message);
  return items;
}

std::string first_item_path() {
  auto items = key_items();
  return items ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(items.get()->data)) : "";
}

g_object_ptr<SecretCollection> default_collection() {
  g_error_ptr error;
  auto c = g_object_ptr<SecretCollection>::adopt(secret_collection_for_alias_sync(
      service().get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  if (!c) throw std::runtime_error("no default collection");
  return c;
}

void lock_default_collection() {
  auto c = default_collection();
  GList list{c.get(), nullptr, nullptr};
  g_error_ptr error;
  secret_service_lock_sync(service().get(), &list, nullptr, nullptr, error.out());
  if (error) throw std::runtime_error(error->message);
}

// gnome-keyring's own interface: unlocking without a prompt, which a test
// session has nobody to answer.
void unlock_default_collection() {
  std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(default_collection().get()));
  g_error_ptr error;
  auto bus = g_object_ptr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  g_variant_ptr opened(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
      g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, error.out()));
  if (!opened) throw std::runtime_error(error->message);
  const char* session = nullptr;
  g_variant_ptr output;
  g_variant_get(opened.get(), "(v&o)", output.out(), &session);
  std::string password = keyring_password();
  GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
  GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1);
  g_variant_ptr unlocked(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o(o@ay@ays))", path.c_str(), session, params, value, "text/plain"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!unlocked) throw std::runtime_error(error->message);
}

class SecretServiceKey : public ::testing::Test {
 protected:
  void SetUp() override { (void)platform::delete_secret("Quillory", "assistant-api-key"); }
  void TearDown() override { (void)platform::delete_secret("Quillory", "assistant-api-key"); }
};

TEST_F(SecretServiceKey, StoresOneItemAndReplacesItsSecretInPlace) {
  EXPECT_EQ(key_command("assistant_key_get"), ok());
  EXPECT_EQ(key_command("assistant_key_set", {{"value", "sk-ant-first"}}), ok());
  EXPECT_EQ(key_command("assistant_key_get"), ok("sk-ant-first"));
  std::string path = first_item_path();
  ASSERT_FALSE(path.empty());

  EXPECT_EQ(key_command("assistant_key_set", {{"value", "  sk-ant-second ✂ \n"}}), ok());
  EXPECT_EQ(key_command("assistant_key_get"), ok("  sk-ant-second ✂ \n"));
  auto items = key_items(SECRET_SEARCH_LOAD_SECRETS);
  ASSERT_EQ(g_list_length(items.get()), 1u);
  EXPECT_EQ(first_item_path(), path);

  // The item holds the exact bytes as text.
  handle<SecretValue*, secret_value_unref> value(secret_item_get_secret(SECRET_ITEM(items.get()->data)));
  ASSERT_TRUE(value);
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  EXPECT_EQ(std::string(data, length), "  sk-ant-second ✂ \n");
  EXPECT_STREQ(secret_value_get_content_type(value.get()), "text/plain");
  g_char_ptr label(secret_item_get_label(SECRET_ITEM(items.get()->data)));
  EXPECT_STREQ(label.get(), "Quillory");
}

TEST_F(SecretServiceKey, EmptyValueDeletesAndDeletingTwiceIsFine) {
  EXPECT_EQ(key_command("assistant_key_set", {{"value", ""}}), ok());
  EXPECT_EQ(key_command("assistant_key_set", {{"value", " "}}), ok());
  EXPECT_EQ(key_command("assistant_key_get"), ok(" "));
  EXPECT_EQ(key_command("assistant_key_set", {{"value", ""}}), ok());
  EXPECT_EQ(key_items().get(), nullptr);
  EXPECT_EQ(key_command("assistant_key_set", {{"value", "k"}}), ok());
  EXPECT_EQ(key_command("assistant_key_delete"), ok());
  EXPECT_EQ(key_command("assistant_key_delete"), ok());
  EXPECT_EQ(key_command("assistant_key_get"), ok());
}

TEST_F(SecretServiceKey, StoredBytesAreCheckedAsText) {
  ASSERT_TRUE(platform::store_secret("Quillory", "assistant-api-key", ""));
  EXPECT_EQ(key_command("assistant_key_get"), ok(""));
  ASSERT_TRUE(platform::store_secret("Quillory", "assistant-api-key", "sk-\xff\xfe"));
  EXPECT_EQ(key_command("assistant_key_get"), failed(unreadable_message));
  ASSERT_TRUE(platform::store_secret("Quillory", "assistant-api-key", std::string("a\0b", 3)));
  EXPECT_EQ(key_command("assistant_key_get"), ok(std::string("a\0b", 3)));
}

TEST_F(SecretServiceKey, AnItemDeletedMidwayIsNoFailure) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(key_command("assistant_key_set", {{"value", "k"}}), ok());
    auto get = send("assistant_key_get");
    auto del = send("assistant_key_delete");
    auto set = send("assistant_key_set", {{"value", "k2"}});
    auto del2 = send("assistant_key_delete");
    for (auto* f : {&get, &del, &set, &del2})
      ASSERT_EQ(f->wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto got = get.get();
    EXPECT_TRUE(got == ok("k") || got == ok("k2") || got == ok()) << got.value;
    EXPECT_EQ(del.get(), ok());
    EXPECT_EQ(set.get(), ok());
    EXPECT_EQ(del2.get(), ok());
  }
}

// The default collection stays locked for the life of the object.
class LockedKeyring {
 public:
  LockedKeyring() { lock_default_collection(); }
  ~LockedKeyring() {
    try {
      unlock_default_collection();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "could not unlock the keyring: " << e.what();
    }
  }
};

TEST_F(SecretServiceKey, LockedCollectionRefusesAccessWithoutPrompting) {
  ASSERT_EQ(key_command("assistant_key_set", {{"value", "kept"}}), ok());
  {
    LockedKeyring locked;
    EXPECT_EQ(key_command("assistant_key_get"), failed(access_message));
    EXPECT_EQ(key_command("assistant_key_set", {{"value", "new"}}), failed(access_message));
    EXPECT_EQ(key_command("assistant_key_delete"), failed(access_message));
  }
  ASSERT_EQ(key_command("assistant_key_get"), ok("kept"));
  ASSERT_EQ(key_command("assistant_key_delete"), ok());
  {
    // With no item, storing has to create one in the locked collection.
    LockedKeyring locked;
    EXPECT_EQ(key_command("assistant_key_set", {{"value", "new"}}), failed(access_message));
  }
  EXPECT_EQ(key_command("assistant_key_get"), ok());
}

// Runs the probe in a process of its own whose session bus is `address`.
std::string probe_with_bus(const std::string& address) {
  gchar** env = g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
  const gchar* argv[] = {QUILL_KEYCHAIN_PROBE, nullptr};
  g_char_ptr out;
  gint status = 0;
  g_error_ptr error;
  bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr, out.out(),
                          nullptr, &status, error.out());
  g_strfreev(env);
  if (!ran) throw std::runtime_error(error->message);
  return out.get();
}

TEST(NoSecretService, BusWithoutTheServiceOrNoBusRefusesAccess) {
  TempDir dir;
  auto config =
      dir.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir.path().string() +
                                R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  // No service folders: nothing can be started on demand on this bus.
  std::string config_arg = "--config-file=" + config.string();
  const gchar* argv[] = {"dbus-daemon", config_arg.c_str(), "--fork", "--print-address=1", "--print-pid=1", nullptr};
  g_char_ptr out;
  g_error_ptr error;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                           out.out(), nullptr, nullptr, error.out()));
  std::istringstream lines(out.get());
  std::string address;
  pid_t pid = 0;
  lines >> address >> pid;
  ASSERT_FALSE(address.empty());
  ASSERT_GT(pid, 0);

  std::string bare = probe_with_bus(address);
  std::string none = probe_with_bus("unix:path=" + (dir.path() / "no-bus").string());
  kill(pid, SIGTERM);

  EXPECT_EQ(bare, std::string("failed ") + access_message + "\n");
  EXPECT_EQ(none, std::string("failed ") + access_message + "\n");
}

}  // namespace
}  // namespace quill::test
