// The client's logic over a scripted transport: requests as built, endpoint
// rules, status handling, retries and their waits, error excerpts.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/transport.h"

namespace {

using quorvix::ErrorCode;
using quorvix::api::Client;
using quorvix::api::ClientOptions;
using quorvix::api::HttpFailure;
using quorvix::api::HttpRequest;
using quorvix::api::HttpResponse;
using quorvix::api::HttpResult;
using quorvix::api::NewClient;
using quorvix::api::Operation;
using quorvix::api::RetryNotice;

constexpr const char* kToken = "tok";
constexpr const char* kId = "0b5e39a8-4b2d-5a39-9d1e-3c1f7c4f2a10";
const std::string kRepoJson = std::string(R"({"id":")") + kId + R"(","name":"w"})";
const std::string kPushJson = R"({"commitsProcessed":2,"commitsSkipped":1})";

// An HTTP error status is still a completed exchange, so even a 500 is returned as a value; Broken
// is what gives the error side of HttpResult. Tests that need a truncated or broken-off body build
// the response themselves.
HttpResult Answer(int status, std::string body = "", quorvix::api::HttpHeaders headers = {}) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}
// Stands for an exchange that gave no response. The transient flag decides whether the client
// tries again; the number of sends keeps its default unless a test sets it.
HttpResult Broken(bool transient, std::string message = "Connection reset by peer") {
  return std::unexpected(HttpFailure{quorvix::Error(std::move(message), ErrorCode::Network), transient});
}

// Answers from a script, in order, and records each request.
class ScriptedTransport : public quorvix::api::HttpTransport {
 public:
  explicit ScriptedTransport(std::vector<HttpResult> script) : script_(script.begin(), script.end()) {}
  // Records the request before looking at the script, so a call beyond its end is counted as well.
  // The lock covers both the record and the queue.
  HttpResult Send(const HttpRequest& request) override {
    std::lock_guard lock(mu_);
    sent.push_back(request);
    // Running out gives a failure marked as not transient, so an unexpected extra call ends with
    // this message instead of starting more retries.
    if (script_.empty()) return Broken(false, "script ran out");
    HttpResult r = std::move(script_.front());
    script_.pop_front();
    return r;
  }
  std::vector<HttpRequest> sent;

 private:
  std::mutex mu_;
  std::deque<HttpResult> script_;
};

// Wires a client to a script and captures its retry waits and notices instead of sleeping. The
// client is declared last because members are built in declaration order and its options use
// transport. The callbacks capture this, so a harness must stay where it was constructed: a copy
// or move would leave them writing into the old object.
struct Harness {
  std::shared_ptr<ScriptedTransport> transport;
  std::vector<long> waits;
  std::vector<RetryNotice> notices;
  Client client;

  Harness(std::vector<HttpResult> script, std::string base = "https://api.example.com")
      : transport(std::make_shared<ScriptedTransport>(std::move(script))),
        client(NewClient(base, kToken,
                         ClientOptions{.on_retry = [this](const RetryNotice& n) { notices.push_back(n); },
                                       .sleep = [this](std::chrono::seconds d) { waits.push_back(d.count()); },
                                       .transport = transport})) {}
};

// The first hash is the letter a 40 times, the second b 40 times, and so on; 26 commits use up the
// letters.
std::vector<quorvix::models::Commit> Commits(int n) {
  std::vector<quorvix::models::Commit> out(n);
  for (int i = 0; i < n; ++i) out[i].Hash = std::string(40, static_cast<char>('a' + i));
  return out;
}

TEST(ClientLogic, RequestsAsBuilt) {
  // The answers are matched to calls by position alone: 404 to the lookup, 201 to the
  // registration, 200 to the push.
  Harness h({Answer(404, "ignored"), Answer(201, kRepoJson), Answer(200, kPushJson)});
  // The result has two layers: the outer one says whether the call worked, the inner one whether
  // the repository exists. A 404 is a successful call with nothing inside.
  auto none = h.client.GetRepository(kId);
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_FALSE(none->has_value());
  quorvix::models::Repository repo;
  repo.ID = kId;
  ASSERT_TRUE(h.client.RegisterRepository(repo).has_value());
  auto commits = Commits(2);
  auto pushed = h.client.PushCommits(kId, commits);
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
  EXPECT_EQ(pushed->CommitsSkipped, 1);

  const auto& s = h.transport->sent;
  ASSERT_EQ(s.size(), 3u);
  // The header lists are compared whole, so a Content-Type on the request without a body would
  // fail the test.
  const quorvix::api::HttpHeaders get_headers = {{"Authorization", "Bearer tok"}};
  const quorvix::api::HttpHeaders post_headers = {{"Authorization", "Bearer tok"},
                                                  {"Content-Type", "application/json"}};
  EXPECT_EQ(s[0].method, "GET");
  EXPECT_EQ(s[0].url, std::string("https://api.example.com/api/cli/repositories/") + kId);
  EXPECT_EQ(s[0].headers, get_headers);
  EXPECT_EQ(s[0].body, "");
  EXPECT_TRUE(s[0].skip_body_on_404);
  EXPECT_EQ(s[1].method, "POST");
  EXPECT_EQ(s[1].url, "https://api.example.com/api/cli/repositories");
  EXPECT_EQ(s[1].headers, post_headers);
  EXPECT_EQ(s[1].body, quorvix::api::MarshalRegisterRepositoryRequest(quorvix::api::ToRegisterRequest(repo)));
  EXPECT_EQ(s[2].url, "https://api.example.com/api/cli/commits/push");
  EXPECT_EQ(s[2].body, quorvix::api::MarshalPushCommits(kId, commits));
  // Only the lookup reads a 404 as an ordinary answer; for a POST it is an error, and the body
  // belongs in the message.
  EXPECT_FALSE(s[1].skip_body_on_404);
  // From https: redirects stay on https, and a POST stays with its origin.
  EXPECT_TRUE(s[0].redirect_https_only);
  EXPECT_FALSE(s[0].redirect_same_origin_only);
  EXPECT_TRUE(s[1].redirect_https_only && s[1].redirect_same_origin_only);
  EXPECT_TRUE(s[2].redirect_https_only && s[2].redirect_same_origin_only);
  EXPECT_EQ(s[2].max_body, size_t{16} << 20);
  EXPECT_EQ(s[2].max_error_body, size_t{1} << 20);
}

TEST(ClientLogic, Endpoints) {
  struct Case {
    std::string endpoint;
    std::string want;  // the GET's URL, or the exact error
  };
  const std::string get = std::string("/api/cli/repositories/") + kId;
  const std::string no_scheme = "failed to send request: the endpoint has no scheme: it must start with https://";
  const std::string clear_text =
      "failed to send request: the endpoint must start with https://: plain http:// would carry the token in clear "
      "text, and is accepted only for localhost, 127.0.0.0/8 and ::1";
  const std::vector<Case> cases = {
      {"https://api.example.com", "https://api.example.com" + get},
      {"https://api.example.com/", "https://api.example.com" + get},
      {"https://api.example.com///", "https://api.example.com" + get},
      {"https://h.example/v1/", "https://h.example/v1" + get},
      {"HTTPS://h.example", "HTTPS://h.example" + get},
      {"http://localhost:8080/", "http://localhost:8080" + get},
      {"http://LocalHost", "http://LocalHost" + get},
      {"http://127.0.0.1:9", "http://127.0.0.1:9" + get},
      {"http://127.255.10.2", "http://127.255.10.2" + get},
      {"http://[::1]:8080", "http://[::1]:8080" + get},
      {"http://example.com", clear_text},
      {"http://128.0.0.1", clear_text},
      {"http://126.255.255.255", clear_text},
      {"http://10.0.0.1", clear_text},
      {"http://[::2]", clear_text},
      {"http://localhost.example.com", clear_text},
      {"http://127.0.0.1.example.com", clear_text},
      {"api.example.com", no_scheme},
      {"localhost:8080", no_scheme},
      {"/api", no_scheme},
      {"", no_scheme},
      {"ftp://h.example",
       "failed to send request: unsupported protocol scheme \"ftp\": the endpoint must start with https://"},
      {"file:///tmp",
       "failed to send request: unsupported protocol scheme \"file\": the endpoint must start with https://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Harness h({Answer(404)}, c.endpoint);
    auto r = h.client.GetRepository(kId);
    // The field holds either a URL or an error text, told apart by the word failed, with which
    // every error here begins and no URL does.
    if (c.want.starts_with("failed")) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.want);
      EXPECT_EQ(r.error().code(), ErrorCode::Usage);
      EXPECT_TRUE(h.transport->sent.empty());
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      ASSERT_EQ(h.transport->sent.size(), 1u);
      EXPECT_EQ(h.transport->sent[0].url, c.want);
      // Loopback http is accepted in clear text, and there the https-only rule for redirects is
      // off.
      EXPECT_EQ(h.transport->sent[0].redirect_https_only,
                c.endpoint.starts_with("https") || c.endpoint.starts_with("HTTPS"));
    }
  }
  // The bracket is not closed, so the address cannot be parsed; this fails with a different prefix
  // from the refusals above.
  Harness unparsable({}, "http://[::1");
  auto r = unparsable.client.GetRepository(kId);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("failed to create request: ")) << r.error().message();
}

TEST(ClientLogic, RetriesOfTransientFailures) {
  enum Call { kGet, kRegister, kPush };
  struct Case {
    std::string name;
    Call call;
    std::vector<HttpResult> script;
    std::vector<long> waits;  // one per retry
    std::string error;        // exact; empty: success
  };
  const auto after = [](const char* v) { return quorvix::api::HttpHeaders{{"retry-after", v}}; };
  // Without a usable Retry-After the waits double, 1, 2, 4 seconds, and end after four attempts;
  // the error is then that of the last answer, d in the case of four 500s. A readable Retry-After
  // replaces the wait, up to 60: 61 and a number too long for a 64-bit integer both give 60. An
  // unreadable one falls back to the doubling for that attempt, so the date gives 1 and the -1
  // after it gives 2.
  const std::vector<Case> cases = {
      {"503 twice, then accepted",
       kPush,
       {Answer(503, "busy"), Answer(503, "busy"), Answer(200, kPushJson)},
       {1, 2},
       ""},
      {"500 four times",
       kPush,
       {Answer(500, "a"), Answer(500, "b"), Answer(500, "c"), Answer(500, "d")},
       {1, 2, 4},
       "API error (status 500): d"},
      {"each transient status",
       kPush,
       {Answer(408), Answer(429), Answer(502), Answer(504, "gateway")},
       {1, 2, 4},
       "API error (status 504): gateway"},
      {"a broken connection", kGet, {Broken(true), Answer(200, kRepoJson)}, {1}, ""},
      {"a body cut short",
       kGet,
       {[] {
          // The status is 200, but the body broke off with a transient failure, so this is retried
          // like a broken connection and not reported as malformed JSON, which would end the call.
          HttpResponse r;
          r.status = 200;
          r.body = "{\"id\":";
          r.body_failure = HttpFailure{quorvix::Error("Recv failure", ErrorCode::Network), true};
          return HttpResult(r);
        }(),
        Answer(404)},
       {1},
       ""},
      {"not a transient failure",
       kGet,
       {Broken(false, "SSL certificate problem")},
       {},
       "failed to send request: SSL certificate problem"},
      {"registration is never retried",
       kRegister,
       {Answer(503, "busy"), Answer(201, kRepoJson)},
       {},
       "API error (status 503): busy"},
      {"other statuses fail at once", kPush, {Answer(400, "bad")}, {}, "API error (status 400): bad"},
      {"401 fails at once",
       kGet,
       {Answer(401, "who")},
       {},
       "Quorvix Cloud rejected the API token (status 401); configure a valid token (QUORVIX_AUTH_TOKEN, QUORVIX_TOKEN "
       "or auth_token in the configuration file) for this endpoint; the service answered: who"},
      {"501 fails at once", kPush, {Answer(501)}, {}, "API error (status 501): "},
      {"malformed answers are not retried", kPush, {Answer(200, "{\"commitsProcessed\":")}, {}, ""},
      {"Retry-After in seconds", kPush, {Answer(429, "", after("7")), Answer(200, kPushJson)}, {7}, ""},
      {"Retry-After of zero", kPush, {Answer(503, "", after(" 0 ")), Answer(200, kPushJson)}, {0}, ""},
      {"Retry-After capped at 60",
       kPush,
       {Answer(503, "", after("61")), Answer(503, "", after("60")), Answer(503, "", after("99999999999999999999999")),
        Answer(200, kPushJson)},
       {60, 60, 60},
       ""},
      {"Retry-After as a date is not read",
       kPush,
       {Answer(503, "", after("Wed, 21 Oct 2015 07:28:00 GMT")), Answer(503, "", after("-1")), Answer(200, kPushJson)},
       {1, 2},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t scripted = c.script.size();
    Harness h(c.script);
    // The three calls return different result types, so the error is copied out to be checked in
    // one place.
    std::optional<quorvix::Error> err;
    if (c.call == kGet) {
      if (auto r = h.client.GetRepository(kId); !r) err = r.error();
    } else if (c.call == kRegister) {
      if (auto r = h.client.RegisterRepository({}); !r) err = r.error();
    } else {
      if (auto r = h.client.PushCommits(kId, Commits(1)); !r) err = r.error();
    }
    // This case has no error text in the table but must fail, with a decoder message that is
    // matched only by its prefix. It is picked out by its name, here and in the count of requests
    // below, so renaming it means changing all three places.
    if (c.name == "malformed answers are not retried") {
      ASSERT_TRUE(err.has_value());
      EXPECT_TRUE(err->message().starts_with("failed to decode response: ")) << err->message();
    } else if (c.error.empty()) {
      EXPECT_FALSE(err.has_value()) << err->message();
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->message(), c.error);
    }
    EXPECT_EQ(h.waits, c.waits);
    // A success takes one send more than it has waits: two 503s and a 200 make 2 + 1 = 3. For a
    // failure the script's length is a second bound. The registration has two scripted answers and
    // no wait, so min(2, 1) gives 1 and the second answer stays unused.
    EXPECT_EQ(h.transport->sent.size(), c.error.empty() && c.name != "malformed answers are not retried"
                                            ? c.waits.size() + 1
                                            : std::min(scripted, c.waits.size() + 1));
    ASSERT_EQ(h.notices.size(), c.waits.size());
    for (size_t i = 0; i < h.notices.size(); ++i) {
      EXPECT_EQ(h.notices[i].delay.count(), c.waits[i]);
      // Attempts count from 1, so the first notice, at i = 0, announces attempt 2.
      EXPECT_EQ(h.notices[i].next_attempt, static_cast<int>(i) + 2);
      EXPECT_EQ(h.notices[i].max_attempts, 4);
      // The registration case expects no notices and so does not reach this line; two operations
      // are enough.
      EXPECT_EQ(h.notices[i].operation, c.call == kGet ? Operation::GetRepository : Operation::PushCommits);
    }
    // Every retry sends the same request again.
    for (const auto& rq : h.transport->sent) EXPECT_EQ(rq.body, h.transport->sent[0].body);
  }
}

// The transport's own re-sends (curl's, over a fresh connection) are attempts
// too: the request goes out four times in all, and each send is told how many
// it may still make.
TEST(ClientLogic, TransportResendsCountAsAttempts) {
  HttpResult resent = Broken(true);
  // One Send call reports two sends, as if the transport had already repeated the request itself.
  resent.error().sends = 2;
  Harness h({resent, Broken(true), Broken(true), Answer(200, kPushJson)});
  auto r = h.client.PushCommits(kId, Commits(1));
  ASSERT_FALSE(r.has_value());
  ASSERT_EQ(h.transport->sent.size(), 3u);
  // Each call is told what is left of the four: 4 at first, 4 - 2 = 2 after the double send, then
  // 1. That uses up the budget, so the scripted 200 is not reached.
  EXPECT_EQ(h.transport->sent[0].max_sends, 4);
  EXPECT_EQ(h.transport->sent[1].max_sends, 2);
  EXPECT_EQ(h.transport->sent[2].max_sends, 1);
  ASSERT_EQ(h.notices.size(), 2u);
  EXPECT_EQ(h.notices[0].next_attempt, 3);
  EXPECT_EQ(h.notices[1].next_attempt, 4);
  // The waits follow the number of retries, not of sends: the first is 1 second even though two
  // sends are gone.
  EXPECT_EQ(h.waits, (std::vector<long>{1, 2}));

  // Registration is sent once: the transport may not send it again either.
  Harness once({Broken(true), Answer(201, kRepoJson)});
  EXPECT_FALSE(once.client.RegisterRepository({}).has_value());
  ASSERT_EQ(once.transport->sent.size(), 1u);
  EXPECT_EQ(once.transport->sent[0].max_sends, 1);
}

TEST(ClientLogic, RetryNoticesSayWhatFailed) {
  Harness h({Answer(503, std::string(5000, 'x')), Broken(true, "Recv failure: Connection reset by peer"),
             Answer(200, kPushJson)});
  ASSERT_TRUE(h.client.PushCommits(kId, Commits(1)).has_value());
  ASSERT_EQ(h.notices.size(), 2u);
  EXPECT_EQ(h.notices[0].reason, "API error (status 503)");  // never the service's body
  EXPECT_EQ(h.notices[1].reason, "failed to send request: Recv failure: Connection reset by peer");
}

TEST(ClientLogic, ErrorBodiesAreShownCutWithAMark) {
  const std::string a4096(4096, 'a');
  struct Case {
    std::string name;
    std::string body;
    bool truncated;
    std::string want;  // after "API error (status 500): "
  };
  // In the case of the split character the text is 4095 + 2 + 2 = 4099 bytes and byte 4096 is the
  // first half of a two-byte character, so the cut moves back to 4095. A truncated body has an
  // unknown full length, hence "more than", and it gets the mark even when it is shorter than the
  // excerpt.
  const std::vector<Case> cases = {
      {"at the excerpt's size: whole", a4096, false, a4096},
      {"one byte more", a4096 + "b", false, a4096 + "... [cut: the first 4096 of 4097 bytes shown]"},
      {"not splitting a character", std::string(4095, 'a') + "\xc3\xa9" + "zz", false,
       std::string(4095, 'a') + "... [cut: the first 4095 of 4099 bytes shown]"},
      {"read up to the limit", std::string(1 << 20, 'c'), true,
       std::string(4096, 'c') + "... [cut: the first 4096 of more than 1048576 bytes shown]"},
      {"short, but more followed", "tiny", true, "tiny... [cut: the first 4 of more than 4 bytes shown]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r;
    r.status = 500;
    r.body = c.body;
    r.truncated = c.truncated;
    Harness h({r});
    // Registration is not retried, so a single scripted 500 is enough.
    auto got = h.client.RegisterRepository({});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "API error (status 500): " + c.want);
    EXPECT_EQ(got.error().code(), ErrorCode::Http);
    EXPECT_EQ(got.error().http_status(), 500);
  }
  // An accepted answer larger than its limit is not decoded.
  HttpResponse big;
  big.status = 200;
  // The body is valid JSON on its own, so it is the truncated flag alone that causes the refusal.
  big.body = kRepoJson;
  big.truncated = true;
  Harness h({big});
  auto got = h.client.RegisterRepository({});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "failed to decode response: the answer is larger than 16 MiB");
  EXPECT_EQ(h.transport->sent.size(), 1u);
}

TEST(ClientLogic, TokenThatWouldBreakTheHeaderSendsNothing) {
  // One transport with an empty script serves all four clients, so a single check at the end shows
  // that none of them sent anything.
  auto transport = std::make_shared<ScriptedTransport>(std::vector<HttpResult>{});
  // Named by its source, never shown; a tab is a control character too.
  for (const std::string& token : std::vector<std::string>{"a\nb", "a\tb", "a\x7f", std::string("a\0b", 3)}) {
    Client client = NewClient("https://h.example", token, {.transport = transport, .token_source = "QUORVIX_TOKEN"});
    auto r = client.GetRepository(kId);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "failed to send request: the API token from QUORVIX_TOKEN contains a control character");
  }
  EXPECT_TRUE(transport->sent.empty());
  EXPECT_EQ(quorvix::api::CheckToken("a\rb", "").error().message(), "the API token contains a control character");
  EXPECT_TRUE(quorvix::api::CheckToken("printable ascii and \xc3\xa9", "QUORVIX_TOKEN"));
}

// The documented whole-request limit, whichever way a client gets its transport.
TEST(ClientLogic, DefaultRequestTimeOutIsThirtySeconds) {
  // The two option types each have their own default, so a change to one has to be made in the
  // other as well.
  EXPECT_EQ(ClientOptions{}.timeout, std::chrono::seconds(30));
  EXPECT_EQ(quorvix::api::CurlOptions{}.timeout, std::chrono::seconds(30));
}

}  // namespace
