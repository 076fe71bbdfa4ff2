// The client side of the central server's upload protocol.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/timefmt.hpp"
#include "http/http.hpp"
#include "qev/records.hpp"

namespace tallywick::qev {

namespace asio = boost::asio;

// What a node asks of the central server. Arguments are taken by value: the
// coroutines keep their own copies.
class Client {
 public:
  virtual ~Client() = default;
  virtual asio::awaitable<base::Result<Reply>> SendID(base::Context ctx, std::string baseURL, ID id) = 0;
  virtual asio::awaitable<base::Error> SendLog(base::Context ctx, std::string baseURL, std::string spotterID,
                                               base::Time at, bool synced, std::string message) = 0;
  virtual asio::awaitable<base::Error> SendSpots(base::Context ctx, std::string baseURL, std::string spotterID,
                                                 base::Time at, bool synced, std::vector<Spot> spots) = 0;
};

// The legacy protocol: JSON posts to "<base>/id.php" and "<base>/s.php".
// Holds no changing state; any number of nodes may call it at once.
class Legacy final : public Client {
 public:
  // The time limits are 100 and 15 seconds; tests shorten them.
  Legacy(std::shared_ptr<const Auth> auth, http::Client& http,
         std::chrono::milliseconds idTimeout = std::chrono::seconds(100),
         std::chrono::milliseconds postTimeout = std::chrono::seconds(15));

  asio::awaitable<base::Result<Reply>> SendID(base::Context ctx, std::string baseURL, ID id) override;
  asio::awaitable<base::Error> SendLog(base::Context ctx, std::string baseURL, std::string spotterID, base::Time at,
                                       bool synced, std::string message) override;
  asio::awaitable<base::Error> SendSpots(base::Context ctx, std::string baseURL, std::string spotterID,
                                         base::Time at, bool synced, std::vector<Spot> spots) override;

 private:
  // The one exchange: posts body, reads at most 1 MiB of a 2xx answer;
  // any other status gives "QEV answered <status text>".
  asio::awaitable<base::Result<std::string>> post(base::Context ctx, std::string url,
                                                  std::chrono::milliseconds timeout, std::string body);

  std::shared_ptr<const Auth> auth_;
  http::Client& http_;
  std::chrono::milliseconds idTimeout_;
  std::chrono::milliseconds postTimeout_;
};

}  // namespace tallywick::qev
