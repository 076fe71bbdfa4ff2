// Server assembly: every part of the running program is made here, in the
// order in which each needs the others, and taken down in reverse.
#include "app/serve.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/files.hpp"
#include "app/folder.hpp"
#include "app/logfile.hpp"
#include "app/nodes.hpp"
#include "auth/auth.hpp"
#include "base/task_group.hpp"
#include "bust/archive.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "http/http.hpp"
#include "localtelnet/localtelnet.hpp"
#include "localtelnet/manager.hpp"
#include "platform/system.hpp"
#include "qev/qev.hpp"
#include "spot/lists.hpp"
#include "web/build.hpp"
#include "web/hub.hpp"
#include "web/listen.hpp"
#include "web/server.hpp"

namespace tallywick::app {

namespace fs = std::filesystem;

namespace {

// Copies the three filter fields that the spot lists use.
spot::Filters listFilters(const config::Filters& f) {
  spot::Filters out;
  out.scp = f.scp;
  out.badCalls = f.badCalls;
  out.beacons = f.beacons;
  return out;
}

// An unset variable gives "".
std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The tags of the machine, as the upload protocol asks for them.
class tagger final : public qev::Auth {
 public:
  // Forwards each qev::Auth call unchanged to the auth::Auth it holds.
  explicit tagger(auth::Auth a) : a_(std::move(a)) {}
  std::string Fingerprint(std::string_view spotterID) const override { return a_.Fingerprint(spotterID); }
  std::string IDTag(std::string_view signIn) const override { return a_.IDTag(signIn); }
  std::string LogTag(std::string_view spotterID, std::string_view message, base::Time at,
                     double sent) const override {
    return a_.LogTag(spotterID, message, at, sent);
  }
  std::string SpotTag(const std::vector<qev::Row>& rows) const override { return a_.SpotTag(rows); }

 private:
  const auth::Auth a_;
};

}  // namespace

// Each failure before the first task is spawned returns at once, and the parts built so far are
// destroyed as their locals leave scope.
asio::awaitable<base::Error> serve(base::Context ctx, std::string data, bool decisions, base::Logger log,
                                   std::shared_ptr<base::LevelVar> level, Ready ready) {
  auto ex = co_await asio::this_coro::executor;

  auto [file, err] = config::Read(data);
  if (err) co_return err;
  // The configured log level is applied as soon as the configuration is read.
  setLogLevel(*level, file.server.log);

  // The server context: the page's Stop ends it as well as ctx.
  base::Context sctx = ctx.Child();
  // Every coroutine spawned here is awaited by tasks.Wait() during shutdown.
  base::TaskGroup tasks(ex);

  auto [tags, aerr] = auth::New();
  if (aerr) co_return aerr;
  auto authp = std::make_shared<const tagger>(std::move(tags));

  auto [lists, lerr] = spot::readLists(data, log);
  if (lerr) co_return lerr;
  if (auto ferr = lists.readFilters(data, listFilters(file.TheFilters()))) co_return ferr;

  // An empty NTP server in the configuration means the default one is used.
  std::string ntp = file.clock.ntpServer.empty() ? std::string(config::kDefaultNTPServer) : file.clock.ntpServer;
  std::unique_ptr<clock::Clock> clk = clock::New(ntp, log);
  // One clock check is awaited before the listener is opened.
  co_await clk->Check(sctx);

  bool network = file.server.network.value_or(false);
  // A port of 0 in the configuration means the default server port is used.
  int port = static_cast<int>(file.server.port ? file.server.port : config::kDefaultServerPort);
  auto [listener, perr] = web::listen(ex, network, port);
  if (perr) co_return perr;
  auto [access, xerr] = web::access(network, data, port);
  if (xerr) co_return xerr;
  // The periodic check starts once nothing can end start-up early, so that
  // every task of the server is waited for on the way out.
  tasks.Spawn(clk->Run(sctx));

  clock::Clock* clkp = clk.get();
  // The hub reads the clock's status through this callback. clk is declared before hub, so it is
  // destroyed after it.
  std::unique_ptr<web::Hub> hub = web::New([clkp] { return clkp->Status(); });
  hub->SetLog(log);
  hub->SetAccess(access);

  std::string feed = file.localTelnet.feed.empty() ? std::string("sent") : file.localTelnet.feed;
  localtelnet::Server telnet(feed, log);
  web::Hub* hubp = hub.get();
  localtelnet::Manager local(
      sctx, telnet, [hubp](int p, const std::string& e) { hubp->SetTelnet(web::Telnet{p, 0, e}); }, log);

  web::Rules rules;
  rules.folder = data;
  rules.feed = feed;
  rules.filters = file.TheFilters();
  hub->SetRules(rules);

  // Changes in the user count go straight to the hub.
  telnet.Users([hubp](int n) { hubp->SetUsers(n); });
  local.Start(file.localTelnet);
  tasks.Spawn(web::Run(*hub, sctx));

  // One HTTP client for everything that leaves the program. When the central
  // server is this computer (a test or a relay), nothing may leave it.
  http::Options hopts;
  // The loopback guard is set when the central server's URL is on this computer.
  if (loopback(file.qev.url)) hopts.guard = http::LoopbackOnly();
  http::Client client(hopts);
  client.Start();
  qev::Legacy upload(authp, client);

  // Disk work and scoring, off the network thread.
  asio::thread_pool pool(2);

  std::optional<bust::Archive> archive;
  // The archive exists only when an archive URL is configured, and nodes are given nullptr
  // otherwise.
  if (!file.qev.archiveURL.empty())
    archive.emplace(fs::path(data) / "archive", file.qev.archiveURL, client, pool.get_executor());

  NodesConfig nc(sctx);
  nc.data = data;
  nc.decisions = decisions;
  nc.log = log;
  nc.file = file;
  nc.lists = lists;
  nc.clock = clk.get();
  nc.client = &upload;
  nc.hub = hub.get();
  nc.telnet = &telnet;
  nc.local = &local;
  nc.archive = archive ? &*archive : nullptr;
  nc.level = level;
  nc.port = port;
  nc.work = pool.get_executor();
  nc.appData = envOr("APPDATA");
  // mgr is filled in once the manager is built. The files' use callback reads it through a
  // reference at call time.
  nodes* mgr = nullptr;

  FilesConfig fc;
  fc.dir = data;
  std::string system = platform::SystemText();
  // Passes the operating-system part of the platform text, for example "linux" from "linux/amd64".
  fc.folder = skimmerFolder(system.substr(0, system.find('/')), file.skimmer.referenceFolder, nc.appData);
  fc.log = log;
  fc.client = &client;
  fc.setFiles = [hubp](std::vector<web::File> rows) { hubp->SetFiles(rows); };
  fc.setNotice = [hubp](std::string text) { hubp->SetNotice(text); };
  fc.use = [&mgr](std::vector<got>& downloads) { mgr->useFiles(downloads); };
  fc.work = pool.get_executor();
  std::unique_ptr<files> refs = newFiles(sctx, fc);
  // files must be set before nc is moved into the manager.
  nc.files = refs.get();

  nodes manager(std::move(nc));
  mgr = &manager;
  // All nodes are started before the page server begins serving.
  co_await manager.startAll();

  web::Server server(ex, *hub, manager, log);
  // A serving error is logged rather than returned, so it does not end serve.
  tasks.Spawn([&server, &listener, log]() -> asio::awaitable<void> {
    if (auto serr = co_await server.Serve(listener)) log.Error("client page stopped", {{"err", serr}});
  });
  for (const auto& a : access.addresses) log.Info("client page on " + a);
  if (access.join) log.Info("other computers need the join code: tallywick7 status shows it");
  // ready gets the port from a spawned task, after the page server task has been spawned.
  if (ready) tasks.Spawn([ready, port]() -> asio::awaitable<void> {
    ready(port);
    co_return;
  });

  // serve stays here until the nodes manager finishes, and its error becomes the result.
  base::Error result = co_await manager.wait();

  // Teardown closes the page server and local telnet first, then the listener. It then cancels the
  // server context so the remaining tasks end, waits for them, and only then stops the HTTP client
  // and joins the worker pool.
  co_await server.Close();
  co_await local.Close();
  boost::system::error_code ignored;
  listener.close(ignored);
  sctx.Cancel();
  co_await tasks.Wait();
  client.Stop();
  pool.join();
  co_return result;
}

}  // namespace tallywick::app
