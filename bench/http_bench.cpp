// The HTTP client: reading an answer as it arrives, and one small upload on
// loopback with and without a kept connection.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>
#include <string>

#include "base/context.hpp"
#include "http/answer.hpp"
#include "http/fake_server.hpp"
#include "http/http.hpp"

namespace {

using namespace tallywick;
namespace asio = boost::asio;

// A 1 MiB answer, plain or chunked, fed in read-sized pieces to a sink.
void BM_AnswerRead(benchmark::State& state) {
  const std::size_t size = 1 << 20;
  std::string raw;
  if (state.range(0) == 0) {
    // Argument 0 gives a body framed by its length.
    raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'x');
  } else {
    raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunk size line "1000" is hexadecimal, 4096, matching each chunk's data. 1 MiB / 4096 =
    // 256 chunks, closed by the zero-size chunk.
    for (std::size_t i = 0; i < size / 4096; ++i) raw += "1000\r\n" + std::string(4096, 'x') + "\r\n";
    raw += "0\r\n\r\n";
  }
  std::size_t sunk = 0;
  // Counts the body bytes that reach the sink. Returning an empty Error lets reading go on.
  http::BodySink sink = [&](std::string_view piece) {
    sunk += piece.size();
    return base::Error();
  };
  for (auto _ : state) {
    http::internal::Answer a(false, size, false, &sink);
    std::size_t at = 0;
    auto step = http::internal::Answer::Step::more;
    // `Room` gives a pointer and how much fits there. At most that much, and never past the end of
    // `raw`, is copied. `Took` then says whether more input is wanted.
    while (step == http::internal::Answer::Step::more && at < raw.size()) {
      auto [room, n] = a.Room();
      n = std::min(n, raw.size() - at);
      std::memcpy(room, raw.data() + at, n);
      at += n;
      step = a.Took(n);
    }
    // Running out of input before `done` means the framing was not read to its end.
    if (step != http::internal::Answer::Step::done) state.SkipWithError("the answer did not end");
  }
  benchmark::DoNotOptimize(sunk);
  // Only body bytes are counted, so the plain and chunked figures compare on the same payload.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_AnswerRead)->Arg(0)->Arg(1);

// One POST of a small JSON body and its answer; Arg 1 keeps the connection.
void BM_PostOnLoopback(benchmark::State& state) {
  http::fake::Server srv([](const http::fake::Seen&) {
    http::fake::Answer a;
    a.body = R"({"ok":true})";
    return a;
  });
  http::Options opts;
  if (state.range(0) == 0) opts.keepIdle = std::chrono::milliseconds(0);
  http::Client client(opts);
  client.Start();
  asio::io_context io;
  auto ctx = base::Context::Background(io.get_executor());
  for (auto _ : state) {
    http::Request r;
    r.method = "POST";
    r.url = srv.URL() + "/s.php";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = R"({"spots":[["14025.10","Q1ABC","1","15","22","0","1","","D:"]]})";
    r.timeout = std::chrono::seconds(5);
    base::Error err;
    // `Do` runs as a coroutine on `io`. `run` returns once it has finished, and `restart` is
    // needed before the context can run again in the next iteration.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { err = (co_await client.Do(ctx, std::move(r))).second; },
                   [](std::exception_ptr) {});
    io.run();
    io.restart();
    if (err) state.SkipWithError(err.Text().c_str());
  }
  client.Stop();
}
BENCHMARK(BM_PostOnLoopback)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
