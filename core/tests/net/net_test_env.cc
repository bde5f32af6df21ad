/*
 * Sets up the surroundings of the network tests: certificates made with openssl, a Node server and
 * tinyproxy as child processes, captured logs and metrics, and an environment without proxy
 * settings. A child process belongs to the object that started it and is stopped when that object
 * is destroyed. The test server needs the test CA, which is generated on first use, and is then
 * steered through control calls on its plain HTTP port. Temporary directories are registered as
 * they are made and removed at process exit.
 */
#include "net/net_test_env.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <curl/curl.h>

// POSIX leaves this declaration to the program. It is passed to each spawned child, which
// therefore sees the environment as it is at that moment.
extern char** environ;

namespace tavrilo::net::testing {

namespace {

// For a chain joined with && the shell returns the status of the command that failed, so one check
// covers all the steps.
void run_or_throw(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

// Directories made by this process, removed when it exits.
struct TempDirs {
  std::mutex mu;
  std::vector<std::string> dirs;
  ~TempDirs() {
    for (const auto& d : dirs) std::filesystem::remove_all(d);
  }
};
// Built on first use, so it exists whenever a directory is registered. Its destructor runs at a
// normal exit; a process killed by a signal leaves its directories behind.
TempDirs& temp_dirs() {
  static TempDirs dirs;
  return dirs;
}

std::string make_temp_dir() {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/tavrilo-net-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  std::lock_guard<std::mutex> g(temp_dirs().mu);
  temp_dirs().dirs.push_back(tmpl);
  return tmpl;
}

// Binds to port 0, which lets the kernel pick a free port, and reads the number back. The socket
// is closed before returning, so the port is not reserved for the caller.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

size_t collect(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  // libcurl treats any count other than the bytes it passed in as a write error and aborts the
  // transfer.
  return s * n;
}

// Plain blocking HTTP for control calls to the test server.
std::string control(const std::string& url, const std::optional<std::string>& post = std::nullopt) {
  CURL* c = curl_easy_init();
  std::string out;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // An empty string turns proxies off even if the environment names one, so control calls reach
  // the server directly while a test has proxy variables set.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  if (post) {
    // This also turns the request into a POST. libcurl does not copy the body, so it must stay
    // alive until the transfer ends; the explicit size keeps a body with zero bytes whole.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, post->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
  }
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  // Only transport failures throw. An HTTP error status counts as a finished call and its body is
  // returned.
  if (rc != CURLE_OK) throw std::runtime_error("control call failed: " + url);
  return out;
}

}  // namespace

// A file that can't be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string write_temp_file(const std::string& name, const std::string& contents) {
  // One directory serves all calls in the process, so writing the same name again replaces the
  // earlier contents.
  static const std::string dir = make_temp_dir();
  std::string path = dir + "/" + name;
  // The temporary stream is closed at the end of this statement, so the contents are on file
  // before the path is returned.
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

const TestCa& TestCa::get() {
  // Generated once per process, even with several threads calling. If a command fails, the
  // exception leaves the static unset and the next call tries again.
  static const TestCa ca = [] {
    TestCa c;
    c.dir = make_temp_dir();
    c.ca_cert_file = c.dir + "/ca.pem";
    c.server_cert_file = c.dir + "/server.pem";
    c.server_key_file = c.dir + "/server.key";
    const std::string d = c.dir;
    run_or_throw("cd " + d +
                 " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                 "-keyout ca.key -out ca.pem -days 2 -subj /CN=tavrilo-test-ca "
                 "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
                 "2>/dev/null"
                 " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                 "-keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null"
                 " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n"
                 "extendedKeyUsage=serverAuth\\n' > ext.cnf"
                 " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                 "-out server.pem -days 2 -extfile ext.cnf 2>/dev/null");
    return c;
  }();
  return ca;
}

// Starts a program with a pipe as its standard input and, if asked, another for its output. The
// parent keeps the write end of the input pipe, so the child sees end of input once the parent
// closes it or exits.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool capture_stdout) {
  int out[2] = {-1, -1}, in[2] = {-1, -1};
  if (pipe(in) != 0 || (capture_stdout && pipe(out) != 0)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  // Without this the child would hold the write end of its own input and never see it end.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  if (capture_stdout) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end in a null pointer. The other entries point into argv, which
  // outlives the spawn call.
  args.push_back(nullptr);
  int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends. For the output pipe this is what lets read_line() see end
  // of file when the child exits.
  close(in[0]);
  in_fd_ = in[1];
  // Keeps children started later from inheriting this end, which would hold the pipe open after
  // the parent has closed it.
  fcntl(in_fd_, F_SETFD, FD_CLOEXEC);
  if (capture_stdout) {
    close(out[1]);
    out_fd_ = out[0];
    fcntl(out_fd_, F_SETFD, FD_CLOEXEC);
  }
  if (rc != 0) throw std::runtime_error("spawn failed: " + argv[0]);
}

// Closes the pipes, asks the child to stop and waits for it, so no zombie is left. A child already
// reaped by exited() has pid_ -1 and is skipped, since its number may belong to another process by
// then.
ChildProcess::~ChildProcess() {
  if (in_fd_ >= 0) close(in_fd_);
  if (out_fd_ >= 0) close(out_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
}

bool ChildProcess::exited() {
  if (pid_ <= 0) return true;
  int st = 0;
  // With WNOHANG the call returns 0 while the child runs. Once it returns the pid the child is
  // reaped, so pid_ is cleared and later calls answer true at once.
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    pid_ = -1;
    return true;
  }
  return false;
}

// Reads one byte at a time so that nothing after the newline is consumed. Blocks until a line is
// complete; at end of file it returns what it has, possibly an empty string.
std::string ChildProcess::read_line() {
  std::string line;
  char c;
  while (read(out_fd_, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

TestServer::TestServer() {
  const TestCa& ca = TestCa::get();
  child_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"node", TAVRILO_SOURCE_DIR "/core/tests/net/test_server.js",
                               ca.server_cert_file, ca.server_key_file},
      true);
  // Waits for the server's first line, a JSON object with both ports. If the server dies before
  // printing it, the line is empty and parsing throws.
  auto j = nlohmann::json::parse(child_->read_line());
  https_port_ = j["https_port"];
  http_port_ = j["http_port"];
}

std::string TestServer::https(const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(https_port_) + path;
}
std::string TestServer::http(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

nlohmann::json TestServer::requests() const {
  return nlohmann::json::parse(control(http("/__requests")));
}

// The control call blocks until the server has answered, so it is over before the test sends its
// own request.
void TestServer::script(const std::string& path, const nlohmann::json& responses) const {
  control(http("/__script"), nlohmann::json{{"path", path}, {"responses", responses}}.dump());
}

Tinyproxy::Tinyproxy(std::optional<std::string> basic_auth) {
  dir_ = make_temp_dir();
  // Tests run in parallel: the free port can be taken before tinyproxy binds it, and then the
  // port answers for some other server. Retry on a new port until tinyproxy itself holds one.
  for (int attempt = 0; attempt < 10; ++attempt) {
    port_ = free_port();
    std::string conf = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                       "LogLevel Info\nLogFile \"" + dir_ + "/tinyproxy.log\"\n";
    if (basic_auth) {
      // Splits at the first colon, so a password may contain more of them: a:b:c gives user a and
      // password b:c.
      auto colon = basic_auth->find(':');
      conf += "BasicAuth " + basic_auth->substr(0, colon) + " " + basic_auth->substr(colon + 1) + "\n";
    }
    std::ofstream(dir_ + "/tinyproxy.conf") << conf;
    // The -d option keeps tinyproxy in the foreground, so the spawned pid is the proxy itself and
    // exited() and the stop signal apply to it.
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", dir_ + "/tinyproxy.conf"}, false);
    // Tries to connect every 10 ms, up to 200 times, and stops early if the proxy has exited.
    for (int i = 0; i < 200 && !child_->exited(); ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port_));
      bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(fd);
      if (up) {
        // A proxy that could not bind exits at once; give it the time to do so.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!child_->exited()) return;
        // Something else answered on this port, so leave the polling loop and try a new port.
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  throw std::runtime_error("tinyproxy did not start");
}

Tinyproxy::~Tinyproxy() = default;

std::string Tinyproxy::log() const { return read_file(dir_ + "/tinyproxy.log"); }

// Shared between the capture and the output logger. The lock lets other threads log while a test
// reads the lines.
struct LogCapture::State : OutputLogProvider {
  mutable std::mutex mu;
  std::vector<std::pair<LogLevel, std::string>> lines;
  void initialize() override {}
  void shutdown() override {}
  void add(LogLevel l, std::string_view tag, std::string m) {
    std::lock_guard<std::mutex> g(mu);
    lines.emplace_back(l, std::string(tag) + ": " + m);
  }
  void debug(std::string_view t, std::string m) override { add(LogLevel::Debug, t, std::move(m)); }
  void info(std::string_view t, std::string m) override { add(LogLevel::Info, t, std::move(m)); }
  void warn(std::string_view t, std::string m) override { add(LogLevel::Warn, t, std::move(m)); }
  void error(std::string_view t, std::string m) override { add(LogLevel::Error, t, std::move(m)); }
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  // Debug level lets the lower levels through too, so lines() can be asked for any of the four
  // recorded here.
  initialize_output_logger(LogLevel::Debug, state_);
}
LogCapture::~LogCapture() { shutdown_output_logger(); }

std::vector<std::string> LogCapture::lines(LogLevel level) const {
  std::lock_guard<std::mutex> g(state_->mu);
  std::vector<std::string> out;
  for (const auto& [l, m] : state_->lines)
    if (l == level) out.push_back(m);
  return out;
}

bool LogCapture::contains(LogLevel level, const std::string& text) const {
  for (const auto& l : lines(level))
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Subscribes at construction, so create it before the action whose events are wanted.
OpsCapture::OpsCapture(const std::string& sdk_key)
    : rx_(OpsStats::get_for_instance(sdk_key)->subscribe()) {}

// Moves waiting events into events_ without blocking and drops other kinds of message. Since
// events_ is never emptied, each query sees everything so far, not just what is new.
void OpsCapture::drain() {
  while (auto r = rx_.try_recv())
    if (auto* e = std::get_if<OpsStatsEvent>(&*r)) events_.push_back(*e);
}

std::vector<ObservabilityEvent> OpsCapture::metrics(const std::string& name) {
  drain();
  std::vector<ObservabilityEvent> out;
  for (const auto& e : events_)
    if (auto* m = std::get_if<ObservabilityEvent>(&e); m && m->metric_name == name) out.push_back(*m);
  return out;
}

std::vector<ErrorBoundaryEvent> OpsCapture::errors() {
  drain();
  std::vector<ErrorBoundaryEvent> out;
  for (const auto& e : events_)
    if (auto* m = std::get_if<ErrorBoundaryEvent>(&e)) out.push_back(*m);
  return out;
}

std::vector<DiagnosticsEvent> OpsCapture::markers() {
  drain();
  std::vector<DiagnosticsEvent> out;
  for (const auto& e : events_)
    if (auto* m = std::get_if<DiagnosticsEvent>(&e)) out.push_back(*m);
  return out;
}

// Clears both spellings, as clients differ in which they read. The change affects the whole
// process, so a test sets its own variables afterwards.
void clear_network_env() {
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                        "all_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"})
    unsetenv(v);
}

}  // namespace tavrilo::net::testing
