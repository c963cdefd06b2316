// What retry tests need from the sandbox: busy answers that say when to come back, failures on a
// share of the calls, and the store that tells how often each file arrived.
#include <gtest/gtest.h>

#include "FlickrWire.h"

namespace skylift::test {
namespace {

using namespace flickr;

const Fields kGetFrob = Signed("flickr.auth.getFrob", {});

TEST(RetryInjection, BusyAnswersSayWhenToComeBack) {
  Sandbox sb;
  struct Case {
    Fields rule;
    int status;
    const char* retryAfter;  // "" for no header
  };
  const std::vector<Case> cases = {
      {{{"mode", "http429"}}, 429, "1"},
      {{{"mode", "http429"}, {"retry_after", "7"}}, 429, "7"},
      {{{"mode", "http503"}}, 503, ""},
      {{{"mode", "http503"}, {"retry_after", "Wed, 21 Oct 2015 07:28:00 GMT"}},
       503,
       "Wed, 21 Oct 2015 07:28:00 GMT"},
      {{{"mode", "http500"}, {"retry_after", "2"}}, 500, "2"},
  };
  const Grant g = GrantToken(sb, "alice");
  for (const auto& c : cases) {
    for (const std::string op : {"flickr.auth.getFrob", "upload"}) {
      SCOPED_TRACE(op + " " + c.rule[0].second + " " + c.retryAfter);
      Fields fields = {{"fail", op}};
      fields.insert(fields.end(), c.rule.begin(), c.rule.end());
      sb.Control(fields);
      UploadForm form;
      form.token = g.token;
      form.bytes = "\xFF\xD8\xFF picture";
      const HttpReply r = op == "upload" ? Upload(sb, form) : Rest(sb, kGetFrob);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.header("Retry-After"), c.retryAfter);
      // One call only: the next one goes through.
      EXPECT_EQ((op == "upload" ? Upload(sb, form) : Rest(sb, kGetFrob)).status, 200);
    }
  }
  // The failed uploads left nothing behind; the ones that went through are stored.
  EXPECT_EQ(sb.Store().size(), cases.size());
}

// Which of `calls` calls of getFrob fail (1-based), with the rule given.
std::vector<int> FailingCalls(const Sandbox& sb, Fields rule, int calls) {
  rule.insert(rule.begin(), {"fail", "flickr.auth.getFrob"});
  sb.Control(rule);
  std::vector<int> failed;
  for (int i = 1; i <= calls; ++i)
    if (Rest(sb, kGetFrob).status != 200) failed.push_back(i);
  return failed;
}

TEST(RetryInjection, EveryNthCallOrASeededShareOfTheCallsFails) {
  Sandbox sb;
  EXPECT_EQ(FailingCalls(sb, {{"mode", "http503"}, {"every", "3"}}, 10), (std::vector<int>{3, 6, 9}));
  // Set again, the count of calls starts anew; a count limits the failures.
  EXPECT_EQ(FailingCalls(sb, {{"mode", "http503"}, {"every", "2"}, {"count", "2"}}, 10),
            (std::vector<int>{2, 4}));

  const Fields third = {{"mode", "http429"}, {"retry_after", "0"}, {"share", "0.34"}, {"share_seed", "5"}};
  const std::vector<int> first = FailingCalls(sb, third, 90);
  EXPECT_GT(first.size(), 15u);
  EXPECT_LT(first.size(), 45u);
  EXPECT_EQ(FailingCalls(sb, third, 90), first);  // the same seed, the same calls
  Fields otherSeed = third;
  otherSeed.back().second = "6";
  EXPECT_NE(FailingCalls(sb, otherSeed, 90), first);

  sb.Control({{"fail", "flickr.auth.getFrob"}, {"count", "0"}});
  EXPECT_TRUE(FailingCalls(sb, {{"mode", "http503"}, {"count", "0"}}, 5).empty());
}

TEST(RetryInjection, AnyOperationOfAServiceCanFailWhereItHasNoRuleOfItsOwn) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "alice");
  const Fields checkToken = Signed("flickr.auth.checkToken", {{"auth_token", g.token}});
  sb.Control({{"fail", "*"}, {"mode", "reset"}, {"every", "2"}});
  // One count over every operation: the second and fourth calls fail, whichever they are.
  EXPECT_TRUE(IsOk(Rest(sb, kGetFrob)));
  EXPECT_TRUE(Rest(sb, checkToken).incomplete);
  EXPECT_TRUE(IsOk(Rest(sb, checkToken)));
  UploadForm form;
  form.token = g.token;
  form.bytes = "\xFF\xD8\xFF picture";
  EXPECT_EQ(Upload(sb, form).status, 0);
  // A rule of its own wins over the one for any operation.
  sb.Control({{"fail", "flickr.auth.getFrob"}, {"mode", "http503"}, {"count", "-1"}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Rest(sb, kGetFrob).status, 503);
  // Other services are not touched.
  sb.Control({{"fail", "*"}, {"count", "0"}});
  sb.Control({{"fail", "*"}, {"service", "facebook"}, {"mode", "http503"}, {"count", "-1"}});
  EXPECT_TRUE(IsOk(Rest(sb, checkToken)));
}

TEST(RetryInjection, AnUploadWhoseAnswerIsLostIsStoredAllTheSame) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "alice");
  UploadForm form;
  form.token = g.token;
  form.bytes = "\xFF\xD8\xFF picture";
  sb.Control({{"fail", "upload"}, {"mode", "lost"}});
  const HttpReply lost = Upload(sb, form);
  EXPECT_EQ(lost.status, 0);
  EXPECT_TRUE(lost.incomplete);
  ASSERT_EQ(sb.Store().size(), 1u);
  // Sent again without looking, it arrives twice.
  EXPECT_TRUE(Upload(sb, form).status == 200);
  const auto store = sb.Store();
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(ArrivalsByContent(store).at(store[0].sha256), 2);
  // Other calls lose their answer as a reset does.
  sb.Control({{"fail", "flickr.auth.getFrob"}, {"mode", "lost"}});
  EXPECT_TRUE(Rest(sb, kGetFrob).incomplete);
}

TEST(RetryInjection, ControlRefusesRulesItCannotKeep) {
  Sandbox sb;
  const std::vector<Fields> refused = {
      {{"retry_after", "1\r\nX-Injected: yes"}},
      {{"retry_after", ""}},
      {{"retry_after", std::string(65, '1')}},
      {{"every", "0"}},
      {{"every", "three"}},
      {{"every", "-3"}},
      {{"share", "0"}},
      {{"share", "1.5"}},
      {{"share", "a third"}},
      {{"share", "0.3x"}},
      {{"share", "0.3"}, {"share_seed", "-1"}},
  };
  for (Fields f : refused) {
    SCOPED_TRACE(f[0].first + "=" + f[0].second);
    f.insert(f.begin(), {"fail", "upload"});
    EXPECT_THROW(sb.Control(f), std::runtime_error);
  }
  // Nothing half-set was left: uploads go through.
  const Grant g = GrantToken(sb, "alice");
  UploadForm form;
  form.token = g.token;
  form.bytes = "\xFF\xD8\xFF picture";
  EXPECT_EQ(Upload(sb, form).status, 200);
}

TEST(RetryInjection, TheStoreTellsHowOftenEachFileArrived) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "alice");
  const auto sets = ParseFlatJson(sb.Control({{"photoset", "Boats"}, {"user", "alice"}}));
  UploadForm harbour;
  harbour.token = g.token;
  harbour.fileName = harbour.title = "harbour.jpg";
  harbour.bytes = "\xFF\xD8\xFF harbour";
  UploadForm boats = harbour;
  boats.fileName = boats.title = "boats.jpg";
  boats.bytes = "\xFF\xD8\xFF boats";
  std::vector<std::string> ids;
  for (const UploadForm* f : {&harbour, &boats, &harbour})
    ids.push_back(Text(Upload(sb, *f).body, "photoid"));
  // In a set as well as sent twice: the set does not make it a further arrival.
  ASSERT_TRUE(IsOk(Rest(sb, Signed("flickr.photosets.addPhoto",
                                   {{"photo_id", ids[1]}, {"photoset_id", sets.at("id")}}, g.token))));

  const auto store = sb.Store();
  ASSERT_EQ(store.size(), 3u);
  auto sha = [](const std::string& bytes) {
    Digest d(DigestAlgorithm::Sha256);
    d.Update(bytes);
    return HexOf(d.Finish());
  };
  EXPECT_EQ(ArrivalsByContent(store),
            (std::map<std::string, int>{{sha(harbour.bytes), 2}, {sha(boats.bytes), 1}}));
  for (size_t i = 0; i < store.size(); ++i) {
    SCOPED_TRACE(i);
    const StoredPhoto& p = store[i];
    EXPECT_EQ(p.service, "flickr");
    EXPECT_EQ(p.user, "alice");
    const bool isBoats = p.id == ids[1];
    EXPECT_EQ(p.name, isBoats ? "boats.jpg" : "harbour.jpg");
    EXPECT_EQ(p.size, (isBoats ? boats : harbour).bytes.size());
    EXPECT_EQ(p.albums, (std::vector<std::string>{isBoats ? sets.at("id") : "default"}));
  }
}

}  // namespace
}  // namespace skylift::test
