/*
 * Reads line-based reference lists and loads them from a data folder. eachLine reads input in 64
 * KiB chunks and hands each line, without its LF or trailing CR, to a callback. It keeps a line
 * that spans chunks in a buffer and stops with an error naming the first line longer than
 * kMaxLine. ReadBeacons and ReadCalls turn those lines into beacon frequencies and call sets.
 * readList opens one file and stores whatever its reader got; readLists and lists::readFilters
 * choose which files are required and how a missing one is handled.
 */
#include "spot/lists.hpp"

#include <fstream>
#include <limits>
#include <string>

#include "base/text.hpp"

namespace tallywick::spot {

namespace {

// Calls f(line) for each line of in: a line ends at LF, a CR before the LF
// is dropped, and the last line needs no LF. Returns the reading error.
template <typename F>
base::Error eachLine(std::istream& in, F&& f) {
  constexpr std::size_t kChunk = 64 * 1024;
  std::string buf(kChunk, '\0');
  // Holds only the part of a line that began in an earlier chunk; it is empty while lines fit
  // inside one chunk.
  std::string line;  // the line read so far, when it spans chunks
  std::size_t number = 0;
  // number counts the lines delivered so far, so number + 1 is the line that is too long.
  auto tooLong = [&] { return base::Errorf("line {} is longer than 64 KiB", number + 1); };
  auto finish = [&](std::string_view l) -> bool {
    // The CR is removed before the length check, so a line of exactly kMaxLine bytes followed by
    // CRLF is accepted.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.size() > kMaxLine) return false;
    ++number;
    f(l);
    return true;
  };
  while (true) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto got = static_cast<std::size_t>(in.gcount());
    // Only bad() is an error; end of input sets failbit on a short read, and gcount still gives
    // the bytes read.
    if (in.bad()) return base::Error("read error");
    std::string_view chunk(buf.data(), got);
    while (!chunk.empty()) {
      auto lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        // kMaxLine + 1 leaves room for a CR that finish will drop; a line with no LF at all fails
        // here before anything is delivered.
        if (line.size() + chunk.size() > kMaxLine + 1) return tooLong();  // room for a CR
        line.append(chunk);
        break;
      }
      bool ok;
      if (line.empty()) {
        ok = finish(chunk.substr(0, lf));
      } else {
        if (line.size() + lf > kMaxLine + 1) return tooLong();
        line.append(chunk.substr(0, lf));
        ok = finish(line);
        line.clear();
      }
      // An empty line between two LFs is still delivered as an empty view; the readers skip it.
      if (!ok) return tooLong();
      chunk.remove_prefix(lf + 1);
    }
    // A short read means the input ended; when the input ends exactly on a chunk boundary, the
    // next read returns 0 bytes and stops here.
    if (got < buf.size()) break;  // end of input
  }
  // A last line without LF is delivered here; a trailing LF leaves line empty, so no extra empty
  // line follows it.
  if (!line.empty() && !finish(line)) return tooLong();
  return {};
}

base::Error openError(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  // A missing file is wrapped with ErrNotExist so callers can tell it from other failures with
  // base::Is.
  if (st.type() == std::filesystem::file_type::not_found)
    return base::Wrapped(fmt::format("open {}: no such file or directory", p.string()), ErrNotExist);
  if (ec) return base::Errorf("open {}: {}", p.string(), base::ToLower(ec.message()));
  return base::Errorf("open {}: cannot be opened", p.string());
}

}  // namespace

base::Result<Beacons> ReadBeacons(std::istream& in) {
  Beacons out;
  base::Error err = eachLine(in, [&](std::string_view line) {
    auto comma = line.find(',');
    if (comma == std::string_view::npos) return;
    auto [khz, perr] = base::ParseInt(base::TrimSpace(line.substr(0, comma)));
    // Past this the hertz would not fit; no such beacon exists.
    constexpr std::int64_t kLimit = std::numeric_limits<Freq>::max() / 1000;
    // Lines whose part before the first comma is not a whole number, such as "14100.5", or is past
    // the limit are skipped silently.
    if (perr || khz > kLimit || khz < -kLimit) return;
    // Everything after the first comma is the call, so "7025,K1ABC,extra" gives "K1ABC,EXTRA"; a
    // call listed twice collects both frequencies in file order.
    std::string call = base::ToUpper(base::TrimSpace(line.substr(comma + 1)));
    out[std::move(call)].push_back(khz * 1000);
  });
  return {std::move(out), err};
}

base::Result<Calls> ReadCalls(std::istream& in) {
  Calls out;
  base::Error err = eachLine(in, [&](std::string_view line) {
    std::string_view call = base::TrimSpace(line);
    if (!call.empty()) out.insert(base::ToUpper(call));
  });
  return {std::move(out), err};
}

template <typename T>
base::Error readList(const std::filesystem::path& folder, std::string_view name, ListReader<T> reader,
                     std::shared_ptr<const T>& destination) {
  std::filesystem::path p = folder / std::filesystem::path(std::string(name));
  std::ifstream in(p, std::ios::binary);
  // destination is changed only after the file opens, so an open failure leaves the old list in
  // place.
  if (!in.is_open()) return openError(p);
  auto [got, err] = reader(in);
  // Stored even when err is set, so a reader that stopped early still leaves the lines it read
  // before the error.
  destination = std::make_shared<const T>(std::move(got));
  return base::Wrap(p.string(), err);
}

// The template is defined only in this file, so only these two instantiations can be linked.
template base::Error readList<Beacons>(const std::filesystem::path&, std::string_view, ListReader<Beacons>,
                                       std::shared_ptr<const Beacons>&);
template base::Error readList<Calls>(const std::filesystem::path&, std::string_view, ListReader<Calls>,
                                     std::shared_ptr<const Calls>&);

base::Result<lists> readLists(const std::filesystem::path& folder, const base::Logger& log) {
  lists l;
  base::Error err = readList(folder, "bcn.csv", &ReadBeacons, l.beacons);
  // Only a missing bcn.csv is tolerated; any other failure is returned with l, which may hold the
  // part read before the error.
  if (base::Is(err, ErrNotExist)) {
    log.Warn("no bcn.csv: listed beacons are not recognised");
    l.beacons = std::make_shared<const Beacons>();
    return {std::move(l), base::Error()};
  }
  return {std::move(l), err};
}

base::Error lists::readFilters(const std::filesystem::path& folder, const Filters& filters) {
  // Both lists are cleared first, so a switch that is off, or a failed read, never leaves an
  // earlier list in place.
  scp = nullptr;
  bad = nullptr;
  if (filters.scp) {
    base::Error err = readList(folder, "MASTER.SCP", &ReadCalls, scp);
    if (base::Is(err, ErrNotExist))
      return base::Wrapped("only calls in MASTER.SCP: MASTER.SCP is not in the data folder", err);
    if (err) return err;
  }
  if (filters.badCalls) {
    base::Error err = readList(folder, "BadCalls.txt", &ReadCalls, bad);
    // A missing BadCalls.txt leaves bad null, which counts as an empty list.
    if (err && !base::Is(err, ErrNotExist)) return err;
  }
  return {};
}

}  // namespace tallywick::spot
