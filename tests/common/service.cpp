/*
 * Runs a Python HTTP service as a child process and reads back what it logged. The constructor
 * turns the options into command line arguments, forks, and blocks until the child prints a JSON
 * line with its URL and port on standard output. From then on parent and child share only files in
 * dir_: Requests() and Held() parse the JSON log lines afresh at each call, and Stderr() returns
 * the captured error output. Stop() ends the child and may be called more than once; the
 * destructor calls it too. Startup errors and unreadable log lines are thrown as
 * std::runtime_error.
 */
#include "common/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qxtest {

namespace {

// Just enough JSON to read the service's own lines. Strings decode to bytes the
// way the service encoded them: headers and paths are Latin-1 text there, so
// code points below 256 become single bytes.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  // A bool keeps its word here too, "true" or "false".
  std::string text;  // string value, or the number's digits
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // Returns the first member of that name, or null. A value that is not an object has no members,
  // so it gives null as well. The pointer is valid as long as this Json is.
  const Json* Get(std::string_view key) const {
    for (const auto& [k, v] : members) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

// Recursive descent over a view: i_ is the next unread byte, and the text behind s_ must outlive
// the reader.
class JsonReader {
 public:
  explicit JsonReader(std::string_view s) : s_(s) {}

  Json ReadDocument() {
    Json v = Value();
    Space();
    // Whitespace may follow the value, but a second value on the same line is an error.
    if (i_ != s_.size()) Fail("trailing text");
    return v;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("service log: " + what + " at " + std::to_string(i_) + " in " + std::string(s_));
  }
  void Space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Skips whitespace first, and consumes `c` only on a match, so callers can use it to test for an
  // optional comma or closing bracket.
  bool Eat(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Eat(c)) Fail(std::string("expected ") + c);
  }
  // Unlike Eat, this doesn't skip whitespace: String() uses it inside a string, where a blank is
  // content.
  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) == w) {
      i_ += w.size();
      return true;
    }
    return false;
  }
  unsigned Hex4() {
    if (i_ + 4 > s_.size()) Fail("short escape");
    unsigned v = std::stoul(std::string(s_.substr(i_, 4)), nullptr, 16);
    i_ += 4;
    return v;
  }
  static void Put(std::string& out, uint32_t cp) {
    if (cp < 0x100) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  std::string String() {
    Expect('"');
    std::string out;
    while (true) {
      if (i_ >= s_.size()) Fail("unterminated string");
      char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) Fail("unterminated escape");
      char e = s_[i_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && Word("\\u")) {
            uint32_t lo = Hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          Put(out, cp);
          break;
        }
        // A quote, a backslash and a slash stand for themselves after the backslash.
        default: out += e;
      }
    }
  }
  Json Value() {
    Space();
    Json v;
    if (i_ >= s_.size()) Fail("unexpected end");
    char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.kind = Json::kObject;
      // The loop below reads at least one member, so an empty object has to return before it; the
      // empty array does the same.
      if (Eat('}')) return v;
      do {
        Space();
        std::string key = String();
        Expect(':');
        v.members.emplace_back(std::move(key), Value());
      } while (Eat(','));
      Expect('}');
    } else if (c == '[') {
      ++i_;
      v.kind = Json::kArray;
      if (Eat(']')) return v;
      do {
        v.items.push_back(Value());
      } while (Eat(','));
      Expect(']');
    } else if (c == '"') {
      v.kind = Json::kString;
      v.text = String();
    } else if (Word("true")) {
      v.kind = Json::kBool;
      v.text = "true";
    } else if (Word("false")) {
      v.kind = Json::kBool;
      v.text = "false";
    } else if (Word("null")) {
      v.kind = Json::kNull;
    } else {
      v.kind = Json::kNumber;
      // Collects the characters a number may contain without checking their order. The text stays
      // unconverted, and the caller parses it when it needs a value.
      size_t start = i_;
      while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '+' ||
                                s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) {
        ++i_;
      }
      // Nothing was taken, so the character starts no JSON value at all.
      if (start == i_) Fail("unexpected character");
      v.text = std::string(s_.substr(start, i_ - start));
    }
    return v;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Each character adds 6 bits, and a byte leaves as soon as 8 are waiting. "TQ==" gives 12 bits,
// 0x4D0: the top 8 are 0x4D, "M", and the 4 left over are dropped. Old bits shifted out of `acc`
// don't matter, because at most 13 low bits are ever in use.
std::string Base64Decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = val(c);
    if (v < 0) continue;  // padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters for bytes from 0x80 up: as a negative char they would be undefined behaviour
  // in tolower.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A missing key and a value of another kind both give an empty string.
std::string StringField(const Json& obj, std::string_view key) {
  const Json* v = obj.Get(key);
  return v != nullptr && v->kind == Json::kString ? v->text : std::string();
}

// `url` with its host `from` replaced by `to`.
std::string WithHost(std::string url, std::string_view from, std::string_view to) {
  size_t at = url.find(from);
  if (at != std::string::npos) url.replace(at, from.size(), to);
  return url;
}
}  // namespace

// Requests() stores the names lower-cased, so the lookup lowers its argument the same way and any
// spelling matches.
bool ServiceRequest::HasHeader(std::string_view name) const { return headers.count(Lower(name)) > 0; }

std::string ServiceRequest::Header(std::string_view name) const {
  auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}

void MakeSelfSignedCertificate(const std::string& dir) {
  // -nodes leaves the key without a passphrase, so nothing has to prompt for one. The only
  // alternative name is the DNS name localhost, so a client that checks host names refuses the
  // certificate for 127.0.0.1.
  RunResult r = Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "2", "-subj", "/CN=localhost",
                     "-addext", "subjectAltName=DNS:localhost"});
  if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
}

FakeService::FakeService(FakeServiceOptions o) : token_(o.token) {
  std::vector<std::string> args = {"python3",    SourceDir() + "/tests/service/fake_service.py",
                                   "--log",      dir_ / "requests.jsonl",
                                   "--held-log", dir_ / "held.jsonl"};
  if (o.tls) {
    // This runs to its end before the fork, so both files exist when the child gets their paths.
    MakeSelfSignedCertificate(dir_.path());
    args.insert(args.end(), {"--tls", dir_ / "cert.pem", dir_ / "key.pem"});
  }
  if (!o.token.empty()) args.insert(args.end(), {"--token", o.token});
  if (o.fail_push_at > 0) {
    args.insert(args.end(), {"--fail-push-at", std::to_string(o.fail_push_at), "--fail-status",
                             std::to_string(o.fail_status), "--fail-body", o.fail_body});
  }
  if (o.malformed) args.push_back("--malformed");
  if (o.delay > 0) args.insert(args.end(), {"--delay", std::to_string(o.delay)});
  if (o.gzip) args.push_back("--gzip");
  if (o.web_server) args.push_back("--web-server");
  for (const auto& r : o.respond)
    args.insert(args.end(), {"--respond", r.method, r.path, std::to_string(r.status), r.body});
  for (const auto& r : o.stall)
    args.insert(args.end(), {"--stall", r.method, r.path, std::to_string(r.status), r.body});
  for (const auto& r : o.redirect) {
    args.insert(args.end(), {"--redirect", r.method, r.path, std::to_string(r.status), r.location});
  }
  for (const auto& [id, last] : o.seed_repos) args.insert(args.end(), {"--seed-repo", id, last});
  for (const auto& [id, n] : o.seed_held) args.insert(args.end(), {"--seed-held", id, std::to_string(n)});
  if (!o.record.empty()) args.insert(args.end(), {"--record", o.record});
  for (const auto& r : o.reset)
    args.insert(args.end(), {"--reset", r.method, r.path, std::to_string(r.status), r.body});
  for (const auto& r : o.respond_file) {
    args.insert(args.end(), {"--respond-file", r.method, r.path, std::to_string(r.status), r.body});
  }
  for (const auto& f : o.failures) {
    // An empty Retry-After is passed as "-", which keeps a visible value in the last position.
    args.insert(args.end(), {"--fail-when", f.kind, std::to_string(f.number), std::to_string(f.status),
                             std::to_string(f.times), f.retry_after.empty() ? "-" : f.retry_after});
  }
  for (const auto& h : o.holds) {
    args.insert(args.end(), {"--hold-when", h.kind, std::to_string(h.number), std::to_string(h.seconds)});
  }
  for (const auto& f : o.commit_failures) {
    args.insert(args.end(), {"--fail-commit", f.hash, std::to_string(f.status), std::to_string(f.times)});
  }
  for (const auto& [hash, seconds] : o.commit_holds) {
    args.insert(args.end(), {"--hold-commit", hash, std::to_string(seconds)});
  }
  if (o.max_body > 0) args.insert(args.end(), {"--max-body", std::to_string(o.max_body)});
  // With fail_push_at set, --fail-body is already among the arguments; here it is added for the
  // other kinds of failure that need it.
  if ((!o.failures.empty() || !o.commit_failures.empty()) && o.fail_push_at <= 0) {
    args.insert(args.end(), {"--fail-body", o.fail_body});
  }
  for (const auto& r : o.gzip_bomb) {
    args.insert(args.end(), {"--gzip-bomb", r.method, r.path, std::to_string(r.status), r.body});
  }

  // The pointers refer to the strings in `args`, so `args` must not change from here on. Building
  // the array before the fork also spares the child any allocation, which could deadlock if
  // another thread held the heap lock.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string err_path = dir_ / "stderr.txt";
  // O_CLOEXEC closes the original descriptors at exec. The copies that dup2 makes as 1 and 2 don't
  // inherit the flag, so the child keeps just those.
  int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int out[2];
  if (err_fd < 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot set up the test service's streams");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err_fd, 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execvp(argv[0], argv.data());
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process; the parent then sees the pipe end and reports that the service exited.
    _exit(127);
  }
  pid_ = pid;
  // As long as the parent held the write end, read would never report end of file, and a child
  // that died early would look like a slow one until the deadline.
  close(out[1]);
  close(err_fd);
  out_fd_ = out[0];

  // The first line names the URL; it comes once the socket listens.
  std::string line;
  // One limit for the whole start: each poll waits only for the time left, so output that trickles
  // in can't extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // A destructor doesn't run for an object whose constructor throws, so every error exit after
      // the fork stops the child itself. Stopping it before Stderr() also means that its output is
      // complete when it is read.
      Stop();
      throw std::runtime_error("test service did not start in time: " + Stderr());
    }
    pollfd p{out_fd_, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // After a timeout the loop returns to the deadline check, which throws.
    if (n <= 0) continue;
    char buf[512];
    ssize_t k = read(out_fd_, buf, sizeof buf);
    if (k <= 0) {
      Stop();
      throw std::runtime_error("test service exited: " + Stderr());
    }
    // The line may arrive in several pieces, so they are collected until a line feed is seen.
    line.append(buf, static_cast<size_t>(k));
  }
  // The substring is a temporary, but it lives to the end of this statement, so the reader's view
  // stays valid while it parses.
  Json first = JsonReader(line.substr(0, line.find('\n'))).ReadDocument();
  url_ = StringField(first, "url");
  // The certificate names localhost only, so the numeric address would fail a client's host check.
  if (o.tls) url_ = WithHost(url_, "127.0.0.1", "localhost");
  const Json* port = first.Get("port");
  port_ = port != nullptr ? std::stoi(port->text) : 0;
  if (url_.empty() || port_ == 0) {
    Stop();
    throw std::runtime_error("test service gave no URL: " + line);
  }
}

FakeService::~FakeService() { Stop(); }

// Resetting pid_ and out_fd_ makes a second call do nothing, which also keeps a process ID that
// the system has reused from being signalled. The wait has no time limit and reaps the child, so
// no zombie remains. The files in dir_ are left alone, so the logs can still be read after a stop.
void FakeService::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (out_fd_ >= 0) {
    close(out_fd_);
    out_fd_ = -1;
  }
}

// The scheme is part of the search only to decide which way to swap; the port stays as it is.
std::string FakeService::OtherHostUrl() const {
  return url_.find("://localhost") != std::string::npos ? WithHost(url_, "localhost", "127.0.0.1")
                                                        : WithHost(url_, "127.0.0.1", "localhost");
}

std::string FakeService::Stderr() const {
  std::ifstream in(dir_ / "stderr.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

// The service's log lines written so far; a line without its line feed is still
// being written.
std::vector<Json> ReadLog(const std::string& path) {
  std::vector<Json> out;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  // `end` is the next line feed, and the loop stops when there is none. With two full lines and
  // half of a third, two records come back, and a later call picks up the third once it is
  // finished.
  for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = all.substr(start, end - start);
    if (!line.empty()) out.push_back(JsonReader(line).ReadDocument());
  }
  return out;
}

}  // namespace

std::map<std::string, std::map<std::string, std::string>> FakeService::Held() const {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const Json& j : ReadLog(dir_ / "held.jsonl")) {
    // emplace leaves an existing entry alone, so a hash logged again for the same repository keeps
    // its first branch.
    out[StringField(j, "repo")].emplace(StringField(j, "hash"), StringField(j, "branch"));
  }
  return out;
}

std::vector<ServiceRequest> FakeService::Requests() const {
  std::vector<ServiceRequest> out;
  for (const Json& j : ReadLog(dir_ / "requests.jsonl")) {
    ServiceRequest r;
    r.method = StringField(j, "method");
    r.path = StringField(j, "path");
    // The log carries bodies as base64, so bytes that are not valid text, such as compressed data,
    // come back exactly.
    r.body = Base64Decode(StringField(j, "body_b64"));
    if (const Json* hs = j.Get("headers"); hs != nullptr) {
      for (const Json& h : hs->items) {
        if (h.items.size() != 2) continue;
        r.header_list.emplace_back(h.items[0].text, h.items[1].text);
        auto [it, added] = r.headers.emplace(Lower(h.items[0].text), h.items[1].text);
        // Repeated headers are joined in the order received, as HTTP allows: "Accept: a" and then
        // "accept: b" give "a, b" under "accept". header_list keeps the two apart, with their
        // names as sent.
        if (!added) it->second += ", " + h.items[1].text;
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace qxtest
