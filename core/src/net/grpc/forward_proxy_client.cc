/*
 * Opens a gRPC channel to the forward proxy and turns its callback-driven specs stream into one
 * that a coroutine can await. connect settles address and credentials; stream_config_spec encodes
 * the request and starts a reactor. The reactor queues raw payloads in a State shared with the
 * ConfigSpecStream, and next takes them out and decodes them. A mutex guards that hand-over and a
 * Notify wakes the reader. The shared State lets the stream handle go away while gRPC still has
 * callbacks to deliver.
 */
#include "net/grpc/forward_proxy_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include <grpcpp/create_channel.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/client_callback.h>

#include "base/version.h"
#include <asio/post.hpp>

#include "runtime/runtime.h"

namespace tavrilo::net {

namespace {

// 16,777,216 bytes. A file of exactly this size is accepted, since the test is for greater.
constexpr off_t kMaxCredentialFileBytes = 16 << 20;

// The contents of a PEM file, or why it cannot be used.
std::variant<std::string, GrpcClientError> read_pem(const char* what, const std::optional<std::string>& path) {
  if (!path || path->empty()) return GrpcClientError::AuthenticationFailure(std::string("no ") + what + " file given");
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    return GrpcClientError::AuthenticationFailure(std::string("cannot read ") + what + " " + *path + ": " +
                                                  std::strerror(errno));
  }
  // Checked before opening, because reading a pipe or device could block or never end. stat
  // follows symbolic links, so a link to a regular file passes.
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxCredentialFileBytes) {
    return GrpcClientError::AuthenticationFailure(std::string(what) + " " + *path +
                                                  " is not a regular file of at most 16 MiB");
  }
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  // Catches a file that passed stat but could not be opened, for example for lack of permission.
  if (!in && !in.eof()) return GrpcClientError::AuthenticationFailure(std::string("cannot read ") + what + " " + *path);
  return s.str();
}

std::string lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// A failed TLS handshake reads as an unreachable server in gRPC's status; it is told apart
// by the transport's text.
bool is_handshake_failure(const std::string& message) {
  const std::string m = lower(message);
  return m.find("handshake") != std::string::npos || m.find("ssl") != std::string::npos ||
         m.find("certificate") != std::string::npos;
}

}  // namespace

// The order of channel and method matters: members are initialized as declared, and method
// registers itself on the channel, which must exist by then.
struct ForwardProxyClient::Impl {
  Impl(std::shared_ptr<grpc::Channel> ch, bool tls)
      : channel(std::move(ch)),
        method(kStreamConfigSpecMethod.data(), grpc::internal::RpcMethod::SERVER_STREAMING, channel),
        uses_tls(tls) {}
  std::shared_ptr<grpc::Channel> channel;
  grpc::internal::RpcMethod method;
  bool uses_tls;
};

ForwardProxyClient::ForwardProxyClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ForwardProxyClient::~ForwardProxyClient() = default;
bool ForwardProxyClient::uses_tls() const { return impl_->uses_tls; }

std::variant<std::shared_ptr<ForwardProxyClient>, GrpcClientError> ForwardProxyClient::connect(
    const GrpcClientSettings& settings) {
  std::string target = settings.address;
  bool https = false;
  // rfind from position 0 can match just at the start, so this is a prefix test; 8 and 7 are the
  // lengths of the two prefixes.
  if (target.rfind("https://", 0) == 0) {
    target.erase(0, 8);
    https = true;
  } else if (target.rfind("http://", 0) == 0) {
    target.erase(0, 7);
  }
  while (!target.empty() && target.back() == '/') target.pop_back();
  if (target.empty()) return GrpcClientError::InvalidSetting("no proxy address (specs_url) given");

  const std::string mode = settings.authentication_mode.value_or("");
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  bool tls = true;
  if (mode == "tls" || mode == "mtls") {
    grpc::SslCredentialsOptions ssl;
    // With no path set, the roots stay empty and gRPC uses its defaults. A path that is set but
    // empty is an error from read_pem.
    if (settings.ca_cert_path) {
      auto ca = read_pem("CA certificate", settings.ca_cert_path);
      if (auto* e = std::get_if<GrpcClientError>(&ca)) return *e;
      ssl.pem_root_certs = std::get<std::string>(ca);
    }
    if (mode == "mtls") {
      auto cert = read_pem("client certificate", settings.client_cert_path);
      if (auto* e = std::get_if<GrpcClientError>(&cert)) return *e;
      auto key = read_pem("client key", settings.client_key_path);
      if (auto* e = std::get_if<GrpcClientError>(&key)) return *e;
      ssl.pem_cert_chain = std::get<std::string>(cert);
      ssl.pem_private_key = std::get<std::string>(key);
    }
    credentials = grpc::SslCredentials(ssl);
  } else if (mode.empty()) {
    tls = https;
    credentials = https ? grpc::SslCredentials(grpc::SslCredentialsOptions{}) : grpc::InsecureChannelCredentials();
  } else {
    return GrpcClientError::InvalidSetting("authentication_mode \"" + mode + "\" (expected \"tls\" or \"mtls\")");
  }
  if (!credentials) return GrpcClientError::AuthenticationFailure("the TLS credentials could not be built");

  grpc::ChannelArguments args;
  // Must be set, as gRPC's own receive limit of 4 MiB would reject larger specs documents.
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageBytes);
  args.SetMaxSendMessageSize(int(kRequestSendLimitBytes));
  args.SetUserAgentPrefix(std::string("tavrilo-server-core-node/") + kSdkVersion);
  // Overrides the name expected in the proxy's certificate, which has a meaning under TLS alone.
  if (tls && settings.domain_name && !settings.domain_name->empty()) {
    args.SetSslTargetNameOverride(*settings.domain_name);
  }
  auto channel = grpc::CreateCustomChannel(target, credentials, args);
  if (!channel) return GrpcClientError::ConnectionFailure("no channel to " + target);
  return std::make_shared<ForwardProxyClient>(std::make_unique<Impl>(std::move(channel), tls));
}

// ---- the stream ----

struct ConfigSpecStream::State {
  // Taken by gRPC's callback threads and by the coroutine side, so hold it briefly and never
  // across a call to cancel().
  std::mutex mu;
  std::deque<std::string> payloads;  // guarded by mu
  bool done = false;                 // guarded by mu
  bool got_message = false;          // guarded by mu
  // Needs no lock: it is set before the reactor starts and just read afterwards.
  bool tls = false;
  std::optional<GrpcClientError> failure;  // guarded by mu; set when done with an error
  std::function<void()> cancel;            // guarded by mu; empty once the call ended
  std::shared_ptr<Notify> notify = std::make_shared<Notify>();
};

namespace {

// Lives until gRPC reports the call done (it holds itself until then).
class StreamReactor final : public grpc::ClientReadReactor<grpc::ByteBuffer>,
                            public std::enable_shared_from_this<StreamReactor> {
 public:
  explicit StreamReactor(std::shared_ptr<ConfigSpecStream::State> state) : state_(std::move(state)) {}

  void start(ForwardProxyClient::Impl& client, const std::string& payload) {
    // A deliberate self-reference: the caller drops its pointer right after start, while gRPC
    // keeps using the raw one until OnDone.
    self_ = shared_from_this();
    grpc::Slice slice(payload);
    request_ = grpc::ByteBuffer(&slice, 1);
    {
      std::lock_guard lk(state_->mu);
      // Weak, because the reactor owns the state and the state owns this function; a strong
      // pointer would close a cycle.
      std::weak_ptr<StreamReactor> weak = self_;
      state_->cancel = [weak] {
        if (auto r = weak.lock()) r->context_.TryCancel();
      };
    }
    grpc::internal::ClientCallbackReaderFactory<grpc::ByteBuffer>::Create(client.channel.get(), client.method,
                                                                            &context_, &request_, this);
    // The read is queued before StartCall so that a buffer is waiting for the first response.
    StartRead(&response_);
    StartCall();
  }

  void OnReadDone(bool ok) override {
    // No further message will come. No new read is started, and OnDone reports how the call ended.
    if (!ok) return;
    std::vector<grpc::Slice> slices;
    std::string payload;
    if (response_.Dump(&slices).ok()) {
      // One message may arrive in several slices, which are joined for the decoder.
      for (const auto& s : slices) payload.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    response_.Clear();
    {
      std::lock_guard lk(state_->mu);
      state_->payloads.push_back(std::move(payload));
      state_->got_message = true;
    }
    state_->notify->notify_waiters();
    // Started last, since there is one response_ buffer and the next message would overwrite it.
    StartRead(&response_);
  }

  void OnDone(const grpc::Status& s) override {
    // The reactor may hold the channel's last reference; a channel is not destroyed on its
    // own callback thread, so the reactor ends on a runtime worker.
    struct Release {
      // Takes over self_ and is destroyed after the rest of OnDone has run, so the members stay
      // valid until then.
      std::shared_ptr<StreamReactor> r;
      ~Release() {
        auto rt = TavriloRuntime::get_shared_async_runtime();
        if (rt.ok()) asio::post(rt.value()->get_executor(), [r = std::move(r)]() mutable { r.reset(); });
      }
    } release{std::move(self_)};
    {
      std::lock_guard lk(state_->mu);
      state_->done = true;
      state_->cancel = nullptr;
      // An earlier failure is kept: when next cancels the call over a bad message, the resulting
      // cancelled status must not replace the decoder's error.
      if (!s.ok() && !state_->failure) {
        const std::string& msg = s.error_message();
        // UNAVAILABLE before any message means the proxy was not reached, or the handshake failed.
        // After a message it is a broken stream and is reported as Status with code 14.
        if (!state_->got_message && s.error_code() == grpc::StatusCode::UNAVAILABLE) {
          if (state_->tls && is_handshake_failure(msg)) {
            state_->failure = GrpcClientError::AuthenticationFailure(msg);
          } else {
            state_->failure = GrpcClientError::ConnectionFailure(msg);
          }
        } else {
          state_->failure = GrpcClientError::Status(int(s.error_code()), msg);
        }
      }
    }
    state_->notify->notify_waiters();
  }

 private:
  std::shared_ptr<ConfigSpecStream::State> state_;
  std::shared_ptr<StreamReactor> self_;
  grpc::ClientContext context_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

}  // namespace

std::unique_ptr<ConfigSpecStream> ForwardProxyClient::stream_config_spec(const StreamConfigSpecRequest& request) {
  auto state = std::make_shared<ConfigSpecStream::State>();
  state->tls = impl_->uses_tls;
  auto stream = std::make_unique<ConfigSpecStream>(state);
  Result<std::string> frame = encode_request_frame(request, kRequestSendLimitBytes);
  if (!frame.ok()) {
    // An encoding failure still returns a stream, already done, so the caller meets the error in
    // next. No lock is needed, as no reactor shares the state yet.
    state->done = true;
    state->failure = GrpcClientError::Status(int(grpc::StatusCode::INTERNAL), frame.error().text());
    return stream;
  }
  auto reactor = std::make_shared<StreamReactor>(state);
  reactor->start(*impl_, frame.value().substr(5));  // gRPC writes the frame header itself
  return stream;
}

ConfigSpecStream::~ConfigSpecStream() { cancel(); }

void ConfigSpecStream::cancel() {
  std::function<void()> cancel;
  {
    std::lock_guard lk(state_->mu);
    // Copied so that it runs without mu held, as callbacks of the call take mu too. After OnDone
    // the function is empty and nothing happens.
    cancel = state_->cancel;
  }
  if (cancel) cancel();
}

asio::awaitable<ConfigSpecStream::Item> ConfigSpecStream::next() {
  for (;;) {
    // Read before the queue is checked; otherwise a payload pushed between the check and the wait
    // could go unnoticed.
    const uint64_t seen = state_->notify->epoch();
    std::optional<std::string> payload;
    {
      std::lock_guard lk(state_->mu);
      // Payloads come before the end: with two queued and done set, two calls return messages and
      // the third returns the outcome.
      if (!state_->payloads.empty()) {
        payload = std::move(state_->payloads.front());
        state_->payloads.pop_front();
      } else if (state_->done) {
        co_return Item{std::nullopt, state_->failure};
      }
    }
    if (payload) {
      // Decoded outside the lock, so that a large document does not hold up OnReadDone.
      ConfigSpecResponse message;
      if (auto err = decode_config_spec_response(*payload, message)) {
        {
          std::lock_guard lk(state_->mu);
          if (!state_->failure) state_->failure = GrpcClientError::Status(int(grpc::StatusCode::INTERNAL), *err);
          state_->payloads.clear();
        }
        // Called after the lock is released, because cancel takes the same non-recursive mutex.
        cancel();
        co_return Item{std::nullopt, GrpcClientError::Status(int(grpc::StatusCode::INTERNAL), *err)};
      }
      co_return Item{std::move(message), std::nullopt};
    }
    co_await state_->notify->wait(seen);
  }
}

}  // namespace tavrilo::net
