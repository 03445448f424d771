#include <gtest/gtest.h>

#include "config/secrets.hpp"
#include "platform/secrets.hpp"

namespace velmora {
namespace {

TEST(Win32Secrets, SealedBlobOpensAgain) {
  for (const std::string& plain : {std::string("sk-test-123"), std::string("ключ с пробелом"), std::string("\0binary\xff", 8)}) {
    const auto blob = platform::seal_secret(plain);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->find(plain), std::string::npos);  // not kept in clear
    EXPECT_EQ(platform::open_secret(*blob), plain);
  }
}

TEST(Win32Secrets, CutOrForeignBlobDoesNotOpen) {
  auto blob = platform::seal_secret("sk-test-123");
  ASSERT_TRUE(blob);
  EXPECT_EQ(platform::open_secret(blob->substr(0, blob->size() / 2)), std::nullopt);
  EXPECT_EQ(platform::open_secret("not a blob"), std::nullopt);
}

// The stored form: "dpapi:" and the Base64 of the protected blob; a damaged value reads as empty.
TEST(Win32Secrets, StoredValuesCarryTheDpapiPrefix) {
  const std::string stored = config::protect("sk-Пароль");
  ASSERT_TRUE(stored.starts_with("dpapi:"));
  EXPECT_EQ(config::unprotect(stored), "sk-Пароль");
  EXPECT_EQ(config::unprotect("dpapi:AAAA"), "");
  EXPECT_EQ(config::unprotect("clear-text"), "clear-text");
}

}  // namespace
}  // namespace velmora
