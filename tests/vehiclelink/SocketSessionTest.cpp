// End to end on sockets: two instances of "Pellinor.so" through VenvDLL, each behind a small
// test-only forwarder on [::1] (SDP on UDP, V2G on TCP or on TLS with a TestPki SECC
// certificate; mainFunction every 0.1 s of loop time), and two simulated vehicles that
// discover their SECC and connect as announced: a DIN session over TCP and, at the same time,
// an ISO 15118-2 Plug & Charge session over TLS.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <fstream>
#include <optional>

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "security/support/TestPki.hpp"
#include "sim/ev/EvTransport.hpp"
#include "tests/vehiclestack_capi/CHost.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"
#include "vehiclestack/VCryptoModule.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vehiclelink {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using namespace security::testing;
using capitest::CHost;
using capitest::HostState;
using Outcome = sim::SimEvResult::Outcome;

// Converts a PEM file with the openssl command-line tool and returns the DER bytes. The kind
// argument is the openssl subcommand and has to fit the input: "x509" for a certificate, "ec" for
// a private key. EXPECT_EQ does not stop the test, so after a failed command the caller goes on
// with whatever the file holds, possibly nothing.
sim::Bytes der(const std::filesystem::path& dir, const std::filesystem::path& in, const char* out, const char* kind) {
  const auto path = dir / out;
  const std::string cmd = std::string("openssl ") + kind + " -in '" + in.string() + "' -outform DER -out '" +
                          path.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(path, std::ios::binary);
  return sim::Bytes(std::istreambuf_iterator<char>(f), {});
}

// One plug's forwarder: SDP datagrams and one V2G connection handed to its instance.
class Forwarder {
 public:
  // Binding to port 0 lets the system pick free ports, so two forwarders can run side by side;
  // sdpPort() and v2gPort() read the numbers back. Callbacks and tasks hold this, so the object
  // has to outlive them: call stop() and run the loop until idle() before destroying it.
  Forwarder(framework::Loop& loop, VenvDLL& dll, HostState& state, asio::ssl::context* tls)
      : loop_(loop), dll_(dll), state_(state), tls_(tls), sdp_(loop.executor(), ip::udp::endpoint(ip::make_address("::1"), 0)),
        acceptor_(loop.executor(), ip::tcp::endpoint(ip::make_address("::1"), 0)) {
    state_.onDatagram = [this](const uint8_t* data, uint32_t length) {
      boost::system::error_code ec;
      // The answer goes to whoever sent the latest datagram, because serveSdp() receives into the
      // same peer_.
      sdp_.send_to(asio::buffer(data, length), peer_, 0, ec);
    };
    state_.onStream = [this](const uint8_t* data, uint32_t length) {
      // The bytes are copied because the write happens later, on the loop, after this callback has
      // returned.
      out_.emplace_back(reinterpret_cast<const char*>(data), length);
      startWriter();
    };
    auto sdp = serveSdp();
    tasks_.push_back(framework::Task::create(loop_, std::move(sdp), "sdp"));
    auto v2g = serveV2G();
    tasks_.push_back(framework::Task::create(loop_, std::move(v2g), "v2g"));
  }
  // Closes the sockets; the tasks unwind on the loop (see idle()).
  void stop() {
    // Detaching the callbacks first keeps output of the instance from being queued or sent once
    // the sockets are closing.
    state_.onDatagram = nullptr;
    state_.onStream = nullptr;
    for (auto& t : tasks_) t->cancel();
    boost::system::error_code ec;
    sdp_.close(ec);
    acceptor_.close(ec);
    if (tcp_) tcp_->close(ec);
    if (ssl_) ssl_->lowest_layer().close(ec);
  }
  // The coroutines use this object's sockets and buffers, so it may be destroyed only when each of
  // them, finished writers included, reports done.
  bool idle() const {
    for (const auto& t : tasks_)
      if (!t->done()) return false;
    return true;
  }
  uint16_t sdpPort() const { return sdp_.local_endpoint().port(); }
  uint16_t v2gPort() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> serveSdp() {
    uint8_t buffer[64];
    for (;;) {
      auto [ec, n] = co_await sdp_.async_receive_from(asio::buffer(buffer), peer_, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // The last argument tells the instance which channel the bytes came from: 1 here for SDP, 2
      // in serveV2G() for the V2G stream.
      dll_.receive(state_.instance, reinterpret_cast<const char*>(buffer), static_cast<uint32_t>(n), 1);
    }
  }
  // Accepts a single connection. An accept, handshake or read error, which includes the vehicle
  // closing the connection, ends the task, and no further vehicle is served by this forwarder.
  asio::awaitable<void> serveV2G() {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    char buffer[4096];
    if (tls_) {
      // From here on exactly one of ssl_ and tcp_ is set; the read loop and writer() test ssl_ to
      // choose the stream.
      ssl_.emplace(std::move(socket), *tls_);
      auto [hec] = co_await ssl_->async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
      if (hec) co_return;
    } else {
      tcp_.emplace(std::move(socket));
    }
    // Set after the handshake, since application data cannot be written to the TLS stream earlier.
    // Chunks the instance queued before this point are flushed by the startWriter() call that
    // follows.
    connected_ = true;
    startWriter();
    for (;;) {
      boost::system::error_code rec;
      size_t n = 0;
      if (ssl_) {
        std::tie(rec, n) = co_await ssl_->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      } else {
        std::tie(rec, n) = co_await tcp_->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      }
      if (rec) co_return;
      // A read may hold part of a V2GTP message or several; the bytes are passed on as they
      // arrive, without framing.
      dll_.receive(state_.instance, buffer, static_cast<uint32_t>(n), 2);
    }
  }
  void startWriter() {
    // Asio does not allow two composed writes to overlap on one stream, so a single writer runs at
    // a time. A chunk that arrives while it runs is picked up by its loop.
    if (writing_ || !connected_ || out_.empty()) return;
    writing_ = true;
    auto body = writer();
    tasks_.push_back(framework::Task::create(loop_, std::move(body), "v2g-write"));
  }
  asio::awaitable<void> writer() {
    while (!out_.empty()) {
      // The chunk moves into the coroutine frame, which keeps the buffer alive until the
      // asynchronous write completes.
      const std::string chunk = std::move(out_.front());
      out_.pop_front();
      boost::system::error_code ec;
      if (ssl_) {
        std::tie(ec, std::ignore) = co_await asio::async_write(*ssl_, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      } else {
        std::tie(ec, std::ignore) = co_await asio::async_write(*tcp_, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      }
      if (ec) break;
    }
    // There is no suspension between finding the queue empty and clearing the flag, so a chunk
    // queued later finds writing_ false and starts a new writer.
    writing_ = false;
  }

  framework::Loop& loop_;
  VenvDLL& dll_;
  HostState& state_;
  // Not owned; null selects plain TCP.
  asio::ssl::context* tls_;
  ip::udp::socket sdp_;
  ip::udp::endpoint peer_;
  ip::tcp::acceptor acceptor_;
  std::optional<ip::tcp::socket> tcp_;
  std::optional<asio::ssl::stream<ip::tcp::socket>> ssl_;
  std::deque<std::string> out_;
  bool connected_ = false;
  bool writing_ = false;
  std::vector<framework::TaskPtr> tasks_;
};

const uint8_t kMac[6] = {0, 1, 2, 3, 4, 5};

// Member order matters: the PKI needs the directory, each leaf needs its root, and the forwarders
// need the loop, the library and the host states.
struct SocketSession : ::testing::Test {
  TempDir dir;
  TestPki pki{dir.path()};
  IssuedCertificate v2gRoot = pki.makeCa({.commonName = "V2G Root"});
  IssuedCertificate secc = pki.makeLeaf({.commonName = "SECC"}, v2gRoot);
  IssuedCertificate moRoot = pki.makeCa({.commonName = "MO Root"});
  IssuedCertificate contractLeaf = pki.makeLeaf({.commonName = "DEXYZC123456789"}, moRoot);
  framework::Loop loop;
  VenvDLL dll{"Pellinor.so"};
  HostState din, iso;
  asio::ssl::context seccTls{asio::ssl::context::tls_server};
  std::unique_ptr<Forwarder> dinForwarder, isoForwarder;
  framework::DelayedCall ticker;

  SocketSession() {
    // The instances come first because the forwarders pass state.instance to the library. The
    // forwarders come before QRXSetListenPort because their ports are known only after binding.
    for (HostState* s : {&din, &iso}) s->instance = dll.CreateInstance("::1", 0, kMac, "49A89A6F", "DE*ZPD*E1234");
    CHost<10, VenvDLL>::attach(dll, din);
    CHost<11, VenvDLL>::attach(dll, iso);
    iso.contract = true;
    SSL_CTX* ctx = seccTls.native_handle();
    // Equal minimum and maximum pin the connection to TLS 1.2, the range in which
    // SSL_CTX_set_cipher_list takes effect. The ECDSA suite needs a SECC certificate with an EC
    // key.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, "ECDHE-ECDSA-AES128-SHA256");
    seccTls.use_certificate_chain_file(secc.certFile.string());
    seccTls.use_private_key_file(secc.keyFile.string(), asio::ssl::context::pem);
    dinForwarder = std::make_unique<Forwarder>(loop, dll, din, nullptr);
    isoForwarder = std::make_unique<Forwarder>(loop, dll, iso, &seccTls);
    dll.QRXSetListenPort(din.instance, dinForwarder->v2gPort());
    dll.QRXSetTransportLayerSecurity(din.instance, 0x10);
    dll.QRXSetListenPort(iso.instance, isoForwarder->v2gPort());
    dll.QRXSetTransportLayerSecurity(iso.instance, 0x00);
    tick();
  }
  ~SocketSession() override {
    ticker.cancel();
    dinForwarder->stop();
    isoForwarder->stop();
    // Cancelled coroutines still need loop turns to unwind. The forwarders go next, and the
    // instances they call into are deleted last.
    loop.runUntil([this] { return dinForwarder->idle() && isoForwarder->idle(); }, 5.0);
    dinForwarder.reset();
    isoForwarder.reset();
    for (HostState* s : {&din, &iso}) dll.DeleteInstance(s->instance);
  }
  // Re-arms itself, so cancelling the ticker is what stops it. Each round passes 100 to
  // mainFunction, matching the 0.1 s delay in milliseconds.
  void tick() {
    for (HostState* s : {&din, &iso}) {
      s->tick();
      dll.mainFunction(s->instance, 100);
    }
    ticker = loop.callLater(0.1, [this] { tick(); });
  }
};

// One vehicle: SDP, then the connection the answer names, then the session.
struct Vehicle {
  // Stays empty until discovery returns; ev and link are null until then too, so check before
  // dereferencing.
  std::optional<sim::SdpAnswer> answer;
  std::unique_ptr<sim::SimEv> ev;
  std::unique_ptr<sim::EvStreamLink> link;
  framework::TaskPtr task;
  bool failed = false;
};

// The coroutine keeps references to loop and v, so both must outlive it. It returns once the
// vehicle has started, not when the session is over; for that, ask ev->done().
asio::awaitable<void> drive(framework::Loop& loop, Vehicle& v, uint16_t sdpPort, uint8_t security,
                            std::shared_ptr<const net::TlsClientContext> tls, sim::SimEvConfig config) {
  auto answer = co_await sim::discoverSecc(loop, "::1", sdpPort, security, 2.0);
  v.answer = answer;
  if (!answer) {
    v.failed = true;
    co_return;
  }
  // The SECC's answer, not the vehicle's request, decides on TLS: security 0 uses the context,
  // 0x10 gives plain TCP. The link is built before ev, which takes a reference to it, hence the
  // null check in the callback.
  v.link = std::make_unique<sim::EvStreamLink>(loop, answer->address, answer->port, answer->security == 0 ? tls : nullptr,
                                               [&v](const uint8_t* d, size_t n) { if (v.ev) v.ev->onBytes(d, n); });
  v.ev = std::make_unique<sim::SimEv>(loop, *v.link, std::move(config));
  v.ev->start();
}

TEST_F(SocketSession, DinOverTcpAndIsoPlugAndChargeOverTlsAtTheSameTime) {
  const sim::Bytes contractCert = der(dir.path(), contractLeaf.certFile, "c.der", "x509");
  const sim::Bytes moRootDer = der(dir.path(), moRoot.certFile, "m.der", "x509");
  const sim::Bytes keyDer = der(dir.path(), contractLeaf.keyFile, "k.der", "ec");
  VCryptoModule crypto;
  // The simulated vehicle takes the bare private key, so it is extracted from the DER structure
  // first.
  const auto rawKey = crypto.BERDecodePrivateKey(VCryptoModule::Block(keyDer.data(), keyDer.size()));

  // A fixed id lets the test compare the exact value the DIN vehicle reports at the end.
  din.forcedSessionId = 0x0102030405060708ull;
  Vehicle dinEv, isoEv;
  sim::SimEvConfig dinConfig{.protocol = sim::SimEvConfig::Protocol::Din, .currentDemandCycles = 10, .thinkTime = 0.01};
  sim::SimEvConfig isoConfig{.protocol = sim::SimEvConfig::Protocol::Iso, .contract = true,
                             .contractCertificate = contractCert, .subCertificates = {moRootDer},
                             .contractKey = sim::Bytes(rawKey.begin(), rawKey.end()), .currentDemandCycles = 10,
                             .thinkTime = 0.01};
  auto tls = sim::v2gTlsContext(v2gRoot.certFile.string());
  auto dinBody = drive(loop, dinEv, dinForwarder->sdpPort(), 0x10, tls, dinConfig);
  dinEv.task = framework::Task::create(loop, std::move(dinBody), "din-ev");
  auto isoBody = drive(loop, isoEv, isoForwarder->sdpPort(), 0x00, tls, isoConfig);
  isoEv.task = framework::Task::create(loop, std::move(isoBody), "iso-ev");

  // Ends when both vehicles are over, by failed discovery or a finished session, or after 60 s.
  // Both sessions advance on the same loop, so neither waits for the other.
  const bool ended = loop.runUntil([&] {
    auto over = [](Vehicle& v) { return v.failed || (v.ev && v.ev->done()); };
    return over(dinEv) && over(isoEv);
  }, 60.0);
  ASSERT_TRUE(ended);
  // A vehicle whose discovery failed also counts as over. Stopping here protects the dereferences
  // of answer and ev below.
  ASSERT_TRUE(dinEv.answer && isoEv.answer);
  EXPECT_EQ(dinEv.answer->address, "::1");
  EXPECT_EQ(dinEv.answer->port, dinForwarder->v2gPort());
  EXPECT_EQ(dinEv.answer->security, 0x10);
  EXPECT_EQ(isoEv.answer->port, isoForwarder->v2gPort()) << "the TLS port announced";
  EXPECT_EQ(isoEv.answer->security, 0x00);
  EXPECT_EQ(iso.seccSecurity, 0x00) << "TLS asked for in SDP";
  ASSERT_EQ(dinEv.ev->result().outcome, Outcome::Finished) << dinEv.ev->result().step;
  ASSERT_EQ(isoEv.ev->result().outcome, Outcome::Finished) << isoEv.ev->result().step;
  EXPECT_TRUE(isoEv.link->connected());
  EXPECT_EQ(dinEv.ev->result().sessionId, 0x0102030405060708ull);
  EXPECT_NE(isoEv.ev->result().sessionId, dinEv.ev->result().sessionId);
  EXPECT_EQ(din.scheduleIds.front(), -1);
  EXPECT_NE(std::find(iso.indications.begin(), iso.indications.end(), "IndPaymentDetails"), iso.indications.end());
  // The link callbacks refer to the local vehicles, so the links go before the loop runs again.
  for (Vehicle* v : {&dinEv, &isoEv}) v->link.reset();
  loop.runUntil([&] { return dinEv.task->done() && isoEv.task->done(); }, 5.0);
}

}  // namespace
}  // namespace vehiclelink
