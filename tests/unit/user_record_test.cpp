// The caller's record: its fields and the load/save round trip on a real file.
#include "host/user_record.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/drop_file.hpp"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct UserListFile : ::testing::Test {
  std::string dir;
  std::string original;
  void SetUp() override {
    char pattern[] = "/tmp/zelvorin-unit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = std::string(pattern) + "/";
    for (int i = 0; i < 3 * 1024; ++i) original.push_back(static_cast<char>(i * 13 + 7));
    std::ofstream(dir + "USER.LST", std::ios::binary) << original;
    drop_info = DropInfo{};
    drop_info.data_dir = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

}  // namespace

TEST_F(UserListFile, RoundTripLeavesTheFileUnchanged) {
  for (uint16_t user : {0, 1, 2}) {
    drop_info.user_number = user;
    load_user_record();
    EXPECT_EQ(0, std::memcmp(user_record.bytes, original.data() + user * 1024, 1024));
    UpdateFile file = open_user_list_for_save();
    save_user_record(file);
    EXPECT_EQ(read_all(dir + "USER.LST"), original);
  }
}

TEST_F(UserListFile, ChangingTheFieldsTouchesOnlyTheirBytes) {
  drop_info.user_number = 1;
  load_user_record();
  set_deposited_minutes(user_record, 0x1234);
  set_extra_seconds(user_record, -600.0f);
  UpdateFile file = open_user_list_for_save();
  save_user_record(file);
  std::string after = read_all(dir + "USER.LST");
  ASSERT_EQ(after.size(), original.size());
  for (size_t i = 0; i < after.size(); ++i) {
    bool field = (i >= 1024 + 732 && i < 1024 + 734) || (i >= 1024 + 872 && i < 1024 + 876);
    if (!field) {
      EXPECT_EQ(after[i], original[i]) << "offset " << i;
    }
  }
  EXPECT_EQ(static_cast<unsigned char>(after[1024 + 732]), 0x34);
  EXPECT_EQ(static_cast<unsigned char>(after[1024 + 733]), 0x12);
  float extra = -600.0f;
  EXPECT_EQ(0, std::memcmp(after.data() + 1024 + 872, &extra, 4));
}

TEST(UserRecordFields, AreLittleEndian) {
  UserRecord record;
  record.bytes[732] = 0xFF;
  record.bytes[733] = 0x00;
  float today = 600.0f;
  std::memcpy(record.bytes + 868, &today, 4);
  EXPECT_EQ(deposited_minutes(record), 255);
  EXPECT_EQ(seconds_on_today(record), 600.0f);
  set_extra_seconds(record, 1.5f);
  EXPECT_EQ(extra_seconds(record), 1.5f);
}

TEST(UserListPath, IsTheDataDirectoryFollowedByTheFileName) {
  drop_info.data_dir = "C:\\BBS\\DATA\\";
  EXPECT_EQ(user_list_path(), "C:\\BBS\\DATA\\USER.LST");
}
