#include "sync_server/held_polls.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/core/mutex.h"
#include "support/test_support.h"

namespace quorel::tools {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The answers the held polls got, by the name of the poll.
class Replies {
 public:
  struct Reply {
    Answer answer;
    base::TimePoint at;
  };

  HeldPolls::Reply To(std::string name) {
    return [this, name = std::move(name)](const Answer& answer) {
      std::lock_guard lock(mutex_);
      EXPECT_FALSE(replies_.contains(name)) << name << " answered twice";
      replies_.emplace(name, Reply{answer, base::Clock::now()});
    };
  }

  [[nodiscard]] std::optional<Reply> Of(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = replies_.find(name);
    return it == replies_.end() ? std::nullopt : std::optional<Reply>(it->second);
  }

  [[nodiscard]] std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return replies_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
};

constexpr base::Duration kPollTimeout = seconds(20);

// A moment that makes a poll held at it due `left` from now.
Moment DueIn(base::Duration left) {
  Moment moment = Moment::Now();
  moment.steady -= kPollTimeout - left;
  return moment;
}

class HeldPollsTest : public ::testing::Test {
 protected:
  // Makes contact for the device and holds its poll, answered into replies_ under `device`.
  void Hold(const std::string& device, bool supports_binary = true, const Moment& now = Moment::Now(),
            base::CancelRegistration registration = {}) {
    Hold(polls_.NewTicket(), device, supports_binary, now, std::move(registration));
  }

  void Hold(std::uint64_t ticket, const std::string& device, bool supports_binary, const Moment& now,
            base::CancelRegistration registration) {
    const base::MutexLock lock(polls_.Mutex());
    ASSERT_TRUE(polls_.Store().Contact(Hello{device, device + " name", "linux", 0, std::nullopt}, now));
    HeldPolls::Reply reply = replies_.To(device);
    ASSERT_TRUE(
        polls_.Hold(ticket, {device, supports_binary}, now, std::move(reply), std::move(registration)));
  }

  // An upload from `device`, then the polls it wakes, answered.
  std::size_t UploadAndWake(const std::string& device, std::string kind) {
    const Moment now = Moment::Now();
    std::vector<HeldPolls::Answered> woken;
    {
      const base::MutexLock lock(polls_.Mutex());
      SyncStore& store = polls_.Store();
      EXPECT_TRUE(store.Contact(Hello{device, device + " name", "linux", 0, std::nullopt}, now));
      const UploadResult result = store.AddUpload(device, 0, Upload{std::move(kind), 1, "{}", true}, now);
      EXPECT_EQ(result.verdict, UploadVerdict::kAccepted);
      woken = polls_.TakePending(now);
    }
    for (const HeldPolls::Answered& poll : woken) poll.Send();
    return woken.size();
  }

  // Whether the store counts a poll of `device` as held.
  bool Waiting(const std::string& device) {
    const base::MutexLock lock(polls_.Mutex());
    for (const DeviceView& view : polls_.Store().Devices(Moment::Now())) {
      if (view.id == device) return view.waiting;
    }
    ADD_FAILURE() << "unknown device " << device;
    return false;
  }

  // Declared first: the registry answers what it still holds when it ends.
  Replies replies_;
  HeldPolls polls_{StoreSettings{}, kPollTimeout};
};

TEST_F(HeldPollsTest, NewItemWakesThePollsItIsPendingFor) {
  Hold("binary");
  Hold("text only", false);
  Hold("uploader");
  EXPECT_EQ(polls_.Count(), 3U);
  EXPECT_TRUE(Waiting("binary"));

  // An image is pending only for the poll that takes any item, a text then for the text-only one
  // as well; the uploader is never handed its own item.
  const struct {
    const char* kind;
    const char* woken;
    std::size_t still_held;
  } uploads[] = {{"image", "binary", 2}, {"text", "text only", 1}};
  for (const auto& upload : uploads) {
    SCOPED_TRACE(upload.kind);
    EXPECT_EQ(UploadAndWake("uploader", upload.kind), 1U);
    const auto reply = replies_.Of(upload.woken);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->answer.enabled);
    ASSERT_NE(reply->answer.pending, nullptr);
    EXPECT_EQ(reply->answer.pending->kind, upload.kind);
    EXPECT_EQ(polls_.Count(), upload.still_held);
    EXPECT_FALSE(Waiting(upload.woken));
  }
  EXPECT_TRUE(Waiting("uploader"));
  EXPECT_FALSE(replies_.Of("uploader").has_value());
}

TEST_F(HeldPollsTest, PollIsAnsweredAtItsDeadlineAndNotBefore) {
  // The poll that is due at once is answered by the timer, which then waits for the late one's
  // deadline: a poll held after it with an earlier deadline must cut that wait short.
  Hold("late");
  Hold("due", true, DueIn(base::Duration::zero()));
  ASSERT_TRUE(testing::WaitUntil([&] { return replies_.Of("due").has_value(); }));
  const Moment early_moment = DueIn(milliseconds(100));
  Hold("early", true, early_moment);

  ASSERT_TRUE(testing::WaitUntil([&] { return replies_.Of("early").has_value(); }));
  const auto early = replies_.Of("early");
  EXPECT_GE(early->at, early_moment.steady + kPollTimeout);
  EXPECT_TRUE(early->answer.enabled);
  EXPECT_EQ(early->answer.pending, nullptr);
  EXPECT_EQ(polls_.Count(), 1U);
  EXPECT_FALSE(Waiting("early"));
  EXPECT_FALSE(replies_.Of("late").has_value());
}

TEST_F(HeldPollsTest, ReleaseAnswersEveryPollAndRefusesLaterOnes) {
  Hold("a");
  Hold("b");

  polls_.ReleaseAll();

  EXPECT_EQ(replies_.Count(), 2U);
  ASSERT_TRUE(replies_.Of("a").has_value());
  EXPECT_TRUE(replies_.Of("a")->answer.enabled);
  EXPECT_EQ(polls_.Count(), 0U);
  EXPECT_FALSE(Waiting("a"));

  // A later poll is the caller's to answer, with its reply and registration left to it.
  const Moment now = Moment::Now();
  bool called = false;
  HeldPolls::Reply reply = [&called](const Answer&) { called = true; };
  base::CancelRegistration registration;
  const std::uint64_t ticket = polls_.NewTicket();
  {
    const base::MutexLock lock(polls_.Mutex());
    EXPECT_FALSE(polls_.Hold(ticket, {"c", true}, now, std::move(reply), std::move(registration)));
  }
  ASSERT_TRUE(reply);
  reply(Answer{});
  EXPECT_TRUE(called);
  EXPECT_EQ(polls_.Count(), 0U);
}

TEST_F(HeldPollsTest, PollWhosePeerWentAwayIsDroppedUnanswered) {
  base::CancelScope peer(base::Context::Background());
  const std::uint64_t ticket = polls_.NewTicket();
  auto registration = peer.GetContext().OnCancel([this, ticket] { polls_.Abandon(ticket); });
  Hold(ticket, "gone", true, Moment::Now(), std::move(registration));
  Hold("staying");
  ASSERT_EQ(polls_.Count(), 2U);

  peer.Cancel();

  EXPECT_EQ(polls_.Count(), 1U);
  EXPECT_FALSE(Waiting("gone"));
  // Neither a new item nor the end of the registry answers it; the other poll is not touched.
  EXPECT_EQ(UploadAndWake("uploader", "text"), 1U);
  polls_.Abandon(ticket);
  polls_.ReleaseAll();
  EXPECT_FALSE(replies_.Of("gone").has_value());
  EXPECT_TRUE(replies_.Of("staying").has_value());
}

}  // namespace
}  // namespace quorel::tools
