/*
 * Checks the cloud speech client against a fake HTTP server on the loopback address: what each
 * call sends, how it reads replies, and when it retries, falls back or gives up. Most tests script
 * replies by path, run one coroutine to its end and then inspect the recorded requests. FakeTime
 * stands in for waits and clock, so the retry and cool-down tests that use it take no real waiting
 * time. Some state outlives a test, namely model cool-downs, the pinned Groq address and the
 * stored key, so tests that touch it must not disturb each other.
 */
#include "speech/api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/build_settings.h"
#include "common/http_client.h"
#include "records/credentials.h"
#include "testing/fake_openai.h"
#include "testing/gate.h"
#include "speech/local.h"
#include "testing/run_task.h"
#include "testing/settings_test_support.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;
using testing::FakeOpenAi;
using testing::ScriptedReply;
using testing::chat_reply;
using testing::run_task;

using Kind = ApiError::Kind;

// 1600 samples are 0.1 s at 16 kHz, which makes a WAV of 44 + 3200 = 3244 bytes.
const std::vector<float> kSamples(1600, 0.1f);

// Records the waits instead of waiting, and lets a test move the clock.
Task<void> no_wait() { co_return; }

// The hooks hold a pointer to this object, so it must stay in place and outlive each call that was
// given them. A recorded wait does not advance `at`; a test that needs time to pass adds to it by
// hand.
struct FakeTime {
  std::vector<std::chrono::milliseconds> waits;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();

  CloudHooks hooks() {
    CloudHooks h;
    // The wait is recorded when the hook is called, before the returned task is awaited, so
    // `waits` keeps the order of the calls.
    h.sleep = [this](std::chrono::milliseconds d) {
      waits.push_back(d);
      return no_wait();
    };
    // Reads `at` at each call, so hooks handed out earlier also see a clock that the test has
    // moved since.
    h.now = [this] { return at; };
    return h;
  }
};

// The fields are, in order, base URL, API key, and the transcription, cleanup and smart models.
// The three model names differ, so a mix-up between them shows in the recorded request.
ProviderConfig fake_config(const FakeOpenAi& fake, const std::string& prefix = "/v1") {
  return {fake.base_url(prefix), "sk-test", "whisper-1", "cleanup-model", "smart-model"};
}

std::string closed_url() { return "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1"; }

TEST(ApiErrorMessage, FixedTextsAndTheCutBody) {
  std::string long_body(300, 'x');
  // The body is cut by characters, not bytes. Each of these letters takes two bytes in UTF-8, so
  // 130 of them are 260 bytes and the 120 that remain are 240; a cut at 120 bytes would leave just
  // 60 letters.
  std::string multibyte;
  for (int i = 0; i < 130; ++i) multibyte += "é";
  struct Case {
    ApiError error;
    std::string text;
  };
  const Case cases[] = {
      {ApiError::missing_key(), "Add an API key in Settings"},
      {ApiError::http_status(401, "nope"), "Your API key was rejected. Check it in Settings"},
      {ApiError::http_status(429, "slow down"), "Rate limit reached. Try again in a moment"},
      {ApiError::http_status(503, "busy"), "The speech service returned an error (503): busy"},
      {ApiError::http_status(400, long_body), "The speech service returned an error (400): " + long_body.substr(0, 120)},
      {ApiError::http_status(400, multibyte),
       "The speech service returned an error (400): " + multibyte.substr(0, 240)},
      {ApiError::network("Could not connect"), "No connection: Could not connect"},
      {ApiError::bad_reply(), "Unexpected reply from the speech service"},
  };
  for (const auto& c : cases) EXPECT_EQ(api_error_message(c.error), c.text);
}

TEST(ApiTranscribe, SendsTheFormInOrderWithBearerAndReturnsTheReply) {
  FakeOpenAi fake;
  // Scripts are keyed by the path without the prefix, while the recorded request below carries the
  // full path with "/v1".
  fake.script("/audio/transcriptions", {{200, R"({"text":"hello","language":"english"})"}});
  std::vector<std::string> dictionary{"Quintava", "Kubernetes"};

  // The final `true` asks for word times, which adds the two timestamp_granularities[] parts; the
  // next test passes `false` and expects neither.
  auto reply = run_task(transcribe_cloud(fake_config(fake), kSamples, "hi", dictionary, true));

  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value()["language"], "english");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/audio/transcriptions");
  EXPECT_EQ(requests[0].authorization, "Bearer sk-test");
  // ElementsAre fixes order and number, so an extra, missing or moved form part fails here. The
  // file appears in this list as a placeholder, which is why its type, tag and size are checked
  // separately below.
  EXPECT_THAT(requests[0].fields(),
              ElementsAre(Pair("file", "<audio.wav>"), Pair("model", "whisper-1"),
                          Pair("response_format", "verbose_json"), Pair("temperature", "0"),
                          Pair("timestamp_granularities[]", "segment"), Pair("timestamp_granularities[]", "word"),
                          Pair("language", "hi"), Pair("prompt", transcription_prompt("hi", dictionary))));
  EXPECT_EQ(requests[0].parts[0].content_type, "audio/wav");
  EXPECT_EQ(requests[0].parts[0].content.substr(0, 4), "RIFF");
  EXPECT_EQ(requests[0].parts[0].content.size(), 44u + 2 * kSamples.size());
}

TEST(ApiTranscribe, NoLanguageAndNoPromptLeaveTheirPartsOut) {
  FakeOpenAi fake;

  // No reply is scripted, so this also relies on the fake's own default answer being one that the
  // client accepts.
  auto reply = run_task(transcribe_cloud(fake_config(fake), kSamples, "", {}, false));

  ASSERT_TRUE(reply.ok());
  EXPECT_THAT(fake.requests().at(0).fields(),
              ElementsAre(Pair("file", "<audio.wav>"), Pair("model", "whisper-1"),
                          Pair("response_format", "verbose_json"), Pair("temperature", "0")));
}

// A 5xx status is tried up to three times, with waits that grow by 400 ms and none after the last
// attempt. A 4xx status or an unreadable 200 ends the call after one request. When all attempts
// fail, the error carries the last body: "still busy", not "busy".
TEST(ApiTranscribe, RetriesAndWaitsByTheOutcomeOfEachAttempt) {
  struct Case {
    std::string name;
    std::vector<ScriptedReply> replies;
    std::size_t requests;
    std::vector<std::chrono::milliseconds> waits;
    std::optional<ApiError> error;
  };
  const Case cases[] = {
      {"503 three times", {{503, "busy"}, {503, "busy"}, {503, "still busy"}}, 3, {400ms, 800ms},
       ApiError::http_status(503, "still busy")},
      {"500 then success", {{500, ""}, {200, R"({"text":"ok"})"}}, 2, {400ms}, std::nullopt},
      {"429 once", {{429, "slow"}}, 1, {}, ApiError::http_status(429, "slow")},
      {"401 once", {{401, "bad key"}}, 1, {}, ApiError::http_status(401, "bad key")},
      {"2xx not JSON", {{200, "<html>", "text/html"}}, 1, {}, ApiError::bad_reply()},
  };
  for (const auto& c : cases) {
    FakeOpenAi fake;
    fake.script("/audio/transcriptions", c.replies);
    // Made anew for each case, so the waits of one case are not counted in the next.
    FakeTime time;

    auto reply = run_task(transcribe_cloud(fake_config(fake), kSamples, "", {}, false, time.hooks()));

    const auto requests = fake.requests();
    EXPECT_EQ(requests.size(), c.requests) << c.name;
    EXPECT_EQ(time.waits, c.waits) << c.name;
    // Every attempt sends the whole form again, the recording's bytes included.
    auto parts_of = [](const testing::RecordedRequest& request) {
      std::vector<std::pair<std::string, std::string>> parts;
      for (const auto& part : request.parts) parts.emplace_back(part.name, part.content);
      return parts;
    };
    for (std::size_t i = 1; i < requests.size(); ++i)
      EXPECT_EQ(parts_of(requests[i]), parts_of(requests[0])) << c.name << " attempt " << i + 1;
    // Forms that were all equally empty would pass the comparison above; more than 44 bytes shows
    // that samples follow the WAV header. The check on `requests` is needed because a wrong count
    // above does not stop the test.
    if (!requests.empty()) {
      EXPECT_GT(requests[0].parts.at(0).content.size(), 44u) << c.name;
    }
    if (c.error) {
      ASSERT_FALSE(reply.ok()) << c.name;
      EXPECT_EQ(reply.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(reply.ok()) << c.name;
    }
  }
}

// Unlike a 5xx status, a failed connection is followed by a wait after the third attempt too,
// hence 1200 ms as well as the 400 and 800.
TEST(ApiTranscribe, NoConnectionIsTriedThreeTimesWithAWaitAfterEach) {
  FakeTime time;
  ProviderConfig config{closed_url(), "sk-test", "whisper-1", "a", "b"};

  auto reply = run_task(transcribe_cloud(config, kSamples, "", {}, false, time.hooks()));

  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind, Kind::Network);
  EXPECT_FALSE(reply.error().text.empty());
  EXPECT_EQ(time.waits, (std::vector<std::chrono::milliseconds>{400ms, 800ms, 1200ms}));

}

TEST(ApiTranscribe, AnUnusableBaseUrlFailsEveryAttemptBeforeAnythingIsSent) {
  FakeOpenAi fake;
  // Two of the addresses below point at the port of this running fake, one without a scheme and
  // one with ftp. A client that let either through would reach the fake and leave a request for
  // the last check to find.
  const std::string port = std::to_string(fake.port());
  // An empty base URL once made the address "/audio/transcriptions", read as the host "audio".
  for (const std::string& base : std::vector<std::string>{"", " ", "127.0.0.1:" + port + "/v1", "ftp://127.0.0.1:" + port + "/v1", "http://"}) {
    FakeTime time;
    ProviderConfig config{base, "sk-test", "whisper-1", "a", "b"};

    auto reply = run_task(transcribe_cloud(config, kSamples, "", {}, false, time.hooks()));
    // Chat shares the FakeTime of the transcription before it. The waits below are still the three
    // of the transcription, which shows that chat gave up on the address without waiting.
    auto chat = run_task(chat_complete(config, "m", "s", "u", 0.1, time.hooks()));

    ASSERT_FALSE(reply.ok()) << base;
    EXPECT_EQ(reply.error().kind, Kind::Network) << base;
    EXPECT_NE(reply.error().text.find("is not an http or https URL"), std::string::npos) << reply.error().text;
    EXPECT_EQ(time.waits, (std::vector<std::chrono::milliseconds>{400ms, 800ms, 1200ms})) << base;
    ASSERT_FALSE(chat.ok()) << base;
    EXPECT_EQ(chat.error().kind, Kind::Network) << base;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST(ApiTranscribe, AWaitBetweenAttemptsHoldsNoThreadAndAStopEndsIt) {
  // The call runs on a context that this thread drives by hand, with the program's own waits. Once
  // the call has taken up its 503 it must be waiting on a timer with the thread free again, so the
  // stop that comes next ends the wait at once and the call answers the 503. (A wait that held the
  // task's thread would be over before the stop could come, and the second attempt would follow; one
  // that held a thread of the blocking pool would still be running when the stop came.)
  testing::LoopbackServer server;
  // Holds the server's first answer back until the test opens it, so the 503 cannot arrive before
  // the test has seen the request reach the server.
  testing::Gate first_answer;
  // Atomic because the handler counts on a server thread while the test reads the count on its
  // own.
  std::atomic<int> requests = 0;
  server.server.Post(".*", [&](const httplib::Request&, httplib::Response& response) {
    if (requests++ > 0) {
      response.set_content(R"({"text":"too late"})", "application/json");
      return;
    }
    first_answer.wait();
    response.status = 503;
    response.set_content("busy", "text/plain");
  });
  boost::asio::io_context io;
  // Without this guard, a poll that finds no work left would put the context in the stopped state,
  // and later polls would return at once without running the call's next steps.
  auto work = boost::asio::make_work_guard(io);
  std::stop_source stop;
  CloudHooks hooks;
  hooks.stop = stop.get_token();
  const ProviderConfig config{server.url("/v1"), "sk-test", "whisper-1", "a", "b"};
  std::optional<ApiResult<nlohmann::json>> reply;
  boost::asio::co_spawn(
      io, [&]() -> Task<void> { reply.emplace(co_await transcribe_cloud(config, kSamples, "", {}, false, hooks)); },
      boost::asio::detached);

  io.poll();  // the first attempt is sent
  // Returns once the handler stands at the gate, so the request has arrived and its answer is
  // still unsent when the gate opens.
  first_answer.wait_arrived();
  first_answer.open();
  while (io.poll() == 0) std::this_thread::sleep_for(1ms);  // the call takes up the 503 and waits
  stop.request_stop();
  io.poll();  // a timer that the stop cancels ends the call here, with nothing left to wait for
  // Must be read before io.run() below, which would also let a slow call finish and so hide that
  // the stop had not ended the wait.
  const bool ended_at_once = reply.has_value();
  // The guard has to go first, or io.run() would never return. The run itself must come before the
  // end of the test, since the call refers to `reply`, `config` and `hooks` on this stack.
  work.reset();
  io.run();  // a late call, and every blocking job that answers to `io`, ends before `io` goes

  EXPECT_TRUE(ended_at_once);
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error(), ApiError::http_status(503, "busy"));
  // A second request would mean that the call went on to another attempt after the stop.
  EXPECT_EQ(requests, 1);
}

TEST(ApiTranscribe, MissingKeySendsNothing) {
  FakeOpenAi fake;
  auto config = fake_config(fake);
  // The address still works, so the empty key alone must stop both calls before a request goes
  // out.
  config.api_key.clear();

  auto reply = run_task(transcribe_cloud(config, kSamples, "", {}, false));
  auto segments = run_task(transcribe_cloud_segments(kSamples, config, "", {}));

  EXPECT_EQ(reply.error().kind, Kind::MissingKey);
  EXPECT_EQ(segments.error().kind, Kind::MissingKey);
  EXPECT_TRUE(fake.requests().empty());
}

// Of the five segments in the first case three remain: text is trimmed, blank or non-text entries
// are dropped, a missing end takes the start (4 to 4) and a missing start becomes 0. Word entries
// without a numeric start are skipped, so four give {0.5, 2}. The reply's whole text becomes one
// segment at 0 when the list is empty and the text is not blank. JSON of an unexpected shape gives
// an empty result, not an error.
TEST(ApiSegments, SegmentsWordStartsAndTheTextFallback) {
  struct Case {
    std::string reply;
    std::vector<CloudSegment> segments;
    std::vector<double> words;
  };
  const Case cases[] = {
      {R"({"segments":[{"text":" Hello there ","start":0,"end":1.5},{"text":"  ","start":2,"end":3},
          {"text":"no end","start":4},{"text":"no start","end":5},{"text":7,"start":1}],
          "words":[{"start":0.5},{"start":"x"},{"word":"a"},{"start":2}]})",
       {{"Hello there", 0, 1.5}, {"no end", 4, 4}, {"no start", 0, 5}},
       {0.5, 2}},
      {R"({"segments":[],"text":"  word  "})", {{"word", 0, 0}}, {}},
      {R"({"segments":[],"text":"   "})", {}, {}},
      {R"({"text":7,"segments":"none"})", {}, {}},
      {R"([1,2])", {}, {}},
  };
  for (const auto& c : cases) {
    FakeOpenAi fake;
    fake.script("/audio/transcriptions", {{200, c.reply}});

    auto result = run_task(transcribe_cloud_segments(kSamples, fake_config(fake), "", {}));

    ASSERT_TRUE(result.ok()) << c.reply;
    EXPECT_EQ(result.value().segments, c.segments) << c.reply;
    EXPECT_EQ(result.value().word_starts, c.words) << c.reply;
    // The caller passes no flag for word times here; transcribe_cloud_segments asks for them
    // itself.
    EXPECT_THAT(fake.requests().at(0).fields(), ::testing::Contains(Pair("timestamp_granularities[]", "word")));
  }
}

TEST(ApiChat, SendsTheBodyAndReturnsTheAnswerWithoutReasoning) {
  FakeOpenAi fake;
  // Both clean-ups are needed to pass: the think block is removed and the blanks and line break
  // around the rest are trimmed.
  fake.script("/chat/completions", {{200, chat_reply("<think>hmm</think>\n  The answer.  ")}});

  auto reply = run_task(chat_complete(fake_config(fake), "some-qwen-model", "system text", "user text", 0.1));

  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value(), "The answer.");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].authorization, "Bearer sk-test");
  // The whole body is compared, so an added member fails too. The order of members does not matter
  // in this comparison, but the order of the two messages does.
  nlohmann::json expected{{"model", "some-qwen-model"},
                          {"temperature", 0.1},
                          {"messages",
                           {{{"role", "system"}, {"content", "system text"}},
                            {{"role", "user"}, {"content", "user text"}}}}};
  EXPECT_EQ(requests[0].json(), expected);  // no reasoning member outside the Groq host
}

// Chat sends one request even for a 500, which transcription would try again. A 200 is a bad reply
// when it is not JSON, has no choices or has a null content.
TEST(ApiChat, BadRepliesAndErrorsEndTheCallAtOnce) {
  struct Case {
    ScriptedReply reply;
    ApiError error;
  };
  const Case cases[] = {
      {{200, R"({"id":"x"})"}, ApiError::bad_reply()},
      {{200, R"({"choices":[]})"}, ApiError::bad_reply()},
      {{200, R"({"choices":[{"message":{"content":null}}]})"}, ApiError::bad_reply()},
      {{200, "not json", "text/plain"}, ApiError::bad_reply()},
      {{401, "invalid key"}, ApiError::http_status(401, "invalid key")},
      {{500, "oops"}, ApiError::http_status(500, "oops")},
      {{429, "limited"}, ApiError::http_status(429, "limited")},
  };
  for (const auto& c : cases) {
    FakeOpenAi fake;
    fake.script("/chat/completions", {c.reply});
    auto reply = run_task(chat_complete(fake_config(fake), "m", "s", "u", 0.1));
    ASSERT_FALSE(reply.ok()) << c.reply.body;
    EXPECT_EQ(reply.error(), c.error) << c.reply.body;
    EXPECT_EQ(fake.requests().size(), 1u) << c.reply.body;
  }

  // An empty string is a valid answer and succeeds, in contrast to the null content above, which
  // is a bad reply.
  FakeOpenAi fake;
  fake.script("/chat/completions", {{200, chat_reply("")}});
  auto empty = run_task(chat_complete(fake_config(fake), "m", "s", "u", 0.1));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");

  // Run without fake hooks, as a failed connection ends a chat call without the waits that
  // transcription makes.
  ProviderConfig unreachable{closed_url(), "sk", "", "", ""};
  auto offline = run_task(chat_complete(unreachable, "m", "s", "u", 0.1));
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error().kind, Kind::Network);
  EXPECT_TRUE(run_task(chat_complete({fake.base_url(), "", "", "", ""}, "m", "s", "u", 0.1)).error() == ApiError::missing_key());
}

// The fake under the configured Groq host: its name is pinned to the fake's loopback address.
ProviderConfig groq_config(const FakeOpenAi& fake) {
  const std::string host = url_host(build::groq_host).value();
  // The pin is made in the client and is not part of the returned config, so it has to be in place
  // before the first call with this address. It covers this fake's port, which keeps these
  // requests on the loopback address although the URL names the Groq host.
  http_client().pin_address(host, fake.port(), "127.0.0.1");
  return {"http://" + host + ":" + std::to_string(fake.port()) + "/openai/v1", "sk-test", "w", "c", "s"};
}

// Lists the requests since the fake was made, not just those of the latest call, so expected lists
// grow through a test. A body without a model shows up as an empty name.
std::vector<std::string> models_of(const FakeOpenAi& fake) {
  std::vector<std::string> models;
  for (const auto& r : fake.requests()) models.push_back(r.json().value("model", ""));
  return models;
}

TEST(ApiChat, OutsideGroqARateLimitEndsTheCallAndTheNextCallTriesAgain) {
  FakeOpenAi fake;
  fake.script("/chat/completions", {{429, "limited"}, {200, chat_reply("fine")}});
  FakeTime time;

  auto first = run_task(chat_complete(fake_config(fake), "solo-model", "s", "u", 0.1, time.hooks()));
  // The clock has not moved since the 429, yet the same model is asked again.
  auto second = run_task(chat_complete(fake_config(fake), "solo-model", "s", "u", 0.1, time.hooks()));

  EXPECT_EQ(first.error(), ApiError::http_status(429, "limited"));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(models_of(fake), (std::vector<std::string>{"solo-model", "solo-model"}));
}

TEST(ApiChat, GroqFallbackModelsAndCooldowns) {
  std::vector<std::string> candidates{"llama-3.3-70b-versatile"};
  // Appends to the list in place and leaves out a model that is already there, so starting from
  // the 120b model adds just the 20b one.
  groq_fallback_models(candidates, "llama-3.3-70b-versatile");
  EXPECT_EQ(candidates,
            (std::vector<std::string>{"llama-3.3-70b-versatile", "openai/gpt-oss-20b", "openai/gpt-oss-120b"}));
  candidates = {"openai/gpt-oss-120b"};
  groq_fallback_models(candidates, "openai/gpt-oss-120b");
  EXPECT_EQ(candidates, (std::vector<std::string>{"openai/gpt-oss-120b", "openai/gpt-oss-20b"}));

  // The fallback models are shared by every call of the process, so their cool-downs are set
  // by this test alone: time runs far ahead of the real clock.
  FakeOpenAi fake;
  auto config = groq_config(fake);
  FakeTime time;
  time.at += 1000h;
  fake.script("/chat/completions", {{429, "limited"}, {200, chat_reply("from 20b")}});

  // The upper-case QWEN is deliberate: the name is matched regardless of case. Its 429 starts a
  // cool-down and the same call moves on to the 20b model, whose reply is the one returned.
  auto first = run_task(chat_complete(config, "Fast-QWEN-32b", "s", "u", 0.1, time.hooks()));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), "from 20b");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The two model families are told to hide their reasoning through different members, and neither
  // request may carry those of the other: reasoning_format for the qwen name, reasoning_effort and
  // include_reasoning for gpt-oss.
  EXPECT_EQ(requests[0].json()["reasoning_format"], "hidden");
  EXPECT_FALSE(requests[0].json().contains("reasoning_effort"));
  EXPECT_EQ(requests[1].json()["model"], "openai/gpt-oss-20b");
  EXPECT_EQ(requests[1].json()["reasoning_effort"], "low");
  EXPECT_EQ(requests[1].json()["include_reasoning"], false);
  EXPECT_FALSE(requests[1].json().contains("reasoning_format"));

  // Less than 60 s later the cooling model is skipped; after 60 s it is tried again.
  fake.script("/chat/completions", {{200, chat_reply("a")}, {200, chat_reply("b")}});
  time.at += 59s;
  ASSERT_TRUE(run_task(chat_complete(config, "Fast-QWEN-32b", "s", "u", 0.1, time.hooks())).ok());
  // This makes exactly 60 s since the 429, so the check covers the boundary: a cool-down is over
  // at 60 s, not just after it.
  time.at += 1s;
  ASSERT_TRUE(run_task(chat_complete(config, "Fast-QWEN-32b", "s", "u", 0.1, time.hooks())).ok());
  EXPECT_EQ(models_of(fake), (std::vector<std::string>{"Fast-QWEN-32b", "openai/gpt-oss-20b", "openai/gpt-oss-20b",
                                                       "Fast-QWEN-32b"}));

  // Every candidate cooling down: only the last one is tried, and its 429 is the answer.
  time.at += 1h;
  // One 429 for each candidate in turn: "a" for deepseek-r9, "b" for the 20b model and "c" for the
  // 120b one. The hour added before has ended the earlier cool-downs, so none is skipped.
  fake.script("/chat/completions", {{429, "a"}, {429, "b"}, {429, "c"}});
  auto limited = run_task(chat_complete(config, "deepseek-r9", "s", "u", 0.1, time.hooks()));
  EXPECT_EQ(limited.error(), ApiError::http_status(429, "c"));
  // Only 10 s on, all three are still cooling, so one scripted reply is enough: the call goes
  // straight to the last candidate.
  time.at += 10s;
  fake.script("/chat/completions", {{429, "last"}});
  limited = run_task(chat_complete(config, "deepseek-r9", "s", "u", 0.1, time.hooks()));
  EXPECT_EQ(limited.error(), ApiError::http_status(429, "last"));
  // Eight requests by now: four from the qwen calls, three from the first deepseek call and one
  // from the second. The count at the end of the test builds on this copy and expects a ninth.
  auto all = models_of(fake);
  EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end()),
            (std::vector<std::string>{"deepseek-r9", "openai/gpt-oss-20b", "openai/gpt-oss-120b",
                                      "openai/gpt-oss-120b"}));

  // Any other error status ends the call: no fallback model is tried.
  time.at += 1h;
  fake.script("/chat/completions", {{401, "bad key"}});
  EXPECT_EQ(run_task(chat_complete(config, "llama-3.3-70b-versatile", "s", "u", 0.1, time.hooks())).error(),
            ApiError::http_status(401, "bad key"));
  EXPECT_EQ(fake.requests().size(), all.size() + 1);
}

// Tests that read the provider's key from the credential store. They run in the private keyring
// of scripts/test; every test stores the same key for "custom" and none removes it, so tests
// running at the same time agree.
class ApiWithKeys : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, so when neither variable is set the key is not written to the
  // store and the test body does not run.
  void SetUp() override {
    if (!std::getenv("QUINTAVA_KEYRING_HOME") && !std::getenv("QUINTAVA_CREDENTIAL_TESTS"))
      GTEST_SKIP() << "needs the private keyring of scripts/test";
    store_api_key("custom", kKey);
  }
  // The settings hold no key; it is looked up by the provider name "custom", under which SetUp
  // stored it.
  Settings custom_settings(const FakeOpenAi& fake) {
    Settings s;
    s.provider = "custom";
    s.baseUrl = fake.base_url();
    return s;
  }
  static constexpr const char* kKey = "sk-fake-custom";
};

// Model names are trimmed, and a blank or unset one falls back to the provider's default:
// "whisper-1" for the three spaces, "gpt-4o" for the smart model. Trailing slashes of the base URL
// are removed.
TEST_F(ApiWithKeys, ProviderConfigRowsKeysAndModels) {
  Settings s;
  s.provider = "custom";
  s.baseUrl = "http://127.0.0.1:9/v1///";
  s.transcriptionModel = "   ";
  s.cleanupModel = "  my-model\t";
  auto custom = provider_config(s);
  EXPECT_EQ(custom, (ProviderConfig{"http://127.0.0.1:9/v1", kKey, "whisper-1", "my-model", "gpt-4o"}));

  // The base URL itself is not trimmed. With a blank at the end the slashes are no longer last, so
  // the text stays exactly as entered.
  s.baseUrl = "http://127.0.0.1:9/v1/// ";
  EXPECT_EQ(provider_config(s).base_url, "http://127.0.0.1:9/v1/// ");

  s = Settings{};
  s.provider = "openai";
  EXPECT_EQ(provider_config(s).base_url, std::string(build::openai_host) + "/v1");
  EXPECT_EQ(provider_config(s).smart_model, "gpt-4o");
  // Names without a row of their own use the Groq one. "Custom" is among them because the match is
  // case-sensitive.
  for (std::string name : {"local", "groq", "Custom", "unknown-provider"}) {
    s.provider = name;
    auto config = provider_config(s);
    EXPECT_EQ(config.base_url, std::string(build::groq_host) + "/openai/v1") << name;
    EXPECT_EQ(config.transcription_model, "whisper-large-v3-turbo");
    EXPECT_EQ(config.cleanup_model, "llama-3.3-70b-versatile");
    EXPECT_EQ(config.smart_model, "openai/gpt-oss-120b");
  }
  // "local" reads the key of "local", which is normally absent: every cloud call ends at once.
  s.provider = "local";
  ASSERT_EQ(provider_config(s).api_key, "");  // never send to the real host
  EXPECT_EQ(run_task(chat_complete(provider_config(s), "m", "s", "u", 0.1)).error(), ApiError::missing_key());
}

TEST_F(ApiWithKeys, TheEngineChoiceWithAndWithoutTheOfflineModelFile) {
  testing_support::TempDir root;
  // Declared after `root`, so it is destroyed first, while the folder still exists.
  testing_support::DataFolders folders(root.path());
  Settings s;
  s.localModel = "small";
  struct Case {
    std::string provider;  // "custom" has a key; "no-key-provider" has none
    bool model_present;
    bool local;
  };
  // The order matters: a model file made for one case stays for those after it, so the cases
  // without a file must come first. The outcomes follow one rule: "local" is always local, and
  // another provider is local just when it has no key and the file is present. With neither key
  // nor file the choice is the cloud.
  const Case cases[] = {
      {"local", false, true},           {"custom", false, false}, {"no-key-provider", false, false},
      {"no-key-provider", true, true},  {"custom", true, false},  {"local", true, true},
  };
  for (const auto& c : cases) {
    if (c.model_present) {
      // A file of the least size that counts as present, taking no room on disk.
      std::filesystem::create_directories(models_dir());
      std::ofstream(local_model_path("small"));
      std::filesystem::resize_file(local_model_path("small"), static_cast<std::uintmax_t>(local_model_min_bytes("small")) + 1);
    }
    s.provider = c.provider;
    EXPECT_EQ(use_local_engine(s), c.local) << c.provider << " " << c.model_present;
  }
}

TEST_F(ApiWithKeys, TheGroqRowIsTheProviderWithFallbackModels) {
  Settings s;
  s.provider = "groq";
  EXPECT_TRUE(is_groq_host(provider_config(s).base_url));
  s.provider = "openai";
  EXPECT_FALSE(is_groq_host(provider_config(s).base_url));
  s.provider = "custom";
  s.baseUrl = std::string(build::groq_host) + "/openai/v1";  // a custom address of the Groq host counts
  EXPECT_TRUE(is_groq_host(provider_config(s).base_url));

  const std::string host = url_host(build::groq_host).value();
  // The Groq name appears here in a path, as the front of a longer host name and in a query. A
  // plain text search would accept all three; the host itself must match.
  for (const std::string& base : std::vector<std::string>{"https://example.net/" + host + "/openai/v1", "https://" + host + ".example.net/v1",
                                 "https://example.net/v1?to=" + host, std::string("")})
    EXPECT_FALSE(is_groq_host(base)) << base;
}

TEST_F(ApiWithKeys, VoiceInstructionPromptsAndUserTexts) {
  FakeOpenAi fake;
  auto settings = custom_settings(fake);
  settings.smartModel = "smart-one";

  ASSERT_TRUE(run_task(run_voice_instruction("write a haiku", "", settings, std::nullopt)).ok());
  // The selection is present but holds nothing except blanks, which is a different input from the
  // std::nullopt above and must end in the same request.
  ASSERT_TRUE(run_task(run_voice_instruction("make it shorter", "", settings, std::string("  \n "))).ok());
  std::vector<std::string> dictionary;
  // Ten more names than a request carries: the first 60, w0 to w59, are sent and w60 to w69 are
  // left out.
  for (int i = 0; i < 70; ++i) dictionary.push_back("w" + std::to_string(i));
  settings.dictionary = dictionary;
  ASSERT_TRUE(run_task(run_voice_instruction("make it formal", "Slack", settings, std::string(" hey there "))).ok());

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  auto writing = requests[0].json();
  EXPECT_EQ(requests[0].authorization, std::string("Bearer ") + kKey);
  EXPECT_EQ(writing["model"], "smart-one");
  EXPECT_EQ(writing["temperature"], 0.4);
  EXPECT_EQ(writing["messages"][1]["content"], "write a haiku");
  // A selection of blanks counts as none: the same writing prompt, and the blanks are not sent.
  EXPECT_EQ(requests[1].json()["messages"][1]["content"], "make it shorter");
  EXPECT_EQ(requests[1].json()["messages"][0], writing["messages"][0]);

  auto editing = requests[2].json();
  EXPECT_NE(editing["messages"][0], writing["messages"][0]);
  std::string names;
  for (int i = 0; i < 60; ++i) names += (i ? ", w" : "w") + std::to_string(i);
  // The selected text goes out with its outer blanks, although blanks alone count as no selection.
  // The app and spelling lines follow it because this call has an app name and a dictionary.
  EXPECT_EQ(editing["messages"][1]["content"],
            "Instruction: make it formal\n\nSelected text:\n hey there \nThe result goes into Slack; format it "
            "appropriately for that app.\nSpell these names and terms exactly: " +
                names);
}

// An opening fence goes together with the language name on its line, and \r\n becomes \n. A
// closing fence after a line break counts when it stands on its own line, so "not a fence```"
// keeps its marks. Six backticks with nothing between them are just trimmed.
TEST_F(ApiWithKeys, VoiceInstructionUnwrapsOneFencedBlock) {
  struct Case {
    std::string reply;
    std::string result;
  };
  const Case cases[] = {
      {"```python\nprint(1)\nprint(2)\n```", "print(1)\nprint(2)"},
      {"```\r\nline one\r\nline two\r\n```", "line one\nline two"},
      {"```\nkept\nnot a fence```", "kept\nnot a fence```"},
      {"  ``````  ", "``````"},
      {"```x```", "x"},
      {"plain answer", "plain answer"},
      // One line between fences keeps its text instead of losing the whole answer.
      {"```Meet at noon.```", "Meet at noon."},
  };
  FakeOpenAi fake;
  // The replies queue up on one path and are used in order, one per call, so the loop below must
  // go through the cases in this same order.
  for (const auto& c : cases) fake.script("/chat/completions", {{200, chat_reply(c.reply)}});
  auto settings = custom_settings(fake);
  for (const auto& c : cases) {
    auto result = run_task(run_voice_instruction("do it", "", settings, std::nullopt));
    ASSERT_TRUE(result.ok()) << c.reply;
    EXPECT_EQ(result.value(), c.result) << c.reply;
  }
}

}  // namespace
}  // namespace quintava
