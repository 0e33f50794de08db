#include "device/device.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/machine_id.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HomeTest;
using testkit::slurp;

class DeviceKey : public HomeTest {
 protected:
  fs::path device_file() const { return home.root() / ".kavio" / "device.json"; }

  // A machine identity that counts how often it is asked for.
  MachineIdentityFn identity(std::string id) {
    return [this, id]() -> std::expected<std::string, std::string> {
      ++identity_calls;
      return id;
    };
  }
  int identity_calls = 0;
};

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  auto digest = sha256_digest("abc");
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ((*digest)[0], 0xba);
  EXPECT_EQ((*digest)[31], 0xad);
}

TEST_F(DeviceKey, DerivedOnceStoredPrivatelyAndStable) {
  EXPECT_EQ(device_json_path(), device_file());
  auto key = device_key_from(identity("0123456789abcdef0123456789abcdef"));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->size(), kDeviceKeyLength);
  EXPECT_EQ(*key, "sk-" + sha256_hex("kavio:0123456789abcdef0123456789abcdef").value());
  EXPECT_EQ(identity_calls, 1);

  auto doc = nlohmann::json::parse(slurp(device_file()));
  EXPECT_EQ(doc["key"], *key);
  EXPECT_EQ(doc["machine_guid"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(doc["note"], "Kavio 设备指纹 Key（zeplon云）。同一台电脑恒定，删除后会按指纹重新生成同一个。");
  EXPECT_TRUE(slurp(device_file()).starts_with("{\n  \"key\": "));
  struct stat st{};
  ASSERT_EQ(::stat(device_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The second call only reads the file.
  EXPECT_EQ(device_key_from(identity("0123456789abcdef0123456789abcdef")), *key);
  EXPECT_EQ(identity_calls, 1);

  // Deleting the file gives the same key back; another machine gets another key.
  fs::remove(device_file());
  EXPECT_EQ(device_key_from(identity("0123456789abcdef0123456789abcdef")), *key);
  fs::remove(device_file());
  auto other = device_key_from(identity("fedcba9876543210fedcba9876543210"));
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *key);
}

TEST_F(DeviceKey, StoredCandidates) {
  const std::string good = "sk-" + std::string(64, 'f');
  struct Case {
    const char* what;
    std::string file;
    bool used;  // the stored key is returned without asking for the identity
  } cases[] = {
      {"valid JSON", R"({"key": ")" + good + R"("})", true},
      {"not JSON, trailing comma", "{\n  \"key\": \"" + good + "\",\n}", true},
      {"one character short", R"({"key": ")" + good.substr(0, 66) + R"("})", false},
      {"wrong prefix", R"({"key": "xx-)" + std::string(64, 'f') + R"("})", false},
      {"key a number", R"({"key": 5})", false},
      {"valid JSON, not an object", R"([")" + good + R"("])", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    home.write_file(".kavio/device.json", c.file);
    identity_calls = 0;
    auto key = device_key_from(identity("machine-1"));
    ASSERT_TRUE(key) << c.what;
    if (c.used) {
      EXPECT_EQ(*key, good) << c.what;
      EXPECT_EQ(identity_calls, 0) << c.what;
    } else {
      EXPECT_EQ(*key, "sk-" + sha256_hex("kavio:machine-1").value()) << c.what;
      EXPECT_EQ(identity_calls, 1) << c.what;
      EXPECT_EQ(nlohmann::json::parse(slurp(device_file()))["key"], *key) << c.what;  // rewritten
    }
  }
}

TEST_F(DeviceKey, StoredKeyFileIsMadePrivate) {
  auto file = home.write_file(".kavio/device.json", R"({"key": "sk-)" + std::string(64, 'a') + R"("})");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(device_key_from(identity("m")));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Without a readable identity there is no key: a shared stand-in identity would
// give every such machine the same key and balance.
TEST_F(DeviceKey, NoIdentityIsAnError) {
  MachineIdentityFn cases[] = {
      [] { return std::expected<std::string, std::string>(std::unexpected("/etc/machine-id: gone")); },
      [] { return std::expected<std::string, std::string>(" \n"); },
  };
  for (const auto& source : cases) {
    auto key = device_key_from(source);
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().starts_with("读取 IOPlatformUUID 失败")) << key.error();
    EXPECT_FALSE(fs::exists(device_file()));
  }
}

TEST_F(DeviceKey, MachineIdFiles) {
  auto missing = home.root() / "none";
  auto blank = home.write_file("ids/blank", " \n");
  auto dbus = home.write_file("ids/dbus", "  4c4c4544004d3510804ac4c04f4e3332\n");
  auto etc = home.write_file("ids/etc", "aaaabbbbccccddddeeeeffff00001111\n");

  EXPECT_EQ(read_machine_id({etc, dbus}), "aaaabbbbccccddddeeeeffff00001111");
  EXPECT_EQ(read_machine_id({missing, blank, dbus}), "4c4c4544004d3510804ac4c04f4e3332");
  auto none = read_machine_id({missing, blank});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find(missing.string()), std::string::npos);
  EXPECT_NE(none.error().find(blank.string()), std::string::npos);
  EXPECT_FALSE(read_machine_id({}));
  EXPECT_EQ(machine_id_files(), (std::vector<fs::path>{"/etc/machine-id", "/var/lib/dbus/machine-id"}));
}

TEST(ReadQuotedField, Cases) {
  struct Case {
    std::string text;
    std::string name;
    std::optional<std::string> value;
  } cases[] = {
      {R"({"name" : "a\"b\\c\n"})", "name", "a\"b\\cn"},
      {R"({"name" : "a\"b"})", "x", std::nullopt},
      {R"({"name": 12})", "name", std::nullopt},
      {R"({"name": "open)", "name", std::nullopt},
      {R"({"name"  "v"})", "name", std::nullopt},
      {"{\"k\":\n\t\"v\",}", "k", "v"},
      {R"({"key": "first", "key": "second"})", "key", "first"},
      {R"({"nokey": "x", "key": "y"})", "key", "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_quoted_field(c.text, c.name), c.value) << c.text;
}

}  // namespace
}  // namespace kavio
