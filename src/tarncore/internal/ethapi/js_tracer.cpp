/*
 * Runs a user's JavaScript tracer in a Duktape heap of limited size. New installs the native
 * functions, then the prelude that wraps them into the log and db objects, then the script; the
 * virtual machine calls CaptureState for each step, and GetResult fetches the final JSON. The
 * native functions find the running tracer through a thread-local pointer and read the step's data
 * from its Step. RunInChild is independent of the engine: it forks, runs a function in the child
 * and carries its text back through a pipe under a time and size limit.
 */
#include "tarncore/internal/ethapi/js_tracer.h"

#include <duktape.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/go_format.h"
#include "support/hex.h"
#include "tarncore/common/types.h"
#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/memory.h"
#include "tarncore/core/vm/opcodes.h"
#include "tarncore/core/vm/stack.h"

namespace tarncore::internal::ethapi {

namespace vm = core::vm;

// What the script's log object reads during one step.
struct JSTracer::Step {
  // The pointers are borrowed from the arguments of CaptureState, which refills the whole struct
  // at each step; nothing here is owned.
  vm::OpCode op = vm::STOP;
  const vm::Memory* memory = nullptr;
  const vm::Stack* stack = nullptr;
  const vm::Contract* contract = nullptr;
};

// The engine's allocator: every block carries its size in front, so the
// total can be held under the cap.
struct JSTracer::Heap {
  // Sum of the sizes the engine asked for; the headers are not counted, so real use is slightly
  // above max.
  size_t used = 0;
  size_t max = 0;
  // Only sizeof(size_t) bytes are used, but 16 keeps the pointer handed to the engine as aligned
  // as the one malloc returned.
  static constexpr size_t kHeader = 16;

  static void* Alloc(void* udata, duk_size_t size) { return Realloc(udata, nullptr, size); }
  // Serves allocation, growth, shrinking and release alike. A null ptr means a new block with an
  // old size of 0, and size 0 means release.
  static void* Realloc(void* udata, void* ptr, duk_size_t size) {
    auto* h = static_cast<Heap*>(udata);
    size_t old = 0;
    char* base = nullptr;
    if (ptr) {
      base = static_cast<char*>(ptr) - kHeader;
      std::memcpy(&old, base, sizeof old);
    }
    if (size == 0) {
      std::free(base);
      h->used -= old;
      return nullptr;
    }
    // The old size is taken off first, as the new block replaces the old one. With used 900, old
    // 100 and max 1000, a request for 200 gives exactly 1000 and passes, while 201 is refused. On
    // refusal the old block and the count stay as they were, as realloc semantics demand.
    if (h->used - old + size > h->max) return nullptr;  // the engine reports out of memory
    char* grown = static_cast<char*>(std::realloc(base, size + kHeader));
    if (!grown) return nullptr;
    h->used = h->used - old + size;
    // The header must be rewritten after each resize, because the next call reads the old size
    // from it.
    std::memcpy(grown, &size, sizeof size);
    return grown + kHeader;
  }
  static void Free(void* udata, void* ptr) {
    if (ptr) (void)Realloc(udata, ptr, 0);
  }
  static void Fatal(void*, const char* msg) {
    // Only the tracing child runs the engine: it ends, and its parent
    // reports the failure.
    (void)msg;
    // Duktape requires that its fatal handler does not return. Ending here writes nothing to the
    // pipe, so RunInChild finds an empty answer.
    std::_Exit(3);
  }
};

namespace {

// Duktape hands a native function only its context, so this is how the function finds its tracer.
// CaptureState and GetResult set it before they call into the script.
thread_local JSTracer* current = nullptr;

// Evaluated before the user's script. A Big holds hex digits without "0x"; it prints in decimal
// unless base 16 is asked for, and its JSON form is a decimal string, so large values keep their
// digits where toNumber would round. big() sends text through the native converters to normalise
// it: "0x1f" becomes "31" and then "1f". The objects __log and __db are templates that
// CaptureState passes to step as its two arguments.
const char kPrelude[] = R"JS(
(function(g) {
  function Big(hex) { this.hex = hex; }
  Big.prototype.toString = function(base) { return base === 16 ? this.hex : __hexToDec(this.hex); };
  Big.prototype.toNumber = function() { return parseInt(this.hex, 16); };
  Big.prototype.toJSON = function() { return __hexToDec(this.hex); };
  g.__big = function(hex) { return new Big(hex); };
  g.big = function(x) {
    if (x instanceof Big) return x;
    if (typeof x === 'number') return new Big(Math.floor(x).toString(16));
    var s = String(x);
    if (s.substr(0, 2) === '0x') return new Big(__decToHex(__hexToDec(s.substr(2))));
    return new Big(__decToHex(s));
  };
  g.toHex = function(b) { return __toHex(b); };
  g.__log = {
    op: { toNumber: function() { return __opNum(); }, toString: function() { return __opName(); },
          isPush: function() { var n = __opNum(); return n >= 0x60 && n <= 0x7f; } },
    memory: { slice: function(b, e) { return __memSlice(b, e); },
              getUint: function(o) { return new Big(__memUint(o)); } },
    stack: { peek: function(i) { return new Big(__stackPeek(i)); }, length: function() { return __stackLen(); } },
    contract: { caller: function() { return __caller(); }, address: function() { return __address(); },
                value: function() { return new Big(__value()); }, calldata: function() { return __calldata(); } }
  };
  g.__db = {
    getBalance: function(a) { return new Big(__dbBalance(a)); },
    getNonce: function(a) { return __dbNonce(a); },
    getCode: function(a) { return __dbCode(a); },
    getState: function(a, k) { return __dbState(a, k); },
    exists: function(a) { return __dbExists(a); }
  };
})(this);
)JS";

void PushBytes(duk_context* ctx, std::span<const uint8_t> bytes) {
  void* p = duk_push_fixed_buffer(ctx, bytes.size());
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
}

// Lowercase hex without leading zeros, the form Big keeps: 255 gives "ff", and zero, whose 64
// digits are all stripped, gives "0".
std::string HexWord(const support::Uint256& v) {
  const auto b = v.Bytes32();
  std::string hex = support::HexEncode(b);
  const size_t nz = hex.find_first_not_of('0');
  return nz == std::string::npos ? "0" : hex.substr(nz);
}

// An address argument: a 20-byte buffer or a hex text.
common::Address AddressArg(duk_context* ctx, duk_idx_t i) {
  if (duk_is_buffer_data(ctx, i)) {
    duk_size_t n = 0;
    const auto* p = static_cast<const uint8_t*>(duk_get_buffer_data(ctx, i, &n));
    return common::BytesToAddress(std::span(p, n));
  }
  return common::HexToAddress(duk_safe_to_string(ctx, i));
}

// Turns a script number into an index. NaN and negative numbers fail the first comparison, and the
// upper bound stays below 2^64 (about 1.845e19), so the cast is always defined. Everything outside
// the range becomes 0, and fractions are cut off.
uint64_t IndexArg(duk_context* ctx, duk_idx_t i) {
  const double d = duk_to_number(ctx, i);
  return d > 0 && d < 1.8e19 ? static_cast<uint64_t>(d) : 0;
}

duk_ret_t OpNum(duk_context* ctx) {
  duk_push_uint(ctx, current->step().op);
  return 1;
}
duk_ret_t OpName(duk_context* ctx) {
  duk_push_string(ctx, vm::OpCodeString(current->step().op).c_str());
  return 1;
}
// The end is clamped to the memory's size and an empty or reversed range gives an empty buffer.
// With 64 bytes of memory, slice(32, 100) returns bytes 32 to 63, and slice(64, 96) returns none.
duk_ret_t MemSlice(duk_context* ctx) {
  const auto& data = current->step().memory->Data();
  uint64_t begin = IndexArg(ctx, 0), end = IndexArg(ctx, 1);
  if (begin >= data.size() || end <= begin) {
    PushBytes(ctx, {});
    return 1;
  }
  end = std::min<uint64_t>(end, data.size());
  PushBytes(ctx, std::span(data.data() + begin, end - begin));
  return 1;
}
duk_ret_t MemUint(duk_context* ctx) {
  const auto& data = current->step().memory->Data();
  const uint64_t off = IndexArg(ctx, 0);
  // Bytes past the end of memory read as zero. With 40 bytes of memory and offset 32, eight bytes
  // are copied to the front of the word, and the other 24 stay zero as its low-order bytes.
  uint8_t word[32] = {};
  if (off < data.size()) std::memcpy(word, data.data() + off, std::min<uint64_t>(32, data.size() - off));
  duk_push_string(ctx, HexWord(support::Uint256::FromBigEndian32(word)).c_str());
  return 1;
}
duk_ret_t StackPeek(duk_context* ctx) {
  const auto& stack = *current->step().stack;
  const uint64_t i = IndexArg(ctx, 0);
  // Checked before Back is called; the script sees a RangeError it may catch, and otherwise the
  // step fails with it.
  if (i >= stack.Len()) return duk_error(ctx, DUK_ERR_RANGE_ERROR, "stack index out of range");
  duk_push_string(ctx, HexWord(stack.Back(i)).c_str());
  return 1;
}
duk_ret_t StackLen(duk_context* ctx) {
  duk_push_uint(ctx, static_cast<duk_uint_t>(current->step().stack->Len()));
  return 1;
}
duk_ret_t Caller(duk_context* ctx) {
  PushBytes(ctx, current->step().contract->Caller().array());
  return 1;
}
duk_ret_t Address(duk_context* ctx) {
  PushBytes(ctx, current->step().contract->Address().array());
  return 1;
}
duk_ret_t Value(duk_context* ctx) {
  duk_push_string(ctx, HexWord(current->step().contract->Value()).c_str());
  return 1;
}
duk_ret_t Calldata(duk_context* ctx) {
  PushBytes(ctx, current->step().contract->Input);
  return 1;
}
duk_ret_t DbBalance(duk_context* ctx) {
  duk_push_string(ctx, current->state().GetBalance(AddressArg(ctx, 0)).Text(16).c_str());
  return 1;
}
duk_ret_t DbNonce(duk_context* ctx) {
  // Script numbers are doubles, so a nonce is exact up to 2^53.
  duk_push_number(ctx, static_cast<double>(current->state().GetNonce(AddressArg(ctx, 0))));
  return 1;
}
duk_ret_t DbCode(duk_context* ctx) {
  PushBytes(ctx, current->state().GetCode(AddressArg(ctx, 0)));
  return 1;
}
duk_ret_t DbState(duk_context* ctx) {
  // The key may be a buffer or hex text, as with addresses. The value goes back as a raw buffer,
  // which the script can hand to toHex.
  common::Hash key;
  if (duk_is_buffer_data(ctx, 1)) {
    duk_size_t n = 0;
    const auto* p = static_cast<const uint8_t*>(duk_get_buffer_data(ctx, 1, &n));
    key = common::BytesToHash(std::span(p, n));
  } else {
    key = common::HexToHash(duk_safe_to_string(ctx, 1));
  }
  PushBytes(ctx, current->state().GetState(AddressArg(ctx, 0), key).array());
  return 1;
}
duk_ret_t DbExists(duk_context* ctx) {
  duk_push_boolean(ctx, current->state().Exist(AddressArg(ctx, 0)));
  return 1;
}
duk_ret_t ToHexFn(duk_context* ctx) {
  // A buffer is encoded byte by byte. Anything else is first turned into text and the text's own
  // bytes are encoded, so the string "ab" gives "0x6162".
  if (duk_is_buffer_data(ctx, 0)) {
    duk_size_t n = 0;
    const auto* p = static_cast<const uint8_t*>(duk_get_buffer_data(ctx, 0, &n));
    duk_push_string(ctx, ("0x" + support::HexEncode(std::span(p, n))).c_str());
  } else {
    const char* s = duk_safe_to_string(ctx, 0);
    duk_push_string(ctx, ("0x" + support::HexEncode(std::span(reinterpret_cast<const uint8_t*>(s), std::strlen(s)))).c_str());
  }
  return 1;
}
duk_ret_t HexToDec(duk_context* ctx) {
  // Text that does not parse as hex gives "0", whereas DecToHex raises a TypeError for bad decimal
  // text.
  auto v = support::BigInt::FromString(duk_safe_to_string(ctx, 0), 16);
  duk_push_string(ctx, v ? v->Text(10).c_str() : "0");
  return 1;
}
duk_ret_t DecToHex(duk_context* ctx) {
  auto v = support::BigInt::FromString(duk_safe_to_string(ctx, 0), 10);
  if (!v) return duk_error(ctx, DUK_ERR_TYPE_ERROR, "invalid number");
  duk_push_string(ctx, v->Text(16).c_str());
  return 1;
}

// One row per native function: its global name, which must match the name used in the prelude, and
// its argument count. Duktape pads or cuts a call's arguments to nargs, so the functions can read
// those indexes without checking how many were passed.
struct Native {
  const char* name;
  duk_c_function fn;
  duk_idx_t nargs;
};
constexpr Native kNatives[] = {
    {"__opNum", OpNum, 0},         {"__opName", OpName, 0},       {"__memSlice", MemSlice, 2},
    {"__memUint", MemUint, 1},     {"__stackPeek", StackPeek, 1}, {"__stackLen", StackLen, 0},
    {"__caller", Caller, 0},       {"__address", Address, 0},     {"__value", Value, 0},
    {"__calldata", Calldata, 0},   {"__dbBalance", DbBalance, 1}, {"__dbNonce", DbNonce, 1},
    {"__dbCode", DbCode, 1},       {"__dbState", DbState, 2},     {"__dbExists", DbExists, 1},
    {"__toHex", ToHexFn, 1},       {"__hexToDec", HexToDec, 1},   {"__decToHex", DecToHex, 1},
};

// The error on top of the stack as text, popped.
std::string PopError(duk_context* ctx) {
  // The text is copied before the pop, since the engine owns the characters and may free them
  // afterwards.
  std::string text = duk_safe_to_string(ctx, -1);
  duk_pop(ctx);
  return text;
}

}  // namespace

JSTracer::JSTracer(core::state::StateDB& state, size_t max_memory)
    : state_(state), heap_(std::make_unique<Heap>()), step_(std::make_unique<Step>()) {
  heap_->max = max_memory;
}

JSTracer::~JSTracer() {
  // ctx_ is null when heap creation failed. The engine is destroyed in the destructor's body,
  // while heap_, which its Free callback still updates, is alive.
  if (ctx_) duk_destroy_heap(ctx_);
}

support::Result<std::unique_ptr<JSTracer>> JSTracer::New(const std::string& script, core::state::StateDB& state,
                                                         size_t max_memory) {
  std::unique_ptr<JSTracer> t(new JSTracer(state, max_memory));
  // The Heap object goes in as user data, so the callbacks count against this tracer's own limit.
  t->ctx_ = duk_create_heap(Heap::Alloc, Heap::Realloc, Heap::Free, t->heap_.get(), Heap::Fatal);
  if (!t->ctx_) return support::Fail(support::Error::New("could not create the script engine"));
  duk_context* ctx = t->ctx_;
  // The natives must be global before any script code can call them, and the prelude must run
  // before the script, which may use big() and toHex() while it is evaluated.
  for (const auto& n : kNatives) {
    duk_push_c_function(ctx, n.fn, n.nargs);
    duk_put_global_string(ctx, n.name);
  }
  if (duk_peval_string(ctx, kPrelude) != 0) return support::Fail(support::Error::New(PopError(ctx)));
  duk_pop(ctx);
  // The parentheses make "{step: ..., result: ...}" parse as an object expression; without them
  // the brace would open a block.
  const std::string source = "(" + script + ")";
  if (duk_peval_lstring(ctx, source.data(), source.size()) != 0) {
    return support::Fail(support::Error::New(PopError(ctx)));
  }
  // The script's value stays on top of the engine's stack through this loop: each round pushes one
  // property, tests it and pops it again. The call after the loop then stores the object as a
  // global and pops it.
  for (const char* fn : {"step", "result"}) {
    duk_get_prop_string(ctx, -1, fn);
    const bool ok = duk_is_function(ctx, -1);
    duk_pop(ctx);
    if (!ok) return support::Fail(support::Errorf("Trace object must expose a function %s()", fn));
  }
  duk_put_global_string(ctx, "__tracer");
  return t;
}

support::Error JSTracer::CaptureState(vm::EVM&, uint64_t pc, vm::OpCode op, uint64_t gas, uint64_t cost,
                                      const vm::Memory& memory, const vm::Stack& stack,
                                      const vm::Contract& contract, int depth, const support::Error& err) {
  // After a failed step the script is not called again, but the transaction runs on, because this
  // method reports success in either case. GetResult delivers the kept error.
  if (step_err_) return {};
  current = this;
  *step_ = Step{op, &memory, &stack, &contract};
  duk_context* ctx = ctx_;
  // Stack layout for the call: the tracer object, the method name, then log and db as arguments.
  // Each put below pops its value into log, which is at -2 at that moment.
  duk_get_global_string(ctx, "__tracer");
  duk_push_string(ctx, "step");
  // The same log object is reused for each step and its fields are overwritten, so a script that
  // wants to keep a value must copy it out during the step.
  duk_get_global_string(ctx, "__log");
  duk_push_number(ctx, static_cast<double>(pc));
  duk_put_prop_string(ctx, -2, "pc");
  duk_push_number(ctx, static_cast<double>(gas));
  duk_put_prop_string(ctx, -2, "gas");
  duk_push_number(ctx, static_cast<double>(cost));
  duk_put_prop_string(ctx, -2, "gasPrice");
  duk_push_int(ctx, depth);
  duk_put_prop_string(ctx, -2, "depth");
  PushBytes(ctx, contract.Address().array());
  duk_put_prop_string(ctx, -2, "account");
  if (err) duk_push_string(ctx, err.Text().c_str()); else duk_push_null(ctx);
  duk_put_prop_string(ctx, -2, "err");
  duk_get_global_string(ctx, "__db");
  // The object is at -4, below the name and two arguments. The call replaces name and arguments
  // with one value, the result or the error, which either branch pops; the tracer is popped last,
  // so the stack does not grow from step to step.
  if (duk_pcall_prop(ctx, -4, 2) != 0) {
    step_err_ = support::Errorf("%v    in server-side tracer function '%v'", PopError(ctx), "step");
  } else {
    duk_pop(ctx);
  }
  duk_pop(ctx);  // the tracer
  return {};
}

support::Result<std::string> JSTracer::GetResult() {
  // A failed step takes precedence, and result() is then not run at all.
  if (step_err_) return support::Fail(step_err_);
  current = this;
  duk_context* ctx = ctx_;
  duk_get_global_string(ctx, "__tracer");
  duk_push_string(ctx, "result");
  if (duk_pcall_prop(ctx, -2, 0) != 0) {
    auto text = PopError(ctx);
    // PopError removed only the error; this removes the tracer object beneath it.
    duk_pop(ctx);
    return support::Fail(support::Errorf("%v    in server-side tracer function '%v'", text, "result"));
  }
  // A value without a JSON form (a function, undefined) answers null.
  const char* json = duk_json_encode(ctx, -1);
  // The JSON text belongs to the engine and is copied before the value and the tracer are popped.
  std::string out = json ? json : "null";
  duk_pop_2(ctx);
  return out;
}

support::Result<std::string> RunInChild(const std::function<support::Result<std::string>()>& fn,
                                        std::chrono::milliseconds timeout, size_t max_bytes) {
  int fds[2];
  // Close-on-exec keeps the pipe from leaking into a program started elsewhere in the process,
  // which could hold the write end open and delay the end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return support::Fail(support::Errorf("pipe: %s", std::strerror(errno)));
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return support::Fail(support::Errorf("fork: %s", std::strerror(errno)));
  }
  if (pid == 0) {
    ::close(fds[0]);
    // The child works on its own copy of the process memory, so what fn changes never reaches the
    // parent; only the bytes written to the pipe do.
    auto r = fn();
    // The first byte tells the parent what follows: "R" a result, "E" an error text.
    std::string out = r ? "R" + *r : "E" + r.error().Text();
    // A pipe takes a large answer in pieces, so the rest is written until all is out or the write
    // fails.
    for (size_t off = 0; off < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // Leaves without running exit handlers or static destructors, which belong to the parent and
    // could act on its resources a second time.
    std::_Exit(0);
  }
  ::close(fds[1]);
  // The parent has just closed its copy of the write end; otherwise the read below would never see
  // end of file. The time limit counts from here.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string got;
  support::Error failure;
  char buf[65536];
  for (;;) {
    // Recomputed on each round, so interrupted waits and partial reads do not extend the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = support::Error::New("Execution time exceeded");
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A wait lasts at most a second, which also keeps a long timeout within poll's int argument; a
    // timed-out poll just goes round the loop again.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) {
      failure = support::Errorf("poll: %s", std::strerror(errno));
      break;
    }
    if (ready <= 0) continue;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child is done
    got.append(buf, static_cast<size_t>(n));
    // The extra byte is the leading tag, so an answer of exactly max_bytes still passes.
    if (got.size() > max_bytes + 1) {
      failure = support::Errorf("trace larger than %d bytes", max_bytes);
      break;
    }
  }
  ::close(fds[0]);
  // The kill comes before the wait, or a looping script would block the parent in waitpid. The
  // wait follows on success too, so that no zombie process remains.
  if (failure) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failure) return support::Fail(failure);
  // The child ended before it wrote even the tag, for example through Heap::Fatal. Its exit status
  // is not looked at.
  if (got.empty()) return support::Fail(support::Error::New("tracer ended without an answer"));
  if (got[0] == 'E') return support::Fail(support::Error::New(got.substr(1)));
  return got.substr(1);
}

// Adds up pairs of number and unit: "1m30s" is 1 * 60e9 + 30 * 1e9 = 90e9 ns. A sign, a space or a
// bare number such as "5" is rejected, since each number needs a known unit directly behind it.
support::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const auto bad = [&] { return support::Fail(support::Errorf("invalid duration %s", std::string(text))); };
  if (text.empty()) return bad();
  double total = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.')) ++j;
    if (j == i) return bad();
    const double value = std::strtod(std::string(text.substr(i, j - i)).c_str(), nullptr);
    size_t k = j;
    while (k < text.size() && !((text[k] >= '0' && text[k] <= '9') || text[k] == '.')) ++k;
    // The unit runs up to the next digit or dot, so the two-byte "µ" needs no special handling.
    const std::string_view unit = text.substr(j, k - j);
    double scale = 0;
    if (unit == "ns") scale = 1;
    else if (unit == "us" || unit == "µs") scale = 1e3;
    else if (unit == "ms") scale = 1e6;
    else if (unit == "s") scale = 1e9;
    else if (unit == "m") scale = 60e9;
    else if (unit == "h") scale = 3600e9;
    else return bad();
    total += value * scale;
    i = k;
  }
  // Kept below the int64 maximum of about 9.22e18, past which the cast would be undefined.
  if (total > 9.2e18) return bad();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace tarncore::internal::ethapi
