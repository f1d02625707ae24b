#include "mdserver/storage/database.h"

#include "mdserver/base/ascii_case.h"
#include "mdserver/storage/postgres_database.h"
#include "mdserver/storage/sqlite_database.h"

namespace mdserver {

PreparedStatement* Database::acquire(const std::string& sql, bool*& busy,
                                     std::unique_ptr<PreparedStatement>& owned) {
  busy = nullptr;
  std::pair<const std::string, CachedStatement>* entry = nullptr;
  if (lastUsed_ != nullptr && lastUsed_->first == sql) {
    entry = lastUsed_;
  } else if (auto found = statements_.find(sql); found != statements_.end()) {
    entry = &*found;
    lastUsed_ = entry;
  }
  if (entry != nullptr) {
    if (entry->second.busy) {
      owned = compile(sql);
      return owned.get();
    }
    entry->second.busy = true;
    busy = &entry->second.busy;
    return entry->second.prepared.get();
  }
  std::unique_ptr<PreparedStatement> prepared = compile(sql);
  // Queries compiled from object URIs are many and varied; keep the cache bounded, dropping
  // only statements that no live Statement is using.
  constexpr size_t kCacheLimit = 512;
  if (statements_.size() >= kCacheLimit) {
    lastUsed_ = nullptr;
    for (auto it = statements_.begin(); it != statements_.end();) {
      if (it->second.busy) {
        ++it;
      } else {
        it = statements_.erase(it);
      }
    }
  }
  auto [made, inserted] = statements_.emplace(sql, CachedStatement{std::move(prepared), true});
  lastUsed_ = &*made;
  busy = &made->second.busy;
  return made->second.prepared.get();
}

Statement::Statement(Database& database, const std::string& sql)
    : prepared_(database.acquire(sql, busy_, private_)) {}

Statement::~Statement() {
  if (!busy_) return;  // a private statement goes with private_
  prepared_->reset();
  *busy_ = false;
}

bool isServerLocation(std::string_view location) {
  auto startsWith = [&](std::string_view prefix) {
    return location.size() >= prefix.size() && equalNoCase(location.substr(0, prefix.size()), prefix);
  };
  return startsWith("postgresql://") || startsWith("postgres://");
}

std::string redactedLocation(std::string_view location) {
  std::string out(location);
  if (!isServerLocation(location)) return out;
  // postgresql://user:secret@host/db: the password sits between the first ':' after the scheme
  // and the last '@' of the authority.
  size_t authority = out.find("//") + 2;
  size_t end = out.find_first_of("/?", authority);
  if (end == std::string::npos) end = out.size();
  size_t at = out.rfind('@', end);
  if (at != std::string::npos && at >= authority) {
    size_t colon = out.find(':', authority);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  // A password=... parameter among the options.
  for (size_t pos = out.find('?'); pos != std::string::npos && pos < out.size();) {
    size_t start = pos + 1;
    size_t stop = out.find('&', start);
    if (stop == std::string::npos) stop = out.size();
    std::string_view pair = std::string_view(out).substr(start, stop - start);
    if (pair.size() >= 9 && equalNoCase(pair.substr(0, 9), "password=")) {
      out.replace(start + 9, stop - start - 9, "***");
      stop = start + 12;
    }
    pos = out.find('&', stop);
  }
  return out;
}

std::unique_ptr<Database> openDatabase(const std::string& location) {
  if (isServerLocation(location)) return std::make_unique<PostgresDatabase>(location);
  return std::make_unique<SqliteDatabase>(location);
}

void appendCopyField(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

}  // namespace mdserver
