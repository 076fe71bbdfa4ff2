// The reference file manager's tasks: offers, downloads, rows and notice.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <optional>
#include <type_traits>

#include "app/files.hpp"
#include "base/crypto.hpp"
#include "base/offload.hpp"
#include "base/text.hpp"
#include "http/http.hpp"

namespace tallywick::app {

namespace fs = std::filesystem;

namespace {

// Our copies' digests as one check read them, and the install count at that
// moment, so that a fetch can tell when the files changed since.
struct seen {
  std::array<std::optional<std::string>, fileNames.size()> sums;
  std::uint64_t epoch = 0;
};

// The end of a batch: what the last check read, and whether to fetch again.
struct ended {
  seen after;
  bool again = false;
};

// Parallel gets report to their batch through this (network thread only).
struct joiner {
  std::size_t left = 0;
  base::Waiters idle;
};

// The download's own words for the client's failures that this Part names.
base::Error explain(const base::Error& err) {
  if (base::Is(err, http::ErrCancelled) || base::Is(err, http::ErrStopped)) return ErrStopping;
  if (base::Is(err, http::ErrBodyTooLarge)) return ErrTooBig;
  if (base::Is(err, http::ErrOtherAddress)) return http::ErrOtherAddress;
  return err;
}

}  // namespace

struct files::state : std::enable_shared_from_this<state> {
  state(base::Context c, FilesConfig conf) : ctx(std::move(c)), cfg(std::move(conf)), wg(ctx.GetExecutor()) {
    if (cfg.work) {
      work = cfg.work;
    } else {
      pool = std::make_unique<asio::thread_pool>(1);
      work = pool->get_executor();
    }
  }

  const base::Context ctx;
  const FilesConfig cfg;
  base::TaskGroup wg;  // network thread only
  std::unique_ptr<asio::thread_pool> pool;
  asio::any_io_executor work;

  std::mutex checkMu;  // one check at a time, and the rows last sent
  std::vector<web::File> sent;
  bool sentAny = false;

  std::mutex noticeMu;  // a notice change and its SetNotice, one at a time
  std::string shown;    // the notice text last given to the hub

  std::mutex mu;
  std::map<std::string, qev::File> offers;  // the latest offer per name
  std::set<std::string> busy;               // names being downloaded
  std::map<std::string, std::string> errs;  // name: the last download error
  std::map<std::string, std::string> notes; // name: the note of the last download
  std::map<std::string, std::string> logged;  // file name or "skimmer": the last error logged
  std::string folder;   // CW Skimmer's reference folder, "" for none
  std::string skimmer;  // what the last copy into it gave
  notice news;
  std::uint64_t epoch = 0;  // batches ended; a finished batch may have changed our copies

  // Runs f on the worker executor and resumes with its result on the network thread.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&>> offload(F f) {
    co_return co_await base::Offload(work, std::move(f));
  }

  // Starts a task of the group from any thread; none once the server stops.
  template <typename F>
  void spawn(F task) {
    if (ctx.Cancelled()) return;
    asio::dispatch(ctx.GetExecutor(), [self = shared_from_this(), task = std::move(task)]() mutable {
      self->wg.Spawn(task(self));
    });
  }

  // The task of told and setFolder: the copy into CW Skimmer's folder, the
  // rows and, after an offer, the downloads.
  static asio::awaitable<void> refresh(std::shared_ptr<state> s, bool andFetch) {
    auto now = co_await s->offload([&] {
      s->toSkimmer();
      return s->check();
    });
    if (andFetch) s->fetch(now);
  }

  seen check() {
    std::lock_guard serial(checkMu);
    seen out;
    {
      std::lock_guard lock(mu);
      out.epoch = epoch;
    }
    std::array<base::Result<copied>, fileNames.size()> facts;
    for (std::size_t i = 0; i < fileNames.size(); ++i) {
      facts[i] = ours(cfg.dir, fileNames[i]);
      if (!facts[i].second) out.sums[i] = facts[i].first.sum;
    }
    std::vector<web::File> rows(fileNames.size());
    {
      std::lock_guard lock(mu);
      for (std::size_t i = 0; i < fileNames.size(); ++i) {
        std::string name(fileNames[i]);
        const auto& [c, err] = facts[i];
        web::File& r = rows[i];
        r.name = name;
        auto offer = offers.find(name);
        if (busy.contains(name)) {
          r.state = "downloading";
        } else if (offer != offers.end()) {
          r.state = !err && base::EqualFold(c.sum, offer->second.md5) ? "current" : "update";
        } else {
          r.state = "unchecked";
        }
        if (!err) {
          r.date = base::FormatUTC(c.at, "%Y-%m-%d");
          r.lines = static_cast<int>(std::min<std::int64_t>(c.lines, std::numeric_limits<int>::max()));
          r.size = c.size;
        }
        if (r.state == "current") {
          if (auto n = notes.find(name); n != notes.end()) r.note = n->second;
          errs.erase(name);
        } else if (r.state == "update") {
          if (auto e = errs.find(name); e != errs.end()) r.error = e->second;
          notes.erase(name);
        }
        if (name == pattName) r.skimmer = skimmer;
      }
    }
    if (!sentAny || rows != sent) {
      sent = rows;
      sentAny = true;
      if (cfg.setFiles) cfg.setFiles(std::move(rows));
    }
    return out;
  }

  // Starts one batch for every offered file that differs from our copy,
  // unless a batch runs. Network thread.
  void fetch(const seen& now) {
    std::vector<qev::File> batch;
    {
      std::lock_guard lock(mu);
      if (!busy.empty() || ctx.Cancelled()) return;
      if (now.epoch != epoch) {
        // A batch ended after these digests were read: read them again.
        spawn([](std::shared_ptr<state> s) { return refresh(std::move(s), true); });
        return;
      }
      for (std::size_t i = 0; i < fileNames.size(); ++i) {
        std::string name(fileNames[i]);
        auto offer = offers.find(name);
        if (offer == offers.end()) continue;
        if (now.sums[i] && base::EqualFold(*now.sums[i], offer->second.md5)) continue;
        batch.push_back(offer->second);
        busy.insert(name);
        errs.erase(name);
        notes.erase(name);
      }
    }
    if (!batch.empty()) wg.Spawn(download(shared_from_this(), std::move(batch)));
  }

  static asio::awaitable<void> download(std::shared_ptr<state> s, std::vector<qev::File> batch) {
    co_await s->offload([&] { return s->check(); });
    std::vector<got> downloads(batch.size());
    auto join = std::make_shared<joiner>();
    join->left = batch.size();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      s->wg.Spawn([](std::shared_ptr<state> s, qev::File offer, got* g, std::shared_ptr<joiner> j) -> asio::awaitable<void> {
        co_await s->get(offer, *g);
        if (--j->left == 0) j->idle.NotifyAll();
      }(s, batch[i], &downloads[i], join));
    }
    while (join->left > 0) co_await join->idle.Park();
    auto end = co_await s->offload([&] { return s->finish(batch, downloads); });
    if (end.again) s->fetch(end.after);
  }

  // One download into g: checked, and written to a temporary file beside its target.
  asio::awaitable<void> get(const qev::File& offer, got& g) {
    g.name = offer.name;
    http::Request req;
    req.url = offer.url;
    req.timeout = cfg.timeout;
    req.bodyLimit = maxFileSize;
    req.redirect = http::SameHost();
    auto [resp, err] = co_await cfg.client->Do(ctx, std::move(req));
    if (err) {
      g.err = explain(err);
      co_return;
    }
    if (resp.status != 200) {
      g.err = base::Errorf("the server answered {}", resp.statusText);
      co_return;
    }
    g.b = std::move(resp.body);
    g.err = co_await offload([&] { return keep(offer, g); });
  }

  base::Error keep(const qev::File& offer, got& g) {
    if (!base::EqualFold(base::MD5Hex(g.b), offer.md5)) return ErrDigest;
    auto [r, rerr] = base::RandomBytes(6);
    if (rerr) return rerr;
    g.tmp = cfg.dir / fs::path(fmt::format(".{}-{}", g.name, base::HexLower(r)));
    std::ofstream out(g.tmp, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return base::Errorf("create {}: cannot be created", g.tmp.string());
    out.write(g.b.data(), static_cast<std::streamsize>(g.b.size()));
    std::error_code ec;
    using fs::perms;
    fs::permissions(g.tmp, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
                    fs::perm_options::replace, ec);
    out.close();
    if (!out) return base::Errorf("write {}: write failed", g.tmp.string());
    if (ec) return base::Errorf("chmod {}: {}", g.tmp.string(), base::ToLower(ec.message()));
    return {};
  }

  // The end of a batch, on the worker: install, report, copy, rows.
  ended finish(const std::vector<qev::File>& batch, std::vector<got>& downloads) {
    {
      std::lock_guard lock(mu);
      for (std::size_t i = 0; i < downloads.size(); ++i) {
        auto& d = downloads[i];
        if (d.err) continue;
        auto offer = offers.find(d.name);
        if (offer == offers.end() || !base::EqualFold(offer->second.md5, batch[i].md5)) {
          d.stale = true;
          d.err = errStale;
        }
      }
    }
    if (cfg.use) {
      cfg.use(downloads);
    } else {
      for (auto& d : downloads) {
        if (d.err) continue;
        d.err = ctx.Cancelled() ? ErrStopping : d.place(cfg.dir);
      }
    }

    std::vector<std::size_t> arrived;
    bool pattArrived = false;
    for (std::size_t i = 0; i < downloads.size(); ++i) {
      auto& d = downloads[i];
      if (!d.tmp.empty()) {
        std::error_code ec;
        fs::remove(d.tmp, ec);
      }
      if (d.stale) continue;
      if (d.err) {
        failed(d.name, d.err, "reference file not downloaded");
      } else {
        failed(d.name, {}, {});
        arrived.push_back(i);
        pattArrived = pattArrived || d.name == pattName;
      }
    }

    bool pattCopied = false;
    std::string skimmerErr;
    if (pattArrived) {
      pattCopied = toSkimmer();
      std::lock_guard lock(mu);
      if (auto l = logged.find("skimmer"); l != logged.end()) skimmerErr = l->second;
    }

    std::vector<std::pair<std::string, std::string>> news;  // file, note
    {
      std::lock_guard lock(mu);
      busy.clear();
      ++epoch;
      for (auto& d : downloads) {
        if (d.stale) continue;
        if (d.err) {
          errs[d.name] = d.err.Text();
          continue;
        }
        if (d.name == pattName) {
          if (pattCopied) {
            d.note += ". Restart Skimmer for it to take effect";
          } else if (!skimmerErr.empty()) {
            d.note += ". Not written to Skimmer's folder: " + skimmerErr;
          } else if (folder.empty()) {
            d.note += ". Skimmer still has its own copy";
          }
        }
        notes[d.name] = d.note;
        news.emplace_back(d.name, d.note);
      }
    }
    for (const auto& [name, note] : news) cfg.log.Info("reference file downloaded", {{"file", name}, {"what", note}});
    for (auto i : arrived) updated(downloads[i].name, downloads[i].name == pattName && pattCopied);

    ended out;
    out.after = check();
    std::lock_guard lock(mu);
    for (std::size_t i = 0; i < downloads.size(); ++i) {
      auto offer = offers.find(batch[i].name);
      bool changed = offer == offers.end() || !base::EqualFold(offer->second.md5, batch[i].md5);
      out.again = out.again || downloads[i].stale || changed;
    }
    return out;
  }

  // Copies Patt3Ch.lst into CW Skimmer's folder when it is due; true when a copy was made.
  bool toSkimmer() {
    qev::File offer;
    std::string into;
    {
      std::lock_guard lock(mu);
      if (auto o = offers.find(std::string(pattName)); o != offers.end()) offer = o->second;
      into = folder;
    }
    if (into.empty()) return false;
    auto c = copyPatt(cfg.dir, into, offer, cfg.now());
    failed("skimmer", c.err, "Patt3Ch.lst not written to Skimmer's folder");
    if (c.made) updated(std::string(pattName), true);
    std::lock_guard lock(mu);
    if (folder == into) skimmer = c.text;
    return c.made;
  }

  void updated(const std::string& name, bool restart) {
    std::lock_guard serial(noticeMu);
    std::string text;
    {
      std::lock_guard lock(mu);
      if (std::find(news.names.begin(), news.names.end(), name) == news.names.end()) news.names.push_back(name);
      news.at = cfg.now();
      news.restart = news.restart || restart;
      text = news.text();
    }
    if (text == shown) return;
    shown = text;
    cfg.log.Info(text);
    if (cfg.setNotice) cfg.setNotice(text);
  }

  void dismiss() {
    std::lock_guard serial(noticeMu);
    {
      std::lock_guard lock(mu);
      news = {};
    }
    shown.clear();
    if (cfg.setNotice) cfg.setNotice("");
  }

  // Logs err for what once, until another error or none replaces it.
  void failed(const std::string& what, const base::Error& err, std::string_view message) {
    {
      std::lock_guard lock(mu);
      if (!err) {
        logged.erase(what);
        return;
      }
      auto l = logged.find(what);
      if (l != logged.end() && l->second == err.Text()) return;
      logged[what] = err.Text();
    }
    cfg.log.Warn(message, {{"file", what}, {"err", err}});
  }
};

files::files(base::Context ctx, FilesConfig cfg) : s_(std::make_shared<state>(std::move(ctx), std::move(cfg))) {
  {
    std::lock_guard lock(s_->mu);
    s_->folder = s_->cfg.folder;
  }
  sweep(s_->cfg.dir);
  if (!s_->cfg.folder.empty()) sweep(s_->cfg.folder);
  s_->check();
}

files::~files() {
  if (s_->pool) s_->pool->join();
}

void files::told(std::vector<qev::File> offers) {
  {
    std::lock_guard lock(s_->mu);
    for (auto& o : offers) s_->offers[o.name] = std::move(o);
  }
  s_->spawn([](std::shared_ptr<state> s) { return state::refresh(std::move(s), true); });
}

void files::setFolder(std::string folder) {
  {
    std::lock_guard lock(s_->mu);
    s_->folder = std::move(folder);
    s_->skimmer.clear();
    s_->logged.erase("skimmer");
  }
  s_->spawn([](std::shared_ptr<state> s) { return state::refresh(std::move(s), false); });
}

void files::dismiss() { s_->dismiss(); }

asio::awaitable<void> files::Wait() { co_await s_->wg.Wait(); }

std::unique_ptr<files> newFiles(base::Context ctx, FilesConfig cfg) {
  return std::make_unique<files>(std::move(ctx), std::move(cfg));
}

}  // namespace tallywick::app
