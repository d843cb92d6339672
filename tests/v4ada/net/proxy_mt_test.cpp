// Proxy handshakes against a scripted fake proxy on the loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "v4ada/net/address.h"
#include "support/loopback.h"
#include "support/loopback_peers.h"
#include "v4ada/net/protocol.h"
#include "v4ada/net/proxy.h"
#include "v4ada/net/proxy_settings.h"
#include "v4ada/net/ready_flags.h"

namespace {

using support::ScriptedPeer;
using Steps = std::vector<ScriptedPeer::Step>;

using support::proxied_protocol;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Connects with wait to the target through the protocol; the tunnel then
// carries "ping" to the peer's echo and back.
void expect_tunnel(i4_socket* socket) {
    ASSERT_NE(nullptr, socket);
    EXPECT_EQ(4, socket->write("ping", 4));
    std::string got;
    char buffer[16];
    while (got.size() < 4 && socket->waitUntil(kReadable, 2000, nullptr) == kReadable) {
        int n = socket->read(buffer, sizeof(buffer));
        if (n <= 0) break;
        got.append(buffer, n);
    }
    EXPECT_EQ("ping", got);
}

const char kHttpHead[] =
    "CONNECT files.example:8080 HTTP/1.0\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)\r\n"
    "Host: files.example\r\n"
    "Content-Length: 0\r\n"
    "Proxy-Connection: Keep-Alive\r\n"
    "Pragma: no-cache\r\n";

TEST(HttpProxy, AuthorisedConnectWithReplyInPiecesAndTunnelBytesBehindIt) {
    ScriptedPeer proxy({ScriptedPeer::expect(std::string(kHttpHead) +
                                             "Proxy-authorization: Basic YWxhZGRpbjpvcGVuc2VzYW1l\r\n\r\n"),
                        ScriptedPeer::send("HTTP/1.0 200 Conn"), ScriptedPeer::pause(50),
                        ScriptedPeer::send("ection established\r\nProxy-agent: fake\r\n"), ScriptedPeer::pause(50),
                        ScriptedPeer::send("\r\nhi")},
                       true);
    auto protocol = proxied_protocol(kProxyHttp, proxy.port(), "aladdin", "opensesame");
    std::unique_ptr<i4_address> target(protocol->resolve("files.example"));
    ASSERT_NE(nullptr, target);
    target->setPort(8080);
    std::unique_ptr<i4_socket> socket(protocol->connect(target.get(), kSocketStream, true));
    ASSERT_NE(nullptr, socket);
    // The bytes after the header belong to the tunnel.
    char buffer[8];
    ASSERT_EQ(kReadable, socket->waitUntil(kReadable, 2000, nullptr));
    EXPECT_EQ(2, socket->read(buffer, sizeof(buffer)));
    EXPECT_EQ("hi", std::string(buffer, 2));
    expect_tunnel(socket.get());
    socket->close();
    EXPECT_EQ("", proxy.finish());
}

TEST(HttpProxy, NoUserSendsNoAuthorisationAndStatus407Fails) {
    ScriptedPeer proxy({ScriptedPeer::expect(std::string(kHttpHead) + "\r\n"),
                        ScriptedPeer::send("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n")},
                       false);
    auto protocol = proxied_protocol(kProxyHttp, proxy.port(), "", "ignored");
    std::unique_ptr<i4_address> target(protocol->resolve("files.example"));
    target->setPort(8080);
    EXPECT_EQ(nullptr, protocol->connect(target.get(), kSocketStream, true));
    EXPECT_EQ("", proxy.finish());
}

TEST(HttpProxy, HeaderCutOffByCloseFails) {
    ScriptedPeer proxy({ScriptedPeer::expect(std::string(kHttpHead) + "\r\n"),
                        ScriptedPeer::send("HTTP/1.0 200 OK\r\n"), ScriptedPeer::close()},
                       false);
    auto protocol = proxied_protocol(kProxyHttp, proxy.port());
    std::unique_ptr<i4_address> target(protocol->resolve("files.example"));
    target->setPort(8080);
    EXPECT_EQ(nullptr, protocol->connect(target.get(), kSocketStream, true));
    EXPECT_EQ("", proxy.finish());
}

TEST(Socks4Proxy, AddressTargetWithSplitReply) {
    ScriptedPeer proxy({ScriptedPeer::expect(bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1, 0})),
                        ScriptedPeer::send(bytes({0, 90, 0x12})), ScriptedPeer::pause(50),
                        ScriptedPeer::send(bytes({0x34, 10, 0, 0, 7}))},
                       true);
    auto protocol = proxied_protocol(kProxySocks4, proxy.port());
    std::unique_ptr<i4_address> target(protocol->resolve("127.0.0.1"));
    ASSERT_NE(nullptr, target);
    EXPECT_EQ(nullptr, dynamic_cast<i4_proxy_address*>(target.get()));  // resolved here
    target->setPort(8080);
    std::unique_ptr<i4_socket> socket(protocol->connect(target.get(), kSocketStream, true));
    ASSERT_NE(nullptr, socket);
    auto* proxied = dynamic_cast<i4_proxy_sock*>(socket.get());
    ASSERT_NE(nullptr, proxied);
    uint8_t ip[4];
    proxied->target()->ipBytes(ip);
    EXPECT_EQ(0x1234, proxied->target()->port());
    EXPECT_EQ(bytes({10, 0, 0, 7}), std::string(reinterpret_cast<char*>(ip), 4));
    expect_tunnel(socket.get());
    socket->close();
    EXPECT_EQ("", proxy.finish());
}

TEST(Socks4Proxy, NamedTargetUsesSocks4aAndRefusalFails) {
    ScriptedPeer proxy({ScriptedPeer::expect(bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "files.example" + bytes({0})),
                        ScriptedPeer::send(bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}))},
                       false);
    auto protocol = proxied_protocol(kProxySocks4, proxy.port());
    i4_proxy_address target("files.example", 80);
    EXPECT_EQ(nullptr, protocol->connect(&target, kSocketStream, true));
    EXPECT_EQ("", proxy.finish());
}

const std::string kGreeting = bytes({5, 2, 0, 2});

TEST(Socks5Proxy, NamedTargetWithoutLogin) {
    ScriptedPeer proxy({ScriptedPeer::expect(kGreeting), ScriptedPeer::send(bytes({5})), ScriptedPeer::pause(30),
                        ScriptedPeer::send(bytes({0})),
                        ScriptedPeer::expect(bytes({5, 1, 0, 3, 13}) + "files.example" + bytes({0x1F, 0x90})),
                        ScriptedPeer::send(bytes({5, 0, 0, 1, 10, 0})), ScriptedPeer::pause(30),
                        ScriptedPeer::send(bytes({0, 9, 0x1F, 0x91}))},
                       true);
    auto protocol = proxied_protocol(kProxySocks5, proxy.port());
    std::unique_ptr<i4_address> target(protocol->resolve("files.example"));
    target->setPort(8080);
    std::unique_ptr<i4_socket> socket(protocol->connect(target.get(), kSocketStream, true));
    ASSERT_NE(nullptr, socket);
    EXPECT_EQ(0x1F91, dynamic_cast<i4_proxy_sock*>(socket.get())->target()->port());
    expect_tunnel(socket.get());
    socket->close();
    EXPECT_EQ("", proxy.finish());
}

TEST(Socks5Proxy, BoundAddressAsANameInPiecesWithTunnelBytesBehindIt) {
    ScriptedPeer proxy({ScriptedPeer::expect(kGreeting), ScriptedPeer::send(bytes({5, 0})),
                        ScriptedPeer::expect(bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 21})),
                        ScriptedPeer::send(bytes({5, 0, 0, 3})), ScriptedPeer::pause(30),
                        ScriptedPeer::send(bytes({13}) + "proxy.ex"), ScriptedPeer::pause(30),
                        ScriptedPeer::send("ample" + bytes({0x1F, 0x90}) + "hi")},
                       true);
    auto protocol = proxied_protocol(kProxySocks5, proxy.port());
    auto target = support::loopback_address(21);
    std::unique_ptr<i4_socket> socket(protocol->connect(target.get(), kSocketStream, true));
    ASSERT_NE(nullptr, socket);
    EXPECT_EQ(21, dynamic_cast<i4_proxy_sock*>(socket.get())->target()->port());
    std::string got;
    char buffer[8];
    while (got.size() < 2 && socket->waitUntil(kReadable, 5000, nullptr) == kReadable) {
        int n = socket->read(buffer, sizeof(buffer));
        if (n <= 0) break;
        got.append(buffer, n);
    }
    EXPECT_EQ("hi", got);  // the bytes behind the reply belong to the tunnel
    expect_tunnel(socket.get());
    socket->close();
    EXPECT_EQ("", proxy.finish());
}

TEST(Socks5Proxy, LoginThenAddressTarget) {
    ScriptedPeer proxy({ScriptedPeer::expect(kGreeting), ScriptedPeer::send(bytes({5, 2})),
                        ScriptedPeer::expect(bytes({1, 3}) + "bob" + bytes({6}) + "hunter"),
                        ScriptedPeer::send(bytes({1, 0})),
                        ScriptedPeer::expect(bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 21})),
                        ScriptedPeer::send(bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 21}))},
                       true);
    auto protocol = proxied_protocol(kProxySocks5, proxy.port(), "bob", "hunter");
    auto target = support::loopback_address(21);
    std::unique_ptr<i4_socket> socket(protocol->connect(target.get(), kSocketStream, true));
    expect_tunnel(socket.get());
    if (socket) socket->close();
    EXPECT_EQ("", proxy.finish());
}

struct FailureCase {
    const char* name;
    const char* user;
    const char* password;
    Steps steps;
};

TEST(Socks5Proxy, FailedHandshakes) {
    const std::string request = bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 21});
    const FailureCase cases[] = {
        {"login asked without password", "bob", nullptr,
         {ScriptedPeer::expect(kGreeting), ScriptedPeer::send(bytes({5, 2}))}},
        {"login refused", "bob", "pw",
         {ScriptedPeer::expect(kGreeting), ScriptedPeer::send(bytes({5, 2})),
          ScriptedPeer::expect(bytes({1, 3}) + "bob" + bytes({2}) + "pw"), ScriptedPeer::send(bytes({1, 1}))}},
        {"no acceptable method", nullptr, nullptr,
         {ScriptedPeer::expect(kGreeting), ScriptedPeer::send(bytes({5, 0xFF}))}},
        {"request refused", nullptr, nullptr,
         {ScriptedPeer::expect(kGreeting), ScriptedPeer::send(bytes({5, 0})), ScriptedPeer::expect(request),
          ScriptedPeer::send(bytes({5, 5, 0, 1}))}},
        {"short reply then close", nullptr, nullptr,
         {ScriptedPeer::expect(kGreeting), ScriptedPeer::send(bytes({5, 0})), ScriptedPeer::expect(request),
          ScriptedPeer::send(bytes({5, 0, 0, 1, 127, 0})), ScriptedPeer::close()}},
        {"IPv6 reply", nullptr, nullptr,
         {ScriptedPeer::expect(kGreeting), ScriptedPeer::send(bytes({5, 0})), ScriptedPeer::expect(request),
          ScriptedPeer::send(bytes({5, 0, 0, 4}))}},
    };
    for (const FailureCase& c : cases) {
        ScriptedPeer proxy(c.steps, false);
        auto protocol = proxied_protocol(kProxySocks5, proxy.port(), c.user, c.password);
        auto target = support::loopback_address(21);
        std::unique_ptr<i4_socket> socket(protocol->connect(target.get(), kSocketStream, true));
        EXPECT_EQ(nullptr, socket) << c.name;
        EXPECT_EQ("", proxy.finish()) << c.name;
    }
}

TEST(ProxySocket, NoDataBeforeEstablishedAndStalledHandshakesTimeOut) {
    struct Case {
        const char* name;
        int type;
        Steps steps;
    };
    const Case cases[] = {
        {"silent SOCKS5 proxy", kProxySocks5, {ScriptedPeer::expect(kGreeting)}},
        {"HTTP header cut short", kProxyHttp, {ScriptedPeer::send("HTTP/1.0 200 OK\r\nVia: x")}},
        {"SOCKS4 reply cut short", kProxySocks4, {ScriptedPeer::send(bytes({0, 90, 0}))}},
    };
    for (const Case& c : cases) {
        ScriptedPeer proxy(c.steps, false);
        auto protocol = proxied_protocol(c.type, proxy.port());
        auto target = support::loopback_address(21);
        // Blocking, as the connect threads leave it, so a read could hang.
        std::unique_ptr<i4_socket> socket(protocol->connect(target.get(), kSocketStream, false));
        ASSERT_NE(nullptr, socket) << c.name;
        socket->setBlocking(true);
        char buffer[4];
        EXPECT_EQ(0, socket->write("data", 4)) << c.name;
        EXPECT_EQ(0, socket->read(buffer, sizeof(buffer))) << c.name;

        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(kReadyError, socket->waitUntil(kWritable | kReadyError, 300, nullptr)) << c.name;
        auto spent = std::chrono::steady_clock::now() - start;
        EXPECT_GE(spent, std::chrono::milliseconds(250)) << c.name;
        EXPECT_LT(spent, std::chrono::seconds(3)) << c.name;
        EXPECT_EQ(kProxyFailed, dynamic_cast<i4_proxy_sock*>(socket.get())->state()) << c.name;
        EXPECT_EQ(0, socket->waitUntil(kWritable, 300, nullptr)) << c.name;  // failed stays failed
        socket->close();
        EXPECT_EQ("", proxy.finish()) << c.name;
    }
}

TEST(ProxySocket, ListeningThroughProxyFailsWithoutContactingIt) {
    ScriptedPeer proxy({}, false);
    auto protocol = proxied_protocol(kProxySocks5, proxy.port());
    auto target = support::loopback_address(21);
    EXPECT_EQ(nullptr, protocol->listen(0, 2000, kSocketStream, target.get()));
    EXPECT_EQ(nullptr, protocol->listen(0, 2000, kSocketDatagram, nullptr));
    EXPECT_EQ("", proxy.finish());
    EXPECT_FALSE(proxy.connected());
}

TEST(ProxySocket, UnresolvableProxyHostFails) {
    ProxySettings settings;
    settings.type = kProxyHttp;
    settings.setHost("");
    settings.port = 1;
    auto protocol = support::loopback_protocol(&settings);
    auto target = support::loopback_address(21);
    EXPECT_EQ(nullptr, protocol->connect(target.get(), kSocketStream, true));
    EXPECT_EQ(nullptr, protocol->connect(target.get(), kSocketStream, false));
}

}  // namespace
