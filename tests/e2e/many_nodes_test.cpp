// Many nodes at once: 32 visits, each for its own user, share one USER.LST and one log.
// Every record must hold exactly what its own visit did, no other byte may change, and
// the log must hold every entry whole, each visit's in its own order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "harness.hpp"

namespace {

constexpr int kRecords = 40;
constexpr int kVisits = 32;
constexpr int kTransactions = 20;
constexpr int kFirstUser = 4;  // users 4 to 35 call; the records around them are left alone

const std::string kEntryStart = log_entry("").substr(2);  // an entry after the CR LF that starts it

// What one visit types and what it must leave behind.
struct Plan {
  unsigned user;
  uint16_t start_deposited, end_deposited;
  float start_extra, end_extra;
  std::string keys;
  std::vector<std::string> entries;  // the log texts of its confirmed transactions, in order
};

// A visit's amounts come from its own range of eight, so every log entry names its visit.
// Every amount passes the limits; one confirmation in five is declined.
Plan make_plan(int visit, std::mt19937& random) {
  Plan plan{};
  plan.user = static_cast<unsigned>(kFirstUser + visit);
  plan.start_deposited = static_cast<uint16_t>(random() % 8);
  plan.start_extra = -7.25f * static_cast<float>(visit);
  unsigned deposited = plan.start_deposited;
  float extra = plan.start_extra;
  for (int t = 0; t < kTransactions; ++t) {
    std::vector<std::pair<bool, unsigned>> possible;  // deposit?, minutes
    for (unsigned m = 8u * visit; m < 8u * visit + 8; ++m) {
      if (deposited + m <= 255) possible.push_back({true, m});
      if (m <= deposited) possible.push_back({false, m});
    }
    auto [deposit, minutes] = possible[random() % possible.size()];
    bool confirmed = random() % 5 != 0;
    plan.keys += deposit ? 'd' : 'w';
    plan.keys += std::to_string(minutes);
    plan.keys += '\r';
    plan.keys += confirmed ? 'y' : 'n';
    if (!confirmed) continue;
    double seconds = minutes * 60.0;
    deposited = deposit ? deposited + minutes : deposited - minutes;
    extra = static_cast<float>(deposit ? double{extra} - seconds : double{extra} + seconds);
    std::string event = (deposit ? "Made Deposit of " : "Made Withdrawal of ") +
                        std::to_string(minutes) + " minutes";
    plan.entries.push_back(log_entry(event).substr(2));
  }
  plan.keys += "q";
  plan.end_deposited = static_cast<uint16_t>(deposited);
  plan.end_extra = extra;
  return plan;
}

TEST(ManyNodes, ThirtyTwoVisitsShareOneUserListAndOneLog) {
  HostDir host;
  std::mt19937 random(32);
  std::vector<Plan> plans;
  std::string users;
  for (int user = 0; user < kRecords; ++user)
    users += user_record_bytes(user, static_cast<uint16_t>(user * 3), 60.0f * user, -1.5f * user);
  std::string expected_users = users;
  for (int visit = 0; visit < kVisits; ++visit) {
    plans.push_back(make_plan(visit, random));
    const Plan& plan = plans.back();
    set_record_fields(users, plan.user, plan.start_deposited, plan.start_extra);
    set_record_fields(expected_users, plan.user, plan.end_deposited, plan.end_extra);
  }
  host.write("data/USER.LST", users);
  host.write("logs/ACTIVITY.LOG", kEarlierEntries);
  for (int visit = 0; visit < kVisits; ++visit)
    host.write("DOOR" + std::to_string(visit) + ".SYS",
               drop_file_bytes({.user_number = std::to_string(plans[visit].user),
                                .seconds_left = "30000",
                                .log_dir = host.path("logs/"),
                                .data_dir = host.path("data/")}));

  // Start every door first, then let them all go at once.
  std::vector<std::unique_ptr<Caller>> visits;
  for (int visit = 0; visit < kVisits; ++visit) {
    std::string drop = host.path("DOOR" + std::to_string(visit) + ".SYS");
    visits.push_back(std::make_unique<Caller>(Connection::pipes, std::vector<std::string>{drop}));
  }
  for (int visit = 0; visit < kVisits; ++visit) visits[visit]->type(plans[visit].keys);
  for (int visit = 0; visit < kVisits; ++visit) {
    RunResult r = visits[visit]->finish(20000);
    EXPECT_EQ(r.status, 0) << "visit " << visit;
    EXPECT_NE(r.output.find("Thank you for using"), std::string::npos) << "visit " << visit;
  }

  std::string list = host.read("data/USER.LST");
  ASSERT_EQ(list.size(), expected_users.size());
  for (int user = 0; user < kRecords; ++user) {
    size_t at = user * kRecordBytes;
    EXPECT_EQ(list.substr(at, kRecordBytes), expected_users.substr(at, kRecordBytes))
        << "user " << user;
  }

  // The log: what was there, then pieces each starting with CR LF; each piece is either
  // an empty closing entry or a whole entry, and an entry's amount names its visit.
  std::string log = host.read("logs/ACTIVITY.LOG");
  ASSERT_EQ(log.compare(0, kEarlierEntries.size(), kEarlierEntries), 0);
  std::vector<std::vector<std::string>> seen(kVisits);
  int closings = 0;
  size_t at = 15;
  while (at < log.size()) {
    ASSERT_EQ(log.compare(at, 2, "\r\n"), 0) << "at byte " << at;
    size_t end = log.find("\r\n", at + 2);
    std::string piece =
        log.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    at = end == std::string::npos ? log.size() : end;
    if (piece.empty()) {
      ++closings;
      continue;
    }
    size_t digits = piece.find_first_of("0123456789", kEntryStart.size());
    ASSERT_EQ(piece.compare(0, kEntryStart.size(), kEntryStart), 0) << piece;
    ASSERT_NE(digits, std::string::npos) << piece;
    long visit = std::strtol(piece.c_str() + digits, nullptr, 10) / 8;
    ASSERT_LT(visit, kVisits) << piece;
    seen[visit].push_back(piece);
  }
  EXPECT_EQ(closings, kVisits);
  for (int visit = 0; visit < kVisits; ++visit)
    EXPECT_EQ(seen[visit], plans[visit].entries) << "visit " << visit;
}

}  // namespace
