/*
 * Checks the server as a client sees it, by comparing answer texts. One table of requests and
 * answers is run twice, through ServeSingleRequest on the calling thread and through a stream
 * connection, so both paths have to produce the same bytes. The other tests cover what the table
 * cannot express: malformed input, subscriptions and their order, cancellation, shutdown, size
 * limits, pausing and registration. Stream tests read the answers from a transport that captures
 * what the server writes, and call EndOfInput to end the connection.
 */
#include "tarncore/rpc/server.h"

#include <gtest/gtest.h>

#include "tarncore/rpc/testutil.h"

namespace tarncore::rpc {
namespace {

using testing::CapturingTransport;
using testing::TestServer;

// One request with its exact answer. An entry must hold with and without a notifier, so a
// successful subscribe does not belong here. Neither does text that is not valid JSON, because the
// stream run expects kContinue from each Deliver.
struct Case {
  // Printed when a comparison fails, to tell which entry it was.
  const char* name;
  std::string request;
  std::string response;  // without the line feed
};

// Answers that do not depend on the connection's options.
const Case kCases[] = {
    {"call", R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":["x",5]})",
     R"({"jsonrpc":"2.0","id":1,"result":{"String":"x","Int":5,"Extra":null}})"},
    {"optional trailing given", R"({"id":2,"method":"test_echo","params":["x",5,"y"]})",
     R"({"jsonrpc":"2.0","id":2,"result":{"String":"x","Int":5,"Extra":"y"}})"},
    {"id copied byte for byte", R"({"id":1.50,"method":"test_noArgs"})", R"({"jsonrpc":"2.0","id":1.50,"result":1})"},
    {"string id", R"({"id":"a\u0020b","method":"test_noArgs"})", R"({"jsonrpc":"2.0","id":"a\u0020b","result":1})"},
    {"null id", R"({"id":null,"method":"test_noArgs"})", R"({"jsonrpc":"2.0","id":null,"result":1})"},
    {"member names ignore case", R"({"ID":3,"Method":"test_noArgs","JSONRPC":"2.0"})",
     R"({"jsonrpc":"2.0","id":3,"result":1})"},
    {"missing id", R"({"method":"test_noArgs"})",
     R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"missing request id"}})"},
    {"invalid id", R"({"id":[1],"method":"test_noArgs"})",
     R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"invalid request id"}})"},
    // An id that is not UTF-8 is never echoed: the answer stays valid JSON.
    {"id not UTF-8", "{\"id\":\"a\xff\",\"method\":\"test_noArgs\"}",
     R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"invalid request id"}})"},
    {"id with a surrogate", "{\"id\":\"\xed\xa0\x80\",\"method\":\"test_noArgs\"}",
     R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"invalid request id"}})"},
    {"id cut short", "{\"id\":\"\xe2\x82\",\"method\":\"test_noArgs\"}",
     R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"invalid request id"}})"},
    {"id in UTF-8", "{\"id\":\"\xe2\x82\xac\xf0\x9f\x98\x80\",\"method\":\"test_noArgs\"}",
     "{\"jsonrpc\":\"2.0\",\"id\":\"\xe2\x82\xac\xf0\x9f\x98\x80\",\"result\":1}"},
    {"not a request object", "5",
     R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"json: cannot unmarshal number into value of type rpc.jsonRequest"}})"},
    {"method not a string", R"({"id":1,"method":5})",
     R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"json: cannot unmarshal number into value of type string"}})"},
    {"unknown method", R"({"id":1,"method":"test_nope"})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"The method test_nope does not exist/is not available"}})"},
    {"unknown namespace", R"({"id":1,"method":"foo_bar"})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"The method foo_bar does not exist/is not available"}})"},
    {"name without separator", R"({"id":1,"method":"noseparator"})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"The method noseparator does not exist/is not available"}})"},
    {"name with two separators", R"({"id":1,"method":"a_b_c"})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"The method a_b_c does not exist/is not available"}})"},
    {"unexported method", R"({"id":1,"method":"test_hidden"})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"The method test_hidden does not exist/is not available"}})"},
    {"too many arguments", R"({"id":1,"method":"test_echo","params":["x",1,"y",2]})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"too many arguments, want at most 3"}})"},
    {"wrong argument type", R"({"id":1,"method":"test_echo","params":[1,2]})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid argument 0: json: cannot unmarshal number into value of type string"}})"},
    {"missing required argument", R"({"id":1,"method":"test_echo","params":["x"]})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"missing value for required argument 1"}})"},
    {"null argument leaves zero value", R"({"id":1,"method":"test_echo","params":[null,null]})",
     R"({"jsonrpc":"2.0","id":1,"result":{"String":"","Int":0,"Extra":null}})"},
    {"params not an array", R"({"id":1,"method":"test_echo","params":{"s":"x"}})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"non-array args"}})"},
    {"params absent", R"({"id":1,"method":"test_echo"})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"test_Echo expects 3 parameters, got 0"}})"},
    {"all-optional without params", R"({"id":1,"method":"test_optional"})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"test_Optional expects 2 parameters, got 0"}})"},
    {"all-optional with empty array", R"({"id":1,"method":"test_optional","params":[]})",
     R"({"jsonrpc":"2.0","id":1,"result":0})"},
    {"optional null and value", R"({"id":1,"method":"test_optional","params":[null,"b"]})",
     R"({"jsonrpc":"2.0","id":1,"result":1})"},
    {"method error", R"({"id":1,"method":"test_fail","params":[]})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"test error \u003c\u0026\u003e"}})"},
    {"method exception", R"({"id":1,"method":"test_throws"})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"method handler crashed"}})"},
    {"exception while the result is written, in a batch",
     R"([{"id":1,"method":"test_noArgs"},{"id":2,"method":"test_throwsWhileWritten"},{"id":3,"method":"test_noArgs"}])",
     R"([{"jsonrpc":"2.0","id":1,"result":1},{"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"method handler crashed"}},{"jsonrpc":"2.0","id":3,"result":1}])"},
    {"big integer as hex", R"({"id":1,"method":"test_big"})", R"({"jsonrpc":"2.0","id":1,"result":"0xff"})"},
    {"html escaped", R"({"id":1,"method":"test_html"})",
     R"({"jsonrpc":"2.0","id":1,"result":"\u003cb\u003e\u0026\u003c/b\u003e"})"},
    {"no result", R"({"id":1,"method":"test_nothing"})", R"({"jsonrpc":"2.0","id":1,"result":null})"},
    {"block number name", R"({"id":1,"method":"test_block","params":["pending"]})",
     R"({"jsonrpc":"2.0","id":1,"result":"pending"})"},
    {"block number quantity", R"({"id":1,"method":"test_block","params":["0x1f"]})",
     R"({"jsonrpc":"2.0","id":1,"result":"0x1f"})"},
    {"block number without prefix", R"({"id":1,"method":"test_block","params":["31"]})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid argument 0: missing 0x prefix for hex data"}})"},
    {"block number too high", R"({"id":1,"method":"test_block","params":["0x8000000000000000"]})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid argument 0: Blocknumber too high"}})"},
    {"block number leading zero", R"({"id":1,"method":"test_block","params":["0x01"]})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid argument 0: hex number has leading zero digits after 0x"}})"},
    {"modules", R"({"id":1,"method":"rpc_modules"})", R"({"jsonrpc":"2.0","id":1,"result":{"rpc":"1.0","test":"1.0"}})"},
    {"empty batch", "[]", "[]"},
    {"mixed batch in order",
     R"([{"id":1,"method":"test_noArgs"},{"id":2,"method":"test_nope"},{"id":3,"method":"test_echo","params":["z",0]}])",
     R"([{"jsonrpc":"2.0","id":1,"result":1},{"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"The method test_nope does not exist/is not available"}},{"jsonrpc":"2.0","id":3,"result":{"String":"z","Int":0,"Extra":null}}])"},
    {"batch element without id fails the batch", R"([{"id":1,"method":"test_noArgs"},{"method":"test_noArgs"}])",
     R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"missing request id"}})"},
    {"batch of non-objects", "[1]",
     R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"json: cannot unmarshal number into value of type rpc.jsonRequest"}})"},
    {"subscribe without params", R"({"id":1,"method":"test_subscribe"})",
     R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Unable to parse subscription request"}})"},
    {"subscribe with non-string name", R"({"id":1,"method":"test_subscribe","params":[1]})",
     R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Unable to parse subscription request"}})"},
    {"batch subscribe without params", R"([{"id":1,"method":"test_subscribe"}])",
     R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Unable to parse (un)subscribe request arguments"}})"},
    {"unsubscribe with a number", R"({"id":1,"method":"test_unsubscribe","params":[5]})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid argument 0: json: cannot unmarshal number into value of type string"}})"},
    {"unknown subscription name", R"({"id":1,"method":"test_subscribe","params":["nope"]})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"The method test_nope does not exist/is not available"}})"},
    {"subscription argument error", R"({"id":1,"method":"test_subscribe","params":["count","x"]})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid argument 1: json: cannot unmarshal string into value of type int64"}})"},
    {"subscription too many arguments", R"({"id":1,"method":"test_subscribe","params":["count",1,2]})",
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"too many arguments, want at most 2"}})"},
};

// All cases share one server, so an entry must not rely on, or leave behind, state that changes
// another entry's answer.
TEST(ServerTest, SingleRequestMode) {
  TestServer ts;
  for (const Case& c : kCases) {
    // The server ends each answer with a line feed, which the table leaves out and which is added
    // here for the comparison.
    EXPECT_EQ(ts.server->ServeSingleRequest(c.request, OptionMethodInvocation), c.response + "\n") << c.name;
  }
}

// Sends one case at a time and waits for its answer. Requests run on worker threads and may be
// answered out of order, so sending the whole table first could pair an answer with the wrong
// case. Waiting also keeps the connection far from the in-flight limit, where Deliver would return
// kPause.
TEST(ServerTest, StreamConnection) {
  TestServer ts;
  auto transport = std::make_shared<CapturingTransport>();
  auto conn = ts.server->OpenConn(transport, OptionMethodInvocation | OptionSubscriptions);
  ASSERT_TRUE(conn);
  for (const Case& c : kCases) {
    // An assertion rather than an expectation: after an unexpected flow result the later answers
    // would no longer line up with their cases.
    ASSERT_EQ(conn->Deliver(c.request), ServerConn::Flow::kContinue) << c.name;
    EXPECT_EQ(transport->Next(), c.response + "\n") << c.name;
  }
  conn->EndOfInput();
}

// ServeSingleRequest passes no notifier, so Exec must refuse both kinds of subscription request.
TEST(ServerTest, SubscriptionsNeedAStreamConnection) {
  TestServer ts;
  // The subscription name and its argument are valid, so the first request gets through Resolve
  // and fails only for lack of a notifier. The id "0x1" belongs to no subscription, but the
  // missing notifier is checked before the id, so the message is not "subscription not found".
  for (const char* req : {R"({"id":1,"method":"test_subscribe","params":["count",1]})",
                          R"({"id":1,"method":"test_unsubscribe","params":["0x1"]})"}) {
    EXPECT_EQ(ts.server->ServeSingleRequest(req, OptionMethodInvocation),
              R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"notifications not supported"}})" "\n");
  }
}

// A blank message gives an empty string, without even a line feed. An empty batch is different:
// "[]" holds a JSON value and is answered with "[]".
TEST(ServerTest, EmptyMessageHasNoAnswer) {
  TestServer ts;
  EXPECT_EQ(ts.server->ServeSingleRequest("", OptionMethodInvocation), "");
  EXPECT_EQ(ts.server->ServeSingleRequest(" \n", OptionMethodInvocation), "");
}

TEST(ServerTest, MalformedJsonEndsTheStream) {
  TestServer ts;
  auto transport = std::make_shared<CapturingTransport>();
  auto conn = ts.server->OpenConn(transport, OptionMethodInvocation | OptionSubscriptions);
  // The text breaks off right after a member name. Deliver writes the error itself before it
  // returns, so no worker is involved.
  EXPECT_EQ(conn->Deliver(R"({"id":1,"method")"), ServerConn::Flow::kStop);
  const std::string answer = transport->Next();
  // Only the beginning is compared, since the rest is the parser's own wording; rfind with
  // position 0 matches at the start alone. The code is -32600 here, whereas well-formed JSON that
  // is no request, such as 5, gets -32700.
  EXPECT_EQ(answer.rfind(R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"json: )", 0), 0u) << answer;
  conn->EndOfInput();
  // No request was in flight, so EndOfInput finishes the connection and closes the transport
  // before it returns.
  EXPECT_TRUE(transport->closed());
  // Over HTTP the same body is answered and nothing else happens.
  EXPECT_EQ(ts.server->ServeSingleRequest(R"({"id":1,"method")", 1).rfind(R"({"jsonrpc":"2.0","error":{"code":-32600)", 0),
            0u);
}

// Follows one subscription through its life: the answer with its id, the notifications, the
// unsubscribe, and a second unsubscribe that must fail.
TEST(ServerTest, SubscriptionDeliversInOrderAndUnsubscribes) {
  TestServer ts;
  auto transport = std::make_shared<CapturingTransport>();
  auto conn = ts.server->OpenConn(transport, OptionMethodInvocation | OptionSubscriptions);
  conn->Deliver(R"({"id":7,"method":"test_subscribe","params":["count",20]})");
  // Kept in a variable of its own because the parsed document refers to this text, which therefore
  // has to live as long as the document is used.
  const std::string answer_text = transport->Next();
  auto answer = support::ParseJson(answer_text);
  ASSERT_TRUE(answer);
  // The server chooses the id, so it is read from the answer and spliced into the expected texts
  // below.
  const std::string id = answer->Find("result")->text();
  EXPECT_EQ(id.rfind("0x", 0), 0u);
  EXPECT_EQ(answer->Find("id")->raw(), "7");
  // The argument 20 yields the values 0 to 19. The answer has already been taken, so the first
  // text here must be value 0: a subscription is activated only after its answer has been written.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(transport->Next(), R"({"jsonrpc":"2.0","method":"test_subscription","params":{"subscription":")" + id +
                                     R"(","result":)" + std::to_string(i) + "}}\n");
  }
  // All 20 notifications have been read by now, so the next text can only be this answer.
  conn->Deliver(R"({"id":8,"method":"test_unsubscribe","params":[")" + id + R"("]})");
  EXPECT_EQ(transport->Next(), R"({"jsonrpc":"2.0","id":8,"result":true})" "\n");
  // The service may notice the end on another thread, so the test waits, but for five seconds at
  // most.
  EXPECT_TRUE(ts.service->WaitEnded(1, std::chrono::seconds(5)));
  // The same id once more: the first unsubscribe must have removed it, so this one gets an error.
  conn->Deliver(R"({"id":9,"method":"test_unsubscribe","params":[")" + id + R"("]})");
  EXPECT_EQ(transport->Next(),
            R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"subscription not found"}})" "\n");
  conn->EndOfInput();
}

// Ends the input while two subscriptions are open and a call is sleeping, then checks that all
// three stop without being asked one by one.
TEST(ServerTest, ClosingTheConnectionEndsSubscriptionsAndCancelsCalls) {
  TestServer ts;
  auto transport = std::make_shared<CapturingTransport>();
  auto conn = ts.server->OpenConn(transport, OptionMethodInvocation | OptionSubscriptions);
  conn->Deliver(R"({"id":1,"method":"test_subscribe","params":["forever"]})");
  conn->Deliver(R"({"id":2,"method":"test_subscribe","params":["forever"]})");
  // The two answers may come in either order and carry ids the test does not need, so they are
  // read but not compared. Taking them here leaves the sleeping call's answer as the next one.
  transport->Next();
  transport->Next();
  // The result tells how the sleep ended: true after its full time, as in
  // ManyRequestsOfOneConnectionRunAtOnce, and false when it was cut short. Even if no worker has
  // picked the job up before EndOfInput, its context is built from a token that is already
  // cancelled.
  conn->Deliver(R"({"id":3,"method":"test_sleep","params":[60000]})");
  conn->EndOfInput();
  // Drops the test's reference. The running job holds its own, so the connection lives on until
  // the answer is written and RequestDone has run.
  conn.reset();
  // The sleeping call returns early, then the connection finishes.
  EXPECT_EQ(transport->Next(), R"({"jsonrpc":"2.0","id":3,"result":false})" "\n");
  // Both "forever" subscriptions must have ended, hence the count of 2.
  EXPECT_TRUE(ts.service->WaitEnded(2, std::chrono::seconds(5)));
}

// After Stop, a connection that was already open still gets answers, while a new one is refused.
TEST(ServerTest, StopAnswersWithShutdownAndRefusesConnections) {
  TestServer ts;
  auto transport = std::make_shared<CapturingTransport>();
  auto conn = ts.server->OpenConn(transport, OptionMethodInvocation | OptionSubscriptions);
  ts.server->Stop();
  // Stop closes the transports itself before it returns, so there is nothing to wait for.
  EXPECT_TRUE(transport->closed());
  // A batch shows that each request gets its own shutdown error with its own id, in order, rather
  // than one error for the message. The capturing transport still records what is written after it
  // was closed.
  conn->Deliver(R"([{"id":1,"method":"test_noArgs"},{"id":2,"method":"test_noArgs"}])");
  EXPECT_EQ(transport->Next(),
            R"([{"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"server is shutting down"}},)"
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"server is shutting down"}}])" "\n");
  EXPECT_EQ(ts.server->OpenConn(std::make_shared<CapturingTransport>(), OptionMethodInvocation), nullptr);
  conn->EndOfInput();
}

// Past the batch or answer limit a message gets one error without an id,
// and nothing of a batch that grew too large.
TEST(ServerTest, BatchAndAnswerLimits) {
  // Limits small enough to cross with short requests. An echo answer with a one-digit id takes 68
  // bytes plus the length of its string, which gives the sizes in the cases below.
  TestServer ts(ServerConfig{.max_batch_requests = 2, .max_answer_bytes = 200});
  // Builds a test_echo request whose string is len letters long, so that len sets the size of the
  // answer.
  auto echo = [](int id, size_t len) {
    return R"({"id":)" + std::to_string(id) + R"(,"method":"test_echo","params":[")" + std::string(len, 'x') +
           R"(",1]})";
  };
  // Three answers of 78 bytes would pass the byte limit as well, but the batch size is checked
  // before anything runs, so this is the error that comes back.
  const std::string too_many = R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"batch too large: 3 requests, at most 2"}})" "\n";
  const std::string too_big = R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"response too large: more than 200 bytes"}})" "\n";
  // Two 10-letter echoes come to 1 + 78 + 1 + 78 = 158 bytes and one of 100 letters to 168, both
  // within 200. One of 250 letters takes 318. Two of 60 letters take 1 + 128 + 1 + 128 = 258, so
  // the batch is refused although either answer alone would fit.
  struct {
    std::string request;
    std::string want;  // empty: any answer but the two errors
  } cases[] = {
      {"[" + echo(1, 10) + "," + echo(2, 10) + "]", ""},
      {"[" + echo(1, 10) + "," + echo(2, 10) + "," + echo(3, 10) + "]", too_many},
      {echo(1, 100), ""},
      {echo(1, 250), too_big},
      {"[" + echo(1, 60) + "," + echo(2, 60) + "]", too_big},
  };
  for (const auto& c : cases) {
    const std::string got = ts.server->ServeSingleRequest(c.request, OptionMethodInvocation);
    // Ruling out the two errors does not prove success, so the echoed text is looked for too. Ten
    // letters is the shortest string the cases use, so the search works for each of them.
    if (c.want.empty()) {
      EXPECT_NE(got, too_many) << c.request;
      EXPECT_NE(got, too_big) << c.request;
      EXPECT_NE(got.find("xxxxxxxxxx"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.want) << c.request;
    }
  }
}

// Covers two sides of running requests in parallel: answers may overtake each other, and the
// reader is told to pause once too many are unfinished.
TEST(ServerTest, ManyRequestsOfOneConnectionRunAtOnce) {
  TestServer ts;
  auto transport = std::make_shared<CapturingTransport>();
  auto conn = ts.server->OpenConn(transport, OptionMethodInvocation);
  int resumed = 0;
  std::mutex mu;
  // The callback runs on whichever thread finishes a request, so the counter needs a mutex. It is
  // set before the first Deliver, as ServerConn requires.
  conn->SetResume([&] {
    std::lock_guard lock(mu);
    ++resumed;
  });
  // A slow request does not hold back the ones behind it.
  conn->Deliver(R"({"id":1,"method":"test_sleep","params":[300]})");
  conn->Deliver(R"({"id":2,"method":"test_noArgs"})");
  EXPECT_EQ(transport->Next(), R"({"jsonrpc":"2.0","id":2,"result":1})" "\n");
  EXPECT_EQ(transport->Next(), R"({"jsonrpc":"2.0","id":1,"result":true})" "\n");
  // Past the in-flight limit the reader is asked to pause, then resumed.
  ServerConn::Flow last = ServerConn::Flow::kContinue;
  // 16 is the default max_inflight_per_conn, so the last Deliver is the one that must report the
  // pause. The sleep keeps the earlier requests unfinished until then; if they returned at once,
  // the count might never reach the limit.
  for (int i = 0; i < 16; ++i) last = conn->Deliver(R"({"id":3,"method":"test_sleep","params":[50]})");
  EXPECT_EQ(last, ServerConn::Flow::kPause);
  // All 16 carry the same id, so their order cannot be told and only their number matters.
  for (int i = 0; i < 16; ++i) transport->Next();
  {
    std::lock_guard lock(mu);
    // One resume for one pause: the first request to finish takes the count from 16 to 15 and
    // calls back, and the other 15 find paused_ already cleared.
    EXPECT_EQ(resumed, 1);
  }
  // Also makes the connection drop the callback, which refers to locals of this test.
  conn->EndOfInput();
}

// The lower-case first letter is the point of this type, so renaming it would defeat the test. Its
// method is registered properly, which leaves the type name as the only reason for refusal.
class lowerCaseService {
 public:
  int64_t Ping() { return 1; }
};

// Goes through the refusals of RegisterName, then registers two receivers under one name. It uses
// NewServer directly so that the registry starts with only the built-in service.
TEST(ServerTest, RegistrationErrorsAndMerging) {
  auto server = NewServer();
  auto hidden = MakeReceiver<lowerCaseService>(std::make_shared<lowerCaseService>(),
                                               [](auto& t) { t.Method("Ping", &lowerCaseService::Ping); });
  // This message gives the bare type name, while the other two give it in full with its package
  // and asterisk.
  EXPECT_EQ(server->RegisterName("x", hidden).Text(), "lowerCaseService is not exported");
  auto svc = std::make_shared<testing::TestService>();
  // Passes the service itself, so this call goes through the template overload that builds the
  // receiver from it.
  EXPECT_EQ(server->RegisterName("", svc).Text(), "no service name for type *testing.TestService");
  // The empty function adds no method, so the receiver has nothing to expose.
  auto none = MakeReceiver<testing::TestService>(svc, [](auto&) {});
  EXPECT_EQ(server->RegisterName("x", none).Text(),
            "Service *testing.TestService doesn't have any suitable methods/subscriptions to expose");
  // Two receivers over the same service with one method each, so that a method lost in merging
  // would show.
  auto one = MakeReceiver<testing::TestService>(svc, [](auto& t) { t.Method("NoArgs", &testing::TestService::NoArgs); });
  auto two = MakeReceiver<testing::TestService>(svc, [](auto& t) { t.Method("Html", &testing::TestService::Html); });
  // An error that converts to false means the registration succeeded.
  EXPECT_FALSE(server->RegisterName("m", one));
  EXPECT_FALSE(server->RegisterName("m", two));
  // The first receiver's method still answers after the second was registered, so the second added
  // to the namespace instead of replacing it.
  EXPECT_EQ(server->ServeSingleRequest(R"({"id":1,"method":"m_noArgs"})", 1), R"({"jsonrpc":"2.0","id":1,"result":1})" "\n");
  EXPECT_EQ(server->ServeSingleRequest(R"({"id":1,"method":"m_html"})", 1),
            R"({"jsonrpc":"2.0","id":1,"result":"\u003cb\u003e\u0026\u003c/b\u003e"})" "\n");
}

}  // namespace
}  // namespace tarncore::rpc
