// The client against peers that do not behave: answers that are cut or never given, servers that freeze, proxies. And
// what URLs mean.

#include "net/websocket_url.h"
#include "support/log_capture.h"
#include "tests/net/websocket_peer.h"

namespace {

using std::string_literals::operator""s;

TEST(WebSocketWire, AnAnswerThatEndsAtAnyByteFailsTheFirstOperation) {
    const size_t length = accepting("Sec-WebSocket-Key: x\r").size();
    for (const bool is_reset : {false, true}) {
        const ScriptedServer server(length, [is_reset](const TestSocket& socket, size_t index) {
            socket.write(accepting(socket.read_to("\r\n\r\n")).substr(0, index));
            if (is_reset) socket.reset();
        });
        const LogCapture log;
        msg_repeatdisplayoverride();
        Client client;
        for (size_t i = 0; i < length; ++i) {
            ASSERT_TRUE(client.connect(server.url()));
            ASSERT_EQ(client.receive(), "failed") << i;
            ASSERT_EQ(client.close_code(), 1006);
            ASSERT_FALSE(client.socket->SendText("x"));
        }
        EXPECT_EQ(log.line_count(), static_cast<int>(3 * length)) << log.text();
    }
}

TEST(WebSocketWire, AnAnswerByteByByteIsAnAnswer) {
    const ScriptedServer server(1, [](const TestSocket& socket, size_t) {
        for (const char c : accepting(socket.read_to("\r\n\r\n")) + "\x81\x02hi"s)
            socket.write({&c, 1});
        socket.read_to("\x88");
    });
    Client client(server.url());
    EXPECT_EQ(client.receive(), "text: hi");
}

TEST(WebSocketWire, ServersThatCannotBeReachedFailTheFirstOperation) {
    std::string closed_port;
    {
        const Listener listener;
        closed_port = listener.port();
    }
    const Listener silent;
    const std::string no_name(64, 'a');  // too long a label for a question to a name server
    const struct {
        std::string url;
        std::string logged;
    } cases[] = {{"ws://127.0.0.1:" + closed_port + "/", "Connection refused"},
                 {"wss://127.0.0.1:" + silent.port() + "/", "timed out"},
                 {"ws://" + no_name + "/", "looking up " + no_name},
                 {"ws://127.0.0.1:0/", "connecting to 127.0.0.1 port 0"}};
    for (const auto& each : cases) {
        const LogCapture log;
        Client client(each.url, {.handshake_ms = 2000});
        EXPECT_EQ(client.receive(), "failed");
        EXPECT_TRUE(log.contains("ERROR: WebSocket::ReceiveData: code: ")) << log.text();
        EXPECT_TRUE(log.contains(each.logged)) << each.url << log.text();
        const int lines = log.line_count();
        EXPECT_FALSE(client.socket->SendText("x"));
        EXPECT_EQ(log.line_count(), lines);
    }
}

TEST(WebSocketWire, AFrozenServerDoesNotHoldDisconnectUp) {
    const Listener silent;
    std::thread accepting_thread([&silent] {
        const TestSocket socket = silent.accept_one();
        socket.write(accepting(socket.read_to("\r\n\r\n")) + "\x81\x02ok");
        socket.read_to("the end");
    });
    Client client(silent.url(), {.handshake_ms = 20'000, .close_ms = 300, .idle_ms = 20'000});
    EXPECT_EQ(client.receive(), "text: ok");
    EXPECT_TRUE(client.socket->Disconnect());
    accepting_thread.join();  // the socket is closed when the time for closing has passed
}

class ProxyVariables {
public:
    ProxyVariables() { clear(); }
    ~ProxyVariables() { clear(); }
    static void clear() {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY", "HTTP_PROXY"})
            unsetenv(name);
    }
};

TEST(WebSocketWire, AProxyIsAskedForATunnel) {
    const ProxyVariables variables;
    std::string asked;
    const ScriptedServer proxy(5, [&asked](const TestSocket& socket, size_t index) {
        asked = socket.read_to("\r\n\r\n");
        if (index == 0) socket.write("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
        if (index == 1) socket.write("nonsense");
        if (index == 2) socket.write("HTTP/1.1 2000 Yes\r\n\r\n");
        if (index == 3) socket.write("HTTP/1.1 200 Yes\r\n\r\nhere");
        if (index != 4) return;
        socket.write("HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\n");
        socket.write(accepting(socket.read_to("\r\n\r\n")) + "\x81\x02hi");
        socket.read_to("\x88");
    });
    setenv("http_proxy", ("http://me:secret@127.0.0.1:" + proxy.port()).c_str(), 1);
    const LogCapture log;
    for (const char* wanted : {"failed", "failed", "failed", "failed", "text: hi"})
        EXPECT_EQ(Client("ws://render.invalid:8080/x").receive(), wanted);
    EXPECT_TRUE(log.contains("407 Proxy Authentication Required")) << log.text();
    EXPECT_EQ(asked,
              "CONNECT render.invalid:8080 HTTP/1.1\r\nHost: render.invalid:8080\r\n"
              "Proxy-Authorization: Basic bWU6c2VjcmV0\r\n\r\n");
}

TEST(WebSocketWire, UrlsSayWhereToConnectAndTheEnvironmentHow) {
    const ProxyVariables variables;
    const struct {
        const char *url, *proxy_variable, *proxy, *no_proxy;
        std::string wanted;  // host port authority target credentials, proxy
    } cases[] = {
        {"ws://host", "", "", "", "host 80 host / ,"},
        {"WSS://Host.example/a/b?c=d#e", "", "", "", "Host.example 443 Host.example /a/b?c=d ,"},
        {"wss://host:80/?", "", "", "", "host 80 host:80 / ,"},
        {"ws://[::1]:8080/x", "", "", "", "::1 8080 [::1]:8080 /x ,"},
        {"ws://u%40:p@host/", "", "", "", "host 80 host / u@:p,"},
        {"ws://host/", "http_proxy", "http://proxy:3128/", "", "host 80 host / ,proxy:3128 "},
        {"ws://host/", "all_proxy", "a:b@proxy", "", "host 80 host / ,proxy:1080 a:b"},
        {"ws://host/", "https_proxy", "http://proxy:3128/", "", "host 80 host / ,"},
        {"wss://host/", "HTTPS_PROXY", "http://[::2]:1/", "", "host 443 host / ,::2:1 "},
        {"ws://host/", "HTTP_PROXY", "http://proxy:3128/", "", "host 80 host / ,"},
        {"ws://host/", "http_proxy", "socks5://proxy:3128/", "", "host 80 host / ,"},
        {"ws://a.host.org/", "http_proxy", "proxy:1", "x.org, host.org", "a.host.org 80 a.host.org / ,"},
        {"ws://ahost.org/", "http_proxy", "proxy:1", ".host.org", "ahost.org 80 ahost.org / ,proxy:1 "},
        {"ws://host/", "http_proxy", "proxy:1", "*", "host 80 host / ,"},
    };
    for (const auto& each : cases) {
        ProxyVariables::clear();
        if (*each.proxy != '\0') setenv(each.proxy_variable, each.proxy, 1);
        setenv("no_proxy", each.no_proxy, 1);
        vell::WebSocketRequest request;
        ASSERT_TRUE(vell::read_websocket_url(each.url, request)) << each.url;
        const std::string proxy = request.proxy_host.empty()
                                      ? ""
                                      : request.proxy_host + ":" + request.proxy_port + " " + request.proxy_credentials;
        EXPECT_EQ(request.host + " " + request.port + " " + request.authority + " " + request.target + " " +
                      request.credentials + "," + proxy,
                  each.wanted)
            << each.url;
    }
    VlWebSocket* socket = VlWebSocket::Create();
    const std::string long_url = "ws://" + std::string(10'000'000, 'a');
    for (const char* url : {"", "host", "//host/", "http://host/", "wss:", "ws://", "ws:///path", "ws://host:99999/",
                            "ws://host:x/", "ws://a b/", "ws://host/a b", "ws://host/\r\nX: y", "ws://h\xC3\xB6st/",
                            "ws://host/\xC3\xB6", "ws://[::1/", "file:///etc/passwd", long_url.c_str()})
        EXPECT_FALSE(socket->Connect(url)) << std::string(url).substr(0, 40);
    EXPECT_FALSE(socket->Connect(nullptr));
    EXPECT_FALSE(socket->SetMaxDataSize(1)) << "no session was made";
    VlWebSocket::Destroy(socket);
    VlWebSocket::Destroy(nullptr);
}

}  // namespace
