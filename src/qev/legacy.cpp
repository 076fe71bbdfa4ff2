// The legacy protocol over the shared HTTP client.

#include "qev/qev.hpp"

#include "qev/wire.hpp"

namespace tallywick::qev {

namespace {
// 1 MiB, applied by post as bodyLimit with cutAtLimit set.
constexpr std::size_t readLimit = 1 << 20;  // of any answer; the rest is left unread
}

// Keeps a reference to http, which must outlive this Legacy; auth is shared.
Legacy::Legacy(std::shared_ptr<const Auth> auth, http::Client& http, std::chrono::milliseconds idTimeout,
               std::chrono::milliseconds postTimeout)
    : auth_(std::move(auth)), http_(http), idTimeout_(idTimeout), postTimeout_(postTimeout) {}

// Parameters are taken by value so that they live in the coroutine frame across co_await.
asio::awaitable<base::Result<Reply>> Legacy::SendID(base::Context ctx, std::string baseURL, ID id) {
  auto [body, err] = legacyID(*auth_, id);
  if (err) co_return base::Result<Reply>{Reply{}, err};
  // The ID goes to /id.php with the ID timeout; logs and spots go to /s.php with the post timeout.
  auto [answer, postErr] = co_await post(ctx, baseURL + "/id.php", idTimeout_, std::move(body));
  if (postErr) co_return base::Result<Reply>{Reply{}, postErr};
  auto [reply, decodeErr] = legacyReply(answer);
  // Only a decode failure is wrapped with "ID reply"; body and post errors pass on as they are.
  if (decodeErr) co_return base::Result<Reply>{Reply{}, base::Wrap("ID reply", decodeErr)};
  co_return base::Result<Reply>{std::move(reply), {}};
}

asio::awaitable<base::Error> Legacy::SendLog(base::Context ctx, std::string baseURL, std::string spotterID,
                                             base::Time at, bool synced, std::string message) {
  auto [body, err] = legacyLog(*auth_, spotterID, at, synced, message);
  if (err) co_return err;
  auto result = co_await post(ctx, baseURL + "/s.php", postTimeout_, std::move(body));
  // The answer body is dropped; only the error counts.
  co_return result.second;
}

asio::awaitable<base::Error> Legacy::SendSpots(base::Context ctx, std::string baseURL, std::string spotterID,
                                               base::Time at, bool synced, std::vector<Spot> spots) {
  auto [body, err] = legacySpots(*auth_, spotterID, at, synced, spots);
  if (err) co_return err;
  auto result = co_await post(ctx, baseURL + "/s.php", postTimeout_, std::move(body));
  co_return result.second;
}

asio::awaitable<base::Result<std::string>> Legacy::post(base::Context ctx, std::string url,
                                                        std::chrono::milliseconds timeout, std::string body) {
  http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  req.timeout = timeout;
  req.bodyLimit = readLimit;
  // A longer answer is cut to readLimit instead of failing.
  req.cutAtLimit = true;
  auto [resp, err] = co_await http_.Do(ctx, std::move(req));
  if (err) co_return base::Result<std::string>{std::string{}, err};
  // Any status outside 200 to 299 is an error carrying the status text, and the body is discarded.
  if (resp.status < 200 || resp.status > 299)
    co_return base::Result<std::string>{std::string{}, base::Errorf("QEV answered {}", resp.statusText)};
  co_return base::Result<std::string>{std::move(resp.body), {}};
}

}  // namespace tallywick::qev
