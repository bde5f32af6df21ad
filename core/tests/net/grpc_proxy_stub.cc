/*
 * Runs a real gRPC server on the loopback address that plays the forward proxy for tests. Each
 * incoming call runs Shared::serve on a server thread, which records the request and streams out
 * what the test publishes until the call is ended, cancelled or stopped. Test thread and handlers
 * meet only in Shared, under its mutex. That state outlives the server, so a restart keeps
 * recorded requests and published messages.
 */
#include "net/grpc_proxy_stub.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/support/method_handler.h>

#include <stdexcept>

#include "specs/proto/wire_writer.h"

namespace tavrilo::net::testing {

namespace {
// gRPC routes a call by this full path, so it must equal the one the client calls.
constexpr const char* kMethod = "/tavrilo_forward_proxy.TavriloForwardProxy/StreamConfigSpec";
}

// Leaves out an empty spec and a zero time, as proto3 does for default values, but writes a
// dictionary id even when empty, since its presence counts. ("{}", 1) gives 0A 02 7B 7D 10 01.
std::string config_spec_payload(const std::string& spec, uint64_t last_updated, std::optional<std::string> dict) {
  specs::proto::WireWriter w;
  if (!spec.empty()) w.bytes_field(1, spec);
  if (last_updated != 0) w.varint_field(2, last_updated);
  if (dict) w.bytes_field(3, *dict);
  return w.take();
}

// Guarded by mu. The stub and its service share ownership, so the state stays valid for handlers
// and across kill and start.
struct ForwardProxyStub::Shared {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<std::string> requests;
  std::optional<std::string> current;  // first message of a new call
  std::vector<std::string> outbox;     // everything sent to open calls, in order
  uint64_t end_generation = 0;         // calls started before a bump end with OK
  bool stopping = false;
  bool silent = false;
  size_t open = 0;

  grpc::Status serve(grpc::ServerContext* ctx, const grpc::ByteBuffer* request,
                     grpc::ServerWriter<grpc::ByteBuffer>* writer) {
    std::string req;
    std::vector<grpc::Slice> slices;
    if (request->Dump(&slices).ok()) {
      for (const auto& s : slices) req.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    std::unique_lock lk(mu);
    requests.push_back(std::move(req));
    ++open;
    cv.notify_all();
    // History is skipped: a new call starts with current and then takes only what is added from
    // here on. Position, generation and first message are read under one lock, so a publish can
    // neither be missed nor sent twice.
    size_t next = outbox.size();
    const uint64_t generation = end_generation;
    // Silence holds back only this first message; anything added to the outbox later is still
    // sent.
    std::optional<std::string> first = silent ? std::nullopt : current;
    grpc::Status result = grpc::Status::OK;
    for (;;) {
      std::vector<std::string> batch;
      // exchange empties first, so it goes out once and ahead of the outbox entries.
      if (first) batch.push_back(*std::exchange(first, std::nullopt));
      for (; next < outbox.size(); ++next) batch.push_back(outbox[next]);
      if (!batch.empty()) {
        // Write can block, so the lock is released and the messages are sent from a copy;
        // meanwhile tests can still publish or query.
        lk.unlock();
        for (const auto& b : batch) {
          grpc::Slice slice(b);
          writer->Write(grpc::ByteBuffer(&slice, 1));
        }
        lk.lock();
        // The outbox may have grown while the lock was free, so it is looked at again. Messages
        // already queued therefore go out before a stop or an end takes effect.
        continue;
      }
      if (stopping) {
        result = grpc::Status(grpc::StatusCode::UNAVAILABLE, "proxy stopped");
        break;
      }
      if (end_generation != generation || ctx->IsCancelled()) break;
      // A cancelled call does not notify cv, so the wait is kept short and the loop checks
      // IsCancelled again.
      cv.wait_for(lk, std::chrono::milliseconds(10));
    }
    --open;
    cv.notify_all();
    return result;
  }
};

namespace {

// Works with raw ByteBuffers instead of generated message types, so tests can send bytes that are
// not a valid message.
class StubService final : public grpc::Service {
 public:
  explicit StubService(std::shared_ptr<ForwardProxyStub::Shared> shared) : shared_(std::move(shared)) {
    // The service takes ownership of the method object. The handler keeps a plain pointer to this
    // service, which must therefore outlive the server.
    AddMethod(new grpc::internal::RpcServiceMethod(
        kMethod, grpc::internal::RpcMethod::SERVER_STREAMING,
        new grpc::internal::ServerStreamingHandler<StubService, grpc::ByteBuffer, grpc::ByteBuffer>(
            [](StubService* self, grpc::ServerContext* ctx, const grpc::ByteBuffer* req,
               grpc::ServerWriter<grpc::ByteBuffer>* writer) { return self->shared_->serve(ctx, req, writer); },
            this)));
  }

 private:
  std::shared_ptr<ForwardProxyStub::Shared> shared_;
};

}  // namespace

ForwardProxyStub::ForwardProxyStub() : ForwardProxyStub(Options{}) {}

ForwardProxyStub::ForwardProxyStub(Options options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
  // Port 0 lets the system choose a free one.
  start(0);
}

ForwardProxyStub::~ForwardProxyStub() { kill(); }

void ForwardProxyStub::start(int port) {
  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  if (options_.security != Security::Plain) {
    grpc::SslServerCredentialsOptions ssl(options_.security == Security::MutualTls
                                              ? GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY
                                              : GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
    ssl.pem_key_cert_pairs.push_back({options_.key_pem, options_.cert_pem});
    // The client CA is needed only here, where the server demands a client certificate and
    // verifies it.
    if (options_.security == Security::MutualTls) ssl.pem_root_certs = options_.client_ca_pem;
    creds = grpc::SslServerCredentials(ssl);
  }
  {
    std::lock_guard lk(shared_->mu);
    // Has to be cleared before the server takes calls; after a kill it is still true, and each new
    // call would end with UNAVAILABLE.
    shared_->stopping = false;
  }
  service_ = std::make_unique<StubService>(shared_);
  grpc::ServerBuilder builder;
  int bound = 0;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), creds, &bound);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || bound == 0) throw std::runtime_error("the gRPC stand-in could not listen");
  // Remembered so that restart can listen on the same port, leaving addresses held by clients
  // usable.
  port_ = bound;
}

void ForwardProxyStub::publish(const std::string& payload) {
  std::lock_guard lk(shared_->mu);
  // current serves calls that start later, the outbox those already open.
  shared_->current = payload;
  shared_->outbox.push_back(payload);
  shared_->cv.notify_all();
}

// Leaves current alone, so the bytes reach only calls that are open now.
void ForwardProxyStub::send_raw(const std::string& payload) {
  std::lock_guard lk(shared_->mu);
  shared_->outbox.push_back(payload);
  shared_->cv.notify_all();
}

void ForwardProxyStub::set_silent(bool silent) {
  std::lock_guard lk(shared_->mu);
  shared_->silent = silent;
}

void ForwardProxyStub::end_open_calls() {
  std::lock_guard lk(shared_->mu);
  // A call compares this with the value it started with: one begun at 0 ends once it is 1, while
  // one begun at 1 stays open.
  ++shared_->end_generation;
  shared_->cv.notify_all();
}

// Does nothing when no server runs, so the destructor may follow an explicit kill. stopping is set
// before Shutdown so that handlers return by themselves instead of running into the two-second
// deadline. The server goes before the service that it still points to.
void ForwardProxyStub::kill() {
  if (!server_) return;
  {
    std::lock_guard lk(shared_->mu);
    shared_->stopping = true;
    shared_->cv.notify_all();
  }
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server_->Wait();
  server_.reset();
  service_.reset();
}

void ForwardProxyStub::restart() {
  kill();
  start(port_);
}

std::vector<std::string> ForwardProxyStub::requests() const {
  std::lock_guard lk(shared_->mu);
  return shared_->requests;
}

// Counts calls since construction, including ended ones and those before a restart.
size_t ForwardProxyStub::call_count() const {
  std::lock_guard lk(shared_->mu);
  return shared_->requests.size();
}

size_t ForwardProxyStub::open_calls() const {
  std::lock_guard lk(shared_->mu);
  return shared_->open;
}

// n is a total since construction, not a number of new calls. Returns false if the limit passes
// first.
bool ForwardProxyStub::wait_for_calls(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(shared_->mu);
  return shared_->cv.wait_for(lk, limit, [&] { return shared_->requests.size() >= n; });
}

}  // namespace tavrilo::net::testing
