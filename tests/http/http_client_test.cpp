// The HTTP client against a real server on 127.0.0.1 that can misbehave on request.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "http/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/http_test_server.hpp"

namespace zerkavo {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;

// Runs one transfer as a task on the runtime and waits for it here.
template <class T>
T block_on(asio::awaitable<T> task) {
  // co_spawn hands the coroutine to the runtime's worker executor, and use_future turns its
  // completion into a std::future. get() parks the test thread until the transfer ends and
  // rethrows any exception the coroutine ended with, which is what lets EXPECT_THROW see a
  // handler's throw in the last test.
  return asio::co_spawn(Runtime::get().workers(), std::move(task), asio::use_future).get();
}

// A blocking wrapper, so each case reads as one call that yields either the whole response or an
// HttpError.
std::expected<HttpResponse, HttpError> get(const std::string& url, const HttpOptions& options) {
  return block_on(http_get(url, options));
}

std::expected<StreamEnd, HttpError> get_stream(const std::string& url, const HttpOptions& options,
                                               const HttpStreamHandlers& handlers) {
  // The streaming counterpart: the handlers run inside the transfer, and only how it ended
  // (complete or stopped) or the error comes back here.
  return block_on(http_get_stream(url, options, handlers));
}

std::string error_text(const std::expected<HttpResponse, HttpError>& response) {
  // Gives the error's text, or the marker "(succeeded)" for a response. Comparing against an
  // expected failure text then prints something readable when the request worked, and ASSERT_TRUE
  // messages show why one failed.
  return response ? "(succeeded)" : response.error().text;
}

// Each route exercises one way of framing or heading a response: a Content-Length body, chunked
// coding, a bodiless 204, a followed redirect, header lines shaped like status lines, and an
// interim response ahead of the final one.
TEST(HttpClient, WholeBodyAndHead) {
  HttpTestServer server;
  // The extra header does not disturb the length: the expected content_length is 5, the size of
  // "hello".
  server.route("/a", testing::respond(200, "hello", {{"X-Extra", "1"}}));
  server.route("/chunked", testing::respond_chunked(200, {"hel", "lo"}));
  server.route("/empty", testing::respond_raw(testing::response_head(204, "No Content")));
  // Only a head's first line is its status line: a later line that begins like one is a header,
  // and the redirect's target, the chunked coding and the final head's phrase stand.
  server.route("/redirect-then-status-like-line",
               testing::respond_raw(testing::response_head(
                   302, "Found", {{"Location", "/a"}, {"Content-Length", "0"}, {"HTTP/x", "1"}})));
  // Chunked coding alongside a Content-Length of 999999. The case expects body "hello" and no
  // content_length, so the chunks frame the body (3 bytes, 2 bytes, then the zero-size terminator)
  // and the announced length is neither used nor reported.
  server.route("/chunked-then-status-like-line",
               testing::respond_raw(testing::response_head(200, "OK",
                                                           {{"Transfer-Encoding", "chunked"},
                                                            {"HTTP/x", "1"},
                                                            {"Content-Length", "999999"}}) +
                                    "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n"));
  // A 103 interim head with its own header, then the final head with the phrase "Fine". The case
  // expects status 200 and reason "Fine", so the interim head is read past and only the final one
  // is reported.
  server.route("/interim-then-final",
               testing::respond_raw("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" +
                                    testing::response_head(200, "Fine", {{"Content-Length", "5"}}) + "hello"));

  // content_length is empty where the response announces none (chunked or 204); final_path is the
  // path the response came from once redirects are followed.
  struct Case {
    std::string path;
    long status;
    std::string reason;
    std::string body;
    std::optional<std::uint64_t> content_length;
    std::string final_path;
  };
  const Case cases[] = {
      {"/a", 200, "OK", "hello", 5, "/a"},
      {"/chunked", 200, "OK", "hello", std::nullopt, "/chunked"},
      {"/empty", 204, "No Content", "", std::nullopt, "/empty"},
      {"/redirect-then-status-like-line", 200, "OK", "hello", 5, "/a"},
      {"/chunked-then-status-like-line", 200, "OK", "hello", std::nullopt, "/chunked-then-status-like-line"},
      {"/interim-then-final", 200, "Fine", "hello", 5, "/interim-then-final"},
  };
  // ASSERT_TRUE inside the loop returns from the whole test, so the first case that fails to get a
  // response ends it; SCOPED_TRACE names that case in the message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = get(server.url(c.path), {});
    ASSERT_TRUE(response) << error_text(response);
    EXPECT_EQ(response->head.status, c.status);
    EXPECT_EQ(response->head.reason, c.reason);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->head.content_length, c.content_length);
    // For the redirect case this is /a, not the requested path: head.url is the URL the final
    // response came from.
    EXPECT_EQ(response->head.url, server.url(c.final_path));
  }
}

// Two requests to the same route, one with a user agent and one without, checked in the order the
// server saw them.
TEST(HttpClient, SendsTheUserAgentOnlyWhenGiven) {
  HttpTestServer server;
  server.route("/", testing::respond(200, "{}"));
  ASSERT_TRUE(get(server.url("/"), {.user_agent = "Agent/1.0"}));
  ASSERT_TRUE(get(server.url("/"), {}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "Agent/1.0");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  // With no user_agent in the options the header is absent, not sent empty.
  EXPECT_EQ(requests[1].header("User-Agent"), std::nullopt);
}

// Pins the exact error texts. Plain "builder error" is for strings that do not parse as a URL, and
// "builder error for url (...)" for ones that parse but cannot be requested. "error sending
// request" means no usable final head arrived. Status errors are named by class, "error decoding
// response body" means the head came but the body broke, and "error following redirect" covers
// refused redirects.
TEST(HttpClient, FailureTexts) {
  HttpTestServer server;
  server.route("/missing", testing::respond(404, "no"));
  // A custom reason phrase is kept in the text. With an empty phrase, /bare's 503 gets "Service
  // Unavailable" and /odd's 499 gets "<unknown status code>", so the text falls back on the
  // standard phrase of the code where one exists.
  server.route("/teapot", testing::respond_with_reason(404, "Nowhere To Be Seen", ""));
  server.route("/bare", testing::respond_with_reason(503, "", ""));
  server.route("/odd", testing::respond_with_reason(499, "", ""));
  server.route("/busy", testing::respond(503, "later"));
  // Announces a 100-byte body and sends the 9 bytes of "only this" before closing.
  server.route("/short", testing::cut_short(100, "only this"));
  // A chunk that announces 5 bytes, followed by only 3 of them.
  server.route("/short-chunked", testing::respond_raw(testing::response_head(200, "OK", {{"Transfer-Encoding", "chunked"}}) +
                                                    "5\r\nhel"));
  // The connection closes before any byte of a head, which the cases expect as a sending error.
  server.route("/silent", testing::close_before_head());
  server.route("/garbage", testing::respond_raw("this is not http\r\n\r\n"));
  // What follows a 101 that was never asked for is no response, however much of it comes.
  server.route("/101-then-300k", testing::switch_protocols_then(std::string(300'000, 'x')));
  server.route("/101-then-5k", testing::switch_protocols_then(std::string(5'000, 'x')));
  // A 101 with nothing after it: still no final head, so still a sending error.
  server.route("/101-alone", testing::switch_protocols_then(""));
  // An interim head followed by the close: the final head never arrives.
  server.route("/103-then-close", testing::respond_raw("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"));
  // Redirects to targets the client cannot or may not request, or that do not resolve.
  const std::string unfollowable[] = {"ftp://127.0.0.1/x",   "file:///etc/passwd", "gopher://127.0.0.1/x",
                                      "data:text/plain,hello", "mailto:someone@example.com", "javascript:alert(1)",
                                      "http://[bad"};
  // Each target sits behind its own /to/<i> route, so the expected text names the redirecting URL
  // while the failure message names the target.
  for (std::size_t i = 0; i < std::size(unfollowable); ++i) {
    server.route("/to/" + std::to_string(i), testing::redirect_to(unfollowable[i]));
  }
  // Lengths that libcurl cannot hold: it then reads to the close, and only a count of the bytes
  // tells that the body broke off.
  const std::string cut_body(163, 'x');
  // One past the largest signed 64-bit value; the next route announces the largest unsigned one.
  server.route("/short-2^63", testing::cut_short(std::uint64_t{1} << 63, cut_body));
  server.route("/short-2^64-1", testing::cut_short(~std::uint64_t{0}, cut_body));
  // Builds a 200 head with the given Content-Length text, then sends only the 163 bytes. The
  // length is a string so that values too large for any 64-bit integer can be written.
  auto announcing = [&cut_body](std::string length) {
    return testing::respond_raw(testing::response_head(200, "OK", {{"Content-Length", std::move(length)}}) + cut_body);
  };
  // 2^64 and 10^30 do not fit in 64 bits at all, and each still ends as a body decoding error
  // rather than a 163-byte success.
  server.route("/short-2^64", announcing("18446744073709551616"));
  server.route("/short-10^30", announcing("1000000000000000000000000000000"));
  // A URL with no path, to a port nothing listens on. Its expected text below adds "/", so the URL
  // in an error is the parsed form with its root path.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::closed_port());

  struct Case {
    std::string url;
    std::string text;
  };
  const Case cases[] = {
      {"", "builder error"},
      {"not a url", "builder error"},
      {"/updater/manifest.json", "builder error"},
      {"http://", "builder error"},
      {std::string("http://127.0.0.1/\0http://elsewhere/", 35), "builder error"},
      {"ftp://127.0.0.1/catalogue.json", "builder error for url (ftp://127.0.0.1/catalogue.json)"},
      {"file:///etc/passwd", "builder error for url (file:///etc/passwd)"},
      {"mailto:someone@example.com", "builder error for url (mailto:someone@example.com)"},
      {"data:,hello", "builder error for url (data:,hello)"},
      {"about:blank", "builder error for url (about:blank)"},
      {"urn:isbn:123", "builder error for url (urn:isbn:123)"},
      {"https:example.com", "builder error for url (https:example.com)"},
      {"no scheme:here", "builder error"},
      {"1a:b", "builder error"},
      {refused, "error sending request for url (" + refused + "/)"},
      {server.url("/silent"), "error sending request for url (" + server.url("/silent") + ")"},
      {server.url("/garbage"), "error sending request for url (" + server.url("/garbage") + ")"},
      {server.url("/101-then-300k"), "error sending request for url (" + server.url("/101-then-300k") + ")"},
      {server.url("/101-then-5k"), "error sending request for url (" + server.url("/101-then-5k") + ")"},
      {server.url("/101-alone"), "error sending request for url (" + server.url("/101-alone") + ")"},
      {server.url("/103-then-close"), "error sending request for url (" + server.url("/103-then-close") + ")"},
      {server.url("/missing"), "HTTP status client error (404 Not Found) for url (" + server.url("/missing") + ")"},
      {server.url("/teapot"),
       "HTTP status client error (404 Nowhere To Be Seen) for url (" + server.url("/teapot") + ")"},
      {server.url("/odd"), "HTTP status client error (499 <unknown status code>) for url (" + server.url("/odd") + ")"},
      {server.url("/busy"),
       "HTTP status server error (503 Service Unavailable) for url (" + server.url("/busy") + ")"},
      {server.url("/bare"),
       "HTTP status server error (503 Service Unavailable) for url (" + server.url("/bare") + ")"},
      {server.url("/short"), "error decoding response body"},
      {server.url("/short-chunked"), "error decoding response body"},
      {server.url("/short-2^63"), "error decoding response body"},
      {server.url("/short-2^64-1"), "error decoding response body"},
      {server.url("/short-2^64"), "error decoding response body"},
      {server.url("/short-10^30"), "error decoding response body"},
  };
  // EXPECT rather than ASSERT, so every case runs and each mismatch names its URL.
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(get(c.url, {})), c.text) << c.url;
  }
  // The error names the route that sent the redirect, not the target it pointed at.
  for (std::size_t i = 0; i < std::size(unfollowable); ++i) {
    const std::string url = server.url("/to/" + std::to_string(i));
    EXPECT_EQ(error_text(get(url, {})), "error following redirect for url (" + url + ")") << unfollowable[i];
  }
}

// /hop/0 to /hop/10 each redirect to the next, alternating 302 and 308, and /hop/11 answers.
// Starting at /hop/1 takes ten redirects; starting at /hop/0 takes eleven.
TEST(HttpClient, RedirectsUpToTen) {
  HttpTestServer server;
  for (int hop = 0; hop < 11; ++hop) {
    server.route("/hop/" + std::to_string(hop), testing::redirect_to("/hop/" + std::to_string(hop + 1),
                                                                     hop % 2 == 0 ? 302 : 308));
  }
  server.route("/hop/11", testing::respond(200, "arrived"));
  // An absolute redirect with a query. The route is registered with its query, so the client must
  // carry ?x=1 into the next request.
  server.route("/elsewhere", testing::redirect_to(server.url("/new/place?x=1"), 301));
  server.route("/new/place?x=1", testing::respond(200, "moved here"));
  server.route("/no-location", testing::respond(302, "stay"));
  server.route("/not-modified", testing::respond_raw(testing::response_head(304, "Not Modified")));

  // Ten redirects in a row are followed; the eleventh is not.
  auto response = get(server.url("/hop/1"), {});
  ASSERT_TRUE(response) << error_text(response);
  EXPECT_EQ(response->body, "arrived");
  // The reported URL is the last hop's, after ten redirects.
  EXPECT_EQ(response->head.url, server.url("/hop/11"));
  // The refused eleventh redirect is the one /hop/10 sends, so the text names /hop/10.
  EXPECT_EQ(error_text(get(server.url("/hop/0"), {})),
            "error following redirect for url (" + server.url("/hop/10") + ")");

  response = get(server.url("/elsewhere"), {.user_agent = "Agent/1.0"});
  ASSERT_TRUE(response) << error_text(response);
  EXPECT_EQ(response->body, "moved here");
  // requests().back() is the redirected request to /new/place, so the user agent is sent again
  // after a redirect.
  EXPECT_EQ(server.requests().back().header("User-Agent"), "Agent/1.0");

  // Statuses the client does not follow are final.
  response = get(server.url("/no-location"), {});
  ASSERT_TRUE(response) << error_text(response);
  // A 302 without Location is not followed; it is a success carrying its status and body, not a
  // status error.
  EXPECT_EQ(response->head.status, 302);
  EXPECT_EQ(response->body, "stay");
  response = get(server.url("/not-modified"), {});
  ASSERT_TRUE(response) << error_text(response);
  // 304 is final as well, and also not an error.
  EXPECT_EQ(response->head.status, 304);
}

// Asked to, the client follows redirects to https only; one to plain http is never sent.
TEST(HttpClient, RedirectsToHttpsOnlyWhenAsked) {
  HttpTestServer server;
  // A second server, so that any followed redirect to plain http shows up in a request log of its
  // own.
  HttpTestServer plain;
  plain.route("/feed", testing::respond(200, "plain"));
  server.route("/to-plain", testing::redirect_to(plain.url("/feed"), 301));
  // A relative target resolves against the plain-http server that sent it, so it is refused just
  // like the absolute one.
  server.route("/to-plain-relative", testing::redirect_to("/feed", 307));
  server.route("/feed", testing::respond(200, "plain"));
  // An https URL to a closed port: the redirect is allowed, and the attempt to reach the target
  // fails.
  const std::string https_target = "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/feed";
  server.route("/to-https", testing::redirect_to(https_target, 302));
  const HttpOptions https_only{.redirects_https_only = true};

  for (const char* path : {"/to-plain", "/to-plain-relative"}) {
    EXPECT_EQ(error_text(get(server.url(path), https_only)),
              "error following redirect for url (" + server.url(path) + ")");
  }
  // Neither plain target was asked for, and the redirecting server saw only the two requests that
  // returned the redirects.
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(server.requests().size(), 2u);
  // The https target is asked for: nothing listens there.
  EXPECT_EQ(error_text(get(server.url("/to-https"), https_only)), "error sending request for url (" + https_target + ")");

  // Without redirects_https_only, the same redirect to plain http is followed.
  auto followed = get(server.url("/to-plain"), {});
  ASSERT_TRUE(followed) << error_text(followed);
  EXPECT_EQ(followed->body, "plain");
  EXPECT_EQ(plain.requests().size(), 1u);
}

// max_body_bytes caps the body, stall_timeout caps a silence, and request_timeout caps the whole
// transfer. The error text tells whether the head had arrived when the bound ended it.
TEST(HttpClient, BoundsEndTheTransfer) {
  HttpTestServer server;
  server.route("/big", testing::respond(200, std::string(2000, 'x')));
  server.route("/big-chunked", testing::respond_chunked(200, {std::string(600, 'x'), std::string(600, 'x')}));
  server.route("/stall-body", testing::stall_mid_body(100, "{", 10s));
  server.route("/stall-head", testing::stall_before_head(10s));
  const HttpOptions bounded{.max_body_bytes = 1000, .stall_timeout = 300ms};

  // 2000 bytes against a cap of 1000 fail, as do two 600-byte chunks whose total of 1200 passes
  // the cap only with the second.
  EXPECT_EQ(error_text(get(server.url("/big"), bounded)), "error decoding response body");
  EXPECT_EQ(error_text(get(server.url("/big-chunked"), bounded)), "error decoding response body");
  // A cap equal to the body's size, 2000, lets it through, so the cap is inclusive.
  auto exact = get(server.url("/big"), {.max_body_bytes = 2000});
  ASSERT_TRUE(exact) << error_text(exact);

  const auto started = std::chrono::steady_clock::now();
  // The head arrived before the stall, so the ended transfer is a body error; /stall-head stalls
  // before any head, so it is a sending error.
  EXPECT_EQ(error_text(get(server.url("/stall-body"), bounded)), "error decoding response body");
  EXPECT_EQ(error_text(get(server.url("/stall-head"), bounded)),
            "error sending request for url (" + server.url("/stall-head") + ")");
  // Both servers stall for 10 s, so finishing both under 8 s shows the 300 ms bound ended each,
  // not the server.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);

  // A server that sends a little every 100 ms never meets the stall bound, and would complete its
  // answer after half a minute; the whole request's bound ends it first, at the stage it had reached.
  testing::ScriptedResponse trickle_body{{{testing::response_head(200, "OK", {{"Content-Length", "300"}}), 100ms}}};
  // The status line and one header, then 300 more header lines at 100 ms each, so the head is
  // never finished within the bound.
  testing::ScriptedResponse trickle_head{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", 100ms}}};
  for (int i = 0; i < 300; ++i) {
    trickle_body.steps.push_back({"x", 100ms});
    trickle_head.steps.push_back({"X-Wait: " + std::to_string(i) + "\r\n", 100ms});
  }
  // The blank line that ends the head, then the 2-byte body matching Content-Length: 2, reached
  // only after all 300 header steps.
  trickle_head.steps.push_back({"\r\n{}"});
  server.route("/trickle-body", trickle_body);
  server.route("/trickle-head", trickle_head);
  // A 10 s stall bound that the 100 ms trickle never meets, so only the 1 s request bound can end
  // these transfers.
  const HttpOptions whole_request_bounded{.stall_timeout = 10s, .request_timeout = 1s};
  EXPECT_EQ(error_text(get(server.url("/trickle-body"), whole_request_bounded)), "error decoding response body");
  EXPECT_EQ(error_text(get(server.url("/trickle-head"), whole_request_bounded)),
            "error sending request for url (" + server.url("/trickle-head") + ")");
}

// The handlers are, in order, the head handler, the chunk handler and the idle handler. The
// chunked route waits 50 ms between its three chunks.
TEST(HttpClient, StreamDeliversHeadThenChunks) {
  HttpTestServer server;
  server.route("/pieces", testing::respond_chunked(200, {"ab", "cd", "ef"}, 50ms));
  server.route("/missing", testing::respond(404, "no"));
  std::vector<HttpHead> heads;
  std::string body;
  const HttpStreamHandlers collect{
      [&](const HttpHead& head) -> asio::awaitable<Flow> {
        heads.push_back(head);
        co_return Flow::proceed;
      },
      [&](std::span<const std::byte> chunk) -> asio::awaitable<Flow> {
        // Every chunk comes after exactly one head has been handed over.
        EXPECT_EQ(heads.size(), 1u);
        // The span holds bytes; they are copied into the string so the pieces can be compared once
        // joined.
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        co_return Flow::proceed;
      },
      []() -> asio::awaitable<Flow> { co_return Flow::proceed; }};
  auto end = get_stream(server.url("/pieces"), {}, collect);
  ASSERT_TRUE(end) << end.error().text;
  // A transfer that ran to its end reports complete, as opposed to stopped.
  EXPECT_EQ(*end, StreamEnd::complete);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].status, 200);
  EXPECT_EQ(body, "abcdef");

  // A refused status, a response without a final head and an unfollowable redirect never reach
  // the handlers.
  server.route("/101", testing::switch_protocols_then(std::string(300'000, 'x')));
  server.route("/to-data", testing::redirect_to("data:text/plain,hello"));
  const std::pair<std::string, std::string> refused[] = {
      {"/missing", "HTTP status client error (404 Not Found) for url (" + server.url("/missing") + ")"},
      {"/101", "error sending request for url (" + server.url("/101") + ")"},
      {"/to-data", "error following redirect for url (" + server.url("/to-data") + ")"},
  };
  // The collectors are cleared for each path, so anything a refused response handed to a handler
  // would show up as a non-empty head list or body.
  for (const auto& [path, text] : refused) {
    heads.clear();
    body.clear();
    end = get_stream(server.url(path), {}, collect);
    ASSERT_FALSE(end) << path;
    EXPECT_EQ(end.error().text, text);
    EXPECT_TRUE(heads.empty()) << path;
    EXPECT_TRUE(body.empty()) << path;
  }
}

// A handler slower than the network: the transfer waits for it, and nothing is lost or reordered.
TEST(HttpClient, ASlowHandlerGetsTheWholeBodyInOrder) {
  HttpTestServer server;
  // 8 MiB of varying bytes, so a lost, doubled or reordered chunk changes the joined result.
  std::string body(8 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  server.route("/large", testing::respond(200, body));
  std::string received;
  std::size_t chunks = 0;
  // The head and idle handlers are left null, and the transfer runs without them.
  const HttpStreamHandlers slow{
      nullptr,
      [&](std::span<const std::byte> chunk) -> asio::awaitable<Flow> {
        received.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        ++chunks;
        // Each chunk costs at least 2 ms of sleeping, done through run_blocking rather than on the
        // coroutine itself.
        auto nap = [] { std::this_thread::sleep_for(2ms); };
        co_await run_blocking(std::move(nap));
        co_return Flow::proceed;
      },
      nullptr};
  auto end = get_stream(server.url("/large"), {}, slow);
  ASSERT_TRUE(end) << end.error().text;
  EXPECT_EQ(*end, StreamEnd::complete);
  // EXPECT_TRUE of == rather than EXPECT_EQ, so a mismatch does not print two 8 MiB strings.
  EXPECT_TRUE(received == body);
  // More than one chunk shows the body came in pieces, each one waiting for the slow handler.
  EXPECT_GT(chunks, 1u);
}

// The route announces 1000 bytes, sends "abc" and holds the rest back for 10 s. Each of the three
// transfers is stopped by a different handler.
TEST(HttpClient, AnyHandlerCanStopTheStream) {
  HttpTestServer server;
  server.route("/slow", testing::stall_mid_body(1000, "abc", 10s));
  const auto started = std::chrono::steady_clock::now();

  // Counts calls to the idle handler of the third transfer.
  std::atomic<int> idle_calls = 0;
  auto end = get_stream(server.url("/slow"), {},
                             {[](const HttpHead&) -> asio::awaitable<Flow> { co_return Flow::stop; }, nullptr, nullptr});
  ASSERT_TRUE(end) << end.error().text;
  // Stopping from a handler is a success with StreamEnd::stopped, not an error.
  EXPECT_EQ(*end, StreamEnd::stopped);

  std::size_t chunks = 0;
  end = get_stream(server.url("/slow"), {},
                        {nullptr,
                         [&](std::span<const std::byte>) -> asio::awaitable<Flow> {
                           // Stops on the first chunk; chunks staying at 1 shows that no chunk
                           // handler call follows a stop.
                           co_return ++chunks == 1 ? Flow::stop : Flow::proceed;
                         },
                         nullptr});
  ASSERT_TRUE(end) << end.error().text;
  EXPECT_EQ(*end, StreamEnd::stopped);
  EXPECT_EQ(chunks, 1u);

  // While the server holds back the rest, the idle handler keeps being asked.
  end = get_stream(server.url("/slow"), {},
                        {nullptr, nullptr, [&]() -> asio::awaitable<Flow> {
                           // The idle handler proceeds twice and stops on its third call.
                           co_return ++idle_calls >= 3 ? Flow::stop : Flow::proceed;
                         }});
  ASSERT_TRUE(end) << end.error().text;
  EXPECT_EQ(*end, StreamEnd::stopped);
  EXPECT_GE(idle_calls.load(), 3);
  // All three transfers together take under 8 s while the server holds its body for 10 s, so each
  // stop ended its transfer without waiting out the stall.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

TEST(HttpClient, AHandlerExceptionReachesTheCaller) {
  HttpTestServer server;
  server.route("/", testing::respond(200, "x"));
  EXPECT_THROW(get_stream(server.url("/"), {},
                               {[](const HttpHead&) -> asio::awaitable<Flow> {
                                  // The exception leaves the head handler and reaches this call,
                                  // through the transfer and block_on's future, as the same
                                  // std::runtime_error type.
                                  throw std::runtime_error("handler");
                                  // Never reached; the co_return makes the lambda a coroutine,
                                  // which its awaitable return type needs.
                                  co_return Flow::stop;
                                },
                                nullptr, nullptr}),
               std::runtime_error);
}

}  // namespace
}  // namespace zerkavo
